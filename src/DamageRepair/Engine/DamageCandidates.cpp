#include "DamageRepair/Engine/DamageCandidates.h"

#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Model/CanonicalText.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace sorvi {
namespace {

// Hints of these categories are for review elsewhere and never make a
// repair candidate on their own.
const QSet<QString>& excludedHintCategories()
{
    static const QSet<QString> categories{QStringLiteral("region_signal_conflict"),
        QStringLiteral("genre_target_mismatch"), QStringLiteral("artist_region_target_mismatch"),
        QStringLiteral("cross_storefront_id_mismatch"), QStringLiteral("romanized_title_exact_duration_candidate"),
        QStringLiteral("variant_qualifier_mismatch"), QStringLiteral("manual_review_candidate"),
        QStringLiteral("language_drift")};
    return categories;
}

bool hintAsksForRepair(const RuntimeIssueRecord& hint)
{
    if (isNotFoundIssue(hint))
        return false;
    if (excludedHintCategories().contains(hint.category.trimmed().toLower()))
        return false;
    const QString reason = hint.reason.trimmed().toLower();
    return !reason.contains(u"queued for manual review before write")
        && !reason.contains(u"manual review before write");
}

const WriteRollbackJournalEntry* journalEntryOf(const DamageTrackRecord& track, const JournalEntriesByID& journal)
{
    auto entry = journal.constFind(track.pid);
    if (entry == journal.constEnd())
        entry = journal.constFind(normalizedPersistentID(track.pid));
    return entry == journal.constEnd() ? nullptr : &*entry;
}

void takeHint(DamageRepairCandidate& candidate, const RuntimeIssueRecord& hint)
{
    candidate.runtimeIssueReason = hint.reason;
    candidate.runtimeIssueCategory = hint.category;
    candidate.runtimeIssueCount = std::max(candidate.runtimeIssueCount, hint.count);
    candidate.runtimeIssueLastSeen = hint.lastSeen;
}

// Keys sorted, so that the candidates the order leaves tied come out the
// same way on every run.
QStringList sortedHintIDs(const RuntimeIssuesByID& hints)
{
    QStringList ids = hints.keys();
    ids.sort();
    return ids;
}

} // namespace

RollbackMetadataSnapshot currentMetadataSnapshot(const DamageTrackRecord& track)
{
    RollbackMetadataSnapshot snapshot;
    snapshot.title = track.name;
    snapshot.artist = track.artist;
    snapshot.album = track.album;
    snapshot.albumArtist = track.albumArtist;
    snapshot.composer = track.composer;
    snapshot.genre = track.genre;
    snapshot.sortName = track.sortName;
    snapshot.sortArtist = track.sortArtist;
    snapshot.sortAlbum = track.sortAlbum;
    snapshot.sortAlbumArtist = track.sortAlbumArtist;
    snapshot.sortComposer = track.sortComposer;
    snapshot.trackNumber = track.trackNumber;
    snapshot.discNumber = track.discNumber;
    snapshot.compilation = track.compilation;
    snapshot.storeURL = track.storeURL;
    snapshot.duration = track.duration;
    snapshot.work = track.work;
    snapshot.movement = track.movement;
    snapshot.movementNumber = track.movementNumber;
    snapshot.movementCount = track.movementCount;
    return snapshot;
}

DamageRepairCandidate candidateShowingTrack(const DamageTrackRecord& track)
{
    DamageRepairCandidate candidate;
    candidate.persistentID = track.pid;
    candidate.currentName = track.name;
    candidate.currentArtist = track.artist;
    candidate.currentAlbum = track.album.trimmed();
    candidate.currentAlbumArtist = track.albumArtist;
    const QString sortAlbum = track.sortAlbum.trimmed();
    candidate.sortAlbum = sortAlbum.isEmpty() ? candidate.currentAlbum : sortAlbum;
    candidate.sortArtist = track.sortArtist;
    candidate.sortAlbumArtist = track.sortAlbumArtist;
    candidate.composer = track.composer;
    candidate.trackNumber = track.trackNumber;
    candidate.discNumber = track.discNumber;
    candidate.storeURL = track.storeURL;
    candidate.compilation = track.compilation;
    candidate.duration = track.duration;
    candidate.genre = track.genre;
    candidate.cloudStatus = track.cloudStatus;
    candidate.trackClass = track.trackClass;
    return candidate;
}

