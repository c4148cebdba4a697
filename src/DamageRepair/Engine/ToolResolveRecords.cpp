#include "DamageRepair/Engine/ToolResolveRecords.h"

#include "Common/JsonFields.h"
#include "Common/Localization.h"
#include "Common/StrictJson.h"
#include "DamageRepair/Engine/TextFolding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <charconv>
#include <cmath>

namespace sorvi {
namespace {

using Kind = ToolResolveDecodingError::Kind;

QString jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("a Boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("a dictionary");
    default:
        return QStringLiteral("null");
    }
}

// Reads the members of one object as a keyed decoder does: a required member
// must be present, not null and of its type; an optional one may be missing
// or null. The first failure is kept and later reads do nothing.
class Reader
{
public:
    using Path = QList<ToolResolveDecodingError::CodingKey>;
    // Indexes go in as a Key: clang 14 reads Path{i} as a list of i empty keys.
    using Key = ToolResolveDecodingError::CodingKey;

    Reader(const QJsonObject& object, Path path, ToolResolveDecodingError* error)
        : m_object(object)
        , m_path(std::move(path))
        , m_error(error)
    { }

    bool ok() const { return !m_failed; }

    void read(const char* key, QString& out)
    {
        readValue(key, true, [&](auto& v, auto& p) { return text(v, p, out); });
    }
    void read(const char* key, std::optional<QString>& out)
    {
        readValue(key, false, [&](auto& v, auto& p) { return text(v, p, out.emplace()); });
    }
    void read(const char* key, bool& out)
    {
        readValue(key, true, [&](auto& v, auto& p) { return flag(v, p, out); });
    }
    void read(const char* key, std::optional<bool>& out)
    {
        readValue(key, false, [&](auto& v, auto& p) { return flag(v, p, out.emplace()); });
    }
    void read(const char* key, qint64& out)
    {
        readValue(key, true, [&](const QJsonValue& v, const Path& p) {
            if (!v.isDouble())
                return failType(p, QStringLiteral("Int"), v);
            const auto integer = jsonInteger(v);
            if (!integer)
                return fail(Kind::dataCorrupted, p, std::nullopt,
                    QStringLiteral("Parsed JSON number <%1> does not fit in Int.")
                        .arg(QString::number(v.toDouble(), 'g', 17)));
            out = *integer;
            return true;
        });
    }
    void read(const char* key, QMap<QString, QString>& out)
    {
        readValue(key, true, [&](const QJsonValue& v, const Path& p) {
            if (!v.isObject())
                return failType(p, QStringLiteral("Dictionary<String, String>"), v);
            const QJsonObject object = v.toObject();
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                if (!it.value().isString())
                    return failType(p + Path{it.key()}, QStringLiteral("String"), it.value());
                out.insert(it.key(), it.value().toString());
            }
            return true;
        });
    }
    void read(const char* key, QStringList& out)
    {
        readValue(key, true, [&](const QJsonValue& v, const Path& p) {
            if (!v.isArray())
                return failType(p, QStringLiteral("Array<String>"), v);
            const QJsonArray array = v.toArray();
            for (qsizetype i = 0; i < array.size(); ++i) {
                if (!array.at(i).isString())
                    return failType(p + Path{Key(i)}, QStringLiteral("String"), array.at(i));
                out.append(array.at(i).toString());
            }
            return true;
        });
    }
    // A nested record, read by Record::read(object, path, error).
    template <typename Record, typename Read> void readRecord(const char* key, Record& out, Read readNested)
    {
        readValue(key, true, [&](const QJsonValue& v, const Path& p) {
            if (!v.isObject())
                return failType(p, QStringLiteral("Dictionary<String, Any>"), v);
            auto record = readNested(v.toObject(), p, m_error);
            if (record)
                out = std::move(*record);
            return record.has_value();
        });
    }
    template <typename Record, typename Read> void readRecords(const char* key, QList<Record>& out, Read readNested)
    {
        readValue(key, true, [&](const QJsonValue& v, const Path& p) {
            if (!v.isArray())
                return failType(p, QStringLiteral("Array<Any>"), v);
            const QJsonArray array = v.toArray();
            for (qsizetype i = 0; i < array.size(); ++i) {
                const Path element = p + Path{Key(i)};
                if (!array.at(i).isObject())
                    return failType(element, QStringLiteral("Dictionary<String, Any>"), array.at(i));
                auto record = readNested(array.at(i).toObject(), element, m_error);
                if (!record)
                    return false;
                out.append(std::move(*record));
            }
            return true;
        });
    }

private:
    template <typename Apply> void readValue(const char* key, bool required, Apply apply)
    {
        if (m_failed)
            return;
        const QString name = QLatin1String(key);
        const QJsonValue value = m_object.value(name);
        const Path path = m_path + Path{name};
        if (value.isUndefined()) {
            if (required)
                fail(Kind::keyNotFound, m_path, name, QStringLiteral("No value associated with key \"%1\".").arg(name));
            return;
        }
        if (value.isNull()) {
            if (required)
                fail(Kind::valueNotFound, path, std::nullopt,
                    QStringLiteral("Expected a value for key \"%1\" but found null instead.").arg(name));
            return;
        }
        if (!apply(value, path))
            m_failed = true;
    }

