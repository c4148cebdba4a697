/*
 * Pins down how rollback journal records are read, written, compared and hashed, from a single
 * metadata snapshot through an entry to the whole payload. Much of it turns on the captured set,
 * which tells a field that was really read from one that is merely blank. The set may be absent,
 * empty or filled, and these three states are not equal to each other. The later tests cover the
 * joined compact encoding, the list of changed fields between an entry's two snapshots, and the
 * trimming of single values.
 */
#include "JournalTestSupport.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace sorvi;
using sorvi::test::parseObject;

namespace {

QSet<QString> set(std::initializer_list<const char*> names)
{
    QSet<QString> result;
    for (const char* name : names)
        result.insert(QString::fromLatin1(name));
    return result;
}

// A failed read is reported with the parser's message but does not end the test, which goes on
// with a default snapshot.
RollbackMetadataSnapshot readSnapshot(const char* json)
{
    QString error;
    auto s = RollbackMetadataSnapshot::fromJson(parseObject(json), &error);
    EXPECT_TRUE(s.has_value()) << error.toStdString();
    return s.value_or(RollbackMetadataSnapshot{});
}

} // namespace

TEST(RollbackMetadataSnapshot, EmptyObjectReadsWithEmptyCapturedSetAndWritesItBack)
{
    // An empty object still yields a captured set, an empty one. That differs from a default-built
    // snapshot, which has none.
    const RollbackMetadataSnapshot s = readSnapshot("{}");
    ASSERT_TRUE(s.capturedFields.has_value());
    EXPECT_TRUE(s.capturedFields->isEmpty());
    EXPECT_FALSE(s.work.has_value());
    EXPECT_EQ(s.duration, 0);

    const QJsonObject written = s.toJson();
    // The empty set is written as an empty list and not dropped, so a reader can tell "nothing
    // captured" from "not recorded". The four optional members are left out while they have no
    // value.
    EXPECT_EQ(written.value("captured_fields").toArray(), QJsonArray());
    for (const char* key : {"work", "movement", "movement_number", "movement_count"})
        EXPECT_FALSE(written.contains(QLatin1String(key))) << key;
    EXPECT_EQ(written.size(), 23); // 22 fields and the captured list
}

TEST(RollbackMetadataSnapshot, CapturedSetIsInferredOrTakenButBlankUnknownFieldsAreNeverCaptured)
{
    // All members present, "year" blank: everything but "year" is captured.
    QJsonObject full = RollbackMetadataSnapshot{}.toJson();
    // The set is inferred only when no list is given, so make sure there is none.
    full.remove("captured_fields");
    // Whitespace counts as blank. The members filled in below have real values, so "year" is the
    // only one that should drop out.
    full.insert("year", "  ");
    full.insert("bpm", "120");
    full.insert("grouping", "g");
    full.insert("comment", "c");
    // A default snapshot does not write these four, so they are added by hand. Without them they
    // would be missing from the inferred set.
    full.insert("work", "W");
    full.insert("movement", "M");
    full.insert("movement_number", "1");
    full.insert("movement_count", "2");
    auto inferred = RollbackMetadataSnapshot::fromJson(full);
    ASSERT_TRUE(inferred);
    QSet<QString> expected(SnapshotKeys::fieldKeys().begin(), SnapshotKeys::fieldKeys().end());
    expected.remove("year");
    EXPECT_EQ(*inferred->capturedFields, expected);

    // Given list: unknown names kept, a blank year still dropped.
    const auto given = readSnapshot(R"({"captured_fields":["title","year","not_a_field"],"year":""})");
    EXPECT_EQ(*given.capturedFields, set({"title", "not_a_field"}));

    // Null members are not captured.
    const auto withNull = readSnapshot(R"({"title":"T","artist":null,"comment":"c"})");
    EXPECT_EQ(*withNull.capturedFields, set({"title", "comment"}));
}

