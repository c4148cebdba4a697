#include "Stores/JournalOverflowIndex.h"

#include "Stores/ParallelSlices.h"

#include <QHash>
#include <QScopeGuard>

#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <type_traits>

namespace sorvi::JournalOverflowIndex {
namespace {

// Native byte order and sizes: the file never leaves the machine, and the
// marker keeps a file from another layout out.
constexpr char Magic[8] = {'S', 'O', 'R', 'V', 'I', 'J', 'O', 'X'};
constexpr quint32 FormatVersion = 1;
constexpr quint32 ByteOrderMark = 0x01020304;
constexpr quint32 SegmentMark = 0x53474d54;
constexpr qsizetype DigestSize = sizeof(quint64);
constexpr qint32 NoText = -1;
constexpr qsizetype MaxTailCheck = 4096;

// A fast 64-bit check of a segment's bytes: it is there to catch torn and
// damaged files, not to resist anyone.
quint64 digest(const char* data, qsizetype size)
{
    constexpr quint64 Multiplier = 0x9e3779b97f4a7c15ULL;
    quint64 hash = 0x51ed270b27c5a1b3ULL ^ quint64(size);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * Multiplier;
        hash ^= hash >> 29;
    }
    for (; i < size; ++i) {
        hash = (hash ^ quint8(data[i])) * Multiplier;
        hash ^= hash >> 29;
    }
    return hash ^ (hash >> 32);
}

template <typename T> void put(QByteArray& out, T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

class Reader
{
public:
    Reader(const char* data, qsizetype size)
        : m_data(data)
        , m_left(size)
    { }

    template <typename T> bool get(T& value)
    {
        if (m_left < qsizetype(sizeof(T)))
            return fail();
        std::memcpy(&value, m_data, sizeof(T));
        advance(sizeof(T));
        return true;
    }
    bool bytes(qsizetype count, const char*& at)
    {
        if (count < 0 || m_left < count)
            return fail();
        at = m_data;
        advance(count);
        return true;
    }
    qsizetype left() const { return m_left; }
    bool ok() const { return m_ok; }

private:
    bool fail()
    {
        m_ok = false;
        return false;
    }
    void advance(qsizetype count)
    {
        m_data += count;
        m_left -= count;
    }

    const char* m_data;
    qsizetype m_left;
    bool m_ok = true;
};

// A segment's own table: each text once, in the order the records first
// name it.
class TextTable
{
public:
    explicit TextTable(const JournalTexts& all)
        : m_all(all)
    { }

    qint32 add(qint32 text)
    {
        if (text == JournalTexts::None)
            return NoText;
        // The same text may stand at several indexes of the file's table.
        const auto known = m_byIndex.constFind(text);
        if (known != m_byIndex.constEnd())
            return *known;
        const QString& value = m_all.at(text);
        auto it = m_indexes.constFind(value);
        if (it == m_indexes.constEnd()) {
            it = m_indexes.insert(value, qint32(m_texts.size()));
            m_texts.append(value);
        }
        m_byIndex.insert(text, *it);
        return *it;
    }
    const QStringList& texts() const { return m_texts; }

private:
    const JournalTexts& m_all;
    QHash<qint32, qint32> m_byIndex;
    QHash<QString, qint32> m_indexes;
    QStringList m_texts;
};

struct PackedRecord
{
    double timestamp;
    qint64 offset;
    qint64 length;
    qint32 persistentID;
    qint32 transactionID;
    qint32 state;
    qint32 storedPersistentID;
    qint32 operationID;
    qint32 action;
};

void putCoverage(QByteArray& out, const Coverage& c)
{
    for (qint64 value : {c.fromRecords, c.fromConsumed, c.toRecords, c.toConsumed})
        put(out, value);
    put(out, c.device);
    put(out, c.inode);
    put(out, c.modified);
    put(out, c.changed);
    put(out, quint32(c.tailCheck.size()));
    out.append(c.tailCheck);
}

bool getCoverage(Reader& in, Coverage& c)
{
    quint32 tailSize = 0;
    const char* tail = nullptr;
    if (!(in.get(c.fromRecords) && in.get(c.fromConsumed) && in.get(c.toRecords) && in.get(c.toConsumed)
            && in.get(c.device) && in.get(c.inode) && in.get(c.modified) && in.get(c.changed) && in.get(tailSize)))
        return false;
    if (tailSize > MaxTailCheck || !in.bytes(qsizetype(tailSize), tail))
        return false;
    c.tailCheck = QByteArray(tail, qsizetype(tailSize));
    return c.fromRecords >= 0 && c.fromConsumed >= 0 && c.toRecords >= c.fromRecords && c.toConsumed >= c.fromConsumed;
}

// A text index of a segment, as an index into the texts of all segments
// read so far.
bool textIndex(qint32 index, qint32 count, qint32 base, qint32& into)
{
    if (index < 0 || index >= count)
        return false;
    into = base + index;
    return true;
}

bool optionalTextIndex(qint32 index, qint32 count, qint32 base, qint32& into)
{
    if (index == NoText) {
        into = JournalTexts::None;
        return true;
    }
    return textIndex(index, count, base, into);
}

// Decoding is split over a few threads from this many records (or texts):
// a long history's index is a few hundred thousand of them.
constexpr size_t RecordsPerThread = 8192;

// The records and texts the segments claim, as far as their marks and
// sizes hold together: only used to make room for them ahead.
struct Claimed
{
    qint64 records = 0;
    qint64 texts = 0;
};

Claimed claimed(Reader in)
{
    Claimed total;
    while (in.left() > 0) {
        quint32 mark = 0;
        quint64 size = 0;
        const char* body = nullptr;
        const char* stored = nullptr;
        if (!in.get(mark) || mark != SegmentMark || !in.get(size) || size > quint64(in.left())
            || !in.bytes(qsizetype(size), body) || !in.bytes(DigestSize, stored))
            break;
        Reader segment(body, qsizetype(size));
        Coverage coverage;
        quint32 texts = 0;
        if (!getCoverage(segment, coverage) || !segment.get(texts)
            || coverage.toRecords - coverage.fromRecords > qint64(size) / qint64(sizeof(PackedRecord))
            || qint64(texts) > qint64(size) / qint64(sizeof(quint32)))
            break;
        total.records += coverage.toRecords - coverage.fromRecords;
        total.texts += qint64(texts);
    }
    return total;
}

// The records being read: made ahead of the fill on a thread of their own,
// as many as the segments claim, since a long history's records are
// megabytes of fresh memory, slow to write first on some machines.
class Filling
{
public:
    Filling(std::vector<JournalOverflowRecord>& records, qint64 claimed)
        : m_records(records)
        , m_constructed(std::async(
              claimed >= qint64(RecordsPerThread) ? std::launch::async : std::launch::deferred, [&records, claimed] {
                  // With room to spare for the lines appended later, so
                  // that they do not move the records either.
                  reserveWritten(records, size_t(claimed + claimed / 16 + 64));
                  records.resize(size_t(claimed));
              }))
    { }
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;
    ~Filling() { wait(); }

    size_t filled() const { return m_filled; }
    // Where the next count records go.
    JournalOverflowRecord* next(size_t count)
    {
        wait();
        if (m_records.size() < m_filled + count)
            m_records.resize(m_filled + count);
        return m_records.data() + m_filled;
    }
    void add(size_t count) { m_filled += count; }
    // Drops what was made for records that did not check out.
    void finish()
    {
        wait();
        m_records.resize(m_filled);
    }

private:
    void wait()
    {
        if (m_constructed.valid())
            m_constructed.get();
    }

    std::vector<JournalOverflowRecord>& m_records;
    std::future<void> m_constructed;
    size_t m_filled = 0;
};

// One segment's body, added to the records when every byte of it checks out.
bool readBody(Reader& in, const Coverage& previous, Coverage& coverage, Filling& records, QStringList& allTexts)
{
    if (!getCoverage(in, coverage) || coverage.fromRecords != previous.toRecords
        || coverage.fromConsumed != previous.toConsumed || coverage.fromRecords != qint64(records.filled()))
        return false;
    quint32 textCount = 0;
    if (!in.get(textCount) || textCount > quint32(in.left() / qsizetype(sizeof(quint32))))
        return false;
    // The texts are found in order, then decoded in parallel.
    struct Span
    {
        const char* at;
        qsizetype size;
    };
    std::vector<Span> spans;
    reserveWritten(spans, textCount);
    spans.resize(textCount);
    for (Span& span : spans) {
        quint32 size = 0;
        if (!in.get(size) || !in.bytes(qsizetype(size), span.at))
            return false;
        span.size = qsizetype(size);
    }
    // Straight into the texts of all segments, where room was made for them.
    const qint32 base = qint32(allTexts.size());
    if (qint64(base) + qint64(textCount) > qint64(std::numeric_limits<qint32>::max()))
        return false;
    auto dropTexts = qScopeGuard([&allTexts, base] { allTexts.resize(base); });
    allTexts.resize(base + qsizetype(textCount));
    QString* decoded = allTexts.data() + base;
    inSlices(
        spans.size(),
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                decoded[i] = QString::fromUtf8(spans[i].at, spans[i].size);
        },
        RecordsPerThread);

    // Exactly the records the coverage counts, and nothing after them.
    const qint64 count = coverage.toRecords - coverage.fromRecords;
    const char* packedRecords = nullptr;
    if (count > in.left() / qsizetype(sizeof(PackedRecord)) || in.left() != count * qsizetype(sizeof(PackedRecord))
        || !in.bytes(in.left(), packedRecords))
        return false;
    auto packedAt = [packedRecords](qint64 i) {
        PackedRecord packed{};
        std::memcpy(&packed, packedRecords + i * qsizetype(sizeof(PackedRecord)), sizeof(PackedRecord));
        return packed;
    };
    const auto segmentTexts = qint32(textCount);
    JournalOverflowRecord* out = records.next(size_t(count));
    std::atomic<bool> ok{true};
    inSlices(
        size_t(count),
        [&](size_t begin, size_t stop) {
            // Lines lie one after another inside what the segment covers.
            qint64 end = begin == 0 ? coverage.fromConsumed : [&] {
                const PackedRecord last = packedAt(qint64(begin) - 1);
                return last.offset + last.length;
            }();
            for (size_t i = begin; i < stop && ok.load(std::memory_order_relaxed); ++i) {
                const PackedRecord packed = packedAt(qint64(i));
                if (packed.offset < end || packed.length <= 0 || packed.offset > coverage.toConsumed - packed.length) {
                    ok = false;
                    return;
                }
                end = packed.offset + packed.length;
                JournalOverflowRecord& record = out[i];
                record.timestamp = packed.timestamp;
                record.offset = packed.offset;
                record.length = packed.length;
                if (!textIndex(packed.persistentID, segmentTexts, base, record.persistentID)
                    || !textIndex(packed.storedPersistentID, segmentTexts, base, record.storedPersistentID)
                    || !optionalTextIndex(packed.transactionID, segmentTexts, base, record.transactionID)
                    || !optionalTextIndex(packed.state, segmentTexts, base, record.state)
                    || !optionalTextIndex(packed.operationID, segmentTexts, base, record.operationID)
                    || !optionalTextIndex(packed.action, segmentTexts, base, record.action)) {
                    ok = false;
                    return;
                }
            }
        },
        RecordsPerThread);
    if (!ok)
        return false;
    records.add(size_t(count));
    dropTexts.dismiss();
    return true;
}

} // namespace

