#include "Stores/RecentWriteRecord.h"

#include "Stores/RecordHashing.h"

namespace sorvi {
namespace {

std::optional<QMap<QString, QString>> lenientStringMap(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isString())
            map.insert(it.key(), it.value().toString());
    }
    return map;
}

} // namespace

QJsonObject RecentWriteRecord::toJson() const
{
    QJsonObject object{
        {QStringLiteral("persistentID"), persistentID},
        {QStringLiteral("title"), title},
        {QStringLiteral("artist"), artist},
        {QStringLiteral("album"), album},
        {QStringLiteral("albumArtist"), albumArtist},
        {QStringLiteral("updatedAt"), updatedAt},
    };
    if (regroupBefore)
        object.insert(QStringLiteral("regroupBefore"), stringMapToJson(*regroupBefore));
    if (regroupAfter)
        object.insert(QStringLiteral("regroupAfter"), stringMapToJson(*regroupAfter));
    return object;
}

std::optional<RecentWriteRecord> RecentWriteRecord::fromJson(
    const QJsonObject& object, const QString& codingPath, DecodingError* error)
{
    StrictJsonReader r(object, codingPath);
    RecentWriteRecord record;
    record.persistentID = r.requiredString(QStringLiteral("persistentID"));
    if (!r.ok()) {
        if (error)
            *error = *r.error();
        return std::nullopt;
    }
    record.title = object.value(QStringLiteral("title")).toString();
    record.artist = object.value(QStringLiteral("artist")).toString();
    record.album = object.value(QStringLiteral("album")).toString();
    record.albumArtist = object.value(QStringLiteral("albumArtist")).toString();
    record.updatedAt = object.value(QStringLiteral("updatedAt")).toDouble(0);
    record.regroupBefore = lenientStringMap(object.value(QStringLiteral("regroupBefore")));
    record.regroupAfter = lenientStringMap(object.value(QStringLiteral("regroupAfter")));
    return record;
}

size_t qHash(const RecentWriteRecord& record, size_t seed)
{
    using recordhash::combine;
    seed = combine(seed, record.persistentID);
    seed = combine(seed, record.title);
    seed = combine(seed, record.artist);
    seed = combine(seed, record.album);
    seed = combine(seed, record.albumArtist);
    seed = combine(seed, record.updatedAt);
    seed = combine(seed, record.regroupBefore);
    return combine(seed, record.regroupAfter);
}

} // namespace sorvi
