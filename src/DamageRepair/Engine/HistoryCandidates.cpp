#include "DamageRepair/Engine/HistoryCandidates.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/DamageCandidates.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Model/CanonicalText.h"

#include <QCollator>

namespace sorvi {
namespace {

bool trimmedDiffer(const QString& a, const QString& b) { return !canonicallyEqual(a.trimmed(), b.trimmed()); }

bool classicalDiffers(const std::optional<QString>& track, const std::optional<QString>& snapshot)
{
    return snapshot && (!track || !canonicallyEqual(*track, *snapshot));
}

std::optional<QString> restoreNote(const WriteRollbackJournalEntry& entry, bool differs)
{
    const QString state = entry.state.value_or(QString());
    if (state == QLatin1String(JournalStates::Prepared) || state == QLatin1String(JournalStates::Unknown))
        return localizedString(QString::fromLatin1(HistoryNoteKeys::WriteUnconfirmed));
    if (!differs)
        return localizedString(QString::fromLatin1(HistoryNoteKeys::AlreadyRestored));
    return std::nullopt;
}

DamageRepairCandidate historyCandidate(
    const DamageTrackRecord& track, const WriteRollbackJournalEntry& entry, bool relinked, bool differs)
{
    DamageRepairCandidate candidate = candidateShowingTrack(track);
    candidate.lookupSkipReason = restoreNote(entry, differs);
    candidate.rollbackOriginalCapturedAt = entry.timestamp;
    if (entry.targetCode)
        candidate.resolvedTargetCode = entry.targetCode->trimmed().toLower();
    candidate.lookupStatus = DamageLookupStatus::noChange();
    if (relinked)
        candidate.rollbackSourcePersistentID = entry.persistentID;
    return candidate;
}

} // namespace

bool trackDiffersFromSnapshot(const DamageTrackRecord& track, const RollbackMetadataSnapshot& snapshot)
{
    const std::pair<const QString&, const QString&> texts[] = {
        {track.name, snapshot.title},
        {track.artist, snapshot.artist},
        {track.album, snapshot.album},
        {track.albumArtist, snapshot.albumArtist},
        {track.sortName, snapshot.sortName},
        {track.sortArtist, snapshot.sortArtist},
        {track.sortAlbum, snapshot.sortAlbum},
        {track.sortAlbumArtist, snapshot.sortAlbumArtist},
        {track.sortComposer, snapshot.sortComposer},
        {track.composer, snapshot.composer},
        {track.trackNumber, snapshot.trackNumber},
        {track.discNumber, snapshot.discNumber},
        {track.storeURL, snapshot.storeURL},
        {track.genre, snapshot.genre},
    };
    for (const auto& [current, original] : texts) {
        if (trimmedDiffer(current, original))
            return true;
    }
    return classicalDiffers(track.work, snapshot.work) || classicalDiffers(track.movement, snapshot.movement)
        || classicalDiffers(track.movementNumber, snapshot.movementNumber)
        || classicalDiffers(track.movementCount, snapshot.movementCount) || track.compilation != snapshot.compilation;
}

std::optional<DamageRepairCandidate> historyCandidateForTrack(const DamageTrackRecord& track,
    const JournalEntriesByID& entries, const JournalEntriesByID& entriesByNormalizedID, const RelinkMap& relinkMap,
    bool includeUnchanged)
{
    const WriteRollbackJournalEntry* entry = nullptr;
    bool relinked = false;
    if (const auto own = entries.constFind(track.pid); own != entries.constEnd())
        entry = &*own;
    else if (const auto normalized = entriesByNormalizedID.constFind(normalizedPersistentID(track.pid));
             normalized != entriesByNormalizedID.constEnd())
        entry = &*normalized;
    else if (const auto moved = relinkMap.constFind(track.pid); moved != relinkMap.constEnd()) {
        entry = &*moved;
        relinked = true;
    }
    if (!entry)
        return std::nullopt;
    const bool differs = trackDiffersFromSnapshot(track, restoreSnapshot(*entry));
    if (!includeUnchanged && !differs)
        return std::nullopt;
    return historyCandidate(track, *entry, relinked, differs);
}

CandidateOrder historyCandidateOrder(const QLocale& locale)
{
    const QCollator collator = caseInsensitiveCollator(locale);
    return [collator](const DamageRepairCandidate& a, const DamageRepairCandidate& b) {
        const double capturedA = a.rollbackOriginalCapturedAt.value_or(0);
        const double capturedB = b.rollbackOriginalCapturedAt.value_or(0);
        if (capturedA != capturedB)
            return capturedA > capturedB;
        if (const int byAlbum = collator.compare(a.currentAlbum, b.currentAlbum); byAlbum != 0)
            return byAlbum < 0;
        return collator.compare(a.currentName, b.currentName) < 0;
    };
}

QList<DamageRepairCandidate> buildHistoryCandidates(const QList<DamageTrackRecord>& tracks,
    const JournalEntriesByID& entries, const RelinkMap& relinkMap, bool includeUnchanged, const QLocale& locale)
{
    const JournalEntriesByID byID = journalEntriesByNormalizedID(entries.values());
    QList<DamageRepairCandidate> candidates;
    for (const DamageTrackRecord& track : tracks) {
        if (auto candidate = historyCandidateForTrack(track, entries, byID, relinkMap, includeUnchanged))
            candidates.append(std::move(*candidate));
    }
    sortCandidates(candidates, historyCandidateOrder(locale));
    return candidates;
}

} // namespace sorvi
