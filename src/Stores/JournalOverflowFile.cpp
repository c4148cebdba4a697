#include "Stores/JournalOverflowFile.h"

#include "Common/FileIO.h"
#include "Stores/ParallelSlices.h"
#include "Stores/RestoreChain.h"
#include "platform/FileSafety.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sorvi {
namespace {

constexpr qint64 ChunkSize = 4 * 1024 * 1024;
constexpr qint64 TailCheckSize = 64;
// Far above the index of any real history (a few hundred bytes per 100 lines).
constexpr qint64 IndexReadLimit = qint64(1) << 30;
// Beyond this many small appended segments the index is written whole again.
constexpr int MaxIndexSegments = 1024;

std::optional<QJsonValue> parseLine(const char* data, qint64 length)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(data, qsizetype(length)), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return QJsonValue(document.object());
}

bool sameText(const std::optional<QString>& a, const QString* b) { return a ? b && *a == *b : !b; }

bool sameKey(const JournalEntryKey& a, const JournalKeyView& b)
{
    return a.persistentID == *b.persistentID && sameText(a.transactionID, b.transactionID) && sameText(a.state, b.state)
        && (a.timestamp == b.timestamp || (a.timestamp != a.timestamp && b.timestamp != b.timestamp));
}

bool readAt(int fd, qint64 offset, qint64 length, QByteArray& into)
{
    into.resize(qsizetype(length));
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, into.data() + done, size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

qint64 modificationTime(const struct stat& info)
{
    return qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

qint64 changeTime(const struct stat& info)
{
    return qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
}

} // namespace

JournalOverflowFile::JournalOverflowFile(QString path, QString indexPath)
    : m_path(std::move(path))
    , m_indexPath(std::move(indexPath))
{ }

void JournalOverflowFile::forget()
{
    if (!m_records.empty() || m_consumed != 0)
        ++m_generation;
    ++m_epoch;
    m_records.clear();
    m_texts.clear();
    m_completeRecords = 0;
    m_consumed = 0;
    m_device = m_inode = 0;
    m_size = -1;
    m_modified = 0;
    m_tailCheck.clear();
    m_file.reset();
}

QByteArray JournalOverflowFile::bytesBefore(qint64 end, qint64 count) const
{
    QFile file(m_path);
    const qint64 start = std::max<qint64>(0, end - count);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start))
        return {};
    return file.read(end - start);
}

void JournalOverflowFile::indexLine(const char* data, qint64 length, qint64 offset)
{
    if (auto key = lenientJournalEntryKey(QByteArrayView(data, qsizetype(length))))
        m_records.push_back(Record::of(*key, offset, length, m_texts));
}

void JournalOverflowFile::indexLines(const char* data, qsizetype end, qint64 bufferOffset)
{
    struct Line
    {
        qsizetype start;
        qsizetype length;
    };
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < end) {
        const char* feed = static_cast<const char*>(std::memchr(data + start, '\n', size_t(end - start)));
        const qsizetype stop = feed ? feed - data : end;
        if (stop > start)
            lines.push_back({start, stop - start});
        start = stop + 1;
    }
    std::vector<std::optional<JournalEntryKey>> read(lines.size());
    inSlices(lines.size(), [&](size_t begin, size_t stop) {
        for (size_t i = begin; i < stop; ++i) {
            const Line& line = lines[i];
            read[i] = lenientJournalEntryKey(QByteArrayView(data + line.start, line.length));
        }
    });
    for (size_t i = 0; i < lines.size(); ++i) {
        if (read[i])
            m_records.push_back(Record::of(*read[i], bufferOffset + lines[i].start, lines[i].length, m_texts));
    }
}

