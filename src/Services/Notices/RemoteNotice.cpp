/*
 * Turns the bytes of a notice feed into records and judges whether a notice may be shown for a
 * given app version, build and moment. parseRemoteNoticeFeed checks the feed's frame and passes
 * its elements one by one to RemoteNotice::fromJson, which renames the keys and reads the fields.
 * Decoding looks at shape alone; limits on lengths, ranges and the address are left to isEligible,
 * so a decoded notice must still pass that before it is shown.
 */
#include "Services/Notices/RemoteNotice.h"

#include "Common/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <limits>

namespace sorvi {
namespace noticefields {
using jsonfields::read;

// Reads the language map. The language keys are kept as written, since renaming reaches just the
// notice's own keys, while each copy renames its own in fromJson. The first bad copy ends the loop
// and fails the reader.
inline void read(StrictJsonReader& r, const char* key, QMap<QString, RemoteNoticeCopy>& out)
{
    const QString name = QLatin1String(key);
    const QJsonObject object = r.requiredObject(name);
    for (auto it = object.begin(); it != object.end() && r.ok(); ++it) {
        DecodingError error;
        const auto copy
            = RemoteNoticeCopy::fromJson(it.value().toObject(), r.pathFor(name) + QLatin1Char('.') + it.key(), &error);
        // Tested before the decoding result because toObject() turns a non-object into an empty
        // object, whose own error would hide the real cause.
        if (!it.value().isObject())
            r.fail(name, QStringLiteral("a copy is not an object"));
        else if (!copy)
            r.fail(error);
        else
            out.insert(it.key(), *copy);
    }
}

} // namespace noticefields

// Each name serves as both struct member and JSON key, so a field added to the struct is not
// decoded until it is listed here.
#define COPY_FIELDS(X) X(title) X(message) X(actionTitle)
#define NOTICE_FIELDS(X) X(id) X(versions) X(minBuild) X(maxBuild) X(startsAt) X(endsAt) X(actionUrl) X(localizations)

namespace {

// Renames one level only. If an object holds both "minBuild" and "min_build", the latter wins:
// QJsonObject iterates in key order, "B" sorts before "_", and the later insert replaces the
// earlier.
QJsonObject camelCased(const QJsonObject& object)
{
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it)
        result.insert(camelCaseKey(it.key()), it.value());
    return result;
}

// The field macro receives nothing but the field's name, so it depends on the names of the locals
// declared here; rename them only together with it.
#define DECODE_CAMEL(Record, FIELDS)                                                                                   \
    std::optional<Record> Record::fromJson(const QJsonObject& source, const QString& codingPath, DecodingError* error) \
    {                                                                                                                  \
        namespace jsonFieldsNamespace = noticefields;                                                                  \
        StrictJsonReader jsonReader(camelCased(source), codingPath);                                                   \
        Record decoded;                                                                                                \
        FIELDS(SORVI_JSONFIELDS_READ)                                                                                  \
        return jsonReader.result(std::move(decoded), error);                                                           \
    }

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

} // namespace

DECODE_CAMEL(RemoteNoticeCopy, COPY_FIELDS)
DECODE_CAMEL(RemoteNotice, NOTICE_FIELDS)

QString camelCaseKey(const QString& key)
{
    if (!key.contains(QLatin1Char('_')))
        return key;
    // Leading and trailing underscores stay; the words between are joined.
    qsizetype first = 0;
    while (first < key.size() && key.at(first) == QLatin1Char('_'))
        ++first;
    qsizetype last = key.size() - 1;
    while (last >= first && key.at(last) == QLatin1Char('_'))
        --last;
    // A key of nothing but underscores would give an empty word list, and words.first() needs at
    // least one.
    if (first > last)
        return key;
    // "_min_build_" gives first = 1 and last = 9, so "min_build" is split and the result is
    // "_minBuild_". Doubled inner underscores vanish with the empty parts.
    const QStringList words = key.mid(first, last - first + 1).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    // The first word keeps its case, the later ones are lowered after their first letter:
    // "action_URL" becomes "actionUrl".
    QString joined = words.first();
    for (qsizetype i = 1; i < words.size(); ++i)
        joined += words.at(i).left(1).toUpper() + words.at(i).mid(1).toLower();
    return key.left(first) + joined + key.mid(last + 1);
}

std::optional<RemoteNoticeCopy> RemoteNotice::localizedCopy(const QString& languageCode) const
{
    // The match is exact: "de-DE" does not fall back to "de" but goes straight to "en".
    if (localizations.contains(languageCode))
        return localizations.value(languageCode);
    if (localizations.contains(QStringLiteral("en")))
        return localizations.value(QStringLiteral("en"));
    return std::nullopt;
}

