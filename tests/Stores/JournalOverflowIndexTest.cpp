#include "Stores/JournalOverflowIndex.h"
#include "JournalTestSupport.h"
#include "Stores/JournalOverflowFile.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace sorvi;
using test::writeEntry;

namespace {

QByteArray line(const WriteRollbackJournalEntry& entry)
{
    return QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact) + '\n';
}

// What a look at the file gives: each record's track and place.
QStringList described(JournalOverflowFile& file)
{
    QStringList out;
    const auto& records = file.records();
    for (size_t i = 0; i < records.size(); ++i) {
        out.append(QStringLiteral("%1@%2+%3")
                       .arg(*file.key(qsizetype(i)).persistentID)
                       .arg(records[i].offset)
                       .arg(records[i].length));
    }
    return out;
}

// Every field of each record, its texts looked up.
QStringList describedRecords(const std::vector<JournalOverflowRecord>& records, const JournalTexts& texts)
{
    auto text = [](const QString* t) { return t ? *t : QStringLiteral("-"); };
    QStringList out;
    for (const auto& r : records) {
        const JournalKeyView k = r.key(texts);
        out.append(QStringList{QString::number(r.offset), QString::number(r.length),
            QString::number(k.timestamp, 'f', 2), *k.persistentID, *k.storedPersistentID, text(k.transactionID),
            text(k.state), text(k.operationID), text(k.action)}
                       .join(' '));
    }
    return out;
}

QStringList describedRecords(const JournalOverflowIndex::Loaded& loaded)
{
    JournalTexts texts;
    texts.takeOver(QStringList(loaded.texts));
    return describedRecords(loaded.records, texts);
}

void appendBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

class OverflowIndex : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writeFileAtomically(path, history));
        JournalOverflowFile first(path, indexPath);
        ASSERT_EQ(described(first).size(), 3);
        ASSERT_EQ(first.bytesParsed(), history.size());
        ASSERT_TRUE(QFile::exists(indexPath));
    }

    // A new process's look: the records, and how many bytes it parsed.
    std::pair<QStringList, qint64> freshLook()
    {
        JournalOverflowFile file(path, indexPath);
        QStringList records = described(file);
        return {records, file.bytesParsed()};
    }

    // The records a plain parse of the file as it is now gives.
    QStringList parsedWithoutIndex()
    {
        JournalOverflowFile file(path);
        return described(file);
    }

    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/overflow.jsonl");
    QString indexPath = dir.path() + QStringLiteral("/overflow.index");
    QByteArray history = line(writeEntry("A", 1)) + line(writeEntry("B", 2)) + line(writeEntry("A", 3, "again"));
};

} // namespace

TEST_F(OverflowIndex, ANewInstanceStartsFromTheSavedIndex)
{
    JournalOverflowFile file(path, indexPath);
    EXPECT_EQ(described(file), parsedWithoutIndex());
    EXPECT_EQ(file.bytesParsed(), 0);
    EXPECT_EQ(file.latestPositions().value("A"), 2);
    // Entries are read from the file the index describes.
    ASSERT_TRUE(file.entry(2).has_value());
    EXPECT_EQ(file.entry(2)->after.title, "A again");
}

TEST_F(OverflowIndex, LinesAppendedByAnotherWriterAreTheOnlyOnesParsed)
{
    const QByteArray added = line(writeEntry("C", 4));
    appendBytes(path, added);
    auto [records, parsed] = freshLook();
    EXPECT_EQ(records, parsedWithoutIndex());
    EXPECT_EQ(records.size(), 4);
    EXPECT_EQ(parsed, added.size());
    // That look saved the new line too.
    EXPECT_EQ(freshLook().second, 0);

    // A half-written last line is read but not saved as indexed.
    appendBytes(path, R"({"pid":"D","ts":5,"before":{"title":"half)");
    std::tie(records, parsed) = freshLook();
    EXPECT_EQ(records, parsedWithoutIndex());
    appendBytes(path, "\n" + line(writeEntry("E", 6)));
    EXPECT_EQ(freshLook().first, parsedWithoutIndex());
}

