#include "Stores/DryRunResolveRecord.h"

#include "Stores/RecordHashing.h"

namespace sorvi {
namespace {

#define SORVI_DRY_RUN_RESOLVE_FIELDS(X)                                                                                \
    X(persistentID)                                                                                                    \
    X(title)                                                                                                           \
    X(artist)                                                                                                          \
    X(album)                                                                                                           \
    X(albumArtist)                                                                                                     \
    X(sortAlbum)                                                                                                       \
    X(sortArtist)                                                                                                      \
    X(sortAlbumArtist)                                                                                                 \
    X(duration)                                                                                                        \
    X(genre)                                                                                                           \
    X(status)                                                                                                          \
    X(targetCode)                                                                                                      \
    X(skipReason)                                                                                                      \
    X(correction)                                                                                                      \
    X(composer)                                                                                                        \
    X(work)                                                                                                            \
    X(movement)                                                                                                        \
    X(movementNumber)                                                                                                  \
    X(movementCount)                                                                                                   \
    X(reviewRequired)                                                                                                  \
    X(reviewCategory)                                                                                                  \
    X(reviewReason)

} // namespace

SORVI_STORE_RECORD(DryRunResolveRecord, SORVI_DRY_RUN_RESOLVE_FIELDS)

} // namespace sorvi
