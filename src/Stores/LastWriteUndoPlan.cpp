/*
 * Picks the entries that one undo takes back. Candidates, at most one light record per latest
 * entry, are filtered, sorted newest first and grouped by operation key. The operations are then
 * tried in that order, and whole entries are loaded just for the one being tried. The first
 * operation left with an entry that changed something becomes the plan, and an empty list means
 * there is nothing to undo. The overload that takes whole entries feeds the same code with a
 * loader that reads from its own list.
 */
#include "Stores/LastWriteUndoPlan.h"

#include "Stores/RestoreChain.h"

#include <QSet>

#include <algorithm>

namespace sorvi {
namespace {

bool newestFirst(const WriteRollbackJournalEntry& a, const WriteRollbackJournalEntry& b)
{
    // Equal timestamps fall back to the ID, because the entries come out of hashes, whose order
    // can differ between runs.
    if (a.timestamp != b.timestamp)
        return a.timestamp > b.timestamp;
    return a.persistentID < b.persistentID;
}

bool changesSomething(const WriteRollbackJournalEntry& entry)
{
    // An unset field set and an empty one both count as no change, so such an entry never reaches
    // the plan.
    const auto& changed = snapshotFieldDifferences(entry).before.capturedFields;
    return changed && !changed->isEmpty();
}

} // namespace

QString undoGroupKey(const QString& persistentID, double timestamp, const std::optional<QString>& operationID)
{
    if (operationID) {
        // A blank operation ID counts as none; otherwise unrelated writes with blank IDs would be
        // undone together.
        const QString trimmed = operationID->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    // Seventeen significant digits tell any two different doubles apart. Track "A1" at 12.5 gets
    // "__single__A1|12.5".
    return QStringLiteral("__single__") + persistentID + QLatin1Char('|') + QString::number(timestamp, 'g', 17);
}

QString undoGroupKey(const WriteRollbackJournalEntry& entry)
{
    return undoGroupKey(entry.persistentID, entry.timestamp, entry.operationID);
}

QList<WriteRollbackJournalEntry> lastWriteUndoPlan(const QList<UndoPlanCandidate>& latest, const UndoPlanLoader& load)
{
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < latest.size(); ++i) {
        const auto& entry = latest[i];
        // A track whose latest word is "prepared" or "unknown" may not hold
        // what the entry says; it is never undone.
        if (entry.persistentID.trimmed().isEmpty()
            || (entry.state && *entry.state != QLatin1String(JournalStates::Applied)))
            continue;
        candidates.append(i);
    }
    std::sort(candidates.begin(), candidates.end(), [&latest](qsizetype a, qsizetype b) {
        if (latest[a].timestamp != latest[b].timestamp)
            return latest[a].timestamp > latest[b].timestamp;
        return latest[a].persistentID < latest[b].persistentID;
    });

    // key -> track -> that track's newest candidate in the operation
    QHash<QString, QHash<QString, qsizetype>> groups;
    for (qsizetype index : std::as_const(candidates)) {
        const auto& candidate = latest[index];
        auto& group = groups[undoGroupKey(candidate.persistentID, candidate.timestamp, candidate.operationID)];
        const QString track = candidate.persistentID.trimmed();
        const auto existing = group.constFind(track);
        // Candidates arrive newest first, so a later one replaces the stored index only when the
        // timestamps are equal.
        if (existing == group.constEnd() || !(latest[*existing].timestamp > candidate.timestamp))
            group.insert(track, index);
    }

    QSet<QString> tried;
    for (qsizetype index : std::as_const(candidates)) {
        const auto& candidate = latest[index];
        // Undoing twice must not undo the undo.
        if (isRestoreAction(candidate.action))
            continue;
        const QString key = undoGroupKey(candidate.persistentID, candidate.timestamp, candidate.operationID);
        if (tried.contains(key))
            continue;
        // Marked before loading, so an operation that yields no plan is not loaded again for its
        // other tracks.
        tried.insert(key);
        QList<WriteRollbackJournalEntry> plan;
        for (const auto& entry : load(groups[key].values())) {
            if (changesSomething(entry))
                plan.append(entry);
        }
        // The indexes came from a hash and the loader may leave some out, so the order is made
        // here.
        std::sort(plan.begin(), plan.end(), newestFirst);
        if (!plan.isEmpty())
            return plan;
    }
    return {};
}

QList<WriteRollbackJournalEntry> lastWriteUndoPlan(const QHash<QString, WriteRollbackJournalEntry>& latest)
{
    const QList<WriteRollbackJournalEntry> entries = latest.values();
    QList<UndoPlanCandidate> candidates;
    candidates.reserve(entries.size());
    // One candidate per entry in the same order, so an index into candidates is also an index into
    // entries, which the loader below relies on.
    for (const auto& entry : entries)
        candidates.append({entry.persistentID, entry.timestamp, entry.operationID, entry.action, entry.state});
    return lastWriteUndoPlan(candidates, [&entries](const QList<qsizetype>& indexes) {
        QList<WriteRollbackJournalEntry> loaded;
        for (qsizetype index : indexes)
            loaded.append(entries.at(index));
        return loaded;
    });
}

} // namespace sorvi