// Whatever else happened to the file, the index is not trusted: the whole
// file is parsed again and the index saved anew.
TEST_F(OverflowIndex, AFileChangedOtherwiseIsIndexedAfresh)
{
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> change;
    };
    const Case cases[] = {
        {"replaced by a copy of itself",
            [](const QString& p) { ASSERT_TRUE(writeFileAtomically(p, test::fileBytes(p))); }},
        {"rewritten in place, same size and modification time",
            [&](const QString& p) {
                QFile file(p);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
                file.close();
                // The index must describe the file as stamped.
                {
                    JournalOverflowFile(p, p.chopped(6) + QStringLiteral(".index")).records();
                }
                QByteArray bytes = test::fileBytes(p);
                bytes.replace(bytes.indexOf("\"A\""), 3, "\"Q\"");
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                file.write(bytes);
                ASSERT_TRUE(file.flush());
                ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
            }},
        {"rewritten in place, longer",
            [](const QString& p) {
                QFile file(p);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(line(writeEntry("X", 1, "a much longer suffix than any before")) + line(writeEntry("Y", 2))
                    + line(writeEntry("Z", 3)) + line(writeEntry("W", 4)));
            }},
        {"cut short",
            [](const QString& p) {
                QFile file(p);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_TRUE(file.resize(line(writeEntry("A", 1)).size()));
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFileAtomically(path, history));
        {
            JournalOverflowFile(path, indexPath).records();
        }
        c.change(path);
        const qint64 size = test::fileBytes(path).size();
        auto [records, parsed] = freshLook();
        EXPECT_EQ(records, parsedWithoutIndex());
        EXPECT_EQ(parsed, size);
        EXPECT_EQ(freshLook().second, 0);
    }
}

TEST_F(OverflowIndex, ADamagedIndexIsIgnoredAndReplaced)
{
    const QByteArray saved = test::fileBytes(indexPath);
    struct Case
    {
        const char* name;
        QByteArray index;
    };
    QByteArray flipped = saved;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x20);
    const Case cases[] = {
        {"a byte changed", flipped},
        {"cut mid-way", saved.left(saved.size() - 7)},
        {"garbage", QByteArray(200, 'x')},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFileAtomically(indexPath, c.index));
        auto [records, parsed] = freshLook();
        EXPECT_EQ(records, parsedWithoutIndex());
        EXPECT_EQ(parsed, history.size());
        EXPECT_EQ(freshLook().second, 0);
    }
}