DamageRepairCandidate damageCandidateFromTrack(const DamageTrackRecord& track, bool sortAlbumMismatch,
    const RuntimeIssueRecord* hint, const JournalEntriesByID& journal)
{
    DamageRepairCandidate candidate = candidateShowingTrack(track);
    candidate.work = track.work;
    candidate.movement = track.movement;
    candidate.movementNumber = track.movementNumber;
    candidate.movementCount = track.movementCount;
    candidate.sortAlbumMismatch = sortAlbumMismatch;
    if (hint) {
        candidate.runtimeIssueReason = hint->reason;
        candidate.runtimeIssueCategory = hint->category;
        candidate.runtimeIssueCount = hint->count;
        candidate.runtimeIssueLastSeen = hint->lastSeen;
    }
    if (const WriteRollbackJournalEntry* entry = journalEntryOf(track, journal))
        candidate.rollbackOriginalCapturedAt = entry->timestamp;
    candidate.lookupStatus = DamageLookupStatus::pending();
    candidate.hasCompleteSourceSnapshot = true;
    return candidate;
}

CandidateOrder damageCandidateOrder(const QLocale& locale)
{
    const QCollator collator = caseInsensitiveCollator(locale);
    return [collator](const DamageRepairCandidate& a, const DamageRepairCandidate& b) {
        const bool issueA = a.runtimeIssueCount > 0;
        const bool issueB = b.runtimeIssueCount > 0;
        if (issueA != issueB)
            return issueA;
        if (a.runtimeIssueCount != b.runtimeIssueCount)
            return a.runtimeIssueCount > b.runtimeIssueCount;
        if (a.runtimeIssueLastSeen && b.runtimeIssueLastSeen && *a.runtimeIssueLastSeen != *b.runtimeIssueLastSeen)
            return *a.runtimeIssueLastSeen > *b.runtimeIssueLastSeen;
        if (a.sortAlbumMismatch != b.sortAlbumMismatch)
            return a.sortAlbumMismatch;
        if (canonicallyEqual(a.sortAlbum, b.sortAlbum))
            return collator.compare(a.currentName, b.currentName) < 0;
        return collator.compare(a.sortAlbum, b.sortAlbum) < 0;
    };
}

QList<DamageRepairCandidate> buildDamageCandidates(const QList<DamageTrackRecord>& tracks,
    const RuntimeIssuesByID& hints, const JournalEntriesByID& journal, const SortMetadataSettings& settings,
    const QLocale& locale)
{
    QHash<QString, const RuntimeIssueRecord*> hintsByID;
    hintsByID.reserve(hints.size());
    for (auto it = hints.cbegin(); it != hints.cend(); ++it)
        hintsByID.insert(normalizedPersistentID(it.key()), &it.value());
    JournalEntriesByID journalByID;
    journalByID.reserve(journal.size());
    for (auto it = journal.cbegin(); it != journal.cend(); ++it)
        journalByID.insert(normalizedPersistentID(it.key()), it.value());

    // One pass over the library: the drift rule, and the tracks the hints
    // name (far fewer than the library holds).
    QList<DamageRepairCandidate> candidates;
    QHash<QString, qsizetype> candidateIndex;
    QHash<QString, const DamageTrackRecord*> hintedTracks;
    hintedTracks.reserve(hints.size());
    for (const DamageTrackRecord& track : tracks) {
        const QString id = normalizedPersistentID(track.pid);
        if (id.isEmpty())
            continue;
        const RuntimeIssueRecord* hint = hintsByID.value(id, nullptr);
        if (hint)
            hintedTracks.insert(id, &track);
        const auto entry = journalByID.constFind(id);
        if (entry == journalByID.constEnd())
            continue;
        const QStringList drifted
            = mismatchedSortFields(currentMetadataSnapshot(track), restoreSnapshot(*entry), settings);
        if (drifted.isEmpty())
            continue;
        candidateIndex.insert(id, candidates.size());
        candidates.append(damageCandidateFromTrack(track, drifted.contains(u"sort_album"), hint, journalByID));
    }

    for (const QString& key : sortedHintIDs(hints)) {
        const RuntimeIssueRecord& hint = hints[key];
        if (!hintAsksForRepair(hint))
            continue;
        const QString id = normalizedPersistentID(key);
        const DamageTrackRecord* track = hintedTracks.value(id, nullptr);
        if (!track)
            continue;
        if (const auto existing = candidateIndex.constFind(id); existing != candidateIndex.constEnd()) {
            takeHint(candidates[*existing], hint);
            continue;
        }
        candidateIndex.insert(id, candidates.size());
        candidates.append(damageCandidateFromTrack(*track, false, &hint, journalByID));
    }

    sortCandidates(candidates, damageCandidateOrder(locale));
    return candidates;
}

} // namespace sorvi
