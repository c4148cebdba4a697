// The main file's items this store wrote are read straight from their bytes.
// Whatever that quick read gives must be exactly what the full parse gives;
// whatever it cannot read exactly must be left to the full parse.
#include "Stores/QuickJournalEntry.h"
#include "JournalTestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace sorvi;

namespace {

std::optional<WriteRollbackJournalEntry> fullParse(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return WriteRollbackJournalEntry::fromJson(document.object());
}

// The key alone: given exactly where the whole entry is, and its key.
void expectKeyAsOf(const QByteArray& json, const std::optional<WriteRollbackJournalEntry>& quick)
{
    const auto key = quickJournalEntryKey(json);
    ASSERT_EQ(key.has_value(), quick.has_value());
    if (!key)
        return;
    const JournalEntryKey expected = journalEntryKey(*quick);
    EXPECT_EQ(key->timestamp, expected.timestamp);
    EXPECT_EQ(key->persistentID, expected.persistentID);
    EXPECT_EQ(key->storedPersistentID, expected.storedPersistentID);
    EXPECT_EQ(key->transactionID, expected.transactionID);
    EXPECT_EQ(key->state, expected.state);
    EXPECT_EQ(key->operationID, expected.operationID);
    EXPECT_EQ(key->action, expected.action);
}

// The quick read, checked against the full parse wherever it answers, and
// its key reading against it.
std::optional<WriteRollbackJournalEntry> checkedQuick(const QByteArray& json)
{
    const auto quick = quickJournalEntry(json);
    expectKeyAsOf(json, quick);
    if (quick) {
        const auto full = fullParse(json);
        EXPECT_TRUE(full.has_value());
        if (full) {
            EXPECT_EQ(*quick, *full);
            EXPECT_EQ(std::signbit(quick->timestamp), std::signbit(full->timestamp));
            EXPECT_EQ(compactJournalEntry(*quick), compactJournalEntry(*full));
        }
    }
    return quick;
}

WriteRollbackJournalEntry everyMember()
{
    WriteRollbackJournalEntry e = test::writeEntry(QStringLiteral("ABCDEF0123456789"), 1'700'000'123.25);
    e.targetCode = QStringLiteral("jp");
    e.before.work = QStringLiteral("Symphony No. 5");
    e.before.movement = QStringLiteral("Allegro");
    e.before.movementNumber = QStringLiteral("1");
    e.before.movementCount = QStringLiteral("4");
    e.before.compilation = true;
    e.before.comment = QStringLiteral("a comment");
    e.rootBefore = test::snapshot(QStringLiteral("Root"));
    e.discoverySource = test::snapshot(QStringLiteral("Found"));
    e.operationID = QStringLiteral("gui_run_apply:run-7");
    e.action = QStringLiteral("gui_run_apply");
    e.state = QStringLiteral("applied");
    e.transactionID = QStringLiteral("tx-1");
    e.rootTransactionID = QStringLiteral("tx-0");
    e.libraryID = QStringLiteral("source:ABCDEF");
    e.inputLineage = QStringLiteral("continuous");
    e.matchingInput = QStringLiteral("exact");
    e.producerVersion = QStringLiteral("1.4.0+121");
    e.producerBuild = 121;
    return e;
}

} // namespace

TEST(QuickJournalEntry, ReadsWhatThisStoreWritesAsTheFullParseDoes)
{
    struct Case
    {
        const char* name;
        std::function<void(WriteRollbackJournalEntry&)> change;
    };
    const Case cases[] = {
        {"every member", [](auto&) {}},
        {"only the required members",
            [](auto& e) {
                e = test::writeEntry(QStringLiteral("P"), 5);
                e.rootBefore.reset();
            }},
        {"texts with escapes",
            [](auto& e) {
                e.after.title = QStringLiteral("Say \"hi\" \\ back/forth\n\ttab\r\b\f");
                e.operationID = QStringLiteral("op\\\"x\"");
            }},
        {"a blank year and comment are not captured",
            [](auto& e) {
                e.before.year = QStringLiteral("  ");
                e.before.comment.clear();
                e.before.capturedFields = QSet<QString>{"title", "year", "comment"};
            }},
        {"no captured set", [](auto& e) { e.after.capturedFields.reset(); }},
        {"an empty captured set", [](auto& e) { e.after.capturedFields = QSet<QString>{}; }},
        {"timestamps of other forms",
            [](auto& e) {
                e.timestamp = -12.5;
                e.before.duration = 1e21;
                e.after.duration = 0.1;
            }},
        {"a whole timestamp past 2^53", [](auto& e) { e.timestamp = 9007199254740993.0 * 4; }},
        {"key texts padded",
            [](auto& e) {
                e.persistentID = QStringLiteral(" P ");
                e.transactionID = QStringLiteral(" tx ");
                e.state.reset();
            }},
        {"texts in other scripts",
            [](auto& e) {
                e.after.title = QStringLiteral("夜に駆ける \"初回\"");
                e.after.artist = QStringLiteral("아이유");
                e.after.album = QStringLiteral("เพลงรัก 𠮷");
                e.operationID = QStringLiteral("Café\n");
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRollbackJournalEntry entry = everyMember();
        c.change(entry);
        const QByteArray json = compactJournalEntry(entry);
        SCOPED_TRACE(json.toStdString());
        EXPECT_TRUE(checkedQuick(json).has_value());
    }
}

// Plain JSON this store would not write itself: read quickly or not, the
// answer is the full parse's.
TEST(QuickJournalEntry, AgreesWithTheFullParseOnOtherPlainItems)
{
    struct Case
    {
        const char* json;
        bool quick; // false: either way
    };
    const Case cases[] = {
        {R"({})", true},
        {R"({"after":null,"before":null,"pid":null,"producer_build":null,"root_before":null,"state":null,"ts":null})",
            true},
        {R"({"before":{"captured_fields":null,"title":"T","year":null},"pid":"P","ts":1})", true},
        {R"({"before":{"title":"T","zzz":{"a":[1,true,null,{"b":"c"}]}},"extra":[[],{}],"pid":"P","ts":-0})", true},
        {R"({"pid":"P","ts":-0.0})", true}, {R"({"pid":"P","ts":4611686018427387905})", true},
        {R"({"pid":"P","ts":1E2})", true}, {R"({"pid":"P","ts":5e-324})", false},
        {R"({"pid":"a\/b)"
         "\x7f"
         R"("})",
            false},
        {R"({"pid":"P","producer_build":-7})", true}, {"{\"pid\":\"\xef\xbf\xbd\"}", true}, // U+FFFD itself
        {"{\"pid\":\"\xef\xbf\xbf\"}", false}, // a noncharacter
        {"{\"pid\":\"\xef\xbb\xbfP\"}", false}, // a byte-order mark inside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto quick = checkedQuick(QByteArray(c.json));
        if (c.quick) {
            EXPECT_TRUE(quick.has_value());
        }
    }
}

