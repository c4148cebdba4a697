#include "Home/ModificationHistory.h"

namespace sorvi {

QList<DamageRepairCandidate> loadModificationHistoryCandidates(const ModificationHistoryReads& reads)
{
    const JournalEntriesByID index = journalEntriesByNormalizedID(
        reads.loadJournalEntries ? reads.loadJournalEntries() : QList<WriteRollbackJournalEntry>{});
    if (index.isEmpty())
        return {};
    QStringList keys = index.keys();
    keys.sort();
    QList<DamageTrackRecord> records = reads.fetchCurrentTrackRecords(keys);
    const qsizetype currentMatches = records.size();
    const auto [relinked, relinkMap] = reads.relinkedRecords(index, records);
    records.append(relinked);
    const QList<DamageRepairCandidate> candidates = reads.restorePreparation(records, index, relinkMap);
    if (reads.log)
        reads.log(
            QStringLiteral("[ModificationHistory] snapshots=%1, currentLibraryMatches=%2, relinked=%3, candidates=%4")
                .arg(index.size())
                .arg(currentMatches)
                .arg(relinked.size())
                .arg(candidates.size()));
    return candidates;
}

} // namespace sorvi
