#include "Stores/RuntimeIssueRecord.h"

#include "Stores/RecordHashing.h"

namespace sorvi {

QJsonObject RuntimeIssueRecord::toJson() const
{
    QJsonObject object{
        {QStringLiteral("persistentID"), persistentID},
        {QStringLiteral("title"), title},
        {QStringLiteral("artist"), artist},
        {QStringLiteral("album"), album},
        {QStringLiteral("albumArtist"), albumArtist},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("category"), category},
        {QStringLiteral("count"), count},
        {QStringLiteral("firstSeen"), firstSeen},
        {QStringLiteral("lastSeen"), lastSeen},
    };
    if (targetCode)
        object.insert(QStringLiteral("targetCode"), *targetCode);
    if (correction)
        object.insert(QStringLiteral("correction"), stringMapToJson(*correction));
    return object;
}

std::optional<RuntimeIssueRecord> RuntimeIssueRecord::fromJson(
    const QJsonObject& object, const QString& codingPath, DecodingError* error)
{
    StrictJsonReader r(object, codingPath);
    RuntimeIssueRecord record;
    record.persistentID = r.requiredString(QStringLiteral("persistentID"));
    record.title = r.requiredString(QStringLiteral("title"));
    record.artist = r.requiredString(QStringLiteral("artist"));
    record.album = r.requiredString(QStringLiteral("album"));
    record.albumArtist = r.requiredString(QStringLiteral("albumArtist"));
    record.reason = r.requiredString(QStringLiteral("reason"));
    record.category = r.requiredString(QStringLiteral("category"));
    record.targetCode = r.optionalString(QStringLiteral("targetCode"));
    record.correction = r.optionalStringMap(QStringLiteral("correction"));
    record.count = r.requiredInt(QStringLiteral("count"));
    record.firstSeen = r.requiredDouble(QStringLiteral("firstSeen"));
    record.lastSeen = r.requiredDouble(QStringLiteral("lastSeen"));
    if (!r.ok()) {
        if (error)
            *error = *r.error();
        return std::nullopt;
    }
    return record;
}

size_t qHash(const RuntimeIssueRecord& record, size_t seed)
{
    using recordhash::combine;
    seed = combine(seed, record.persistentID);
    seed = combine(seed, record.title);
    seed = combine(seed, record.artist);
    seed = combine(seed, record.album);
    seed = combine(seed, record.albumArtist);
    seed = combine(seed, record.reason);
    seed = combine(seed, record.category);
    seed = combine(seed, record.targetCode);
    seed = combine(seed, record.correction);
    seed = combine(seed, record.count);
    seed = combine(seed, record.firstSeen);
    return combine(seed, record.lastSeen);
}

bool isNotFoundIssue(const RuntimeIssueRecord& record)
{
    return record.category.trimmed().toLower() == u"not_found"
        && record.reason.trimmed().toLower() == u"no target metadata matched."
        && (!record.correction || record.correction->isEmpty());
}

} // namespace sorvi
