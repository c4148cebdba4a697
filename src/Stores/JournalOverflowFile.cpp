#include "Stores/JournalOverflowFile.h"

#include "Common/FileIO.h"
#include "Stores/RestoreChain.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvi {
namespace {

constexpr qint64 ChunkSize = 8 * 1024 * 1024;
constexpr qint64 TailCheckSize = 64;

std::optional<QJsonValue> parseLine(const char* data, qint64 length)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(data, qsizetype(length)), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return QJsonValue(document.object());
}

bool sameKey(const JournalEntryKey& a, const JournalEntryKey& b)
{
    return a.persistentID == b.persistentID && a.transactionID == b.transactionID && a.state == b.state
        && (a.timestamp == b.timestamp || (a.timestamp != a.timestamp && b.timestamp != b.timestamp));
}

} // namespace

JournalOverflowFile::JournalOverflowFile(QString path)
    : m_path(std::move(path))
{ }

void JournalOverflowFile::forget()
{
    if (!m_records.empty() || m_consumed != 0)
        ++m_generation;
    m_records.clear();
    m_completeRecords = 0;
    m_consumed = 0;
    m_device = m_inode = 0;
    m_tailCheck.clear();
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
    const auto value = parseLine(data, length);
    if (!value)
        return;
    if (auto key = lenientJournalEntryKey(*value))
        m_records.push_back({std::move(*key), offset, length});
}

void JournalOverflowFile::refresh()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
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
    const qint64 size = info.st_size;
    const bool sameFile = quint64(info.st_dev) == m_device && quint64(info.st_ino) == m_inode && size >= m_consumed
        && bytesBefore(m_consumed, TailCheckSize) == m_tailCheck;
    if (!sameFile) {
        forget();
        m_device = quint64(info.st_dev);
        m_inode = quint64(info.st_ino);
    }
    const bool hadUnfinished = qsizetype(m_records.size()) != m_completeRecords;
    m_records.resize(size_t(m_completeRecords));

    if (!file.seek(m_consumed)) {
        forget();
        return;
    }
    QByteArray buffer;
    qint64 bufferOffset = m_consumed; // file offset of buffer[0]
    const size_t recordsBefore = m_records.size();
    for (;;) {
        const QByteArray chunk = file.read(ChunkSize);
        if (file.error() != QFileDevice::NoError) {
            forget();
            return;
        }
        if (chunk.isEmpty())
            break;
        buffer.append(chunk);
        const qsizetype lastFeed = buffer.lastIndexOf('\n');
        if (lastFeed < 0)
            continue;
        const char* data = buffer.constData();
        qsizetype start = 0;
        while (start <= lastFeed) {
            const char* feed = static_cast<const char*>(std::memchr(data + start, '\n', size_t(lastFeed - start + 1)));
            const qsizetype end = feed - data;
            if (end > start)
                indexLine(data + start, end - start, bufferOffset + start);
            start = end + 1;
        }
        buffer.remove(0, lastFeed + 1);
        bufferOffset += lastFeed + 1;
    }
    m_consumed = bufferOffset;
    m_completeRecords = qsizetype(m_records.size());
    m_tailCheck = bytesBefore(m_consumed, TailCheckSize);
    // An unfinished last line (a writer may be mid-append) counts if it
    // reads, but is read again next time.
    if (!buffer.isEmpty())
        indexLine(buffer.constData(), buffer.size(), bufferOffset);
    if (m_records.size() != recordsBefore || hadUnfinished || qsizetype(m_records.size()) != m_completeRecords)
        ++m_generation;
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
        std::vector<const JournalEntryKey*> keys;
        keys.reserve(m_records.size());
        for (const auto& record : m_records)
            keys.push_back(&record.key);
        m_latest = latestEffectivePositions(keys);
        m_latestGeneration = m_generation;
    }
    return m_latest;
}

QHash<qsizetype, WriteRollbackJournalEntry> JournalOverflowFile::entries(const QList<qsizetype>& indexes) const
{
    QHash<qsizetype, WriteRollbackJournalEntry> result;
    QFile file(m_path);
    if (indexes.isEmpty() || !file.open(QIODevice::ReadOnly))
        return result;
    QList<qsizetype> ordered = indexes;
    std::sort(ordered.begin(), ordered.end(),
        [this](qsizetype a, qsizetype b) { return m_records[size_t(a)].offset < m_records[size_t(b)].offset; });
    for (qsizetype index : ordered) {
        if (index < 0 || size_t(index) >= m_records.size() || result.contains(index))
            continue;
        const Record& record = m_records[size_t(index)];
        if (!file.seek(record.offset))
            continue;
        const QByteArray line = file.read(record.length);
        if (line.size() != record.length)
            continue;
        const auto value = parseLine(line.constData(), line.size());
        if (!value)
            continue;
        auto entry = lenientJournalEntry(*value);
        if (entry && sameKey(journalEntryKey(*entry), record.key))
            result.insert(index, std::move(*entry));
    }
    return result;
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
    if (entries.isEmpty())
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
    for (const auto& entry : entries) {
        buffer.append(QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact));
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
