/*
 * Checks the list of recently written tracks through the JSON file it leaves on disk. Saving
 * replaces the whole list, while merging combines new records with the stored ones by track and
 * trims the result to a limit. Both leave a newer build's file untouched, and both move an
 * unreadable file aside before writing a new one.
 */
#include "Stores/RecentWriteStore.h"

#include "StoreTestSupport.h"

#include <thread>

using namespace sorvi;
using namespace sorvi::test;

namespace {

const QString fileName = QStringLiteral("recent_written_tracks.json");

// Only builds a record in memory; nothing reaches the disk until it is passed to save() or
// merge().
RecentWriteRecord write(const QString& id, double at, const QString& title = {})
{
    RecentWriteRecord r;
    r.persistentID = id;
    r.updatedAt = at;
    r.title = title;
    return r;
}

// Lists one member of each stored item in file order, so comparisons also check sorting. A missing
// file gives the same empty list as a file without items, and an item lacking the member shows up
// as "0".
QStringList stored(const char* member = "persistentID")
{
    QStringList values;
    const auto json = StoreTest::jsonOf(fileName);
    for (const QJsonValue& item : json.value_or(QJsonObject()).value(QStringLiteral("items")).toArray()) {
        const QJsonValue value = item.toObject().value(QLatin1String(member));
        values.append(value.isString() ? value.toString() : QString::number(value.toDouble()));
    }
    return values;
}

class RecentWriteStoreTest : public StoreTest
{
};

TEST_F(RecentWriteStoreTest, SaveReplacesTheListNewestFirst)
{
    struct Case
    {
        const char* name;
        QList<RecentWriteRecord> records;
        QStringList expected;
    };
    // Equal times are ordered by ascending ID. Saving drops records with an empty ID but keeps
    // duplicates; reducing to one record per track is left to merge().
    const Case cases[] = {
        {"NewestFirst", {write(QStringLiteral("A"), 100), write(QStringLiteral("B"), 200)}, {"B", "A"}},
        {"TiesByID", {write(QStringLiteral("B"), 100), write(QStringLiteral("A"), 100)}, {"A", "B"}},
        {"EmptyIDDropped", {write(QString(), 300), write(QStringLiteral("A"), 100)}, {"A"}},
        {"NotDeduplicated", {write(QStringLiteral("A"), 100), write(QStringLiteral("A"), 50)}, {"A", "A"}},
        {"EmptyList", {}, {}},
    };
    // With time 999 this record would head the first three lists if save() merged instead of
    // replacing.
    RecentWriteStore::save({write(QStringLiteral("OLD"), 999)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecentWriteStore::save(c.records);
        // Needed for the empty list, which must still produce a file; stored() alone could not
        // tell the difference.
        ASSERT_TRUE(exists(fileName));
        EXPECT_EQ(stored(), c.expected);
    }
}

TEST_F(RecentWriteStoreTest, MergeKeepsTheNewestRecordPerTrack)
{
    struct Case
    {
        const char* name;
        RecentWriteRecord incoming;
        QStringList expectedIDs;
        QStringList expectedTitles;
    };
    // Against the stored A at 100, an incoming 50 loses and an equal 100 wins. " A " is matched as
    // A but written back with its spaces. The blank ID is skipped although 500 would make it the
    // newest.
    const Case cases[] = {
        {"OlderIncomingLoses", write(QStringLiteral("A"), 50, QStringLiteral("new")), {"A", "B"}, {"stored", "b"}},
        {"EqualIncomingWins", write(QStringLiteral("A"), 100, QStringLiteral("new")), {"A", "B"}, {"new", "b"}},
        {"FramedIDMatchesBareAndIsKeptAsGiven", write(QStringLiteral(" A "), 200, QStringLiteral("new")), {" A ", "B"},
            {"new", "b"}},
        {"BlankIDSkipped", write(QStringLiteral("  "), 500, QStringLiteral("new")), {"A", "B"}, {"stored", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecentWriteStore::save({write(QStringLiteral("A"), 100, QStringLiteral("stored")),
            write(QStringLiteral("B"), 90, QStringLiteral("b"))});
        RecentWriteStore::merge({c.incoming}, 1000);
        EXPECT_EQ(stored(), c.expectedIDs);
        EXPECT_EQ(stored("title"), c.expectedTitles);
    }
}

TEST_F(RecentWriteStoreTest, MergeKeepsOnlyTheNewestUpToTheLimit)
{
    QList<RecentWriteRecord> records;
    // Times run from 0 to 1199, and the padded IDs follow them. A limit of 1000 drops the 200
    // oldest, T0000 to T0199, which leaves T0200 last.
    for (int i = 0; i < 1200; ++i)
        records.append(write(QStringLiteral("T%1").arg(i, 4, 10, QLatin1Char('0')), i));
    RecentWriteStore::merge(records, 1000);
    const QStringList ids = stored();
    ASSERT_EQ(ids.size(), 1000);
    EXPECT_EQ(ids.first(), u"T1199");
    EXPECT_EQ(ids.last(), u"T0200");
}

TEST_F(RecentWriteStoreTest, EmptyMergeAndNewerBuildFilesAreLeftAlone)
{
    RecentWriteStore::merge({}, 1000);
    EXPECT_FALSE(exists(fileName));

    writeJson(
        fileName, newerBuildEnvelope({{QStringLiteral("items"), QJsonArray{write(QStringLiteral("A"), 1).toJson()}}}));
    // Comparing raw bytes also catches a rewrite that would keep the same items.
    const QByteArray before = bytesOf(fileName);
    RecentWriteStore::save({write(QStringLiteral("B"), 2)});
    RecentWriteStore::merge({write(QStringLiteral("C"), 3)}, 1000);
    EXPECT_EQ(bytesOf(fileName), before);
}

TEST_F(RecentWriteStoreTest, UnreadableFileIsKeptAsideByMergeAndSave)
{
    for (const char* operation : {"merge", "save"}) {
        SCOPED_TRACE(operation);
        clean();
        // Well-formed JSON, yet unreadable as a list because its item has no persistentID.
        writeBytes(fileName, QByteArray("{\"items\": [{\"title\": \"no id\"}]}"));
        const QByteArray original = bytesOf(fileName);
        if (QByteArray(operation) == "merge")
            RecentWriteStore::merge({write(QStringLiteral("A"), 1)}, 1000);
        else
            RecentWriteStore::save({write(QStringLiteral("A"), 1)});
        EXPECT_EQ(stored(), QStringList{QStringLiteral("A")});
        const QStringList aside = keptAside(fileName);
        // Exactly one copy is expected per pass, which is why clean() runs first; the copy left by
        // the merge pass would otherwise be counted in the save pass.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(bytesOf(aside.first()), original);
    }
}

TEST_F(RecentWriteStoreTest, ConcurrentMergesNeverLoseAnUpdate)
{
    // Two threads add 80 distinct tracks each, 160 in total and well under the limit of 1000, so
    // any shortfall means that one merge overwrote the other's result.
    constexpr int perThread = 80;
    auto hammer = [](const QString& prefix) {
        for (int i = 0; i < perThread; ++i)
            RecentWriteStore::merge({write(prefix + QString::number(i), i)}, 1000);
    };
    std::thread first(hammer, QStringLiteral("X"));
    std::thread second(hammer, QStringLiteral("Y"));
    first.join();
    second.join();
    EXPECT_EQ(stored().size(), 2 * perThread);
}

} // namespace
