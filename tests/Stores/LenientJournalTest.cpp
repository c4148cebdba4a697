/*
 * Pins down how journal JSON with odd types, blanks or missing members is read. Small helpers
 * parse a literal and pass the object to the lenient reader for an entry or a snapshot, while the
 * payload test hands over raw bytes. The last two tests compare readers with each other: first the
 * short key against the full entry, then the scan of a raw line against the parsed object. A rule
 * changed in one reader therefore has to change in the others as well.
 */
#include "Stores/LenientJournal.h"
#include "JournalTestSupport.h"
#include "Stores/PersistentStoreVersion.h"
#include "support/TestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvi;

namespace {

// Text that does not parse becomes an empty object here, so a typo in a literal shows up as an
// entry without a pid and not as a parse error.
std::optional<WriteRollbackJournalEntry> entry(const char* json)
{
    return lenientJournalEntry(QJsonDocument::fromJson(json).object());
}

std::optional<RollbackMetadataSnapshot> snap(const char* json)
{
    return lenientSnapshot(QJsonDocument::fromJson(json).object());
}

// Field names are compared as sets, so the order in which they were captured plays no part.
QSet<QString> set(std::initializer_list<const char*> names)
{
    QSet<QString> result;
    for (const char* name : names)
        result.insert(QString::fromLatin1(name));
    return result;
}

} // namespace

TEST(LenientJournalPayload, IsUsedWholeOrNotAtAll)
{
    // Fixes the running version and build, which the reader falls back to further down.
    test::ScopedInfoDictionary info(test::ScopedInfoDictionary::withVersion("1.4.0", "121"));
    // The first item is usable, but the second has no pid, and that is enough to refuse the whole
    // payload. The next cases fail on its shape: items that are not a list, no items, an array at
    // the top, and text that is cut off.
    EXPECT_FALSE(lenientJournalPayload(R"({"items":[{"pid":"A","before":{}},{"before":{}}]})"));
    EXPECT_FALSE(lenientJournalPayload(R"({"items":{"pid":"A","before":{}}})"));
    EXPECT_FALSE(lenientJournalPayload(R"({"version":2})"));
    EXPECT_FALSE(lenientJournalPayload("[1]"));
    EXPECT_FALSE(lenientJournalPayload("{\"items\":["));

    auto payload
        = lenientJournalPayload(R"({"producer_build":999,"producer_version":" ","items":[{"pid":"A","before":{}}]})");
    ASSERT_TRUE(payload);
    // A payload that states no version reads as version 2.
    EXPECT_EQ(payload->version, 2);
    // The stated build 999 does not survive beside a blank producer_version. Both values come from
    // the running app instead.
    EXPECT_EQ(payload->producerBuild, 121);
    EXPECT_EQ(payload->producerVersion, "1.4.0+121");
    ASSERT_EQ(payload->items.size(), 1);
    EXPECT_EQ(payload->items.first().persistentID, "A");
}

TEST(LenientJournalEntry, CoercesMembersAndRejectsUnusableEntries)
{
    // A pid of nothing but spaces counts as missing. The cases after it show that before must be
    // an object: absent, text and null are all refused, while an empty object is accepted further
    // down.
    EXPECT_FALSE(entry(R"({"pid":"  ","before":{}})"));
    EXPECT_FALSE(entry(R"({"pid":"A"})"));
    EXPECT_FALSE(entry(R"({"pid":"A","before":"text"})"));
    EXPECT_FALSE(entry(R"({"pid":"A","before":null})"));
    EXPECT_FALSE(lenientJournalEntry(QJsonValue(QStringLiteral("A"))));

    // Wrong types are converted where a meaning is clear: the number 123 becomes text, the text
    // "12.5" becomes a number, and the state loses its padding.
    auto numeric = entry(R"({"pid":123,"before":{"title":"T"},"ts":"12.5","state":" applied ","action":""})");
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->persistentID, "123");
    EXPECT_EQ(numeric->timestamp, 12.5);
    EXPECT_EQ(numeric->state, QString("applied"));
    EXPECT_FALSE(numeric->action.has_value());
    // With no after and no root snapshot in the JSON, both are taken from before.
    EXPECT_EQ(numeric->after, numeric->before);
    EXPECT_EQ(numeric->rootBefore, numeric->before);

    auto soon = entry(R"({"pid":" B ","before":{},"ts":"soon","producer_build":"42","discovery_source":"x"})");
    ASSERT_TRUE(soon);
    EXPECT_EQ(soon->persistentID, "B");
    // An unreadable timestamp does not cost the entry; it reads as 0. The discovery source "x" is
    // likewise dropped without refusing the entry.
    EXPECT_EQ(soon->timestamp, 0);
    EXPECT_EQ(soon->producerBuild, 42);
    EXPECT_FALSE(soon->discoverySource.has_value());
}

