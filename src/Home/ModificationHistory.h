#pragma once

#include "DamageRepair/Engine/HistoryRelink.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "DamageRepair/Model/DamageTrackRecord.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace sorvi {

// The reads behind the modification history. Each Music app read may throw.
struct ModificationHistoryReads
{
    std::function<QList<WriteRollbackJournalEntry>()> loadJournalEntries;
    std::function<QList<DamageTrackRecord>(const QStringList& ids)> fetchCurrentTrackRecords;
    // The records of tracks found again under another ID, and the relink map.
    std::function<std::pair<QList<DamageTrackRecord>, RelinkMap>(
        const JournalEntriesByID&, const QList<DamageTrackRecord>&)>
        relinkedRecords;
    std::function<QList<DamageRepairCandidate>(
        const QList<DamageTrackRecord>&, const JournalEntriesByID&, const RelinkMap&)>
        restorePreparation;
    std::function<void(const QString&)> log;
};

// The journal intersected with the tracks still in the library. Blocks while
// the Music app answers: call from a worker thread.
QList<DamageRepairCandidate> loadModificationHistoryCandidates(const ModificationHistoryReads& reads);

} // namespace sorvi