// A member of the wrong type is an error and is not replaced by a default. One bad element, such
// as the 3 beside "title", is enough to reject the captured list.
TEST(RollbackMetadataSnapshot, WrongMemberTypesFailTheSnapshotAndTheEntry)
{
    const char* bad[] = {
        R"({"track_number":3})",
        R"({"compilation":"yes"})",
        R"({"duration":"200"})",
        R"({"work":5})",
        R"({"captured_fields":"title"})",
        R"({"captured_fields":["title",3]})",
    };
    for (const char* json : bad) {
        QString error;
        EXPECT_FALSE(RollbackMetadataSnapshot::fromJson(parseObject(json), &error)) << json;
        EXPECT_FALSE(error.isEmpty()) << json;
        // The same JSON nested as "before" must fail the entry too, so a damaged snapshot cannot
        // pass as an empty one.
        const QByteArray entry = QByteArray(R"({"pid":"A","before":)") + json + "}";
        EXPECT_FALSE(WriteRollbackJournalEntry::fromJson(parseObject(entry))) << entry.constData();
    }
}

TEST(WriteRollbackJournalEntry, MinimalEntryReadsWithDefaultsAndWritesAFullRootBefore)
{
    // The ID alone makes a readable entry. The missing "before" becomes a default snapshot without
    // a captured set, not the empty set that reading "{}" would give.
    auto entry = WriteRollbackJournalEntry::fromJson(parseObject(R"({"pid":"ABC"})"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->persistentID, "ABC");
    EXPECT_EQ(entry->timestamp, 0);
    EXPECT_EQ(entry->before, RollbackMetadataSnapshot{});
    EXPECT_FALSE(entry->before.capturedFields.has_value());
    EXPECT_EQ(entry->after, entry->before);
    EXPECT_EQ(entry->rootBefore, entry->before);
    EXPECT_FALSE(entry->operationID || entry->action || entry->state || entry->discoverySource || entry->producerBuild
        || entry->targetCode || entry->transactionID || entry->libraryID || entry->inputLineage);

    const QJsonObject written = entry->toJson();
    ASSERT_TRUE(written.value("root_before").isObject());
    // The root snapshot is written in full although the input had none. It has 22 members and not
    // 23, because an absent captured set writes no list.
    EXPECT_EQ(written.value("root_before").toObject().size(), 22);
    EXPECT_FALSE(written.contains("operation_id"));
    EXPECT_FALSE(written.contains("discovery_source"));

    // An explicit null counts as a missing root, so the root takes the value of "before", title
    // "X" included.
    auto nullRoot
        = WriteRollbackJournalEntry::fromJson(parseObject(R"({"pid":"A","before":{"title":"X"},"root_before":null})"));
    ASSERT_TRUE(nullRoot);
    EXPECT_EQ(nullRoot->rootBefore, nullRoot->before);
    EXPECT_EQ(nullRoot->before.title, "X");
}

TEST(WriteRollbackJournalEntry, EveryFieldSurvivesARoundTrip)
{
    WriteRollbackJournalEntry e = test::writeEntry("PID1", 1700000000.25, "new", QStringLiteral("op"));
    e.targetCode = "jp";
    e.rootBefore = test::snapshot("root");
    e.rootBefore->work = "Work";
    // An optional that holds an empty string must come back as present and empty, not as absent.
    e.rootBefore->movementCount = "";
    e.action = "damage_repair_apply";
    e.discoverySource = test::snapshot("discovered");
    // The reader will infer a set for this snapshot, so the expected entry is adjusted before the
    // comparison below.
    e.discoverySource->capturedFields.reset();
    e.state = "applied";
    e.transactionID = "T1";
    e.rootTransactionID = "T0";
    e.libraryID = "source:ABCD";
    e.inputLineage = "continuous";
    e.matchingInput = "whatever the writer noted";
    e.producerVersion = "1.4.0+121";
    e.producerBuild = 121;
    e.after.compilation = true;

    // Going through bytes also tests the number and text encoding, which passing the JSON object
    // straight back would skip.
    const QByteArray bytes = QJsonDocument(e.toJson()).toJson(QJsonDocument::Compact);
    QString error;
    auto back = WriteRollbackJournalEntry::fromJson(parseObject(bytes), &error);
    ASSERT_TRUE(back) << error.toStdString();
    // A snapshot written without a captured set reads one back inferred.
    e.discoverySource->capturedFields
        = QSet<QString>(SnapshotKeys::fieldKeys().begin(), SnapshotKeys::fieldKeys().end())
        - set({"work", "movement", "movement_number", "movement_count", "year", "bpm", "grouping", "comment"});
    EXPECT_EQ(*back, e);
    EXPECT_EQ(qHash(*back), qHash(e));
}

TEST(WriteRollbackJournalEntry, EqualityComparesCapturedSetsAsSetsAndAbsentOnlyToAbsent)
{
    RollbackMetadataSnapshot a = test::snapshot("T");
    RollbackMetadataSnapshot b = a;
    // Rebuilding the set may change its internal order, which must affect neither equality nor the
    // hash.
    b.capturedFields = QSet<QString>(a.capturedFields->begin(), a.capturedFields->end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Three states are told apart: a filled set differs from an empty one, and an empty one from
    // none at all.
    b.capturedFields = QSet<QString>();
    EXPECT_NE(a, b);
    RollbackMetadataSnapshot c = a;
    c.capturedFields.reset();
    EXPECT_NE(b, c);

    // Equal arguments give equal entries, so the two with time 1 collapse into one and the set
    // holds two.
    QSet<WriteRollbackJournalEntry> entries{
        test::writeEntry("A", 1), test::writeEntry("A", 1), test::writeEntry("A", 2)};
    EXPECT_EQ(entries.size(), 2);
}

TEST(WriteRollbackJournalPayload, EmptyObjectReadsAsVersionZeroOfTheRunningBuild)
{
    auto payload = WriteRollbackJournalPayload::fromJson(QByteArray("{}"));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->version, 0);
    EXPECT_EQ(payload->producerVersion, "");
    EXPECT_EQ(payload->producerBuild, currentBuildNumber());
    EXPECT_TRUE(payload->items.isEmpty());

    // Each of these rejects the whole payload: text that is not JSON, "items" as an object, one
    // item with a text time, and a fractional version.
    EXPECT_FALSE(WriteRollbackJournalPayload::fromJson(QByteArray("not json")));
    EXPECT_FALSE(WriteRollbackJournalPayload::fromJson(QByteArray(R"({"items":{}})")));
    EXPECT_FALSE(WriteRollbackJournalPayload::fromJson(QByteArray(R"({"items":[{"pid":"A","ts":"soon"}]})")));
    EXPECT_FALSE(WriteRollbackJournalPayload::fromJson(QByteArray(R"({"version":2.5,"items":[]})")));
}

// The main file is written by joining the items' saved compact JSON; it must
// stay byte for byte what encoding the whole payload at once gives.
TEST(WriteRollbackJournalPayload, JoinedItemsEncodeExactlyLikeTheWholePayload)
{
    WriteRollbackJournalEntry full = test::writeEntry("PID1", 1700000000.125, "new", QStringLiteral("op"));
    full.targetCode = "ko";
    // Quotes, backslashes, tabs, newlines and control characters need escaping, and the text
    // outside ASCII must come out in the same form on both paths.
    full.rootBefore = test::snapshot(QStringLiteral("원래 제목 \"quoted\" \\ back\tslash"));
    full.rootBefore->work = QStringLiteral("交響曲第9番");
    full.discoverySource = test::snapshot(QStringLiteral("เพลง\n\u0001 control"));
    full.discoverySource->capturedFields.reset();
    full.state = "applied";
    full.transactionID = "T1";
    // This is 2^53 + 1, which a double cannot hold. Passing it through one on either path would
    // change the last digit.
    full.producerBuild = 9007199254740993LL;
    // The sum is not exactly 0.3 but 0.30000000000000004, so it shows up any difference in how
    // many digits are written.
    full.after.duration = 0.1 + 0.2;
    full.after.compilation = true;
    WriteRollbackJournalEntry bare;
    bare.persistentID = QStringLiteral("😀 emoji pid");
    bare.timestamp = -1e-300;

    struct Case
    {
        const char* name;
        QList<WriteRollbackJournalEntry> items;
        QString producerVersion;
        qint64 build;
    };
    // The item counts exercise the joining: no separator for none or one, and separators between
    // four, with the same entry used twice.
    const std::vector<Case> cases{
        {"no items", {}, "1.4.0+121", 121},
        {"one item", {full}, "1.4.0+121", 121},
        {"several items", {full, bare, test::writeEntry("B", 3), full}, QStringLiteral("2.0 “beta”"), -7},
        {"empty producer version", {bare}, "", 0},
    };
    for (const Case& c : cases) {
        WriteRollbackJournalPayload payload;
        payload.version = 2;
        payload.producerVersion = c.producerVersion;
        payload.producerBuild = c.build;
        payload.items = c.items;
        QList<QByteArray> encoded;
        for (const auto& item : c.items)
            encoded.append(compactJournalEntry(item));
        // QJsonDocument writes object keys in sorted order, so the joined text has to place its
        // members in that order as well.
        EXPECT_EQ(compactJournalPayload(2, c.producerVersion, c.build, encoded),
            QJsonDocument(payload.toJson()).toJson(QJsonDocument::Compact))
            << c.name;
    }
}

// Each change is applied to an entry whose two snapshots start out equal, so "expected" names just
// what that change should cause to be reported.
struct DifferenceCase
{
    const char* name;
    std::function<void(WriteRollbackJournalEntry&)> change;
    QSet<QString> expected;
};

TEST(SnapshotFieldDifferences, ReportsOnlyChangedCapturedFieldsPresentOnBothSides)
{
    const std::vector<DifferenceCase> cases = {
        {"duration and store link only",
            [](auto& e) {
                // Both values change, yet neither counts as a difference.
                e.after.duration = 1;
                e.after.storeURL = "https://example.invalid/x";
            },
            {}},
        {"compilation switched on", [](auto& e) { e.after.compilation = true; }, set({"compilation"})},
        {"captured set of before limits the result",
            [](auto& e) {
                // Three fields change, but only "title" was captured before the write, so artist
                // and album are not reported.
                e.before.capturedFields = set({"title"});
                e.after.title = "T2";
                e.after.artist = "A2";
                e.after.album = "B2";
            },
            set({"title"})},
        {"work present after only", [](auto& e) { e.after.work = "W"; }, {}},
        {"work changed on both sides",
            [](auto& e) {
                // An optional field is compared only when both sides have it. The case above sets
                // it on one side and expects nothing.
                e.before.work = "W1";
                e.after.work = "W2";
            },
            set({"work"})},
        {"name captured but absent from the object",
            [](auto& e) {
                // "bogus" is in both sets but has no member to compare, and the title is
                // unchanged, so the result is empty.
                e.before.capturedFields = set({"bogus", "title"});
                e.after.capturedFields = set({"bogus", "title"});
            },
            {}},
        {"sort fields and text fields",
            [](auto& e) {
                e.after.sortArtist = "S";
                e.after.year = "1999";
            },
            set({"sort_artist", "year"})},
    };
    for (const auto& c : cases) {
        WriteRollbackJournalEntry e;
        e.persistentID = "P";
        e.before = RollbackMetadataSnapshot{};
        e.after = e.before;
        c.change(e);
        const auto result = snapshotFieldDifferences(e);
        // The answer is carried in the captured set of the returned "before". That set is present
        // even when nothing changed, while "after" comes back as it was.
        ASSERT_TRUE(result.before.capturedFields) << c.name;
        EXPECT_EQ(*result.before.capturedFields, c.expected) << c.name;
        EXPECT_EQ(result.after, e.after) << c.name;
        EXPECT_EQ(result.before.title, e.before.title) << c.name;
    }
}

TEST(TrimmedSnapshotField, TrimsAndFallsBackOnlyWhenAllowed)
{
    struct Case
    {
        const char* value;
        const char* fallback;
        bool useFallback;
        const char* expected;
    };
    // The fallback is used only if it is allowed and the value is blank after trimming. It is
    // trimmed too, so "\n" with "\t" gives an empty string, not a tab.
    const Case cases[] = {
        {"  ", " B ", true, "B"},
        {"  ", " B ", false, ""},
        {" A ", " B ", true, "A"},
        {" A ", " B ", false, "A"},
        {"\n", "\t", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimmedSnapshotField(c.value, c.fallback, c.useFallback), QString(c.expected))
            << c.value << "|" << c.fallback;
}
