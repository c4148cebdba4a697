#include "Stores/RecentWriteRecord.h"

#include "Common/JsonFields.h"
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

#define SORVI_RECENT_WRITE_FIELDS(X)                                                                                   \
    X(persistentID)                                                                                                    \
    X(title)                                                                                                           \
    X(artist)                                                                                                          \
    X(album)                                                                                                           \
    X(albumArtist)                                                                                                     \
    X(updatedAt)                                                                                                       \
    X(regroupBefore)                                                                                                   \
    X(regroupAfter)

} // namespace

SORVI_JSONFIELDS_TO_JSON(RecentWriteRecord, SORVI_RECENT_WRITE_FIELDS, jsonfields)

std::optional<RecentWriteRecord> RecentWriteRecord::fromJson(
    const QJsonObject& object, const QString& codingPath, DecodingError* error)
{
    StrictJsonReader r(object, codingPath);
    RecentWriteRecord record;
    record.persistentID = r.requiredString(QStringLiteral("persistentID"));
    if (!r.ok())
        return r.result(record, error);
    record.title = object.value(QStringLiteral("title")).toString();
    record.artist = object.value(QStringLiteral("artist")).toString();
    record.album = object.value(QStringLiteral("album")).toString();
    record.albumArtist = object.value(QStringLiteral("albumArtist")).toString();
    record.updatedAt = object.value(QStringLiteral("updatedAt")).toDouble(0);
    record.regroupBefore = lenientStringMap(object.value(QStringLiteral("regroupBefore")));
    record.regroupAfter = lenientStringMap(object.value(QStringLiteral("regroupAfter")));
    return record;
}

SORVI_RECORDHASH_QHASH(RecentWriteRecord, SORVI_RECENT_WRITE_FIELDS)

} // namespace sorvi