    bool text(const QJsonValue& v, const Path& p, QString& out)
    {
        if (!v.isString())
            return failType(p, QStringLiteral("String"), v);
        out = v.toString();
        return true;
    }
    bool flag(const QJsonValue& v, const Path& p, bool& out)
    {
        if (!v.isBool())
            return failType(p, QStringLiteral("Bool"), v);
        out = v.toBool();
        return true;
    }
    bool failType(const Path& path, const QString& expected, const QJsonValue& v)
    {
        return fail(Kind::typeMismatch, path, std::nullopt,
            QStringLiteral("Expected to decode %1 but found %2 instead.").arg(expected, jsonTypeName(v)));
    }
    bool fail(Kind kind, const Path& path, const std::optional<QString>& missing, const QString& detail)
    {
        if (m_error)
            *m_error = ToolResolveDecodingError{kind, path, missing, detail};
        m_failed = true;
        return false;
    }

    QJsonObject m_object;
    Path m_path;
    ToolResolveDecodingError* m_error;
    bool m_failed = false;
};

template <typename T> void get(Reader& reader, const char* key, T& out) { reader.read(key, out); }

// Field lists: member and JSON key.
#define SORVI_TRACK_INPUT_FIELDS(X)                                                                                    \
    X(work, "work")                                                                                                    \
    X(movement, "movement")                                                                                            \
    X(movementNumber, "movement_number")                                                                               \
    X(movementCount, "movement_count")                                                                                 \
    X(persistentID, "persistent_id")                                                                                   \
    X(title, "title")                                                                                                  \
    X(artist, "artist")                                                                                                \
    X(album, "album")                                                                                                  \
    X(albumArtist, "album_artist")                                                                                     \
    X(composer, "composer")                                                                                            \
    X(trackNumber, "track_number")                                                                                     \
    X(discNumber, "disc_number")                                                                                       \
    X(duration, "duration")                                                                                            \
    X(genre, "genre")                                                                                                  \
    X(storeURL, "store_url")                                                                                           \
    X(compilation, "compilation")                                                                                      \
    X(sortAlbum, "sort_album")                                                                                         \
    X(sortAlbumArtist, "sort_album_artist")                                                                            \
    X(dateAdded, "date_added")                                                                                         \
    X(cloudStatus, "cloud_status")                                                                                     \
    X(trackClass, "track_class")                                                                                       \
    X(trackCount, "track_count")                                                                                       \
    X(discCount, "disc_count")

#define SORVI_RESULT_FIELDS(X)                                                                                         \
    X(persistentID, "persistent_id")                                                                                   \
    X(status, "status")                                                                                                \
    X(skipReason, "skip_reason")                                                                                       \
    X(targetCode, "target_code")                                                                                       \
    X(correction, "correction")                                                                                        \
    X(reviewRequired, "review_required")                                                                               \
    X(reviewReason, "review_reason")                                                                                   \
    X(reviewCategory, "review_category")                                                                               \
    X(messages, "messages")                                                                                            \
    X(rateLimited, "rate_limited")                                                                                     \
    X(error, "error")

#define SORVI_SUMMARY_FIELDS(X)                                                                                        \
    X(total, "total")                                                                                                  \
    X(found, "found")                                                                                                  \
    X(review, "review")                                                                                                \
    X(noChange, "no_change")                                                                                           \
    X(notFound, "not_found")                                                                                           \
    X(error, "error")                                                                                                  \
    X(rateLimited, "rate_limited")

#define SORVI_PUT(member, key) jsonfields::write(object, key, member);
#define SORVI_GET(member, key) get(reader, key, record.member);

const QStringList& readCorrectionKeys()
{
    static const QStringList keys{QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
        QStringLiteral("album_artist"), QStringLiteral("composer"), QStringLiteral("work"), QStringLiteral("movement"),
        QStringLiteral("movement_number"), QStringLiteral("movement_count")};
    return keys;
}