std::optional<QUrl> RemoteNotice::actionURL() const
{
    // No value means either no address or a refused one; isEligible tells the two apart by looking
    // at actionUrl as well.
    if (!actionUrl || actionUrl->size() > 2048)
        return std::nullopt;
    const QUrl url(*actionUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()
        || !url.userName().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    return url;
}

// Checks the notice's own validity along with its fit to this app and time. One failed test
// withholds the whole notice, and the caller is not told which.
bool RemoteNotice::isEligible(const QString& version, qint64 build, const QDateTime& now) const
{
    static const QRegularExpression idPattern(QStringLiteral("^[a-zA-Z0-9._-]+$"));
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    if (isBlank(id) || id.size() > 128 || !idPattern.match(id).hasMatch())
        return false;
    if (minBuild && *minBuild < 0)
        return false;
    // A missing bound counts as 0 below and the largest integer above, so a lone maxBuild of -1 is
    // refused too.
    if (maxBuild.value_or(largest) < minBuild.value_or(0))
        return false;
    if (startsAt && *startsAt < 0)
        return false;
    // Equal times are refused because the end is exclusive: 100 to 100 would hold no moment, 100
    // to 101 holds one second.
    if (endsAt.value_or(largest) <= startsAt.value_or(0))
        return false;
    // No list means any version fits, but an empty list is refused rather than read that way.
    // Versions are compared as exact text, not by order.
    if (versions) {
        if (versions->isEmpty() || versions->size() > 50)
            return false;
        for (const QString& entry : *versions)
            if (isBlank(entry) || entry.size() > 100)
                return false;
        if (!versions->contains(version))
            return false;
    }
    if (build < minBuild.value_or(0) || (maxBuild && build > *maxBuild))
        return false;
    // Milliseconds are kept as a fraction: with endsAt 100 the notice still shows at 99.999 and is
    // gone at 100.
    const double seconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    if (seconds < double(startsAt.value_or(0)) || (endsAt && seconds >= double(*endsAt)))
        return false;
    if (actionUrl && !actionURL())
        return false;
    // localizedCopy falls back to "en", so requiring it here gives an eligible notice a copy for
    // whatever language is asked.
    if (localizations.isEmpty() || localizations.size() > 30 || !localizations.contains(QStringLiteral("en")))
        return false;
    // The copies are checked in full, not just the one to be shown, so a single bad translation
    // withholds the notice in the other languages too. A button title is required only when there
    // is an address.
    for (const RemoteNoticeCopy& copy : localizations) {
        if (isBlank(copy.title) || copy.title.size() > 160 || isBlank(copy.message) || copy.message.size() > 8000)
            return false;
        if (actionUrl && (!copy.actionTitle || isBlank(*copy.actionTitle) || copy.actionTitle->size() > 80))
            return false;
    }
    return true;
}

std::optional<QList<RemoteNotice>> parseRemoteNoticeFeed(const QByteArray& body, RemoteNoticeFeedError* error)
{
    const auto fail = [error](const QString& description) -> std::optional<QList<RemoteNotice>> {
        if (error)
            error->description = description;
        return std::nullopt;
    };
    if (body.size() > MaxRemoteNoticeFeedBytes)
        return fail(QStringLiteral("The notice feed is too large."));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("The notice feed is not an object."));
    const QJsonObject top = document.object();
    const QJsonValue schema = top.value(QStringLiteral("schema"));
    // A missing schema or the text "1" is refused; the value must be a JSON number equal to 1.
    if (!schema.isDouble() || schema.toDouble() != 1.0)
        return fail(QStringLiteral("The notice feed has another schema."));
    const QJsonValue notices = top.value(QStringLiteral("notices"));
    // The limit counts raw elements, including malformed ones that would be dropped below.
    if (!notices.isArray() || notices.toArray().size() > MaxRemoteNotices)
        return fail(QStringLiteral("The notice feed's notices are missing or too many."));
    QList<RemoteNotice> result;
    for (const QJsonValue& element : notices.toArray()) {
        if (!element.isObject())
            continue;
        // The decoding error is not asked for, so a dropped notice leaves no trace in the feed's
        // error. Repeated ids are kept.
        if (auto notice = RemoteNotice::fromJson(element.toObject()))
            result.append(*notice);
    }
    return result;
}

} // namespace sorvi