TEST(LenientSnapshot, TakesNameForTitleAndInfersCapturedKeysOfAnyName)
{
    auto named = snap(R"({"name":"N","artist":""})");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->title, "N");
    // The captured key stays "name" as it was stored, although its value landed in the title.
    EXPECT_EQ(*named->capturedFields, set({"name", "artist"}));

    auto blanks = snap(R"({"year":"","bpm":null,"artist":"","comment":" x "})");
    // Inference depends on the field: year and bpm are left out when they hold nothing, while
    // artist is captured here just because it is present.
    EXPECT_EQ(*blanks->capturedFields, set({"artist", "comment"}));

    auto given = snap(R"({"captured_fields":["year"],"year":""})");
    // A proper list is taken at its word, so year is captured here, unlike in the inferred set
    // above.
    EXPECT_EQ(*given->capturedFields, set({"year"}));

    // Not a list of names: the set is inferred, the odd member included.
    auto textList = snap(R"({"captured_fields":"title","title":"T"})");
    EXPECT_EQ(*textList->capturedFields, set({"captured_fields", "title"}));
    auto mixedList = snap(R"({"captured_fields":["title",1],"album":"B"})");
    // The number 1 spoils the whole list. "title" is therefore not taken from it, and since there
    // is no title member, inference finds only the two members that exist.
    EXPECT_EQ(*mixedList->capturedFields, set({"captured_fields", "album"}));
}

TEST(LenientSnapshot, ClassicalFieldsAndCoercedTypes)
{
    auto nullWork = snap(R"({"work":null})");
    // For work, presence matters: null reads as present but empty, while an absent member leaves
    // no value at all.
    ASSERT_TRUE(nullWork->work.has_value());
    EXPECT_EQ(*nullWork->work, "");
    EXPECT_FALSE(snap("{}")->work.has_value());

    auto coerced = snap(R"({"compilation":"yes","track_number":7,"duration":"12.5","title":null})");
    EXPECT_TRUE(coerced->compilation);
    EXPECT_EQ(coerced->trackNumber, "7");
    EXPECT_EQ(coerced->duration, 12.5);
    EXPECT_EQ(coerced->title, ""); // "title" present (null) wins over "name"
    EXPECT_FALSE(lenientSnapshot(QJsonValue(QJsonValue::Undefined)));
}

TEST(LenientJournalEntryKey, AgreesWithTheFullReading)
{
    // The samples mix padded, numeric and boolean values with two entries that both readers must
    // refuse. No expected values are written down, because the full reading supplies them.
    const char* lines[] = {
        R"({"pid":" A ","before":{},"ts":"7","transaction_id":" T ","state":""})",
        R"({"pid":5,"before":{},"ts":true,"state":"rolled_back"})",
        R"({"pid":"A","before":[]})",
        R"({"before":{}})",
        R"({"pid":"Z","before":{},"ts":"nan"})",
    };
    for (const char* line : lines) {
        const QJsonValue value = QJsonDocument::fromJson(line).object();
        const auto full = lenientJournalEntry(value);
        const auto key = lenientJournalEntryKey(value);
        // Has to hold before anything else is compared. It also stops the test before a missing
        // key could be dereferenced.
        ASSERT_EQ(full.has_value(), key.has_value()) << line;
        if (!full)
            continue;
        const JournalEntryKey expected = journalEntryKey(*full);
        EXPECT_EQ(key->persistentID, expected.persistentID) << line;
        EXPECT_EQ(key->transactionID, expected.transactionID) << line;
        EXPECT_EQ(key->state, expected.state) << line;
        // NaN is unequal even to itself, so comparing it would fail where both readers agree.
        if (!std::isnan(expected.timestamp)) {
            EXPECT_EQ(key->timestamp, expected.timestamp) << line;
        }
    }
}

