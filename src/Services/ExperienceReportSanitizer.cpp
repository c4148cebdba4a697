#include "Services/ExperienceReportSanitizer.h"

#include "Common/AppLog.h"

#include <QJsonDocument>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cmath>

namespace sorvi {
namespace {

constexpr double NumberLimit = 86400000;
constexpr double TrackNumberLimit = 864000;
constexpr qsizetype TextLimit = 512;
constexpr qsizetype IdentifierLimit = 64;
constexpr qsizetype EventLimit = 24;
constexpr qsizetype TargetLimit = 32;
constexpr auto SongLinkHost = "music.apple.com";

// Matches only when the pattern covers the whole text: a trailing line feed
// is not forgiven as "$" would.
class WholeMatch
{
public:
    explicit WholeMatch(const QString& pattern, QRegularExpression::PatternOptions options = {})
        : m_expression(*makeRegularExpression(QRegularExpression::anchoredPattern(pattern), options))
    { }
    bool operator()(const QString& text) const { return m_expression.match(text).hasMatch(); }

private:
    QRegularExpression m_expression;
};

const WholeMatch& identifierShape()
{
    static const WholeMatch match(QStringLiteral("[a-z][a-z0-9_]*"));
    return match;
}

const WholeMatch& twoLetterCode()
{
    static const WholeMatch match(QStringLiteral("[a-z]{2}"));
    return match;
}

const QSet<QString>& outcomeSet()
{
    static const QSet<QString> set(experienceOutcomes().begin(), experienceOutcomes().end());
    return set;
}

const QSet<QString>& trackFieldSet()
{
    static const QSet<QString> set(experienceTrackFieldNames().begin(), experienceTrackFieldNames().end());
    return set;
}

qsizetype scalarCount(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// The first count characters as the user perceives them.
QString leadingGraphemes(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

std::optional<QString> sanitizedText(const QJsonValue& value, qsizetype maxLength, const WholeMatch& shape)
{
    auto text = sanitizedString(value, maxLength);
    if (text && !shape(*text))
        return std::nullopt;
    return text;
}

std::optional<double> sanitizedWholeNumber(const QJsonValue& value)
{
    const auto number = sanitizedNumber(value);
    if (!number || *number > TrackNumberLimit || std::floor(*number) != *number)
        return std::nullopt;
    return number;
}

bool isSongLink(const QString& text)
{
    static const WholeMatch path(QStringLiteral("/[a-z]{2}/song/[0-9]{1,24}"));
    // The prefix keeps the scheme and host exactly as written (QUrl would
    // fold a host's letter case).
    const QUrl url(text, QUrl::StrictMode);
    return text.startsWith(QStringLiteral("https://%1/").arg(QLatin1String(SongLinkHost))) && url.isValid()
        && url.scheme() == QLatin1String("https") && url.host() == QLatin1String(SongLinkHost)
        && url.userInfo().isEmpty() && url.port() == -1 && !url.hasFragment() && !url.hasQuery()
        && path(url.path(QUrl::FullyEncoded));
}

std::optional<QJsonValue> sanitizedTrackField(const QString& name, const QJsonValue& value)
{
    static const WholeMatch digits(QStringLiteral("[0-9]+"));
    static const WholeMatch isrc(QStringLiteral("[A-Z]{2}[A-Z0-9]{3}[0-9]{7}"));
    static const QSet<QString> catalogueIDs{
        QStringLiteral("track_id"), QStringLiteral("collection_id"), QStringLiteral("artist_id")};
    static const QSet<QString> wholeNumbers{QStringLiteral("track_number"), QStringLiteral("disc_number"),
        QStringLiteral("track_count"), QStringLiteral("movement_number"), QStringLiteral("movement_count")};
    const auto asValue = [](const auto& optional) -> std::optional<QJsonValue> {
        if (!optional)
            return std::nullopt;
        return QJsonValue(*optional);
    };
    if (catalogueIDs.contains(name))
        return asValue(sanitizedText(value, 24, digits));
    if (name == QLatin1String("isrc"))
        return asValue(sanitizedText(value, TextLimit, isrc));
    if (wholeNumbers.contains(name))
        return asValue(sanitizedWholeNumber(value));
    if (name == QLatin1String("duration")) {
        const auto number = sanitizedNumber(value);
        return asValue(number && *number <= TrackNumberLimit ? number : std::nullopt);
    }
    if (name == QLatin1String("url")) {
        const auto link = sanitizedString(value, TextLimit, true);
        return asValue(link && isSongLink(*link) ? link : std::nullopt);
    }
    return asValue(sanitizedString(value, TextLimit));
}

std::optional<QJsonObject> parsedObject(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The settings object, or none when any of its three rules fails.
std::optional<QJsonObject> checkedSettings(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject settings = value.toObject();
    const auto strictID = sanitizedBool(settings.value(QLatin1String("strict_id")));
    const auto dryRun = sanitizedBool(settings.value(QLatin1String("dry_run")));
    const QJsonValue targets = settings.value(QLatin1String("targets"));
    if (!strictID || !dryRun || !targets.isArray())
        return std::nullopt;
    const QJsonArray list = targets.toArray();
    if (list.size() > TargetLimit)
        return std::nullopt;
    QSet<QString> seen;
    for (const QJsonValue& target : list) {
        if (!target.isString() || !twoLetterCode()(target.toString()) || seen.contains(target.toString()))
            return std::nullopt;
        seen.insert(target.toString());
    }
    return QJsonObject{{QStringLiteral("strict_id"), *strictID}, {QStringLiteral("dry_run"), *dryRun},
        {QStringLiteral("targets"), list}};
}

bool eventsAcceptable(const QJsonValue& value)
{
    if (!value.isArray() || value.toArray().size() > EventLimit)
        return false;
    for (const QJsonValue& event : value.toArray()) {
        if (!event.isObject())
            return false;
        const auto name = sanitizedString(event.toObject().value(QLatin1String("event")), IdentifierLimit);
        if (!name || !identifierShape()(*name))
            return false;
    }
    return true;
}

} // namespace

const QStringList& experienceOutcomes()
{
    static const QStringList outcomes{QStringLiteral("unresolved"), QStringLiteral("manual_review"),
        QStringLiteral("write_failed"), QStringLiteral("error")};
    return outcomes;
}

const QStringList& experienceTrackFieldNames()
{
    static const QStringList names{QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
        QStringLiteral("album_artist"), QStringLiteral("composer"), QStringLiteral("genre"), QStringLiteral("track_id"),
        QStringLiteral("collection_id"), QStringLiteral("artist_id"), QStringLiteral("isrc"),
        QStringLiteral("track_number"), QStringLiteral("disc_number"), QStringLiteral("track_count"),
        QStringLiteral("duration"), QStringLiteral("work"), QStringLiteral("movement"),
        QStringLiteral("movement_number"), QStringLiteral("movement_count"), QStringLiteral("url"),
        QStringLiteral("sort_name"), QStringLiteral("sort_artist"), QStringLiteral("sort_album"),
        QStringLiteral("sort_album_artist"), QStringLiteral("sort_composer")};
    return names;
}

// The patterns are written as ICU reads them. PCRE2 leaves combining marks
// out of \w (or not, by version) and so finds a word boundary between a Thai
// or Indic letter and its mark; ICU counts the marks as part of the word.
// \w becomes ICU's class spelled out, \b a boundary between that class and
// anything else.
QString withICUWordMeaning(const QString& pattern)
{
    const QString word = QStringLiteral(R"(\p{L}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})");
    const QString wordClass = QLatin1Char('[') + word + QLatin1Char(']');
    const QString boundary = QStringLiteral("(?:(?<=%1)(?!%1)|(?<!%1)(?=%1))").arg(wordClass);
    QString result;
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar next = pattern[++i];
            if (next == u'w')
                result += inClass ? word : wordClass;
            else if (next == u'b' && !inClass)
                result += boundary;
            else
                result += c + QString(next);
            continue;
        }
        if (c == u'[' && !inClass)
            inClass = true;
        else if (c == u']' && inClass && !result.endsWith(QLatin1Char('[')))
            inClass = false;
        result += c;
    }
    return result;
}

const std::vector<QRegularExpression>& experiencePrivacyPatterns()
{
    static const std::vector<QRegularExpression> patterns = [] {
        const QString sources[] = {
            QStringLiteral(R"((?i)(?:[a-z][a-z0-9+.-]*://|www\.|\b[\w.+-]+@[\w.-]+\.[a-z]{2,}\b))"),
            QStringLiteral(R"((?i)(?:^|[\s"'(=:])(?:/[^\s/]+/|/(?:Users|home|tmp|var|private)\b|~/|\.\.?/)"
                           R"(|[a-z]:[/\\]|\\\\))"),
            QStringLiteral(R"((?i)(?:-----BEGIN[ -])"
                           R"(|\bBearer\s+\S|\bBasic\s+[A-Za-z0-9+/=]+)"
                           R"(|\b(?:password|passwd|secret|token|authorization|cookie|credential)"
                           R"(|access[_ -]?token|api[_ -]?key|private[_ -]?key)\s*[=:]\s*\S)"
                           R"(|\b(?:gh[pousr]_[A-Za-z0-9]{16,}|github_pat_[A-Za-z0-9_]{16,})"
                           R"(|sk-[A-Za-z0-9_-]{16,}|AKIA[A-Za-z0-9]{16})\b)"
                           R"(|\beyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)"
                           R"(|Traceback\s*\()"
                           R"(|\b(?:DIAGNOSTIC|EXPERIENCE|ISSUE)\|))"),
        };
        std::vector<QRegularExpression> compiled;
        for (const QString& source : sources)
            compiled.push_back(*makeRegularExpression(withICUWordMeaning(source)));
        return compiled;
    }();
    return patterns;
}

bool containsControlCharacters(const QString& text)
{
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format || c == 0x2028 || c == 0x2029)
            return true;
    }
    return false;
}

