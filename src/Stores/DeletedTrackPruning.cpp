// Removing the issues and reviews of tracks deleted from the library, on
// proof of a complete library snapshot.
#include "Common/AppLog.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RuntimeIssueStore.h"

namespace sorvi {
namespace {

constexpr int reviewRetentionDays = 120;
constexpr int allIssuesDays = 36500;

} // namespace

QSet<QString> pendingIssuePersistentIDs()
{
    // Two separate hops, one store after the other, never nested.
    QSet<QString> ids;
    for (const QString& id : RuntimeIssueStore::load(allIssuesDays).keys())
        ids.insert(id);
    const auto reviews
        = DamageRepairReviewStore::reviewCandidates(DamageRepairReviewScope::repairWorkflow, reviewRetentionDays, {});
    for (const DamageRepairCandidate& candidate : reviews)
        ids.insert(candidate.persistentID);
    return ids;
}

QSet<QString> RuntimeIssueStore::pruneDeletedTracks(qint64 trackCount, const QStringList& snapshotIDs,
    const QSet<QString>& extraCandidates, const std::optional<QSet<QString>>& limitTo, const QSet<QString>& alsoPresent)
{
    QSet<QString> present;
    for (const QString& id : snapshotIDs)
        present.insert(id.toUpper());
    for (const QString& id : alsoPresent)
        present.insert(id.toUpper());

    QSet<QString> candidates = pendingIssuePersistentIDs() + extraCandidates;
    if (limitTo)
        candidates.intersect(*limitTo);

    QSet<QString> removed;
    for (const QString& candidate : std::as_const(candidates)) {
        if (!present.contains(candidate.trimmed().toUpper()))
            removed.insert(candidate);
    }
    if (removed.isEmpty())
        return {};

    // A library that answers with no tracks at all is far more often a read
    // that failed (the Music app not ready, access refused) than a library
    // that was emptied; pruning then would wipe every issue and review.
    if (trackCount <= 0 || snapshotIDs.isEmpty()) {
        AppLog::write(QStringLiteral("[RuntimeIssue] Kept %1 issue candidates: the library snapshot listed no tracks.")
                          .arg(removed.size()));
        return {};
    }

    removeIssues(removed);
    DamageRepairReviewStore::removeRecords(removed, DamageRepairReviewScope::repairWorkflow, reviewRetentionDays);
    AppLog::write(QStringLiteral("[RuntimeIssue] Removed %1 deleted-library issue candidates after complete PID "
                                 "snapshot (%2 tracks).")
                      .arg(removed.size())
                      .arg(trackCount));
    return removed;
}

} // namespace sorvi
