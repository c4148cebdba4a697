#pragma once

#include "Stores/JournalKeys.h"

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <vector>

namespace sorvi {

// One usable line of the overflow file: its key, texts as indexes into the
// file's JournalTexts, and where it lies. A long history holds a few hundred
// thousand of these, so they stay small and hold nothing to let go of.
struct JournalOverflowRecord
{
    double timestamp = 0;
    qint64 offset = 0;
    qint64 length = 0;
    qint32 persistentID = JournalTexts::None;
    qint32 transactionID = JournalTexts::None;
    qint32 state = JournalTexts::None;
    qint32 storedPersistentID = JournalTexts::None;
    qint32 operationID = JournalTexts::None;
    qint32 action = JournalTexts::None;

    static JournalOverflowRecord of(const JournalEntryKey& key, qint64 offset, qint64 length, JournalTexts& texts)
    {
        return {key.timestamp, offset, length, texts.add(key.persistentID), texts.add(key.transactionID),
            texts.add(key.state), texts.add(key.storedPersistentID), texts.add(key.operationID), texts.add(key.action)};
    }
    JournalKeyView key(const JournalTexts& texts) const
    {
        return {timestamp, texts.find(persistentID), texts.find(transactionID), texts.find(state),
            texts.find(storedPersistentID), texts.find(operationID), texts.find(action)};
    }
};

// The overflow file's index as saved beside it, so that a new process need
// not parse a long history again. It is only a cache: whatever does not
// check out in every byte is thrown away and the file indexed afresh.
//
// The file is a header followed by segments, each the records of the lines
// that followed the previous one, with the overflow file's identity as it
// stood when the segment was written and a digest of its own bytes. Appends
// only add a segment; a segment that does not continue the one before it
// ends the usable part.
namespace JournalOverflowIndex {

// The overflow file a segment describes.
struct Coverage
{
    qint64 fromRecords = 0;
    qint64 fromConsumed = 0;
    qint64 toRecords = 0;
    qint64 toConsumed = 0; // offset just past the last line feed indexed
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modified = 0; // nanoseconds
    qint64 changed = 0;
    QByteArray tailCheck; // the bytes just before toConsumed
};

QByteArray header();
// The records [coverage.fromRecords, coverage.toRecords) as one segment.
QByteArray segment(
    const Coverage& coverage, const std::vector<JournalOverflowRecord>& records, const JournalTexts& texts);

struct Loaded
{
    Coverage coverage; // of the last usable segment; from* are 0
    std::vector<JournalOverflowRecord> records;
    QStringList texts; // what the records' indexes refer to
    int segments = 0;
    // False when bytes after the usable segments had to be left out.
    bool whole = true;
};
// The usable segments; nothing when the header or the first segment is not.
std::optional<Loaded> read(const QByteArray& bytes);

} // namespace JournalOverflowIndex
} // namespace sorvi
