#include "DamageRepair/Model/DamageTrackRecord.h"

#include "DamageRepair/Model/ModelFields.h"

namespace sorvi {
namespace {

#define SORVI_TRACK_FIELDS(X)                                                                                          \
    X(pid)                                                                                                             \
    X(name)                                                                                                            \
    X(artist)                                                                                                          \
    X(album)                                                                                                           \
    X(albumArtist)                                                                                                     \
    X(sortName)                                                                                                        \
    X(sortAlbum)                                                                                                       \
    X(sortArtist)                                                                                                      \
    X(sortAlbumArtist)                                                                                                 \
    X(sortComposer)                                                                                                    \
    X(composer)                                                                                                        \
    X(trackNumber)                                                                                                     \
    X(discNumber)                                                                                                      \
    X(storeURL)                                                                                                        \
    X(compilation)                                                                                                     \
    X(duration)                                                                                                        \
    X(genre)                                                                                                           \
    X(cloudStatus)                                                                                                     \
    X(trackClass)                                                                                                      \
    X(trackCount)                                                                                                      \
    X(discCount)                                                                                                       \
    X(work)                                                                                                            \
    X(movement)                                                                                                        \
    X(movementNumber)                                                                                                  \
    X(movementCount)

} // namespace

QJsonObject DamageTrackRecord::toJson() const
{
    QJsonObject object;
#define SORVI_WRITE(field) modelfields::write(object, #field, field);
    SORVI_TRACK_FIELDS(SORVI_WRITE)
#undef SORVI_WRITE
    return object;
}

std::optional<DamageTrackRecord> DamageTrackRecord::fromJson(
    const QJsonObject& object, const QString& codingPath, DecodingError* error)
{
    StrictJsonReader reader(object, codingPath);
    DamageTrackRecord record;
#define SORVI_READ(field) modelfields::read(reader, #field, record.field);
    SORVI_TRACK_FIELDS(SORVI_READ)
#undef SORVI_READ
    if (!reader.ok()) {
        if (error)
            *error = *reader.error();
        return std::nullopt;
    }
    return record;
}

bool operator==(const DamageTrackRecord& a, const DamageTrackRecord& b)
{
#define SORVI_EQUAL(field)                                                                                             \
    if (!modelfields::equal(a.field, b.field))                                                                         \
        return false;
    SORVI_TRACK_FIELDS(SORVI_EQUAL)
#undef SORVI_EQUAL
    return true;
}

} // namespace sorvi
