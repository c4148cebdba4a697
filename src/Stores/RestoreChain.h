#pragma once

#include "Stores/JournalKeys.h"
#include "Stores/LenientJournal.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace sorvi {

// Each track's current journal entry (key: trimmed persistent ID). An entry
// of a transaction whose latest word is "rolled_back" or "not_written" does
// not count; on equal timestamps the later entry in the input wins.
QHash<QString, WriteRollbackJournalEntry> latestEffectiveEntries(const QList<WriteRollbackJournalEntry>& entries);

// The key at a position of a list of keys.
using JournalKeyAt = std::function<JournalKeyView(qsizetype)>;

// The same rule over keys alone: the position (into keys) of each track's
// current entry. Lets the store decide before it reads whole entries.
QHash<QString, qsizetype> latestEffectivePositions(const std::vector<const JournalEntryKey*>& keys);
QHash<QString, qsizetype> latestEffectivePositions(qsizetype count, const JournalKeyAt& key);

// latestEffectivePositions limited to the given tracks (trimmed persistent
// IDs): the same positions for them, worked out from the keys that can
// matter, their own and those of the transactions they belong to.
QHash<QString, qsizetype> latestEffectivePositionsOf(
    const QSet<QString>& tracks, qsizetype count, const JournalKeyAt& key);

// latestEffectivePositions of a list that only grows, kept up to date: keys
// appended to it cost only their own work unless one changes the standing
// of a whole transaction (its latest word turns to or from a revert).
class LatestEffectiveIndex
{
public:
    using KeyAt = JournalKeyAt;

    // Works the positions out afresh over keys [0, count).
    void rebuild(qsizetype count, const KeyAt& key);
    // Keys [count(), newCount) were appended; the ones before are unchanged.
    void extend(qsizetype newCount, const KeyAt& key);

    const QHash<QString, qsizetype>& positions() const { return m_positions; }
    qsizetype count() const { return m_count; }
    // The positions (values of positions()) whose key belongs to the
    // transaction.
    QList<qsizetype> positionsInTransaction(const QString& transactionID) const
    {
        return m_byTransaction.values(transactionID);
    }

private:
    void place(const QString& track, qsizetype index, const KeyAt& key);

    QHash<QString, qsizetype> m_positions;
    QHash<QString, qsizetype> m_lastOfTransaction;
    QMultiHash<QString, qsizetype> m_byTransaction;
    qsizetype m_count = 0;
};

// The entry as it is appended: tied to the track's chain in previousLatest.
WriteRollbackJournalEntry linkJournalEntry(const WriteRollbackJournalEntry& entry,
    const QHash<QString, WriteRollbackJournalEntry>& previousLatest, const QString& operationID, const QString& action);
WriteRollbackJournalEntry linkJournalEntry(const WriteRollbackJournalEntry& entry,
    const std::optional<WriteRollbackJournalEntry>& previous, const QString& operationID, const QString& action);

// Restore Original, Undo Last Write, Accept Current and the other restores.
bool isRestoreAction(const std::optional<QString>& action);

// Two entries belong to different Music libraries only when both name one.
bool belongToDifferentLibraries(const WriteRollbackJournalEntry& a, const WriteRollbackJournalEntry& b);

// Ties a restore intent into the chain the journal holds for its track.
WriteRollbackJournalEntry adjustRestoreIntent(
    const WriteRollbackJournalEntry& intent, const std::optional<WriteRollbackJournalEntry>& journal);
WriteRollbackJournalEntry adjustRestoreIntent(
    const WriteRollbackJournalEntry& intent, const QHash<QString, WriteRollbackJournalEntry>& latest);

// Every item of every "*.json" file in the folder (states default to
// "unknown"); unreadable files are skipped.
QList<WriteRollbackJournalEntry> readRestoreIntents(const QString& folder);

namespace InputLineage {
inline constexpr auto New = "new";
inline constexpr auto Continuous = "continuous";
inline constexpr auto ExternalChange = "external_change";
inline constexpr auto UnconfirmedPredecessor = "unconfirmed_predecessor";
} // namespace InputLineage

} // namespace sorvi
