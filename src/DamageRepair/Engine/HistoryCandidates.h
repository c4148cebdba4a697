#pragma once

#include "DamageRepair/Engine/CandidateSort.h"
#include "DamageRepair/Engine/HistoryRelink.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"

#include <QList>
#include <QLocale>

#include <optional>

namespace sorvi {

namespace HistoryNoteKeys {
// The journal cannot tell whether the write reached the Music app.
inline constexpr auto WriteUnconfirmed = "history_write_unconfirmed";
// The track already shows the metadata a restore would write.
inline constexpr auto AlreadyRestored = "history_already_restored";
} // namespace HistoryNoteKeys

// The track differs from the snapshot in a field a restore writes: the
// texts compared trimmed, the classical fields the snapshot carries compared
// as they stand, and the compilation flag. Counts, duration, year, BPM,
// grouping and comment do not count.
bool trackDiffersFromSnapshot(const DamageTrackRecord& track, const RollbackMetadataSnapshot& snapshot);

// The history candidate of one track: its journal entry is found by the
// track's ID as read, else by its normalised ID, else through the relink
// map. None when there is no entry, or when the track already shows its
// original metadata and unchanged tracks are not wanted.
std::optional<DamageRepairCandidate> historyCandidateForTrack(const DamageTrackRecord& track,
    const JournalEntriesByID& entries, const JournalEntriesByID& entriesByNormalizedID, const RelinkMap& relinkMap,
    bool includeUnchanged);

// Newest first write first; then by album and by title in the locale's
// case-insensitive order.
CandidateOrder historyCandidateOrder(const QLocale& locale = QLocale());

// One candidate per journalled track (found by its own ID or relinked), in
// history order.
QList<DamageRepairCandidate> buildHistoryCandidates(const QList<DamageTrackRecord>& tracks,
    const JournalEntriesByID& entries, const RelinkMap& relinkMap, bool includeUnchanged,
    const QLocale& locale = QLocale());

} // namespace sorvi
