#include "Stores/LastWriteUndoPlan.h"

#include "Stores/RestoreChain.h"

#include <QSet>

#include <algorithm>

namespace sorvi {
namespace {

bool newestFirst(const WriteRollbackJournalEntry& a, const WriteRollbackJournalEntry& b)
{
    if (a.timestamp != b.timestamp)
        return a.timestamp > b.timestamp;
    return a.persistentID < b.persistentID;
}

bool changesSomething(const WriteRollbackJournalEntry& entry)
{
    const auto& changed = snapshotFieldDifferences(entry).before.capturedFields;
    return changed && !changed->isEmpty();
}

} // namespace

QString undoGroupKey(const WriteRollbackJournalEntry& entry)
{
    if (entry.operationID) {
        const QString trimmed = entry.operationID->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return QStringLiteral("__single__") + entry.persistentID + QLatin1Char('|')
        + QString::number(entry.timestamp, 'g', 17);
}

QList<WriteRollbackJournalEntry> lastWriteUndoPlan(const QHash<QString, WriteRollbackJournalEntry>& latest)
{
    QList<WriteRollbackJournalEntry> candidates;
    for (const auto& entry : latest) {
        // A track whose latest word is "prepared" or "unknown" may not hold
        // what the entry says; it is never undone.
        if (entry.persistentID.trimmed().isEmpty()
            || (entry.state && *entry.state != QLatin1String(JournalStates::Applied)))
            continue;
        candidates.append(entry);
    }
    std::sort(candidates.begin(), candidates.end(), newestFirst);

    // key -> track -> that track's newest entry in the operation
    QHash<QString, QHash<QString, WriteRollbackJournalEntry>> groups;
    for (const auto& candidate : std::as_const(candidates)) {
        auto& group = groups[undoGroupKey(candidate)];
        const QString track = candidate.persistentID.trimmed();
        const auto existing = group.constFind(track);
        if (existing == group.constEnd() || !(existing->timestamp > candidate.timestamp))
            group.insert(track, candidate);
    }

    QSet<QString> tried;
    for (const auto& candidate : std::as_const(candidates)) {
        // Undoing twice must not undo the undo.
        if (isRestoreAction(candidate.action))
            continue;
        const QString key = undoGroupKey(candidate);
        if (tried.contains(key))
            continue;
        tried.insert(key);
        QList<WriteRollbackJournalEntry> plan;
        for (const auto& entry : std::as_const(groups[key])) {
            if (changesSomething(entry))
                plan.append(entry);
        }
        std::sort(plan.begin(), plan.end(), newestFirst);
        if (!plan.isEmpty())
            return plan;
    }
    return {};
}

} // namespace sorvi