TEST(QuickJournalEntry, LeavesAnythingElseToTheFullParse)
{
    const char* const cases[] = {
        "{\"p\xc3\xaf\x64\":\"P\"}", // a key past ASCII
        "{\"pid\":\"\x80\"}", // not UTF-8: a lone continuation byte
        "{\"pid\":\"\xe3\x81\"}", // cut short
        "{\"pid\":\"\xc0\xaf\"}", // overlong
        "{\"pid\":\"\xed\xa0\x80\"}", // a surrogate
        "{\"pid\":\"\xf4\x90\x80\x80\"}", // past U+10FFFF
        R"({"pid":"\u00e9"})",
        R"({"pid": "P"})",
        R"({ "pid":"P"})",
        R"({"ts":1,"pid":"P"})", // out of key order
        R"({"pid":"P","pid":"Q"})",
        R"({"pid":"P"} )",
        R"({"pid":"P"}{})",
        R"([{"pid":"P"}])",
        R"({"pid":"P")",
        R"({"pid":5})",
        R"({"pid":"P","ts":"1"})",
        R"({"pid":"P","ts":01})",
        R"({"pid":"P","ts":1.})",
        R"({"pid":"P","ts":1e400})",
        R"({"pid":"P","ts":99999999999999999999})",
        R"({"pid":"P","producer_build":3.0})",
        R"({"pid":"P","producer_build":1152921504606846977})",
        R"({"before":{"compilation":"yes"},"pid":"P"})",
        R"({"before":{"captured_fields":"title"},"pid":"P"})",
        R"({"before":{"captured_fields":["title",1]},"pid":"P"})",
        R"({"before":{"title":"T","artist":"A"},"pid":"P"})", // out of key order
        R"({"before":[],"pid":"P"})",
        "{\"pid\":\"a\tb\"}", // a raw control character
        R"({"pid":"P","x":[1,]})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(quickJournalEntry(QByteArray(json)).has_value());
        EXPECT_FALSE(quickJournalEntryKey(QByteArray(json)).has_value());
    }
}

// The key reading checks the texts it does not keep without decoding them:
// every sequence of up to three bytes past ASCII, and four-byte ones around
// the top of the range, in a text it skips, must pass or fail as in the
// whole reading.
TEST(QuickJournalEntry, KeyReadingChecksSkippedTextsAsTheWholeReadingDoes)
{
    auto agree = [](const QByteArray& text) {
        const QByteArray json = R"({"after":{"title":"a)" + text + R"(z"},"pid":"P","ts":1})";
        if (quickJournalEntry(json).has_value() != quickJournalEntryKey(json).has_value()) {
            ADD_FAILURE() << "bytes " << text.toHex(' ').toStdString();
            return false;
        }
        return true;
    };
    auto bytes = [](std::initializer_list<int> values) {
        QByteArray out;
        for (int value : values)
            out.append(char(value));
        return out;
    };
    bool same = true;
    for (int a = 0x80; a <= 0xFF && same; ++a) {
        same = agree(bytes({a}));
        for (int b = 0; b <= 0xFF && same; ++b) {
            if (b == '"' || b == '\\')
                continue; // the end of the text, or an escape
            same = agree(bytes({a, b}));
            if (a < 0xE0 || (b & 0xC0) != 0x80)
                continue;
            for (int c = 0x80; c <= 0xBF && same; ++c) {
                same = agree(bytes({a, b, c}))
                    && (a < 0xF0 || (c != 0x80 && c != 0xBF) || agree(bytes({a, b, c, 0xBF})));
            }
        }
    }
    // Escapes stand only for ASCII, inside or around wide texts.
    EXPECT_TRUE(agree("\xe6\x97\xa5\\n\xe6\x97\xa5"));
    EXPECT_TRUE(agree("\xe6\x97\\n\xa5"));
}