void JournalOverflowFile::refresh()
{
    auto opened = std::make_unique<QFile>(m_path);
    QFile& file = *opened;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        forget();
        return;
    }
    struct stat info
    {
    };
    if (::fstat(file.handle(), &info) != 0 || !S_ISREG(info.st_mode)) {
        forget();
        return;
    }
    if (!m_indexPath.isEmpty() && !m_indexTried) {
        m_indexTried = true;
        loadSavedIndex(info);
    }
    const qint64 size = info.st_size;
    const qint64 modified = modificationTime(info);
    // Lines are only appended: a file that did not grow but was modified has
    // been rewritten in place.
    const bool rewritten = size <= m_size && modified != m_modified;
    const bool sameFile = quint64(info.st_dev) == m_device && quint64(info.st_ino) == m_inode && size >= m_consumed
        && !rewritten && bytesBefore(m_consumed, TailCheckSize) == m_tailCheck;
    if (!sameFile) {
        forget();
        m_device = quint64(info.st_dev);
        m_inode = quint64(info.st_ino);
    }
    if (sameFile && size == m_size) {
        if (!m_file) {
            m_file = std::move(opened); // the records came from the saved index
            saveIndex();
        }
        return;
    }
    m_size = size;
    m_modified = modified;

    const bool hadUnfinished = qsizetype(m_records.size()) != m_completeRecords;
    // The unfinished line's texts, if it added any, stay in the table.
    m_records.resize(size_t(m_completeRecords));

    if (!file.seek(m_consumed)) {
        forget();
        return;
    }
    // One buffer, reused: the unfinished line moves to its front before the
    // next read.
    std::vector<char> buffer(static_cast<size_t>(ChunkSize));
    qsizetype filled = 0;
    qint64 bufferOffset = m_consumed; // file offset of buffer[0]
    const size_t recordsBefore = m_records.size();
    for (;;) {
        if (filled == qsizetype(buffer.size()))
            buffer.resize(buffer.size() * 2); // a line longer than the buffer
        const qint64 got = file.read(buffer.data() + filled, qint64(buffer.size()) - filled);
        if (got < 0) {
            forget();
            return;
        }
        if (got == 0)
            break;
        m_bytesParsed += got;
        filled += qsizetype(got);
        const void* feed = ::memrchr(buffer.data(), '\n', size_t(filled));
        if (!feed)
            continue;
        const qsizetype lastFeed = static_cast<const char*>(feed) - buffer.data();
        indexLines(buffer.data(), lastFeed, bufferOffset);
        filled -= lastFeed + 1;
        std::memmove(buffer.data(), buffer.data() + lastFeed + 1, size_t(filled));
        bufferOffset += lastFeed + 1;
    }
    m_consumed = bufferOffset;
    m_completeRecords = qsizetype(m_records.size());
    m_tailCheck = bytesBefore(m_consumed, TailCheckSize);
    // An unfinished last line (a writer may be mid-append) counts if it
    // reads, but is read again next time.
    if (filled > 0)
        indexLine(buffer.data(), filled, bufferOffset);
    if (m_records.size() != recordsBefore || hadUnfinished || qsizetype(m_records.size()) != m_completeRecords)
        ++m_generation;
    // Keep the file the records describe: entries are read from it even if
    // another process replaces the file in the meantime.
    m_file = std::move(opened);
    saveIndex();
}

void JournalOverflowFile::loadSavedIndex(const struct stat& info)
{
    platform::BoundedRead read = platform::readRegularFile(m_indexPath, IndexReadLimit);
    if (!read.ok())
        return;
    std::optional<JournalOverflowIndex::Loaded> loaded = JournalOverflowIndex::read(read.data);
    if (!loaded)
        return;
    const JournalOverflowIndex::Coverage& c = loaded->coverage;
    // The file the index was made from, unchanged or only grown since. A
    // file of the very size indexed must not have been touched at all.
    const qint64 size = info.st_size;
    if (quint64(info.st_dev) != c.device || quint64(info.st_ino) != c.inode || size < c.toConsumed
        || (size == c.toConsumed && (modificationTime(info) != c.modified || changeTime(info) != c.changed))
        || bytesBefore(c.toConsumed, TailCheckSize) != c.tailCheck)
        return;

    ++m_epoch;
    ++m_generation;
    m_records = std::move(loaded->records);
    m_texts.clear();
    m_texts.takeOver(std::move(loaded->texts));
    m_completeRecords = qsizetype(m_records.size());
    m_consumed = c.toConsumed;
    m_device = c.device;
    m_inode = c.inode;
    m_size = c.toConsumed;
    m_modified = c.modified;
    m_tailCheck = c.tailCheck;

    struct stat indexInfo
    {
    };
    const bool asRead = ::stat(QFile::encodeName(m_indexPath).constData(), &indexInfo) == 0
        && qint64(indexInfo.st_size) == read.data.size();
    m_savedRecords = asRead && loaded->whole ? m_completeRecords : -1;
    m_savedConsumed = m_consumed;
    m_savedEpoch = m_epoch;
    m_savedSegments = loaded->segments;
    m_indexInode = quint64(indexInfo.st_ino);
    m_indexSize = qint64(indexInfo.st_size);
}