std::optional<QString> sanitizedString(const QJsonValue& value, qsizetype maxLength, bool unfiltered)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (scalarCount(text) > maxLength || containsControlCharacters(text))
        return std::nullopt;
    if (unfiltered)
        return text;
    for (const QRegularExpression& pattern : experiencePrivacyPatterns()) {
        if (pattern.match(text).hasMatch())
            return std::nullopt;
    }
    return text;
}

std::optional<QString> sanitizedIdentifier(const QJsonValue& value, qsizetype maxLength)
{
    return sanitizedText(value, maxLength, identifierShape());
}

std::optional<bool> sanitizedBool(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<double> sanitizedNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number > NumberLimit)
        return std::nullopt;
    return number;
}

QJsonObject sanitizedFieldValue(const QJsonValue& value)
{
    QJsonObject result;
    if (!value.isObject())
        return result;
    const QJsonObject fields = value.toObject();
    for (const QString& name : experienceTrackFieldNames()) {
        if (auto kept = sanitizedTrackField(name, fields.value(name)))
            result.insert(name, *kept);
    }
    return result;
}

QJsonObject sanitizeExperienceEvent(const QJsonObject& event)
{
    static const WholeMatch errorType(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"));
    static const QSet<QString> rollbackStates{
        QStringLiteral("setter_confirmed"), QStringLiteral("not_written"), QStringLiteral("unknown")};
    QJsonObject result;
    for (const char* key : {"event", "stage", "reason_code", "outcome", "rollback_state"}) {
        const QString name = QString::fromLatin1(key);
        if (auto text = sanitizedIdentifier(event.value(name), IdentifierLimit))
            result.insert(name, *text);
    }
    if (!rollbackStates.contains(result.value(QLatin1String("rollback_state")).toString()))
        result.remove(QLatin1String("rollback_state"));
    if (auto target = sanitizedText(event.value(QLatin1String("target")), 2, twoLetterCode()))
        result.insert(QStringLiteral("target"), *target);
    if (auto detail = sanitizedString(event.value(QLatin1String("reason_detail")), TextLimit))
        result.insert(QStringLiteral("reason_detail"), *detail);
    if (auto type = sanitizedText(event.value(QLatin1String("error_type")), 80, errorType))
        result.insert(QStringLiteral("error_type"), *type);
    if (auto duration = sanitizedNumber(event.value(QLatin1String("duration_ms"))))
        result.insert(QStringLiteral("duration_ms"), *duration);
    const QJsonValue candidate = event.value(QLatin1String("candidate"));
    if (candidate.isObject())
        result.insert(QStringLiteral("candidate"), sanitizedFieldValue(candidate));
    const QJsonValue fields = event.value(QLatin1String("fields"));
    if (fields.isArray()) {
        const QJsonArray input = fields.toArray();
        const bool allStrings
            = std::all_of(input.begin(), input.end(), [](const QJsonValue& v) { return v.isString(); });
        if (allStrings) {
            QJsonArray kept;
            QSet<QString> seen;
            for (const QJsonValue& field : input) {
                const QString name = field.toString();
                if (kept.size() < EventLimit && trackFieldSet().contains(name) && !seen.contains(name)) {
                    seen.insert(name);
                    kept.append(name);
                }
            }
            result.insert(QStringLiteral("fields"), kept);
        }
    }
    return result;
}

std::optional<QByteArray> sanitizeExperienceReport(
    const QByteArray& body, const QString& appVersion, const QString& appBuild)
{
    static const WholeMatch uuid(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"),
        QRegularExpression::CaseInsensitiveOption);
    if (body.size() > ExperienceReportMaximumBytes)
        return std::nullopt;
    const auto parsed = parsedObject(body);
    if (!parsed)
        return std::nullopt;
    const QJsonObject& input = *parsed;
    const auto schema = sanitizedNumber(input.value(QLatin1String("schema")));
    if (!schema || *schema != 1)
        return std::nullopt;
    const QJsonValue reportID = input.value(QLatin1String("report_id"));
    if (!reportID.isString() || !uuid(reportID.toString()))
        return std::nullopt;
    if (input.value(QLatin1String("mode")) != QJsonValue(QStringLiteral("enhanced")))
        return std::nullopt;
    const QJsonValue outcome = input.value(QLatin1String("outcome"));
    if (!outcome.isString() || !outcomeSet().contains(outcome.toString()))
        return std::nullopt;
    const auto reasonCode = sanitizedIdentifier(input.value(QLatin1String("reason_code")), IdentifierLimit);
    if (!reasonCode)
        return std::nullopt;
    const QJsonValue local = input.value(QLatin1String("local"));
    const QJsonValue candidate = input.value(QLatin1String("candidate"));
    if (!local.isObject() || !candidate.isObject())
        return std::nullopt;
    const auto settings = checkedSettings(input.value(QLatin1String("settings")));
    if (!settings)
        return std::nullopt;
    const QJsonValue events = input.value(QLatin1String("events"));
    if (!eventsAcceptable(events))
        return std::nullopt;

    QJsonObject output{
        {QStringLiteral("schema"), 1},
        {QStringLiteral("report_id"), reportID.toString().toLower()},
        {QStringLiteral("mode"), QStringLiteral("enhanced")},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("reason_code"), *reasonCode},
        {QStringLiteral("local"), sanitizedFieldValue(local)},
        {QStringLiteral("candidate"), sanitizedFieldValue(candidate)},
        {QStringLiteral("settings"), *settings},
        {QStringLiteral("app_version"), leadingGraphemes(appVersion, 64)},
        {QStringLiteral("app_build"), leadingGraphemes(appBuild, 32)},
    };
    if (auto detail = sanitizedString(input.value(QLatin1String("reason_detail")), TextLimit))
        output.insert(QStringLiteral("reason_detail"), *detail);
    QJsonArray cleaned;
    for (const QJsonValue& event : events.toArray())
        cleaned.append(sanitizeExperienceEvent(event.toObject()));
    output.insert(QStringLiteral("events"), cleaned);

    // QJsonObject keeps its keys sorted at every level.
    const QByteArray serialised = QJsonDocument(output).toJson(QJsonDocument::Compact);
    if (serialised.size() > ExperienceReportMaximumBytes)
        return std::nullopt;
    return serialised;
}

std::optional<QByteArray> revalidateStoredReport(const QByteArray& body)
{
    static const WholeMatch versionShape(QStringLiteral("[A-Za-z0-9][A-Za-z0-9 .+()_-]*"));
    const auto parsed = parsedObject(body);
    if (!parsed)
        return std::nullopt;
    const auto version = sanitizedString(parsed->value(QLatin1String("app_version")), 64);
    const auto build = sanitizedString(parsed->value(QLatin1String("app_build")), 32);
    if (!version || !build || !versionShape(*version) || !versionShape(*build))
        return std::nullopt;
    return sanitizeExperienceReport(body, *version, *build);
}

std::optional<QString> experienceReportID(const QByteArray& body)
{
    const auto parsed = parsedObject(body);
    if (!parsed)
        return std::nullopt;
    const QJsonValue id = parsed->value(QLatin1String("report_id"));
    if (!id.isString())
        return std::nullopt;
    return id.toString();
}

} // namespace sorvi
