/*
 * Gives the track record its JSON form and its equality from a single list of fields. The list is
 * handed to the model record macro, which applies a helper to each entry and lets the field's type
 * choose how it is read, written or compared. Text counts as equal when it is canonically
 * equivalent, and an absent optional differs from an empty one. Unlike the repair candidate, the
 * record gets no hash from its list.
 */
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

// Defines the members and the friend operator that the struct declares, so it has to stay in
// namespace sorvi and below the list.
SORVI_MODEL_RECORD(DamageTrackRecord, SORVI_TRACK_FIELDS)

} // namespace sorvi
