#pragma once

#include "Stores/WriteRollbackJournalEntry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <optional>

namespace sorvi {

// Member-by-member reading of journal records written by several producers
// (this store, the runner child, the Music write scripts). Pure; any thread.
std::optional<WriteRollbackJournalPayload> lenientJournalPayload(const QByteArray& bytes);
std::optional<WriteRollbackJournalEntry> lenientJournalEntry(const QJsonValue& value);
std::optional<RollbackMetadataSnapshot> lenientSnapshot(const QJsonValue& value);
bool isCapturedSnapshotKey(const QString& key, const QJsonObject& object);

// What decides which journal entry is a track's current one, without the
// snapshots: the same values lenientJournalEntry would give.
struct JournalEntryKey
{
    double timestamp = 0;
    QString persistentID; // trimmed
    std::optional<QString> transactionID;
    std::optional<QString> state;
    // What the undo plan groups by.
    QString storedPersistentID;
    std::optional<QString> operationID;
    std::optional<QString> action;
};

std::optional<JournalEntryKey> lenientJournalEntryKey(const QJsonValue& value);

// Makes equal texts of the records read in one pass share their storage: a
// long history repeats its artists, albums, states and operations, and each
// entry its own snapshots, many times over. Not thread-safe: one per thread.
class JournalStringPool
{
public:
    void intern(QString& text);
    void intern(std::optional<QString>& text)
    {
        if (text)
            intern(*text);
    }
    void intern(RollbackMetadataSnapshot& snapshot);
    void intern(WriteRollbackJournalEntry& entry);
    void intern(JournalEntryKey& key);

private:
    QSet<QString> m_texts;
};
// The key of one overflow line: what parsing it as JSON and reading the
// object with lenientJournalEntryKey gives (nothing for a line that does not
// parse). Plain lines are checked and read by a quick scan that parses only
// the members the key needs; anything unusual takes the full parse.
std::optional<JournalEntryKey> lenientJournalEntryKey(QByteArrayView line);
JournalEntryKey journalEntryKey(const WriteRollbackJournalEntry& entry);

} // namespace sorvi
