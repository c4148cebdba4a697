#pragma once

#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "DamageRepair/Engine/WriteOutcomeChecks.h"
#include "DamageRepair/Window/DamageRepairOperations.h"
#include "Stores/SortMetadataSettings.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>

namespace sorvi {

namespace platform {
class UserDefaults;
}
class RunExperienceReports;

// What the window's write runs reach; the live ones where empty.
struct DamageRepairRunServices
{
    MetadataWriteServices write; // the shared journal and JXARunner
    // The re-reads before and after Apply's writes.
    MusicScriptRun reread;
    RefusedWriteServices refused;
    RunExperienceReports* experience = nullptr; // the shared uploader
    platform::UserDefaults* defaults = nullptr; // the standard defaults
    std::function<void(std::function<void()>)> runInBackground; // the global pool
    double experienceFinishDelaySeconds = 20;
};

namespace DamageRepairApply {
// The snapshot keys Apply may write, in write order; never genre, grouping,
// comment, numbers, year, bpm or compilation.
const QStringList& fieldsToApply();
// Tracks re-read ahead per script run, cached for the whole write.
inline constexpr qsizetype PreviewChunkSize = 500;
} // namespace DamageRepairApply

// Apply's batch provider: re-reads the candidates from the cursor in chunks
// until the batch [start, end) is covered, then checks each one against what
// the user previewed. A candidate that changed is refused, not written.
// Throws when a re-read fails. Blocks.
MetadataWriteBatch verifyPreview(qsizetype start, qsizetype end, qsizetype& cursor, qsizetype chunkSize,
    const QList<DamageRepairCandidate>& candidates, QHash<QString, DamageTrackRecord>& recordCache,
    const SortMetadataSettings& sortSettings, const MusicScriptRun& reread = {});

using WriteProgress = std::function<void(qsizetype done, qsizetype total)>;

// Writes the candidates' proposals through the write engine. Throws what the
// engine throws. Blocks: worker threads only.
DirtyRepairReport applyRepairsToMusic(const QList<DamageRepairCandidate>& candidates, const WriteProgress& progress,
    const DamageRepairRunServices& services);

// Accept Current's item: the engine reads the track's values itself.
WriteRollbackJournalEntry placeholderJournalEntry(const QString& persistentID);

// Journals the tracks' current values as their new baseline without writing
// them. Throws what the engine throws. Blocks: worker threads only.
DirtyRepairReport acceptCurrentValues(
    const QStringList& persistentIDs, const WriteProgress& progress, const MetadataWriteServices& services);

// The window's write operations run on a worker: the engine's write, the
// run's events, experience reports and books, then the sheet's end on the
// main thread (dropped when the sheet is gone or its window closed).
class LiveDamageRepairOperations final : public DamageRepairOperations
{
public:
    explicit LiveDamageRepairOperations(DamageRepairRunServices services = {});
    // The application's; lives for the process.
    static LiveDamageRepairOperations& shared();

    void apply(DamageRepairSheet& sheet, const DamageRepairApplyRequest& request) override;
    void restore(DamageRepairSheet& sheet, const DamageRepairRestoreRequest& request) override;
    void acceptCurrent(DamageRepairSheet& sheet, const DamageRepairAcceptCurrentRequest& request) override;

private:
    DamageRepairRunServices m_services;
};

} // namespace sorvi
