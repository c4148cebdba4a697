#pragma once

#include "Stores/JournalOverflowIndex.h"
#include "Stores/LenientJournal.h"
#include "Stores/RestoreChain.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

namespace sorvi {

// The journal's append-only history: one entry per line. The file only
// grows, so it is indexed once and afterwards only its new tail is parsed;
// the index keeps what decides a track's current entry, and whole entries
// are read back from their lines when needed, from the file that was
// indexed even if it has since been replaced. A file that was replaced,
// shrank or was rewritten in place is indexed afresh. Long files are parsed
// on a few threads. With an index path, the index is saved there as it
// grows and a new instance starts from it instead of parsing the whole file
// again, when it still describes the file. Not thread-safe: used on the
// store's queue.
class JournalOverflowFile
{
public:
    using Record = JournalOverflowRecord;

    explicit JournalOverflowFile(QString path, QString indexPath = {});

    const QString& path() const { return m_path; }
    const QString& indexPath() const { return m_indexPath; }
    // Bytes of the file parsed by this instance so far.
    qint64 bytesParsed() const { return m_bytesParsed; }

    // Every usable line, in file order, as of now. A missing or unreadable
    // file has none; bad lines (a half-written last one included) are
    // skipped.
    const std::vector<Record>& records();
    // The records as of the last look at the file.
    const std::vector<Record>& indexedRecords() const { return m_records; }
    // What the records' text indexes refer to.
    const JournalTexts& texts() const { return m_texts; }
    // The key of indexedRecords()[index].
    JournalKeyView key(qsizetype index) const { return m_records[size_t(index)].key(m_texts); }
    // latestEffectivePositions of records(), kept until the file changes.
    const QHash<QString, qsizetype>& latestPositions();
    // The index behind latestPositions(), as of its last call.
    const LatestEffectiveIndex& latestIndex() const { return m_latest; }
    // Whether latestPositions() was worked out for these records, so that
    // bringing it up to date only costs the lines appended since; else it
    // takes a pass over the whole history.
    bool hasLatestIndex() const
    {
        if (m_latestGeneration == ~quint64(0) || m_latestEpoch != m_epoch)
            return false;
        return m_latestGeneration == m_generation || (m_latestExtendable && m_latest.count() <= m_completeRecords);
    }

    // The entries of the given records (indexes into records()), read from
    // their lines; a line that no longer reads as its record is left out.
    QHash<qsizetype, WriteRollbackJournalEntry> entries(const QList<qsizetype>& indexes) const;
    // The same, read straight into the given entries (in parallel): per
    // target, whether it was read.
    struct Target
    {
        qsizetype index;
        WriteRollbackJournalEntry* entry;
    };
    std::vector<char> readInto(const std::vector<Target>& targets) const;

    // Changes whenever the records do.
    quint64 generation() const { return m_generation; }
    // Changes whenever the file is indexed afresh. Within one epoch the
    // records before stableRecords() keep their index and content.
    quint64 epoch() const { return m_epoch; }
    qsizetype stableRecords() const { return m_completeRecords; }
    // Drops the index: the next look parses the whole file and saves it.
    void invalidate()
    {
        forget();
        m_savedRecords = -1;
    }
    std::optional<WriteRollbackJournalEntry> entry(qsizetype index) const;
    // Every usable line read whole, in file order.
    QList<WriteRollbackJournalEntry> allEntries();

    // Appends one compact line per entry (after a line feed when the file
    // does not end with one) and forces it to storage. Creates the file
    // atomically when missing. Some lines may be written when it fails.
    bool append(const QList<WriteRollbackJournalEntry>& entries, QString* error);
    // The same for entries already encoded (compact JSON, no line feed).
    bool appendLines(const QList<QByteArray>& lines, QString* error);

private:
    void forget();
    void refresh();
    // Starts from the saved index when it describes the file as it is now.
    void loadSavedIndex(const struct stat& info);
    // Saves what is indexed beyond what the index file holds.
    void saveIndex();
    void indexLine(const char* data, qint64 length, qint64 offset);
    QByteArray bytesBefore(qint64 end, qint64 count) const;
    void indexLines(const char* data, qsizetype end, qint64 bufferOffset);

    QString m_path;
    std::vector<Record> m_records;
    JournalTexts m_texts;
    qsizetype m_completeRecords = 0; // the rest come from an unfinished last line
    qint64 m_consumed = 0; // offset just past the last line feed indexed
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_size = -1; // as of the last look, with its modification time
    qint64 m_modified = 0;
    quint64 m_epoch = 0;
    std::unique_ptr<QFile> m_file; // the file the records describe
    QByteArray m_tailCheck; // the bytes just before m_consumed, to notice a rewrite
    quint64 m_generation = 0;
    quint64 m_latestGeneration = ~quint64(0);
    quint64 m_latestEpoch = 0;
    bool m_latestExtendable = false; // computed over complete records only
    LatestEffectiveIndex m_latest;

    QString m_indexPath;
    qint64 m_bytesParsed = 0;
    bool m_indexTried = false; // the saved index is looked at once, first
    // What the index file holds, as far as this instance knows: its records
    // [0, m_savedRecords) up to m_savedConsumed in epoch m_savedEpoch, and
    // the file's inode and size after the last save. -1: write it whole.
    qint64 m_savedRecords = -1;
    qint64 m_savedConsumed = 0;
    quint64 m_savedEpoch = 0;
    int m_savedSegments = 0;
    quint64 m_indexInode = 0;
    qint64 m_indexSize = -1;
};

} // namespace sorvi