void JournalOverflowFile::saveIndex()
{
    if (m_indexPath.isEmpty() || !m_file || m_completeRecords == 0)
        return;
    if (m_savedRecords == m_completeRecords && m_savedConsumed == m_consumed && m_savedEpoch == m_epoch)
        return;
    struct stat info
    {
    };
    if (::fstat(m_file->handle(), &info) != 0)
        return;
    JournalOverflowIndex::Coverage coverage;
    coverage.toRecords = m_completeRecords;
    coverage.toConsumed = m_consumed;
    coverage.device = m_device;
    coverage.inode = m_inode;
    coverage.modified = modificationTime(info);
    coverage.changed = changeTime(info);
    coverage.tailCheck = m_tailCheck;

    const QByteArray indexName = QFile::encodeName(m_indexPath);
    struct stat indexInfo
    {
    };
    // Only an index file still as this instance left it is added to.
    const bool extend = m_savedRecords >= 0 && m_savedEpoch == m_epoch && m_savedRecords <= m_completeRecords
        && m_savedSegments < MaxIndexSegments && ::stat(indexName.constData(), &indexInfo) == 0
        && quint64(indexInfo.st_ino) == m_indexInode && qint64(indexInfo.st_size) == m_indexSize;
    bool saved = false;
    if (extend) {
        coverage.fromRecords = m_savedRecords;
        coverage.fromConsumed = m_savedConsumed;
        const QByteArray segment = JournalOverflowIndex::segment(coverage, m_records, m_texts);
        QFile file(m_indexPath);
        saved = file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(segment) == segment.size()
            && file.flush();
        ++m_savedSegments;
    } else {
        saved = writeFileAtomically(
            m_indexPath, JournalOverflowIndex::header() + JournalOverflowIndex::segment(coverage, m_records, m_texts));
        m_savedSegments = 1;
    }
    if (!saved || ::stat(indexName.constData(), &indexInfo) != 0) {
        m_savedRecords = -1;
        return;
    }
    m_savedRecords = m_completeRecords;
    m_savedConsumed = m_consumed;
    m_savedEpoch = m_epoch;
    m_indexInode = quint64(indexInfo.st_ino);
    m_indexSize = qint64(indexInfo.st_size);
}

const std::vector<JournalOverflowFile::Record>& JournalOverflowFile::records()
{
    refresh();
    return m_records;
}

const QHash<QString, qsizetype>& JournalOverflowFile::latestPositions()
{
    refresh();
    if (m_latestGeneration != m_generation) {
        const auto key = [this](qsizetype index) { return this->key(index); };
        const qsizetype count = qsizetype(m_records.size());
        // Within one epoch complete records keep their place and content,
        // so lines appended since (our own among them) are only added.
        if (m_latestExtendable && m_latestEpoch == m_epoch && m_latest.count() <= m_completeRecords)
            m_latest.extend(count, key);
        else
            m_latest.rebuild(count, key);
        m_latestGeneration = m_generation;
        m_latestEpoch = m_epoch;
        m_latestExtendable = count == m_completeRecords;
    }
    return m_latest.positions();
}