// A long history's index is decoded in slices on several threads: each
// record is still checked against the one before it, across slices too, and
// one bad record throws its whole segment away, keeping the ones before.
TEST(OverflowIndexFile, EveryRecordOfALongSegmentIsCheckedAcrossSlices)
{
    constexpr qint64 First = 100;
    constexpr qint64 Count = 40000;
    constexpr qint64 Stride = 100;
    std::vector<JournalOverflowRecord> good;
    JournalTexts texts;
    for (qint64 i = 0; i < Count; ++i) {
        JournalEntryKey key;
        key.timestamp = 1'700'000'000.0 + double(i);
        key.persistentID = QStringLiteral("T%1").arg(i % 997);
        key.storedPersistentID = QStringLiteral("t%1").arg(i % 997);
        if (i % 3 != 0)
            key.transactionID = QStringLiteral("tx-%1").arg(i);
        if (i % 5 == 0)
            key.state = QStringLiteral("reverted");
        key.operationID = QStringLiteral("op:%1").arg(i / 50);
        if (i % 7 != 0)
            key.action = QStringLiteral("apply");
        good.push_back(JournalOverflowRecord::of(key, i * Stride, Stride - 1, texts));
    }
    JournalOverflowIndex::Coverage first;
    first.toRecords = First;
    first.toConsumed = First * Stride;
    first.inode = 7;
    auto indexOf = [&](const std::vector<JournalOverflowRecord>& records) {
        JournalOverflowIndex::Coverage rest = first;
        rest.fromRecords = first.toRecords;
        rest.fromConsumed = first.toConsumed;
        rest.toRecords = Count;
        rest.toConsumed = Count * Stride;
        return JournalOverflowIndex::header() + JournalOverflowIndex::segment(first, records, texts)
            + JournalOverflowIndex::segment(rest, records, texts);
    };

    const auto firstOnly = JournalOverflowIndex::read(
        JournalOverflowIndex::header() + JournalOverflowIndex::segment(first, good, texts));
    ASSERT_TRUE(firstOnly.has_value());
    const auto whole = JournalOverflowIndex::read(indexOf(good));
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->whole);
    EXPECT_EQ(whole->segments, 2);
    EXPECT_EQ(whole->coverage.toConsumed, Count * Stride);
    EXPECT_EQ(describedRecords(*whole), describedRecords(good, texts));

    struct Case
    {
        const char* name;
        std::function<void(std::vector<JournalOverflowRecord>&)> damage;
    };
    // Slices split the second segment evenly: record 20,050 starts one for
    // two threads and for four.
    const Case cases[] = {
        {"a line starting inside the one before, first of a slice",
            [](auto& r) { r[20050].offset = r[20049].offset + 1; }},
        {"a line starting inside the one before, last of all", [](auto& r) { r[Count - 1].offset -= 2; }},
        {"an empty line", [](auto& r) { r[30000].length = 0; }},
        {"a line running past what the segment covers", [](auto& r) { r[Count - 1].length = Stride + 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<JournalOverflowRecord> damaged = good;
        c.damage(damaged);
        const auto loaded = JournalOverflowIndex::read(indexOf(damaged));
        ASSERT_TRUE(loaded.has_value());
        EXPECT_FALSE(loaded->whole);
        EXPECT_EQ(loaded->segments, 1);
        EXPECT_EQ(describedRecords(*loaded), describedRecords(std::vector(good.begin(), good.begin() + First), texts));
        // The texts of the segment left out are let go of too.
        EXPECT_EQ(loaded->texts, firstOnly->texts);
    }
}

// An index keeps its bytes across builds: a new process reads what an older
// one saved and adds segments to it. The bytes below were saved by an
// earlier build (x86-64) for these very records: two segments, texts shared
// within and across them, absent ones, texts beyond ASCII, and one text
// standing at two indexes of the table the records refer to.
TEST(OverflowIndexFile, SegmentsKeepTheirBytesAndReadBackAsWritten)
{
    const QByteArray saved = QByteArray::fromHex(
        "534f5256494a4f580100000004030201544d47532a010000000000000000000000000000000000000000000003000000"
        "0000000081000000000000000108000000000000921000000000000015cd853dfe9c971715ae7b43fe9c971702000000"
        "7d0a0a00000001000000410400000074782d310100000061040000006f703a31050000006170706c7901000000420700"
        "00006170706c696564010000006205000000c384e9a18c0b000000726f6c6c65645f6261636b00001040fc54d9410300"
        "00000000000028000000000000000000000001000000ffffffff02000000030000000400000000005040fc54d9412c00"
        "000000000000290000000000000005000000010000000600000007000000030000000400000000009040fc54d9415600"
        "0000000000002a0000000000000008000000ffffffff0900000008000000fffffffffffffffff09847ae7e077abe544d"
        "4753f700000000000000030000000000000081000000000000000500000000000000da00000000000000010800000000"
        "0000921000000000000015cd853dfe9c971715ae7b43fe9c971703000000227d0a090000000100000041040000007478"
        "2d32070000006170706c6965640100000061040000006f703a3210000000726573746f72655f6f726967696e616c0100"
        "0000420100000062050000006170706c790000d040fc54d94181000000000000002b0000000000000000000000010000"
        "000200000003000000040000000500000000001041fc54d941ad000000000000002c0000000000000006000000ffffff"
        "ffffffffff0700000004000000080000001d213558f0ce7244");
    struct Key
    {
        const char* persistentID;
        const char* transactionID;
        const char* state;
        const char* storedPersistentID;
        const char* operationID;
        const char* action;
    };
    const Key keys[] = {
        {"A", "tx-1", nullptr, "a", "op:1", "apply"},
        {"B", "tx-1", "applied", "b", "op:1", "apply"},
        {"Ä題", nullptr, "rolled_back", "Ä題", nullptr, nullptr},
        {"A", "tx-2", "applied", "a", "op:2", "restore_original"},
        {"B", nullptr, nullptr, "b", "op:2", "apply"},
    };
    // Texts an index file brought, then the ones added line by line.
    JournalTexts texts;
    texts.takeOver({QStringLiteral("apply"), QStringLiteral("A")});
    std::vector<JournalOverflowRecord> records;
    qint64 offset = 3;
    for (size_t i = 0; i < std::size(keys); ++i) {
        const Key& k = keys[i];
        auto text = [](const char* t) { return t ? std::optional(QString::fromUtf8(t)) : std::nullopt; };
        JournalEntryKey key;
        key.timestamp = 1'700'000'000.25 + double(i);
        key.persistentID = QString::fromUtf8(k.persistentID);
        key.transactionID = text(k.transactionID);
        key.state = text(k.state);
        key.storedPersistentID = QString::fromUtf8(k.storedPersistentID);
        key.operationID = text(k.operationID);
        key.action = text(k.action);
        records.push_back(JournalOverflowRecord::of(key, offset, qint64(40 + i), texts));
        offset += qint64(40 + i) + 1;
    }
    records[3].persistentID = 1;
    records[4].action = 0;
    ASSERT_NE(records[0].persistentID, records[3].persistentID);
    ASSERT_NE(records[0].action, records[4].action);

    JournalOverflowIndex::Coverage first;
    first.toRecords = 3;
    first.toConsumed = records[3].offset;
    first.device = 0x801;
    first.inode = 4242;
    first.modified = 1'700'000'000'123'456'789;
    first.changed = 1'700'000'000'223'456'789;
    first.tailCheck = "}\n";
    JournalOverflowIndex::Coverage second = first;
    second.fromRecords = first.toRecords;
    second.fromConsumed = first.toConsumed;
    second.toRecords = qint64(records.size());
    second.toConsumed = offset;
    second.tailCheck = "\"}\n";
    const QByteArray written = JournalOverflowIndex::header() + JournalOverflowIndex::segment(first, records, texts)
        + JournalOverflowIndex::segment(second, records, texts);
    EXPECT_EQ(written.toHex(), saved.toHex());

    const auto loaded = JournalOverflowIndex::read(saved);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->whole);
    EXPECT_EQ(loaded->segments, 2);
    EXPECT_EQ(loaded->coverage.toRecords, qint64(records.size()));
    EXPECT_EQ(loaded->coverage.toConsumed, offset);
    EXPECT_EQ(loaded->coverage.inode, 4242u);
    EXPECT_EQ(loaded->coverage.tailCheck, "\"}\n");
    EXPECT_EQ(describedRecords(*loaded), describedRecords(records, texts));
}

