#pragma once

#include "DamageRepair/Engine/CandidateSort.h"
#include "DamageRepair/Engine/HistoryRelink.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "DamageRepair/Model/DamageTrackRecord.h"
#include "Stores/RollbackMetadataSnapshot.h"
#include "Stores/RuntimeIssueRecord.h"
#include "Stores/SortMetadataSettings.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>

namespace sorvi {

// Runtime issues keyed by persistent ID.
using RuntimeIssuesByID = QHash<QString, RuntimeIssueRecord>;

// The track's metadata as read, untrimmed, in the journal's snapshot form;
// the fields the scan does not read (counts, year, BPM, grouping, comment)
// are empty.
RollbackMetadataSnapshot currentMetadataSnapshot(const DamageTrackRecord& track);

// A candidate showing the track as read: its identity and metadata, the
// album trimmed and the sort album falling back to it; no evidence, no
// lookup state and no classical fields.
DamageRepairCandidate candidateShowingTrack(const DamageTrackRecord& track);

// A pending candidate for the track, carrying the hint's evidence (when
// there is one) and the capture time of the track's journal entry.
DamageRepairCandidate damageCandidateFromTrack(const DamageTrackRecord& track, bool sortAlbumMismatch,
    const RuntimeIssueRecord* hint, const JournalEntriesByID& journal);

// Review order: tracks with runtime issues first (more issues first, then
// the more recently seen), then sort album mismatches, then by sort album
// and title in the locale's case-insensitive order. Texts equal but for
// case compare as the same, so this is not a strict weak order everywhere:
// always use it with the stable sortCandidates.
CandidateOrder damageCandidateOrder(const QLocale& locale = QLocale());

// The damaged tracks, in review order: tracks whose sort fields drifted
// from what the journal recorded as original, and tracks with a runtime
// issue that asks for a repair. Persistent IDs of tracks, hints and journal
// entries meet trimmed and upper-cased.
QList<DamageRepairCandidate> buildDamageCandidates(const QList<DamageTrackRecord>& tracks,
    const RuntimeIssuesByID& hints, const JournalEntriesByID& journal, const SortMetadataSettings& settings,
    const QLocale& locale = QLocale());

} // namespace sorvi
