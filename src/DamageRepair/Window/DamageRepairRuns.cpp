// The sheet's ends of its write runs: progress, failure, and the successful
// ends of Apply, Restore Original, Undo Last Write and Accept Current. The
// runs book the stores on their worker before they hand an end over, so
// what is left here is the sheet's own state and its pending review records.
#include "Common/Localization.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"
#include "DamageRepair/Window/RepairFailureText.h"
#include "DamageRepair/Window/RepairRunBooks.h"

namespace sorvi {
namespace {

QSet<QString> idSet(const QStringList& ids) { return QSet<QString>(ids.cbegin(), ids.cend()); }

} // namespace

void DamageRepairSheet::showRepairProgress(const QString& text)
{
    if (m_repairInProgress)
        setRepairSummary(text);
}

void DamageRepairSheet::endRepairWithMessage(const QString& message) { endRepair(message); }

void DamageRepairSheet::finishApply(const DirtyRepairReport& report, int suppressedAlbumLevelTrackCount,
    const QSet<QString>& refusedIDs, const QHash<QString, DamageTrackRecord>& rereadRecords, const QString& refusalText)
{
    QString summary = userSummary(report);
    if (suppressedAlbumLevelTrackCount > 0)
        summary += localizedPlural(
            QStringLiteral("damage_partial_album_track_only_summary_format"), suppressedAlbumLevelTrackCount);
    if (!refusedIDs.isEmpty())
        summary += localizedPlural(QStringLiteral("damage_music_refused_summary_format"), refusedIDs.size());
    endRepair(summary);
    const QSet<QString> written = idSet(report.repairedPIDs);
    deselect(written);
    setActiveConfirmation(std::nullopt);
    updateCandidatesAfterApply(written, rereadRecords, refusedIDs, refusalText);
    deselect(refusedIDs);
    persistPendingCandidates();
}

void DamageRepairSheet::updateCandidatesAfterApply(const QSet<QString>& written,
    const QHash<QString, DamageTrackRecord>& rereadRecords, const QSet<QString>& refusedIDs, const QString& refusalText)
{
    QList<DamageRepairCandidate> updated;
    updated.reserve(candidates().size());
    for (const DamageRepairCandidate& candidate : candidates()) {
        const bool wasWritten = written.contains(candidate.persistentID);
        if (wasWritten && !RepairRunBooks::needsManualReview(candidate))
            continue;
        DamageRepairCandidate next = candidate;
        if (wasWritten) {
            next.adoptCorrections();
        } else {
            const auto record = rereadRecords.constFind(candidate.persistentID);
            if (record != rereadRecords.cend()) {
                next.currentName = record->name;
                next.currentArtist = record->artist;
                next.currentAlbum = record->album;
                next.currentAlbumArtist = record->albumArtist;
                next.composer = record->composer;
                next.work = record->work;
                next.movement = record->movement;
                next.movementNumber = record->movementNumber;
                next.movementCount = record->movementCount;
            }
            if (refusedIDs.contains(candidate.persistentID)) {
                next.lookupStatus = DamageLookupStatus::error(refusalText);
                next.lookupSkipReason = refusalText;
            }
        }
        updated.append(std::move(next));
    }
    // One edit of the list: one rebuild of the rows.
    setCandidates(updated);
}

void DamageRepairSheet::finishRestore(const DirtyRepairReport& report, bool historyChanged)
{
    endRepair(userSummary(report));
    const QSet<QString> restored = idSet(report.repairedPIDs);
    if (restored.isEmpty())
        return;
    deselect(restored);
    setActiveConfirmation(std::nullopt);
    if (historyChanged) {
        if (const auto& changed = m_session.onModificationHistoryChanged())
            changed();
        return;
    }
    QSet<QString> normalized;
    for (const QString& id : restored)
        normalized.insert(normalizedPID(id));
    removeCandidatesByNormalizedID(normalized);
    persistPendingCandidates();
}

void DamageRepairSheet::finishAcceptCurrent(const DirtyRepairReport& report, const QStringList& requestedIDs)
{
    QString text
        = localizedPlural(QStringLiteral("damage_accept_current_summary_format"), idSet(report.repairedPIDs).size());
    if (report.repairedPIDs.size() < requestedIDs.size())
        text += QLatin1Char(' ') + userSummary(report);
    endRepair(text);
    const QSet<QString> accepted = idSet(report.repairedPIDs);
    if (accepted.isEmpty())
        return;
    deselect(accepted);
    QSet<QString> normalized;
    for (const QString& id : accepted)
        normalized.insert(normalizedPID(id));
    removeCandidatesByNormalizedID(normalized);
    persistPendingCandidates();
    if (const auto& changed = m_session.onModificationHistoryChanged())
        changed();
}

void DamageRepairSheet::removeCandidatesByNormalizedID(const QSet<QString>& normalizedIDs)
{
    QList<DamageRepairCandidate> kept;
    for (const DamageRepairCandidate& candidate : candidates()) {
        if (!normalizedIDs.contains(normalizedPID(candidate.persistentID)))
            kept.append(candidate);
    }
    if (kept.size() != candidates().size())
        setCandidates(kept);
}

QString DamageRepairSheet::userSummary(const DirtyRepairReport& report) const
{
    if (report.failures.isEmpty())
        return report.summary.section(QLatin1Char('\n'), 0, 0);
    // Restores name tracks by the journal's ID, which may be the source the
    // candidate was relinked from.
    QHash<QString, RepairTrackName> names;
    for (const DamageRepairCandidate& candidate : candidates()) {
        const RepairTrackName name{candidate.currentName, candidate.currentArtist};
        if (candidate.rollbackSourcePersistentID)
            names.insert(*candidate.rollbackSourcePersistentID, name);
        names.insert(candidate.persistentID, name);
    }
    return repairSummaryForUser(report, names);
}

bool DamageRepairSheet::isHistoryInputConflict(
    const QString& persistentID, const QHash<QString, DamageRepairCandidate>& candidatesByID)
{
    const auto candidate = candidatesByID.constFind(persistentID);
    return candidate != candidatesByID.cend() && candidate->runtimeIssueCategory
        && *candidate->runtimeIssueCategory == u"history_input_conflict";
}

} // namespace sorvi
