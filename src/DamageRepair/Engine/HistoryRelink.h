#pragma once

#include "DamageRepair/Engine/CurrentTrackRecords.h"
#include "DamageRepair/Model/DamageTrackRecord.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace sorvi {

// Journal entries keyed by persistent ID.
using JournalEntriesByID = QHash<QString, WriteRollbackJournalEntry>;
// From a track's current persistent ID (as read) to the journal entry that
// was written under another persistent ID: the same track, given a new ID by
// the Music app.
using RelinkMap = QHash<QString, WriteRollbackJournalEntry>;

// Persistent IDs meet trimmed and upper-cased.
inline QString normalizedPersistentID(const QString& id) { return id.trimmed().toUpper(); }

// One entry per persistent ID trimmed and upper-cased, blank IDs left out:
// of two entries the later write stays, of equal times the one met later.
JournalEntriesByID journalEntriesByNormalizedID(const QList<WriteRollbackJournalEntry>& entries);

// The metadata a restore of the entry writes back: the first write's
// "before" when the entry records one, else its own.
inline const RollbackMetadataSnapshot& restoreSnapshot(const WriteRollbackJournalEntry& entry)
{
    return entry.rootBefore ? *entry.rootBefore : entry.before;
}

// Title, album, track and disc number, each trimmed and in normalisation
// form C, joined by U+001F. None when the title or the album is blank: such
// a snapshot says too little to find the track again.
std::optional<QString> rollbackRelinkFingerprint(const RollbackMetadataSnapshot& snapshot);
// The same four values of a track as read.
QString trackRelinkFingerprint(const DamageTrackRecord& track);

// Matches tracks found by fingerprint to the entries written under IDs that
// none of these tracks carries: per fingerprint the earliest write, and only
// when the artist agrees and the durations (where both are known) are within
// 2 s, and only when exactly one track does. Tracks that have a journal
// entry of their own are never relinked.
RelinkMap relinkJournalEntriesByFingerprint(const QList<DamageTrackRecord>& tracks, const JournalEntriesByID& entries);

// Looks for the journalled tracks that were not found by their ID under the
// fingerprint of the metadata last written to them. Answers the tracks found
// again and the relink map. Throws what fetchCurrentTrackRecords throws.
std::pair<QList<DamageTrackRecord>, RelinkMap> relinkMissingHistoryTracks(
    const JournalEntriesByID& entries, const QList<DamageTrackRecord>& found, const MusicScriptRun& run = {});

} // namespace sorvi
