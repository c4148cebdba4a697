/*
 * Drives the runtime issue store through its record, load and remove functions and checks both
 * what they return and what they leave in the JSON file. Records with the same ID are merged, the
 * file is kept sorted, and loading filters by age. Small helpers build a record and read the
 * stored IDs straight from disk, so order and rewrites can be seen apart from loading. The last
 * tests cover a file from a newer build, one that cannot be decoded, and two threads recording at
 * once.
 */
#include "Stores/RuntimeIssueStore.h"

#include "StoreTestSupport.h"

#include <thread>

using namespace sorvi;
using namespace sorvi::test;

namespace {

const QString fileName = QStringLiteral("runtime_issues.json");

// Takes as parameters just the values that decide merging, order and age. The texts are fixed, and
// targetCode and correction keep their defaults unless a test sets them.
RuntimeIssueRecord issue(const QString& id, qint64 count, double firstSeen, double lastSeen)
{
    RuntimeIssueRecord r;
    r.persistentID = id;
    r.title = QStringLiteral("Title");
    r.reason = QStringLiteral("reason");
    r.category = QStringLiteral("category");
    r.count = count;
    r.firstSeen = firstSeen;
    r.lastSeen = lastSeen;
    return r;
}

// Reads the raw file because load returns a map keyed by ID, which says nothing about the order on
// disk. A missing file gives an empty list.
QStringList storedIDs()
{
    QStringList ids;
    const auto json = StoreTest::jsonOf(fileName);
    for (const QJsonValue& item : json.value_or(QJsonObject()).value(QStringLiteral("items")).toArray())
        ids.append(item.toObject().value(QStringLiteral("persistentID")).toString());
    return ids;
}

class RuntimeIssueStoreTest : public StoreTest
{
};

// One row of the merge table: stored is recorded first, incoming second, and check sees the single
// record that results.
struct MergeCase
{
    const char* name;
    RuntimeIssueRecord stored;
    RuntimeIssueRecord incoming;
    std::function<void(const RuntimeIssueRecord&)> check;
};

TEST_F(RuntimeIssueStoreTest, MergesReportsIntoStoredIssues)
{
    RuntimeIssueRecord emptyIncoming = issue(QStringLiteral("A"), 1, 100, 150);
    emptyIncoming.title.clear();
    emptyIncoming.reason = QStringLiteral("new reason");
    // Present but empty, which is not the same as unset; the merge must treat both as bringing
    // nothing new. The reason is filled, so the row also shows that each text is decided on its
    // own.
    emptyIncoming.correction = QMap<QString, QString>();
    RuntimeIssueRecord storedWithExtras = issue(QStringLiteral("A"), 1, 100, 100);
    storedWithExtras.targetCode = QStringLiteral("ja");
    storedWithExtras.correction = QMap<QString, QString>{{QStringLiteral("title"), QStringLiteral("x")}};

    const MergeCase cases[] = {
        {"CountsAddAndTimesWiden", issue(QStringLiteral("A"), 1, 100, 100), issue(QStringLiteral("A"), 0, 50, 200),
            [](const RuntimeIssueRecord& r) {
                // An incoming count of 0 still counts as one report, so 1 and 0 give 2. The times
                // widen to the earliest first and the latest last: 50 from 100 and 50, 200 from
                // 100 and 200.
                EXPECT_EQ(r.count, 2);
                EXPECT_EQ(r.firstSeen, 50);
                EXPECT_EQ(r.lastSeen, 200);
            }},
        {"StoredFirstSeenZeroTakesIncoming", issue(QStringLiteral("A"), 1, 0, 100),
            issue(QStringLiteral("A"), 1, 70, 100), [](const RuntimeIssueRecord& r) { EXPECT_EQ(r.firstSeen, 70); }},
        {"IncomingFirstSeenZeroKeepsStored", issue(QStringLiteral("A"), 1, 80, 100),
            issue(QStringLiteral("A"), 1, 0, 100), [](const RuntimeIssueRecord& r) { EXPECT_EQ(r.firstSeen, 80); }},
        {"EmptyIncomingTextsKeepStored", storedWithExtras, emptyIncoming,
            [](const RuntimeIssueRecord& r) {
                EXPECT_EQ(r.title, u"Title");
                EXPECT_EQ(r.reason, u"new reason");
                EXPECT_EQ(r.targetCode, QStringLiteral("ja"));
                ASSERT_TRUE(r.correction);
                EXPECT_EQ(r.correction->value(QStringLiteral("title")), u"x");
            }},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the ID "A", so a record left from the previous row would be merged into
        // this one.
        clean();
        RuntimeIssueStore::record({c.stored});
        RuntimeIssueStore::record({c.incoming});
        // Timestamps above are tiny; load everything.
        const auto loaded = RuntimeIssueStore::load(36500 * 100);
        ASSERT_EQ(loaded.size(), 1);
        c.check(loaded.value(QStringLiteral("A")));
    }
}

TEST_F(RuntimeIssueStoreTest, StoresNewestFirstThenLargerCountAndSkipsEmptyIDs)
{
    const double now = nowSeconds();
    RuntimeIssueStore::record({issue(QStringLiteral("A"), 1, now, now - 10), issue(QStringLiteral("B"), 1, now, now),
        issue(QStringLiteral("C"), 5, now, now - 10)});
    // B was seen last. A and C tie at ten seconds earlier, so the count decides: 5 before 1.
    EXPECT_EQ(storedIDs(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));

    // A batch of nothing but an empty ID still rewrites the stored items.
    QFile::remove(path(fileName));
    writeJson(fileName,
        QJsonObject{{QStringLiteral("items"),
            QJsonArray{issue(QStringLiteral("A"), 1, now, now - 10).toJson(),
                issue(QStringLiteral("B"), 1, now, now).toJson()}}});
    RuntimeIssueStore::record({issue(QString(), 1, now, now)});
    // The file was written as A, B, so finding B first proves that the store sorted and saved it,
    // though the batch added no record.
    EXPECT_EQ(storedIDs(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    // The file written by hand had no stamp; 118 is the running build set by the fixture.
    EXPECT_EQ(jsonOf(fileName)->value(QStringLiteral("producer_build")).toInt(), 118);
}

TEST_F(RuntimeIssueStoreTest, LoadKeepsTheRetentionWindowOfAtLeastOneDay)
{
    const double now = nowSeconds();
    // The records sit on and just past the limits: exactly one day old, one second more, and
    // exactly two days.
    RuntimeIssueStore::record({issue(QStringLiteral("EDGE"), 1, now, now - 86400),
        issue(QStringLiteral("OLD"), 1, now, now - 86401), issue(QStringLiteral("TWO"), 1, now, now - 2 * 86400)});
    // Zero and negative day counts act like 1. The limit is inclusive, so 86400 seconds is kept
    // and 86401 is not.
    for (int days : {0, -5, 1}) {
        const auto loaded = RuntimeIssueStore::load(days);
        EXPECT_EQ(QSet<QString>(loaded.keyBegin(), loaded.keyEnd()), QSet<QString>{QStringLiteral("EDGE")}) << days;
    }
    // All three come back, so the narrower loads before this filtered their result without
    // deleting anything from the file.
    EXPECT_EQ(RuntimeIssueStore::load(2).size(), 3);
}

TEST_F(RuntimeIssueStoreTest, RemovalMatchesExactIDsAndSkipsNeedlessWrites)
{
    const double now = nowSeconds();
    RuntimeIssueStore::record({issue(QStringLiteral("aa"), 1, now, now), issue(QStringLiteral("BB"), 1, now, now)});
    const QByteArray before = bytesOf(fileName);
    clock->advance(5000); // a rewrite would carry nothing new, so compare bytes
    // Matching is case-sensitive, so "AA" does not touch "aa"; an unknown ID and a blank one match
    // nothing either.
    RuntimeIssueStore::removeIssues({QStringLiteral("AA"), QStringLiteral("ZZ"), QStringLiteral("  ")});
    EXPECT_EQ(bytesOf(fileName), before);
    // The requested ID is trimmed before it is compared, so this removes "BB".
    RuntimeIssueStore::removeIssues({QStringLiteral(" BB\n")});
    EXPECT_EQ(storedIDs(), QStringList{QStringLiteral("aa")});
}

TEST_F(RuntimeIssueStoreTest, NewerBuildFileIsNeitherUsedNorOverwritten)
{
    QJsonObject newer = newerBuildEnvelope();
    // The item was last seen now, so its age cannot be why load returns nothing below.
    newer.insert(QStringLiteral("items"), QJsonArray{issue(QStringLiteral("A"), 1, 1, nowSeconds()).toJson()});
    writeJson(fileName, newer);
    const QByteArray before = bytesOf(fileName);
    EXPECT_TRUE(RuntimeIssueStore::load(120).isEmpty());
    RuntimeIssueStore::record({issue(QStringLiteral("B"), 1, 1, nowSeconds())});
    RuntimeIssueStore::removeIssues({QStringLiteral("A")});
    EXPECT_EQ(bytesOf(fileName), before);
}

TEST_F(RuntimeIssueStoreTest, UndecodableFileIsKeptAsideBeforeANewRecord)
{
    // An item without "count" makes the whole file unusable.
    QJsonObject broken = issue(QStringLiteral("A"), 1, 1, nowSeconds()).toJson();
    broken.remove(QStringLiteral("count"));
    writeJson(fileName, QJsonObject{{QStringLiteral("items"), QJsonArray{broken}}});
    const QByteArray original = bytesOf(fileName);
    EXPECT_TRUE(RuntimeIssueStore::load(120).isEmpty());

    RuntimeIssueStore::removeIssues({QStringLiteral("A")});
    EXPECT_EQ(bytesOf(fileName), original) << "a removal finds nothing to remove";
    // Neither loading nor removing moves the file away; that happens when a record needs its
    // place.
    EXPECT_TRUE(keptAside(fileName).isEmpty());

    RuntimeIssueStore::record({issue(QStringLiteral("B"), 1, 1, nowSeconds())});
    EXPECT_EQ(storedIDs(), QStringList{QStringLiteral("B")});
    const QStringList aside = keptAside(fileName);
    ASSERT_EQ(aside.size(), 1);
    // keptAside returns bare names, which bytesOf resolves in the same folder.
    EXPECT_EQ(bytesOf(aside.first()), original);
    EXPECT_TRUE(logText().contains(QStringLiteral("Kept unreadable runtime_issues.json aside")));
}

// Each record call reads, merges and writes the file, and these steps must not interleave between
// threads, or one thread would save over the other's update.
TEST_F(RuntimeIssueStoreTest, ConcurrentRecordsNeverLoseAnUpdate)
{
    constexpr int perThread = 60;
    const double now = nowSeconds();
    auto hammer = [now](const QString& prefix) {
        for (int i = 0; i < perThread; ++i) {
            RuntimeIssueStore::record(
                {issue(QStringLiteral("SHARED"), 1, now, now), issue(prefix + QString::number(i), 1, now, now)});
        }
    };
    std::thread first(hammer, QStringLiteral("X"));
    std::thread second(hammer, QStringLiteral("Y"));
    first.join();
    second.join();
    const auto loaded = RuntimeIssueStore::load(120);
    // Each thread adds 60 IDs of its own and both share one: 2 * 60 + 1 = 121. The shared count
    // must reach 120, one for each call.
    EXPECT_EQ(loaded.size(), 2 * perThread + 1);
    EXPECT_EQ(loaded.value(QStringLiteral("SHARED")).count, 2 * perThread);
}

} // namespace