// The quick scan of an overflow line must give exactly what the full parse
// gives, for lines it reads itself and lines it leaves to the parser.
TEST(LenientJournalEntryKey, LineScanAgreesWithTheFullParse)
{
    // Valid JSON, but forty arrays deep, far beyond the nesting in the other lines.
    const QByteArray deep = QByteArray(40, '[') + QByteArray(40, ']');
    // Covers what a scan could get wrong: escaped or repeated member names, a pid inside before
    // that must not pass for the outer one, numbers such as 01 that JSON forbids, text after the
    // closing brace, and bytes that are not valid UTF-8. One literal is split after \x01 because
    // the following b is a hex digit and would be read into the escape.
    const QByteArray lines[] = {
        R"({"pid":"A","ts":12.5,"before":{"title":"x"},"transaction_id":"T","state":"applied","operation_id":"op","action":"gui_run_apply"})",
        R"(  {"pid":" A ","ts":1700000000.123456,"before":{}}  )",
        R"({"pid":"A\t\"q\"","ts":-0.5,"before":{"a":[1,2,{"b":null}],"c":true,"d":false}})",
        R"({"pid":"\u0041","ts":1,"before":{}})",
        R"({"p\u0069d":"A","ts":1,"before":{}})",
        R"({"pid":"A","pid":"B","ts":1,"before":{}})",
        R"({"pid":"A","ts":1,"before":{},"state":"applied","state":"rolled_back"})",
        R"({"pid":"A","ts":1,"before":{"pid":"B","ts":2}})",
        R"({"pid":"A","ts":1e3,"before":{}})",
        R"({"pid":"A","ts":01,"before":{}})",
        R"({"pid":"A","ts":-,"before":{}})",
        R"({"pid":"A","ts":"7","before":{}})",
        R"({"pid":"A","ts":123456789012345678901234,"before":{}})",
        R"({"pid":"A","ts":1,"before":[]})",
        R"({"pid":"A","ts":1,"before":"x"})",
        R"({"pid":"A","ts":1,"before":null})",
        R"({"pid":"A","ts":1})",
        R"({"pid":"A","ts":1,"before":{"title":"x"})",
        R"({"pid":"A","ts":1,"before":{}}garbage)",
        R"({"pid":"A","ts":1,"before":{}},)",
        R"({"pid":"A","ts":1,"before":{},})",
        R"({"pid":"A" "ts":1,"before":{}})",
        R"(["pid","A"])",
        R"("just text")",
        R"({"pid":"A","ts":1,"before":{"x":tru}})",
        R"({"pid":"A","ts":1,"before":{"x":)" + deep + "}}",
        "{\"pid\":\"\xe6\x9b\xb2 A\",\"ts\":1,\"before\":{\"title\":\"\xe3\x81\x82\"}}",
        "{\"pid\":\"A\",\"ts\":1,\"before\":{\"title\":\"\xff\xfe\"}}",
        "{\"pid\":\"A\",\"ts\":1,\"before\":{\"title\":\"\xc0\xaf\"}}",
        "{\"pid\":\"A\",\"ts\":1,\"before\":{\"title\":\"\xed\xa0\x80\"}}",
        "{\"pid\":\"A\",\"ts\":1,\"before\":{\"title\":\"\xe6\x9b\"}}",
        "{\"pid\":\"A\",\"ts\":1,\"before\":{\"title\":\"a\tb\"}}",
        "{\"pid\":\"A\",\"ts\":1,\"before\":{\"title\":\"a\x01"
        "b\"}}",
        R"({"pid":"A","ts":1,"before":{"title":"x\q"}})",
    };
    // The expectation is computed with Qt's parser for each line, so a new sample needs no
    // hand-written result.
    for (const QByteArray& line : lines) {
        std::optional<JournalEntryKey> expected;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A line that fails to parse, or is not an object, leaves expected empty, and the scan
        // must then give nothing too.
        if (error.error == QJsonParseError::NoError && document.isObject())
            expected = lenientJournalEntryKey(QJsonValue(document.object()));

        // The argument type selects the reader: a byte view goes to the line scan, a QJsonValue to
        // the reading used above.
        const auto scanned = lenientJournalEntryKey(QByteArrayView(line));
        ASSERT_EQ(scanned.has_value(), expected.has_value()) << line.constData();
        if (!expected)
            continue;
        EXPECT_EQ(scanned->persistentID, expected->persistentID) << line.constData();
        EXPECT_EQ(scanned->storedPersistentID, expected->storedPersistentID) << line.constData();
        EXPECT_EQ(scanned->transactionID, expected->transactionID) << line.constData();
        EXPECT_EQ(scanned->state, expected->state) << line.constData();
        EXPECT_EQ(scanned->operationID, expected->operationID) << line.constData();
        EXPECT_EQ(scanned->action, expected->action) << line.constData();
        // Two NaNs count as agreement, but NaN on one side only still fails.
        EXPECT_TRUE(scanned->timestamp == expected->timestamp
            || (std::isnan(scanned->timestamp) && std::isnan(expected->timestamp)))
            << line.constData();
    }
}
