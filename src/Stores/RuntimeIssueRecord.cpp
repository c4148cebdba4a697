/*
 * Lists the fields of a runtime issue record once, hands that list to the store's record macro,
 * and recognises issues that only say no match was found. The field list is a macro taking another
 * macro, so whoever expands it decides what becomes of each name.
 */
#include "Stores/RuntimeIssueRecord.h"

#include "Stores/RecordHashing.h"

namespace sorvi {

namespace {

// The preprocessor ignores namespaces, so this name is visible to the end of the file despite the
// unnamed namespace around it.
#define SORVI_RUNTIME_ISSUE_FIELDS(X)                                                                                  \
    X(persistentID)                                                                                                    \
    X(title)                                                                                                           \
    X(artist)                                                                                                          \
    X(album)                                                                                                           \
    X(albumArtist)                                                                                                     \
    X(reason)                                                                                                          \
    X(category)                                                                                                        \
    X(targetCode)                                                                                                      \
    X(correction)                                                                                                      \
    X(count)                                                                                                           \
    X(firstSeen)                                                                                                       \
    X(lastSeen)

} // namespace

SORVI_STORE_RECORD(RuntimeIssueRecord, SORVI_RUNTIME_ISSUE_FIELDS)

bool isNotFoundIssue(const RuntimeIssueRecord& record)
{
    // Category and reason match regardless of case and outer spaces, so " Not_Found " passes, but
    // the reason needs its final full stop. The literals must stay lower case, since they are
    // compared with lowered text. A correction that is not empty makes the answer false; its
    // presence is tested before it is dereferenced.
    return record.category.trimmed().toLower() == u"not_found"
        && record.reason.trimmed().toLower() == u"no target metadata matched."
        && (!record.correction || record.correction->isEmpty());
}

} // namespace sorvi