// The main file's item sizes saved beside it let a new store take each
// item's JSON from the file; a stale or damaged side file never changes
// what is written.
TEST(JournalItemSizes, ANewStoreWritesWhatEncodingTheWholePayloadGives)
{
    QTemporaryDir dir;
    test::ScopedInfoDictionary info{test::ScopedInfoDictionary::withVersion("1.4.0", "121")};
    const QString sizes = dir.path() + QStringLiteral("/write_rollback_journal_items.index");
    {
        WriteRollbackJournalStore store(dir.path());
        ASSERT_TRUE(store.append({writeEntry("A", 1), writeEntry("B", 2)}, QStringLiteral("op1")));
    }
    ASSERT_TRUE(QFile::exists(sizes));
    const QByteArray good = test::fileBytes(sizes);

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"as saved", [] {}},
        {"sizes swapped",
            [&] {
                QByteArray bytes = test::fileBytes(sizes);
                const qsizetype last = bytes.size() - 4;
                QByteArray first = bytes.mid(last - 4, 4);
                bytes.replace(last - 4, 4, bytes.mid(last, 4));
                bytes.replace(last, 4, first);
                ASSERT_TRUE(writeFileAtomically(sizes, bytes));
            }},
        {"garbage", [&] { ASSERT_TRUE(writeFileAtomically(sizes, QByteArray(64, 'x'))); }},
        {"main file replaced by another writer",
            [&] {
                WriteRollbackJournalPayload payload;
                payload.version = 2;
                payload.producerVersion = QStringLiteral("1.4.0+121");
                payload.producerBuild = 121;
                payload.items = {writeEntry("R", 5, "runner"), writeEntry("A", 1)};
                ASSERT_TRUE(writeFileAtomically(dir.path() + QStringLiteral("/write_rollback_journal.json"),
                    QJsonDocument(payload.toJson()).toJson(QJsonDocument::Compact)));
                ASSERT_TRUE(writeFileAtomically(sizes, good));
            }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        WriteRollbackJournalStore store(dir.path());
        const QString pid = QStringLiteral("N%1").arg(++round);
        ASSERT_TRUE(store.append({writeEntry(pid, 10 + round)}, QStringLiteral("op")));
        const QByteArray written = test::fileBytes(store.journalURL());
        const auto payload = WriteRollbackJournalPayload::fromJson(written);
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ(written, QJsonDocument(payload->toJson()).toJson(QJsonDocument::Compact));
        EXPECT_EQ(payload->items.first().persistentID, pid);
        EXPECT_EQ(store.latestEntriesByTrack().value(pid).after.title, pid + QStringLiteral(" new"));
    }
}
