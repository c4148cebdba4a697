#pragma once

#include "Stores/WriteRollbackJournalEntry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace sorvi {

// Groups entries into write operations while the undo plan is made: the
// operation ID, or one group per entry that carries none.
QString undoGroupKey(const WriteRollbackJournalEntry& entry);
QString undoGroupKey(const QString& persistentID, double timestamp, const std::optional<QString>& operationID);

// From each track's latest effective entry, the entries of the newest write
// operation that is not a restore and changed something, newest first.
QList<WriteRollbackJournalEntry> lastWriteUndoPlan(const QHash<QString, WriteRollbackJournalEntry>& latest);

// The same plan made from what decides it, reading whole entries only for
// the operations it looks at: load returns the entries of the given
// candidates (indexes into latest), leaving out any it cannot read.
struct UndoPlanCandidate
{
    QString persistentID; // as stored
    double timestamp = 0;
    std::optional<QString> operationID;
    std::optional<QString> action;
    std::optional<QString> state;
};
using UndoPlanLoader = std::function<QList<WriteRollbackJournalEntry>(const QList<qsizetype>& indexes)>;
QList<WriteRollbackJournalEntry> lastWriteUndoPlan(const QList<UndoPlanCandidate>& latest, const UndoPlanLoader& load);

} // namespace sorvi
