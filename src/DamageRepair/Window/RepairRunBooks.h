#pragma once

#include "DamageRepair/Engine/DirtyRepairReport.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "Stores/DamageRepairReviewRecord.h"

#include <QList>
#include <QSet>
#include <QString>

namespace sorvi {

class WriteRollbackJournalStore;

// The stores' side of a repair write that reached the library: the journal
// (linking the same entries again changes nothing), recent writes, runtime
// issues, mode caches and review queues. Kept on the write's worker before
// the window shows the outcome, so they are done while the window is still
// busy and whether or not it is still open. Blocks on the stores: worker
// threads only.
namespace RepairRunBooks {
inline constexpr int ReviewRetentionDays = 120;
inline constexpr int RecentWriteLimit = 1000;

// A written candidate that stays in the list for the user: its identity or
// original could not be verified and it says why.
bool needsManualReview(const DamageRepairCandidate& candidate);
// The text a manual-review candidate shows: its skip reason, else its
// runtime-issue reason.
std::optional<QString> manualReviewReason(const DamageRepairCandidate& candidate);

// An Apply's books; the review records of the written tracks go from the
// scope even when nothing was written.
void apply(const DirtyRepairReport& report, const QList<DamageRepairCandidate>& items, bool enhancedMode,
    DamageRepairReviewScope scope, WriteRollbackJournalStore& journal);
// A restore's or undo's books, the review records cleared from each scope.
void restore(const DirtyRepairReport& report, const QString& action, const QList<DamageRepairReviewScope>& scopes,
    WriteRollbackJournalStore& journal);
// Accept Current's books: the engine journalled the baseline already.
void acceptCurrent(const DirtyRepairReport& report, DamageRepairReviewScope scope);
} // namespace RepairRunBooks

} // namespace sorvi
