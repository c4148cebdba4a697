#pragma once

#include "DamageRepair/Engine/ToolResolveRecords.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "DamageRepair/Model/DamageTrackRecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// The translations between the repair window's candidates and the resolver:
// a candidate (with the track as the Music app holds it now) to the
// resolver's input, and a resolver answer to the candidate's proposals and
// lookup state. Pure: the caller passes the window's state and the
// enhanced-mode setting, and runs these on the main thread.

using TrackRecordsByID = QHash<QString, DamageTrackRecord>;
using ToolResolveInputsByID = QHash<QString, ToolResolveTrackInput>;
using ToolResolveResultsByID = QHash<QString, ToolResolveResult>;

// The resolver input of a candidate: from the fresh record of the same
// persistent ID when there is one, else from the candidate.
ToolResolveTrackInput mergeIdentityMetadata(const DamageRepairCandidate& candidate, const TrackRecordsByID& fresh);

// What one lookup knows besides its answers.
struct LookupAnswerContext
{
    ToolResolveInputsByID inputs;
    QStringList languages;
    bool searchBlocked = false;
    bool enhancedMode = false;
};

// Full lookup: each batch candidate still in `candidates` (first with its
// persistent ID) takes the answer of its persistent ID; a candidate with no
// answer is an error. Corrected candidates with a recorded issue are added
// to selectedIDs.
void applyToolResult(QList<DamageRepairCandidate>& candidates, QSet<QString>& selectedIDs,
    const QList<DamageRepairCandidate>& batch, const ToolResolveResultsByID& answers,
    const LookupAnswerContext& context);

// Single-track lookup of the candidate at index. An answer for another
// persistent ID is no answer. Lowers scopedLookupsInProgress by one, never
// below zero, whatever happens.
void applySingleTrackResult(QList<DamageRepairCandidate>& candidates, qsizetype index,
    const std::optional<ToolResolveResult>& answer, const LookupAnswerContext& context, int& scopedLookupsInProgress);

// Album-group lookup: as the full lookup, but the enhanced-mode flag and the
// resolved languages stay as they are and nothing is pre-selected.
void applyAlbumGroupResults(QList<DamageRepairCandidate>& candidates, const QList<DamageRepairCandidate>& batch,
    const ToolResolveResultsByID& answers, const LookupAnswerContext& context);

} // namespace sorvi
