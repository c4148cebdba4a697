#pragma once

#include "Stores/WriteRollbackJournalEntry.h"

#include <QHash>
#include <QList>
#include <QString>

namespace sorvi {

// Groups entries into write operations while the undo plan is made: the
// operation ID, or one group per entry that carries none.
QString undoGroupKey(const WriteRollbackJournalEntry& entry);

// From each track's latest effective entry, the entries of the newest write
// operation that is not a restore and changed something, newest first.
QList<WriteRollbackJournalEntry> lastWriteUndoPlan(const QHash<QString, WriteRollbackJournalEntry>& latest);

} // namespace sorvi
