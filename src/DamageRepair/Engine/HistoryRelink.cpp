#include "DamageRepair/Engine/HistoryRelink.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace sorvi {
namespace {

constexpr double DurationTolerance = 2.0;

QString fingerprintPart(const QString& value) { return value.trimmed().normalized(QString::NormalizationForm_C); }

QString joinFingerprint(const QString& title, const QString& album, const QString& track, const QString& disc)
{
    return QStringList{fingerprintPart(title), fingerprintPart(album), fingerprintPart(track), fingerprintPart(disc)}
        .join(QChar(0x1F));
}

QSet<QString> normalizedTrackIDs(const QList<DamageTrackRecord>& tracks)
{
    QSet<QString> ids;
    for (const DamageTrackRecord& track : tracks)
        ids.insert(normalizedPersistentID(track.pid));
    return ids;
}

// Hash order is arbitrary; walking the keys sorted makes equal timestamps
// resolve the same way every time.
QStringList sortedKeys(const JournalEntriesByID& entries)
{
    QStringList keys = entries.keys();
    keys.sort();
    return keys;
}

} // namespace

JournalEntriesByID journalEntriesByNormalizedID(const QList<WriteRollbackJournalEntry>& entries)
{
    JournalEntriesByID byID;
    for (const WriteRollbackJournalEntry& entry : entries) {
        const QString id = normalizedPersistentID(entry.persistentID);
        if (id.isEmpty())
            continue;
        const auto kept = byID.constFind(id);
        if (kept == byID.constEnd() || entry.timestamp >= kept->timestamp)
            byID.insert(id, entry);
    }
    return byID;
}

std::optional<QString> rollbackRelinkFingerprint(const RollbackMetadataSnapshot& snapshot)
{
    if (snapshot.title.trimmed().isEmpty() || snapshot.album.trimmed().isEmpty())
        return std::nullopt;
    return joinFingerprint(snapshot.title, snapshot.album, snapshot.trackNumber, snapshot.discNumber);
}

QString trackRelinkFingerprint(const DamageTrackRecord& track)
{
    return joinFingerprint(track.name, track.album, track.trackNumber, track.discNumber);
}

RelinkMap relinkJournalEntriesByFingerprint(const QList<DamageTrackRecord>& tracks, const JournalEntriesByID& entries)
{
    const QSet<QString> trackIDs = normalizedTrackIDs(tracks);
    QSet<QString> entryIDs;
    QHash<QString, WriteRollbackJournalEntry> byFingerprint;
    for (const QString& key : sortedKeys(entries)) {
        const WriteRollbackJournalEntry& entry = entries[key];
        const QString id = normalizedPersistentID(entry.persistentID);
        entryIDs.insert(id);
        if (trackIDs.contains(id))
            continue;
        const auto fingerprint = rollbackRelinkFingerprint(entry.after);
        if (!fingerprint)
            continue;
        const auto kept = byFingerprint.constFind(*fingerprint);
        if (kept == byFingerprint.constEnd() || entry.timestamp < kept->timestamp)
            byFingerprint.insert(*fingerprint, entry);
    }

    // Tracks that pass every test, per entry: duplicate copies of one track
    // all look like it, and no copy can be told to be the written one.
    QHash<QString, QList<const DamageTrackRecord*>> matches;
    for (const DamageTrackRecord& track : tracks) {
        if (entryIDs.contains(normalizedPersistentID(track.pid)))
            continue;
        const auto entry = byFingerprint.constFind(trackRelinkFingerprint(track));
        if (entry == byFingerprint.constEnd())
            continue;
        if (fingerprintPart(track.artist) != fingerprintPart(entry->after.artist))
            continue;
        const double expected = entry->after.duration > 0 ? entry->after.duration : restoreSnapshot(*entry).duration;
        if (expected > 0 && track.duration > 0 && std::abs(expected - track.duration) > DurationTolerance)
            continue;
        matches[normalizedPersistentID(entry->persistentID)].append(&track);
    }
    RelinkMap relinked;
    for (const auto& tracksOfEntry : std::as_const(matches)) {
        if (tracksOfEntry.size() != 1)
            continue;
        const DamageTrackRecord& track = *tracksOfEntry.first();
        relinked.insert(track.pid, *byFingerprint.constFind(trackRelinkFingerprint(track)));
    }
    return relinked;
}

std::pair<QList<DamageTrackRecord>, RelinkMap> relinkMissingHistoryTracks(
    const JournalEntriesByID& entries, const QList<DamageTrackRecord>& found, const MusicScriptRun& run)
{
    const QSet<QString> foundIDs = normalizedTrackIDs(found);
    QStringList fingerprints;
    for (const WriteRollbackJournalEntry& entry : entries) {
        if (foundIDs.contains(normalizedPersistentID(entry.persistentID)))
            continue;
        if (const auto fingerprint = rollbackRelinkFingerprint(entry.after))
            fingerprints.append(*fingerprint);
    }
    if (fingerprints.isEmpty())
        return {};
    const QList<DamageTrackRecord> tracks = fetchCurrentTrackRecords({}, fingerprints, run);
    RelinkMap relinkMap = relinkJournalEntriesByFingerprint(tracks, entries);
    QList<DamageTrackRecord> relinked;
    std::copy_if(tracks.cbegin(), tracks.cend(), std::back_inserter(relinked),
        [&](const DamageTrackRecord& track) { return relinkMap.contains(track.pid); });
    return {relinked, std::move(relinkMap)};
}

} // namespace sorvi
