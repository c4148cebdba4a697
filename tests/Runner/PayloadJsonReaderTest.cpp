// The payload reader takes JSON bytes as QJsonDocument does: a table of
// texts it accepts and refuses, and mutated payloads read both ways.
#include "Runner/PayloadJsonReader.h"
#include "Runner/PayloadReference.h"
#include "Runner/RunnerTestSupport.h"

#include <QJsonArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// An issue payload with its required members and extra ones after them.
QByteArray issueJson(const QByteArray& extra)
{
    // The object stays open until the final brace, so extra has to be empty or begin with its own
    // comma. An extra "title" therefore follows the first one and wins, as the last of a repeated
    // key counts; the string cases rely on this.
    return R"({"pid":"00000000000000A1","title":"t","artist":"a","album":"b","reason":"r","category":"c")" + extra
        + "}";
}

// Base64 is plain ASCII, so the Latin-1 conversion loses nothing and bytes that are not valid
// UTF-8 reach the parser unchanged inside the line.
QString issueLine(const QByteArray& json)
{
    return QLatin1String(RuntimeIssueEventPayload::Prefix) + QString::fromLatin1(json.toBase64());
}

// Each text is judged twice, by the table's own expectation and by the reference reading through
// QJsonDocument. The table shows which behaviour is meant; the reference shows that QJsonDocument
// really behaves that way.
TEST(PayloadJsonReader, ReadsTextsAsTheDocumentParserDoes)
{
    struct Case
    {
        const char* name;
        QByteArray json;
        bool accepted;
        // The default is the title issueJson() writes, so cases that add no title of their own
        // also check that the rest of the text left it alone.
        QString title = QStringLiteral("t"); // when accepted
        // Left empty, the table does not check ts; the comparison with the reference still does.
        std::optional<double> ts = std::nullopt;
    };
    // 1023 arrays inside the payload's object make 1024 levels, the deepest accepted. The case
    // beyond the limit adds one pair of brackets for 1025.
    const QByteArray deepArray = QByteArray(1023, '[') + QByteArray(1023, ']');
    // Raw literals hand their backslashes to the JSON reader, while ordinary ones are used where
    // the compiler has to produce the exact bytes. The trailing NUL is appended as a QByteArray of
    // length one because a C string would end before it.
    const Case cases[] = {
        {"plain", issueJson(""), true},
        // Strings.
        {"escapes", issueJson(R"(,"title":"a\"b\\c\/d\b\f\n\r\t")"), true, QStringLiteral("a\"b\\c/d\b\f\n\r\t")},
        {"unicode escapes", issueJson(R"(,"title":"\u00e9\u6771")"), true, QStringLiteral("é東")},
        {"surrogate pair", issueJson(R"(,"title":"\ud83d\ude00")"), true, QStringLiteral("😀")},
        {"lone surrogates kept", issueJson(R"(,"title":"\ude00x\ud83d")"), true,
            QString(QChar(0xDE00)) + u'x' + QChar(0xD83D)},
        {"any escaped character stands for itself", issueJson(R"(,"title":"\q\'")"), true, QStringLiteral("q'")},
        {"escaped byte beyond ASCII as Latin-1", issueJson(",\"title\":\"\\\xC3\""), true, QStringLiteral("Ã")},
        {"short unicode escape", issueJson(R"(,"title":"\u12")"), false},
        {"bad hex digit", issueJson(R"(,"title":"\u12G4")"), false},
        {"raw control characters", issueJson(",\"title\":\"a\tb\x01\""), true, QStringLiteral("a\tb\x01")},
        {"raw UTF-8", issueJson(",\"title\":\"東京 😀\""), true, QStringLiteral("東京 😀")},
        {"raw UTF-8 after an escape", issueJson(",\"title\":\"\\n東\""), true, QStringLiteral("\n東")},
        {"invalid byte", issueJson(",\"title\":\"\xFF\""), false},
        {"overlong form", issueJson(",\"title\":\"\xC0\x80\""), false},
        {"encoded surrogate", issueJson(",\"title\":\"\xED\xA0\x80\""), false},
        {"beyond U+10FFFF", issueJson(",\"title\":\"\xF4\x90\x80\x80\""), false},
        {"cut sequence", issueJson(",\"title\":\"\xE6\x9D\""), false},
        {"escaped key", issueJson(R"(,"t\u0069tle":"x")"), true, QStringLiteral("x")},
        {"unterminated", R"({"pid":"00000000000000A1)", false},
        // Numbers.
        {"whole number", issueJson(R"(,"ts":1700000000)"), true, QStringLiteral("t"), 1700000000},
        {"minus zero reads as zero", issueJson(R"(,"ts":-0)"), true, QStringLiteral("t"), 0},
        {"minus zero fraction reads as zero", issueJson(R"(,"ts":-0.0e1)"), true, QStringLiteral("t"), 0},
        {"fraction and exponent", issueJson(R"(,"ts":-1.5E+3)"), true, QStringLiteral("t"), -1500},
        {"point without digits", issueJson(R"(,"ts":1.)"), true, QStringLiteral("t"), 1},
        {"no digit before the point", issueJson(R"(,"ts":-.5)"), true, QStringLiteral("t"), -0.5},
        {"beyond 64 bits", issueJson(R"(,"ts":123456789012345678901)"), true, QStringLiteral("t"),
            1.2345678901234568e20},
        {"smallest denormal", issueJson(R"(,"ts":4.9e-324)"), true, QStringLiteral("t"), 4.9e-324},
        {"overflow", issueJson(R"(,"ts":1e999)"), false},
        {"underflow", issueJson(R"(,"ts":1e-400)"), false},
        {"leading zero", issueJson(R"(,"ts":01)"), false},
        {"plus sign", issueJson(R"(,"ts":+1)"), false},
        {"hexadecimal", issueJson(R"(,"ts":0x10)"), false},
        {"exponent without digits", issueJson(R"(,"ts":1e)"), false},
        {"lone minus", issueJson(R"(,"ts":-)"), false},
        {"not a number", issueJson(R"(,"ts":NaN)"), false},
        {"null optional", issueJson(R"(,"ts":null)"), true},
        {"cut literal", issueJson(R"(,"ts":nul)"), false},
        {"literal run on", issueJson(R"(,"x":truex)"), false},
        // Structure.
        {"byte-order mark", "\xEF\xBB\xBF" + issueJson(""), true},
        {"blanks", " \t\r\n" + issueJson(R"( , "x" : [ 1 , { } ] )") + "\n ", true},
        {"other blank", "\x0B" + issueJson(""), false},
        {"trailing NUL", issueJson("") + QByteArray(1, '\0'), false},
        {"garbage at the end", issueJson("") + "x", false},
        {"trailing comma", issueJson(","), false},
        {"missing colon", issueJson(R"(,"x" 1)"), false},
        {"missing comma", issueJson(R"(,"x":1 "y":2)"), false},
        {"array trailing comma", issueJson(R"(,"x":[1,])"), false},
        {"array", "[" + issueJson("") + "]", false},
        {"string", R"("x")", false},
        {"empty", "", false},
        {"nested to the limit", issueJson(",\"x\":" + deepArray), true},
        {"nested beyond the limit", issueJson(",\"x\":[" + deepArray + "]"), false},
        // Repeated keys: the last counts.
        {"repeated key, text last", issueJson(R"(,"title":1,"title":"x")"), true, QStringLiteral("x")},
        {"repeated key, number last", issueJson(R"(,"title":"x","title":1)"), false},
        {"repeated correction key, text last", issueJson(R"(,"correction":{"a":1,"a":"x"})"), true},
        {"repeated correction key, number last", issueJson(R"(,"correction":{"a":"x","a":1})"), false},
        {"correction holding an object", issueJson(R"(,"correction":{"a":{"b":"c"}})"), false},
    };
    for (const Case& c : cases) {
        const QString line = issueLine(c.json);
        const auto payload = parseRuntimeIssuePayload(line);
        EXPECT_EQ(payload.has_value(), c.accepted) << c.name;
        // This runs all four payload parsers on the line, not just the issue one, and a null
        // pointer means that each agrees with its reference.
        EXPECT_EQ(test::payloadParserDifference(line), nullptr) << c.name;
        // A wrong verdict was reported above; without this check a text refused by mistake would
        // be dereferenced as an empty optional.
        if (payload && c.accepted) {
            EXPECT_EQ(payload->title, c.title) << c.name;
            if (c.ts) {
                // Plain equality would take -0 for 0. sameNumber() compares the sign bit too, so
                // the minus zero cases pass only with a positive zero, and the match is exact,
                // with no tolerance, down to 4.9e-324.
                EXPECT_TRUE(test::sameNumber(payload->ts, c.ts)) << c.name;
            }
        }
    }
}

// Mutations of real payloads, each kind's line read by its parser and by
// QJsonDocument; bytes flipped, inserted and cut, in the JSON and in its
// Base64 text.
TEST(PayloadJsonReader, MutatedPayloadsReadAsTheDocumentDoes)
{
    // Between them the seeds hold escaped quotes and backslashes, text beyond ASCII, nested
    // objects, a mixed array, null, booleans and fractions, so that mutations have each of these
    // forms to damage.
    const QStringList seeds = test::payloadLines({
        {"ISSUE",
            QJsonObject{{"pid", "00000000000000A1"}, {"title", "曲名 \"x\""}, {"artist", "A\\B"}, {"album", "B"},
                {"reason", "no match"}, {"category", "not_found"}, {"ts", 1700000000.25},
                {"correction", QJsonObject{{"title", "T"}}}}},
        {"ISSUE_RESOLVED", QJsonObject{{"pid", " 00000000000000A1 "}, {"ts", -0.5}}},
        {"DRYRESOLVE",
            QJsonObject{{"pid", "00000000000000D4"}, {"title", "t"}, {"artist", "a"}, {"album", "Alb"},
                {"album_artist", "aa"}, {"sort_album", ""}, {"sort_artist", ""}, {"sort_album_artist", ""},
                {"genre", "g"}, {"status", "UPDATED"}, {"duration", 215}, {"review_required", false},
                {"movement_number", QJsonValue::Null}, {"extra", QJsonArray{1, "two", QJsonObject{{"3", true}}}}}},
        {"UPDATEDWRITE",
            QJsonObject{{"pid", "00000000000000B2"}, {"title", "t"}, {"artist", "a"}, {"album", "b"},
                {"albumArtist", " x "}, {"ts", 5}, {"regroupBefore", QJsonObject{{"album", "Old"}}},
                {"regroupAfter", QJsonObject{{"album", "New 😀"}}}}},
    });
    ASSERT_EQ(seeds.size(), 4);
    QList<QByteArray> jsons;
    // The Base64 alphabet has no bar, so what follows the first one is the whole encoded payload.
    for (const QString& line : seeds)
        jsons.append(QByteArray::fromBase64(line.mid(line.indexOf(QLatin1Char('|')) + 1).toLatin1()));

    // The list contains a NUL byte, so its length must come from sizeof less the terminator;
    // strlen would stop in the middle and lose the bytes after it.
    static const char interesting[] = "\"\\{}[],:0123456789-+.eEu/ntfa\x00\x7F\x80\xBF\xC3\xED\xF4\xFF";
    // The fixed seed makes a failure repeat on the next run. Adding, removing or reordering a draw
    // changes all the inputs after it, and with them the accepted count checked at the end.
    QRandomGenerator random(29);
    // bytes is taken by value, so damage does not build up in the seeds. pickInsert supplies the
    // inserted byte because JSON and Base64 text need different alphabets.
    auto mutate = [&](QByteArray bytes, auto pickInsert) {
        // One to four changes are stacked, each applied to the result of the one before.
        for (int round = 1 + random.bounded(4); round > 0; --round) {
            // The position may be one past the last byte, where an insertion appends. The added
            // one also keeps the bound above zero once the text has been cut to nothing.
            const int at = random.bounded(int(bytes.size()) + 1);
            switch (random.bounded(4)) {
            case 0:
                // One past the end is no byte to flip. Elsewhere a single bit changes: a quote,
                // 0x22, with bit 0 flipped becomes 0x23, a number sign.
                if (at < bytes.size())
                    bytes[at] = char(bytes.at(at) ^ (1 << random.bounded(8)));
                break;
            case 1:
                bytes.insert(at, pickInsert());
                break;
            case 2:
                // Zero to three bytes go; QByteArray::remove() stops at the end of the text by
                // itself.
                bytes.remove(at, random.bounded(4));
                break;
            // The copied piece has up to 23 bytes, enough for a whole short member, and is shorter
            // where the text ends first.
            default:
                // A piece of the text repeated: repeated keys, nesting.
                bytes.insert(at, bytes.mid(random.bounded(int(bytes.size()) + 1), random.bounded(24)));
                break;
            }
        }
        return bytes;
    };
    int accepted = 0;
    for (int i = 0; i < 8000; ++i) {
        const QByteArray json = mutate(jsons[random.bounded(int(jsons.size()))],
            [&] { return interesting[random.bounded(int(sizeof interesting) - 1)]; });
        // The same bytes go out under all four prefixes, so each parser also meets texts made for
        // another kind, with members missing or unexpected.
        for (const QString& line : test::payloadLinesCarrying(json)) {
            ASSERT_EQ(test::payloadParserDifference(line), nullptr) << json.toStdString();
            // One text can count twice, once on its issue line and once on its resolved line.
            accepted += parseRuntimeIssuePayload(line) || parseResolvedIssuePayload(line) ? 1 : 0;
        }
        // The Base64 text itself mutated.
        const QString seed = seeds[random.bounded(int(seeds.size()))];
        // The whole line is mutated here, prefix and bar included. The literal has exactly eight
        // characters, so bounded(8) does not reach its terminator.
        const QByteArray line = mutate(seed.toLatin1(), [&] { return "=+/-_ A\t"[random.bounded(8)]; });
        ASSERT_EQ(test::payloadParserDifference(QString::fromLatin1(line)), nullptr) << line.toStdString();
    }
    // Mutations that keep a payload readable are part of the comparison.
    EXPECT_GT(accepted, 400);
}

} // namespace
} // namespace sorvi
