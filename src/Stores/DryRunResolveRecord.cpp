#include "Stores/DryRunResolveRecord.h"

#include "Stores/RecordHashing.h"

namespace sorvi {
namespace {

void insertIfPresent(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

QJsonObject DryRunResolveRecord::toJson() const
{
    QJsonObject object{
        {QStringLiteral("persistentID"), persistentID},
        {QStringLiteral("title"), title},
        {QStringLiteral("artist"), artist},
        {QStringLiteral("album"), album},
        {QStringLiteral("albumArtist"), albumArtist},
        {QStringLiteral("sortAlbum"), sortAlbum},
        {QStringLiteral("sortArtist"), sortArtist},
        {QStringLiteral("sortAlbumArtist"), sortAlbumArtist},
        {QStringLiteral("duration"), duration},
        {QStringLiteral("genre"), genre},
        {QStringLiteral("status"), status},
        {QStringLiteral("correction"), stringMapToJson(correction)},
    };
    insertIfPresent(object, QStringLiteral("targetCode"), targetCode);
    insertIfPresent(object, QStringLiteral("skipReason"), skipReason);
    insertIfPresent(object, QStringLiteral("composer"), composer);
    insertIfPresent(object, QStringLiteral("work"), work);
    insertIfPresent(object, QStringLiteral("movement"), movement);
    insertIfPresent(object, QStringLiteral("movementNumber"), movementNumber);
    insertIfPresent(object, QStringLiteral("movementCount"), movementCount);
    if (reviewRequired)
        object.insert(QStringLiteral("reviewRequired"), *reviewRequired);
    insertIfPresent(object, QStringLiteral("reviewCategory"), reviewCategory);
    insertIfPresent(object, QStringLiteral("reviewReason"), reviewReason);
    return object;
}

std::optional<DryRunResolveRecord> DryRunResolveRecord::fromJson(
    const QJsonObject& object, const QString& codingPath, DecodingError* error)
{
    StrictJsonReader r(object, codingPath);
    DryRunResolveRecord record;
    record.persistentID = r.requiredString(QStringLiteral("persistentID"));
    record.title = r.requiredString(QStringLiteral("title"));
    record.artist = r.requiredString(QStringLiteral("artist"));
    record.album = r.requiredString(QStringLiteral("album"));
    record.albumArtist = r.requiredString(QStringLiteral("albumArtist"));
    record.sortAlbum = r.requiredString(QStringLiteral("sortAlbum"));
    record.sortArtist = r.requiredString(QStringLiteral("sortArtist"));
    record.sortAlbumArtist = r.requiredString(QStringLiteral("sortAlbumArtist"));
    record.duration = r.requiredDouble(QStringLiteral("duration"));
    record.genre = r.requiredString(QStringLiteral("genre"));
    record.status = r.requiredString(QStringLiteral("status"));
    record.targetCode = r.optionalString(QStringLiteral("targetCode"));
    record.skipReason = r.optionalString(QStringLiteral("skipReason"));
    record.correction = r.requiredStringMap(QStringLiteral("correction"));
    record.composer = r.optionalString(QStringLiteral("composer"));
    record.work = r.optionalString(QStringLiteral("work"));
    record.movement = r.optionalString(QStringLiteral("movement"));
    record.movementNumber = r.optionalString(QStringLiteral("movementNumber"));
    record.movementCount = r.optionalString(QStringLiteral("movementCount"));
    record.reviewRequired = r.optionalBool(QStringLiteral("reviewRequired"));
    record.reviewCategory = r.optionalString(QStringLiteral("reviewCategory"));
    record.reviewReason = r.optionalString(QStringLiteral("reviewReason"));
    if (!r.ok()) {
        if (error)
            *error = *r.error();
        return std::nullopt;
    }
    return record;
}

size_t qHash(const DryRunResolveRecord& record, size_t seed)
{
    using recordhash::combine;
    for (const QString* text : {&record.persistentID, &record.title, &record.artist, &record.album, &record.albumArtist,
             &record.sortAlbum, &record.sortArtist, &record.sortAlbumArtist})
        seed = combine(seed, *text);
    seed = combine(seed, record.duration);
    seed = combine(seed, record.genre);
    seed = combine(seed, record.status);
    seed = combine(seed, record.targetCode);
    seed = combine(seed, record.skipReason);
    seed = combine(seed, record.correction);
    for (const auto* text :
        {&record.composer, &record.work, &record.movement, &record.movementNumber, &record.movementCount})
        seed = combine(seed, *text);
    seed = combine(seed, record.reviewRequired);
    seed = combine(seed, record.reviewCategory);
    return combine(seed, record.reviewReason);
}

} // namespace sorvi
