#pragma once

#include "DamageRepair/Engine/DirtyRepairReport.h"

#include <QHash>
#include <QString>

namespace sorvi {

// What the user knows a track by.
struct RepairTrackName
{
    QString title;
    QString artist;
};

// The user's words for a track that a write left out: what happened to it
// and what can be done, from the failure the engine reported. Persistent
// IDs, paths and Music's own texts stay in the log.
QString repairFailureWords(const RepairFailureDiagnostic& failure);

// The summary a review window shows for a write run: the counts of the
// engine's summary, then one line per failed track, named by its title and
// artist (names by persistent ID).
QString repairSummaryForUser(const DirtyRepairReport& report, const QHash<QString, RepairTrackName>& names);

// The user's words for a library scan that failed, from the scan's own
// error text (kept in the log): what went wrong and what to try.
QString scanFailureWords(const QString& failure, bool cancelled);

} // namespace sorvi