QByteArray header()
{
    QByteArray out(Magic, sizeof(Magic));
    put(out, FormatVersion);
    put(out, ByteOrderMark);
    return out;
}

QByteArray segment(
    const Coverage& coverage, const std::vector<JournalOverflowRecord>& records, const JournalTexts& allTexts)
{
    QByteArray body;
    putCoverage(body, coverage);
    TextTable texts(allTexts);
    std::vector<PackedRecord> packed;
    packed.reserve(size_t(coverage.toRecords - coverage.fromRecords));
    for (qint64 i = coverage.fromRecords; i < coverage.toRecords; ++i) {
        const JournalOverflowRecord& r = records[size_t(i)];
        packed.push_back({r.timestamp, r.offset, r.length, texts.add(r.persistentID), texts.add(r.transactionID),
            texts.add(r.state), texts.add(r.storedPersistentID), texts.add(r.operationID), texts.add(r.action)});
    }
    put(body, quint32(texts.texts().size()));
    for (const QString& text : texts.texts()) {
        const QByteArray utf8 = text.toUtf8();
        put(body, quint32(utf8.size()));
        body.append(utf8);
    }
    body.append(reinterpret_cast<const char*>(packed.data()), qsizetype(packed.size() * sizeof(PackedRecord)));

    QByteArray out;
    out.reserve(body.size() + 32);
    put(out, SegmentMark);
    put(out, quint64(body.size()));
    out.append(body);
    put(out, digest(body.constData(), body.size()));
    return out;
}