// Record readers with a starting path, shared by the nested reads.
struct ToolResolveRecordReaders
{
    static std::optional<ToolResolveResult> result(
        const QJsonObject& object, QList<ToolResolveDecodingError::CodingKey> path, ToolResolveDecodingError* error)
    {
        ToolResolveResult record;
        Reader reader(object, std::move(path), error);
        SORVI_RESULT_FIELDS(SORVI_GET)
        if (!reader.ok())
            return std::nullopt;
        return record;
    }
    static std::optional<ToolResolveSummary> summary(
        const QJsonObject& object, QList<ToolResolveDecodingError::CodingKey> path, ToolResolveDecodingError* error)
    {
        ToolResolveSummary record;
        Reader reader(object, std::move(path), error);
        SORVI_SUMMARY_FIELDS(SORVI_GET)
        if (!reader.ok())
            return std::nullopt;
        return record;
    }
};

} // namespace

QString ToolResolveDecodingError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::typeMismatch:
        return QStringLiteral("typeMismatch");
    case Kind::valueNotFound:
        return QStringLiteral("valueNotFound");
    case Kind::keyNotFound:
        return QStringLiteral("keyNotFound");
    case Kind::dataCorrupted:
        break;
    }
    return QStringLiteral("dataCorrupted");
}

QString ToolResolveDecodingError::pathText() const
{
    QStringList keys;
    auto name = [](const CodingKey& key) {
        if (const auto* index = std::get_if<qsizetype>(&key))
            return QLatin1Char('[') + QString::number(*index) + QLatin1Char(']');
        return std::get<QString>(key);
    };
    for (const CodingKey& key : codingPath)
        keys.append(name(key));
    if (kind == Kind::keyNotFound && missingKey)
        keys.append(*missingKey);
    if (keys.isEmpty())
        return QStringLiteral("$");
    return QStringLiteral("$.") + keys.join(QLatin1Char('.'));
}

QString ToolResolveDecodingError::memberText() const
{
    QString text;
    const auto append = [&text](const CodingKey& key) {
        if (const auto* index = std::get_if<qsizetype>(&key))
            text += QLatin1Char('[') + QString::number(*index) + QLatin1Char(']');
        else
            text += (text.isEmpty() ? QString() : QStringLiteral(".")) + std::get<QString>(key);
    };
    for (const CodingKey& key : codingPath)
        append(key);
    if (kind == Kind::keyNotFound && missingKey)
        append(*missingKey);
    return text;
}

QString ToolResolveDecodingError::localizedDescription() const
{
    // The member that failed is named: the user can tell a broken answer
    // from a missing one, and so can a report of it.
    const QString member = memberText();
    const auto named = [&member](const char* key, const char* english) {
        return formatPlaceholders(
            localizedStringWithDefault(QString::fromLatin1(key), std::nullopt, QString::fromUtf8(english)), {member});
    };
    switch (kind) {
    case Kind::keyNotFound:
    case Kind::valueNotFound:
        if (!member.isEmpty())
            return named("tool_resolve_decode_missing_member_format", "“%1” is missing from the lookup tool’s answer.");
        return localizedString(QStringLiteral("tool_resolve_decode_missing"));
    case Kind::typeMismatch:
    case Kind::dataCorrupted:
        if (!member.isEmpty())
            return named("tool_resolve_decode_member_format_format",
                "“%1” in the lookup tool’s answer is not the kind of value Sorvi expects.");
        break;
    }
    return localizedString(QStringLiteral("tool_resolve_decode_format"));
}

QJsonObject ToolResolveTrackInput::toJson() const
{
    QJsonObject object;
    SORVI_TRACK_INPUT_FIELDS(SORVI_PUT)
    return object;
}

std::optional<ToolResolveTrackInput> ToolResolveTrackInput::fromJson(
    const QJsonObject& object, ToolResolveDecodingError* error)
{
    ToolResolveTrackInput record;
    Reader reader(object, {}, error);
    SORVI_TRACK_INPUT_FIELDS(SORVI_GET)
    if (!reader.ok())
        return std::nullopt;
    return record;
}

