// The toolbar's confirmation requests and the Accept Current selection.
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"

#include <algorithm>

namespace sorvi {

void DamageRepairSheet::requestRestoreOriginal()
{
    // A confirmation for no tracks would only start a run that finds nothing.
    if (m_selectedRestoreIDs.isEmpty())
        return;
    setActiveConfirmation(ConfirmationState::restore(int(m_selectedRestoreIDs.size())));
}

void DamageRepairSheet::requestAcceptCurrent(const QSet<QString>& persistentIDs)
{
    if (persistentIDs.isEmpty())
        return;
    QStringList ids(persistentIDs.cbegin(), persistentIDs.cend());
    std::sort(ids.begin(), ids.end());
    setActiveConfirmation(ConfirmationState::acceptCurrent(ids));
}

void DamageRepairSheet::requestUndoLastWrite()
{
    if (m_repairInProgress)
        return;
    // The journal may be large or locked by a write: it is read on a worker,
    // and a newer request makes this one stale.
    const quint64 token = ++m_undoToken;
    inBackground(
        [entries = m_services.lastWriteEntries] { return entries ? entries() : QList<WriteRollbackJournalEntry>(); },
        [token](DamageRepairSheet& sheet, QList<WriteRollbackJournalEntry> entries) {
            sheet.finishUndoRequest(token, entries);
        });
}

void DamageRepairSheet::finishUndoRequest(quint64 token, const QList<WriteRollbackJournalEntry>& entries)
{
    // A repair that started meanwhile changes what the last write is.
    if (token != m_undoToken || m_repairInProgress)
        return;
    if (entries.isEmpty()) {
        setRepairSummary(localizedOr(QStringLiteral("damage_restore_undo_last_missing"),
            QStringLiteral("No recent Sorvi write is available to undo.")));
        return;
    }
    setActiveConfirmation(ConfirmationState::undoLastWrite(entries));
}

bool DamageRepairSheet::hasHistoryInputConflict() const { return m_session.hasHistoryInputConflict(); }

QSet<QString> DamageRepairSheet::acceptCurrentSelection(
    const QSet<QString>& selectedIDs, const PresentationCache& cache)
{
    QSet<QString> accepted;
    for (const QString& id : selectedIDs) {
        const DamageRepairCandidate* candidate = cache.candidate(id);
        if (candidate && hasHistoryConflict(*candidate))
            accepted.insert(id);
    }
    return accepted;
}

} // namespace sorvi