QHash<qsizetype, WriteRollbackJournalEntry> JournalOverflowFile::entries(const QList<qsizetype>& indexes) const
{
    QHash<qsizetype, WriteRollbackJournalEntry> result;
    if (indexes.isEmpty() || !m_file)
        return result;
    result.reserve(indexes.size());
    for (qsizetype index : indexes)
        result.insert(index, WriteRollbackJournalEntry{});
    std::vector<Target> targets;
    targets.reserve(size_t(result.size()));
    for (auto it = result.begin(); it != result.end(); ++it)
        targets.push_back({it.key(), &it.value()});
    const std::vector<char> read = readInto(targets);
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!read[i])
            result.remove(targets[i].index);
    }
    return result;
}

std::vector<char> JournalOverflowFile::readInto(const std::vector<Target>& targets) const
{
    std::vector<char> read(targets.size(), 0);
    if (targets.empty() || !m_file)
        return read;
    // In file order.
    std::vector<size_t> order;
    order.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].index >= 0 && size_t(targets[i].index) < m_records.size())
            order.push_back(i);
    }
    std::sort(
        order.begin(), order.end(), [&targets](size_t a, size_t b) { return targets[a].index < targets[b].index; });

    const int fd = m_file->handle();
    inSlices(order.size(), [&](size_t begin, size_t end) {
        QByteArray line;
        JournalStringPool pool;
        for (size_t i = begin; i < end; ++i) {
            const Target& target = targets[order[i]];
            const Record& record = m_records[size_t(target.index)];
            if (!readAt(fd, record.offset, record.length, line))
                continue;
            const auto value = parseLine(line.constData(), line.size());
            if (!value)
                continue;
            auto entry = lenientJournalEntry(*value);
            if (!entry || !sameKey(journalEntryKey(*entry), record.key(m_texts)))
                continue;
            pool.intern(*entry);
            *target.entry = std::move(*entry);
            read[order[i]] = 1;
        }
    });
    return read;
}

std::optional<WriteRollbackJournalEntry> JournalOverflowFile::entry(qsizetype index) const
{
    auto found = entries({index});
    if (found.isEmpty())
        return std::nullopt;
    return found.take(index);
}

QList<WriteRollbackJournalEntry> JournalOverflowFile::allEntries()
{
    refresh();
    QList<qsizetype> indexes;
    indexes.reserve(qsizetype(m_records.size()));
    for (size_t i = 0; i < m_records.size(); ++i)
        indexes.append(qsizetype(i));
    const auto read = entries(indexes);
    QList<WriteRollbackJournalEntry> result;
    result.reserve(read.size());
    for (qsizetype index : std::as_const(indexes)) {
        if (const auto it = read.constFind(index); it != read.constEnd())
            result.append(*it);
    }
    return result;
}

bool JournalOverflowFile::append(const QList<WriteRollbackJournalEntry>& entries, QString* error)
{
    QList<QByteArray> lines;
    lines.reserve(entries.size());
    for (const auto& entry : entries)
        lines.append(compactJournalEntry(entry));
    return appendLines(lines, error);
}

bool JournalOverflowFile::appendLines(const QList<QByteArray>& lines, QString* error)
{
    if (lines.isEmpty())
        return true;
    QByteArray buffer;
    {
        QFile existing(m_path);
        if (existing.open(QIODevice::ReadOnly) && existing.size() > 0 && existing.seek(existing.size() - 1)) {
            char last = 0;
            if (existing.getChar(&last) && last != '\n')
                buffer.append('\n');
        }
    }
    for (const QByteArray& line : lines) {
        buffer.append(line);
        buffer.append('\n');
    }

    if (!QFileInfo::exists(m_path))
        return writeFileAtomically(m_path, buffer, error);

    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const bool written = file.write(buffer) == buffer.size() && file.flush() && ::fsync(file.handle()) == 0;
    if (!written && error)
        *error = file.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
    file.close();
    return written;
}

} // namespace sorvi
