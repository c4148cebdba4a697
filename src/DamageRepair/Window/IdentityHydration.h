#pragma once

#include "DamageRepair/Engine/CurrentTrackRecords.h"
#include "DamageRepair/Engine/ToolResolveRecords.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"

#include <QList>

namespace sorvi {

// The lookup inputs of candidates, refreshed from the tracks as the Music
// app holds them now; a failed re-read is logged and the candidates' own
// values are used. One input per candidate, in order. Blocks: worker
// threads only.
QList<ToolResolveTrackInput> hydrateIdentityMetadata(
    const QList<DamageRepairCandidate>& candidates, const MusicScriptRun& run = {});

} // namespace sorvi
