/*
 * Re-reads the candidates' tracks through one fetch and merges the records that came back into
 * lookup inputs, so a track missing from the answer still yields an input.
 */
#include "DamageRepair/Window/IdentityHydration.h"

#include "Common/AppLog.h"
#include "DamageRepair/Window/LookupResultMapping.h"
#include "MusicAutomation/RegroupError.h"

namespace sorvi {

QList<ToolResolveTrackInput> hydrateIdentityMetadata(
    const QList<DamageRepairCandidate>& candidates, const MusicScriptRun& run)
{
    if (candidates.isEmpty())
        return {};
    QStringList ids;
    for (const DamageRepairCandidate& candidate : candidates)
        ids.append(candidate.persistentID);
    // Stays empty when the fetch throws; the merge below then has only the candidate's own fields
    // to work with.
    TrackRecordsByID fresh;
    try {
        const QList<DamageTrackRecord> records = fetchCurrentTrackRecords(ids, {}, run);
        for (const DamageTrackRecord& record : records)
            fresh.insert(record.pid, record);
        AppLog::write(QStringLiteral("[DamageRepair] Hydrated identity metadata for %1/%2 lookup candidates.")
                          .arg(records.size())
                          .arg(candidates.size()));
    } catch (const std::exception& error) {
        AppLog::write(QStringLiteral("[DamageRepair] Identity metadata hydration failed; continuing with available "
                                     "fields: ")
            + errorDescription(error));
    }
    QList<ToolResolveTrackInput> inputs;
    inputs.reserve(candidates.size());
    // Walks the candidates, not the records: 3 candidates with 2 records found still give 3
    // inputs.
    for (const DamageRepairCandidate& candidate : candidates)
        inputs.append(mergeIdentityMetadata(candidate, fresh));
    return inputs;
}

} // namespace sorvi