QString toolResolveDurationText(double seconds)
{
    if (!std::isfinite(seconds))
        seconds = 0;
    // Fixed notation with the fewest digits that read back as the same
    // double (no exponent, which a reader of "seconds" may not expect).
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QStringLiteral("0");
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString toolResolveFlagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QByteArray encodeToolResolveInput(const QList<ToolResolveTrackInput>& tracks)
{
    QJsonArray array;
    for (const ToolResolveTrackInput& track : tracks)
        array.append(track.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QString> ToolResolveResult::proposal(const QString& key) const
{
    if (!readCorrectionKeys().contains(key))
        return std::nullopt;
    const auto found = correction.constFind(key);
    if (found == correction.cend())
        return std::nullopt;
    return *found;
}

QJsonObject ToolResolveResult::toJson() const
{
    QJsonObject object;
    SORVI_RESULT_FIELDS(SORVI_PUT)
    return object;
}

std::optional<ToolResolveResult> ToolResolveResult::fromJson(const QJsonObject& object, ToolResolveDecodingError* error)
{
    return ToolResolveRecordReaders::result(object, {}, error);
}

qsizetype resultCount(const QList<ToolResolveResult>& results, const QString& status)
{
    return std::count_if(
        results.cbegin(), results.cend(), [&](const ToolResolveResult& result) { return result.status == status; });
}

ToolResolveSummary ToolResolveSummary::counting(const QList<ToolResolveResult>& results)
{
    ToolResolveSummary summary;
    summary.total = results.size();
    summary.found = resultCount(results, QStringLiteral("found"));
    summary.review = resultCount(results, QStringLiteral("review"));
    summary.noChange = resultCount(results, QStringLiteral("no_change"));
    summary.notFound = resultCount(results, QStringLiteral("not_found"));
    summary.error = summary.total - summary.found - summary.review - summary.noChange - summary.notFound;
    summary.rateLimited = std::count_if(
        results.cbegin(), results.cend(), [](const ToolResolveResult& result) { return result.rateLimited; });
    return summary;
}

QJsonObject ToolResolveSummary::toJson() const
{
    QJsonObject object;
    SORVI_SUMMARY_FIELDS(SORVI_PUT)
    return object;
}

std::optional<ToolResolveSummary> ToolResolveSummary::fromJson(
    const QJsonObject& object, ToolResolveDecodingError* error)
{
    return ToolResolveRecordReaders::summary(object, {}, error);
}

std::optional<ToolResolveResponse> ToolResolveResponse::recovered(
    const QList<ToolResolveResult>& results, const QStringList& requestedIDs, bool searchBlocked)
{
    const QSet<QString> requested(requestedIDs.cbegin(), requestedIDs.cend());
    QSet<QString> answered;
    for (const ToolResolveResult& result : results)
        answered.insert(result.persistentID);
    if (requested.isEmpty() || requested.size() != requestedIDs.size() || requested.size() != results.size()
        || requested != answered)
        return std::nullopt;
    return ToolResolveResponse{ToolResolveSummary::counting(results), results, searchBlocked};
}

QJsonObject ToolResolveResponse::toJson() const
{
    QJsonArray array;
    for (const ToolResolveResult& result : results)
        array.append(result.toJson());
    return QJsonObject{{QStringLiteral("summary"), summary.toJson()}, {QStringLiteral("results"), array}};
}

std::optional<ToolResolveResponse> ToolResolveResponse::fromJson(
    const QJsonObject& object, ToolResolveDecodingError* error)
{
    ToolResolveResponse response;
    Reader reader(object, {}, error);
    reader.readRecord("summary", response.summary, &ToolResolveRecordReaders::summary);
    reader.readRecords("results", response.results, &ToolResolveRecordReaders::result);
    if (!reader.ok())
        return std::nullopt;
    return response;
}

std::optional<ToolResolveResponse> ToolResolveResponse::decode(const QByteArray& json, ToolResolveDecodingError* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = {Kind::dataCorrupted, {}, std::nullopt,
                QStringLiteral("The given data was not valid JSON. %1 at offset %2.")
                    .arg(parseError.errorString())
                    .arg(parseError.offset)};
        return std::nullopt;
    }
    if (!document.isObject()) {
        if (error)
            *error = {Kind::typeMismatch, {}, std::nullopt,
                QStringLiteral("Expected to decode Dictionary<String, Any> but found %1 instead.")
                    .arg(document.isArray() ? QStringLiteral("an array") : QStringLiteral("a scalar"))};
        return std::nullopt;
    }
    return fromJson(document.object(), error);
}

ToolResolverTimeout::ToolResolverTimeout(double seconds, QList<ToolResolveResult> completed, bool searchBlocked)
    : m_seconds(seconds)
    , m_completed(std::move(completed))
    , m_searchBlocked(searchBlocked)
    , m_what(localizedDescription().toUtf8())
{ }

void ToolResolverTimeout::setSearchBlocked(bool blocked)
{
    m_searchBlocked = blocked;
    m_what = localizedDescription().toUtf8();
}

QString ToolResolverTimeout::localizedDescription() const
{
    if (m_searchBlocked)
        return localizedString(QStringLiteral("damage_lookup_search_blocked"));
    // The caller's limits are finite; the fraction is cut off.
    const double whole = std::isfinite(m_seconds) ? std::trunc(m_seconds) : 0;
    return QStringLiteral("Tool resolver timed out after ") + QString::number(whole, 'f', 0) + QStringLiteral("s.");
}

} // namespace sorvi
