#pragma once

#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "Stores/DamageRepairReviewRecord.h"

namespace sorvi::test {

// A candidate worth keeping in a review queue (it carries a runtime issue).
inline DamageRepairCandidate reviewCandidate(const QString& id, const QString& title = QStringLiteral("Song"))
{
    DamageRepairCandidate c;
    c.persistentID = id;
    c.currentName = title;
    c.currentArtist = QStringLiteral("Artist");
    c.currentAlbum = QStringLiteral("Album");
    c.currentAlbumArtist = QStringLiteral("Artist");
    c.trackNumber = QStringLiteral("1");
    c.duration = 200;
    c.runtimeIssueReason = QStringLiteral("no target metadata matched.");
    c.runtimeIssueCategory = QStringLiteral("not_found");
    c.runtimeIssueCount = 1;
    return c;
}

// A candidate as the dry-run review makes it: no scan evidence at all.
inline DamageRepairCandidate dryRunCandidate(const QString& id)
{
    DamageRepairCandidate c;
    c.persistentID = id;
    c.currentName = QStringLiteral("Dry");
    c.lookupStatus = DamageLookupStatus::found();
    c.correctName = QStringLiteral("Wet");
    return c;
}

inline DamageRepairReviewRecord reviewRecord(
    const DamageRepairCandidate& c, double at, DamageRepairReviewState state = DamageRepairReviewState::pending)
{
    return {c.persistentID, sourceFingerprint(c), c, state, at};
}

} // namespace sorvi::test