std::optional<Loaded> read(const QByteArray& bytes)
{
    Reader in(bytes.constData(), bytes.size());
    const char* magic = nullptr;
    quint32 version = 0, order = 0;
    if (!in.bytes(sizeof(Magic), magic) || std::memcmp(magic, Magic, sizeof(Magic)) != 0 || !in.get(version)
        || version != FormatVersion || !in.get(order) || order != ByteOrderMark)
        return std::nullopt;

    Loaded loaded;
    const Claimed claim = claimed(in);
    Filling filling(loaded.records, claim.records);
    // With room for the texts of lines appended later, as for the records.
    reserveWritten(loaded.texts, size_t(claim.texts + claim.texts / 16 + 64));
    while (in.left() > 0) {
        quint32 mark = 0;
        quint64 size = 0;
        const char* body = nullptr;
        const char* stored = nullptr;
        quint64 check = 0;
        if (!in.get(mark) || mark != SegmentMark || !in.get(size) || size > quint64(in.left())
            || !in.bytes(qsizetype(size), body) || !in.bytes(DigestSize, stored)
            || std::memcmp(&(check = digest(body, qsizetype(size))), stored, DigestSize) != 0) {
            loaded.whole = false;
            break;
        }
        Reader segmentReader(body, qsizetype(size));
        Coverage coverage;
        if (!readBody(segmentReader, loaded.coverage, coverage, filling, loaded.texts)) {
            loaded.whole = false;
            break;
        }
        loaded.coverage = coverage;
        ++loaded.segments;
    }
    filling.finish();
    if (loaded.segments == 0)
        return std::nullopt;
    loaded.coverage.fromRecords = 0;
    loaded.coverage.fromConsumed = 0;
    return loaded;
}

} // namespace sorvi::JournalOverflowIndex
