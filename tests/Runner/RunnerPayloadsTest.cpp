// Event payloads: strict base64, required keys and types, and the records
// built from them.
#include "Runner/RunnerEventPayloads.h"
#include "Runner/RunnerTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// Holds the text keys an ISSUE payload must carry and none of the optional ones, so a test can
// change one key through with() and know that key alone decides the result.
QJsonObject issue()
{
    return {{"pid", "00000000000000A1"}, {"title", "t"}, {"artist", "a"}, {"album", "b"}, {"reason", "r"},
        {"category", "c"}};
}

// The three sort keys are present but empty and the status is in capitals, so a parsed record
// shows both the fallback for empty sort fields and the lowering of the status.
QJsonObject dryRun()
{
    return {{"pid", "00000000000000D4"}, {"title", "t"}, {"artist", "a"}, {"album", "Alb"}, {"album_artist", "aa"},
        {"sort_album", ""}, {"sort_artist", ""}, {"sort_album_artist", ""}, {"genre", "g"}, {"status", "UPDATED"}};
}

// Takes the object by value, so the caller's payload stays as it was. An undefined value removes
// the key, while a JSON null is stored under it; the tables need both, since a missing key and a
// null key are different inputs.
QJsonObject with(QJsonObject o, const char* key, const QJsonValue& v)
{
    if (v.isUndefined())
        o.remove(QLatin1String(key));
    else
        o.insert(QLatin1String(key), v);
    return o;
}

TEST(RunnerPayloads, IssueLinesAcceptAndRefuse)
{
    struct Case
    {
        const char* name;
        QJsonObject payload;
        bool accepted;
    };
    // A null counts as absent: it passes for the optional target_code and correction but fails for
    // the required album. Types are strict, so ts takes the number 5 and not the text "5". A pid
    // of blanks is text, yet is refused.
    const Case cases[] = {
        {"complete", issue(), true},
        {"integer ts", with(issue(), "ts", 5), true},
        {"null optional", with(issue(), "target_code", QJsonValue::Null), true},
        {"unknown key", with(issue(), "extra", QJsonArray{1}), true},
        {"missing reason", with(issue(), "reason", QJsonValue::Undefined), false},
        {"title not text", with(issue(), "title", 3), false},
        {"null required", with(issue(), "album", QJsonValue::Null), false},
        {"correction not text values", with(issue(), "correction", QJsonObject{{"title", 1}}), false},
        {"null correction", with(issue(), "correction", QJsonValue::Null), true},
        {"correction not an object", with(issue(), "correction", "title"), false},
        {"ts as text", with(issue(), "ts", "5"), false},
        {"blank pid", with(issue(), "pid", "   "), false},
    };
    QList<QPair<QString, QJsonObject>> events;
    for (const auto& c : cases)
        events.append({QStringLiteral("ISSUE"), c.payload});
    const QStringList lines = test::payloadLines(events);
    // Lines and cases are matched by position from here on, so a wrong count must end the test
    // before lines is indexed.
    ASSERT_EQ(lines.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(parseRuntimeIssueLine(lines[qsizetype(i)], 42).has_value(), cases[i].accepted) << cases[i].name;

    // The first payload has no album artist, time or count. The record then gets an empty album
    // artist, the time passed in (42) as first seen, and a count of 1.
    const auto record = parseRuntimeIssueLine(lines[0], 42);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->albumArtist, QString());
    EXPECT_EQ(record->firstSeen, 42);
    EXPECT_EQ(record->count, 1);
}

TEST(RunnerPayloads, BadBase64RefusesTheLine)
{
    const QString good = test::payloadLine(QStringLiteral("ISSUE"), issue());
    // Six characters are "ISSUE|", which leaves the bare base64 text for the cases to damage.
    const QString body = good.mid(6);
    struct Case
    {
        const char* name;
        QString line;
        bool accepted;
    };
    // Blanks and a carriage return around the body are allowed, but not a foreign character inside
    // it. The added "-_" puts both URL-safe characters in the line even when the body has no plus
    // or slash to replace. The array is valid JSON and is refused because a payload must be an
    // object.
    const Case cases[] = {
        {"as built", good, true},
        {"surrounding blanks", QStringLiteral("ISSUE|  ") + body + QStringLiteral(" \r"), true},
        {"url-safe alphabet", QStringLiteral("ISSUE|") + QString(body).replace('+', '-').replace('/', '_') + "-_",
            false},
        {"missing padding", QStringLiteral("ISSUE|") + QString(body).remove('=') + "A", false},
        {"stray character", QStringLiteral("ISSUE|*") + body, false},
        // Its low byte is the letter it replaces.
        {"beyond Latin-1", QStringLiteral("ISSUE|") + QChar(0x0100 + body[0].unicode()) + body.mid(1), false},
        {"empty", QStringLiteral("ISSUE|"), false},
        {"not JSON", QStringLiteral("ISSUE|aGVsbG8="), false},
        {"JSON array", QStringLiteral("ISSUE|") + QString::fromLatin1(QByteArray("[1]").toBase64()), false},
        {"other prefix", QStringLiteral("DRYRESOLVE|") + body, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseRuntimeIssueLine(c.line, 0).has_value(), c.accepted) << c.name;
}

TEST(RunnerPayloads, DryRunRecordFillsSortFieldsAndLowersStatus)
{
    // The assertions below pick these by index: the plain payload, a number where text is due,
    // text where a Boolean is due, and one with its own sort album and a duration.
    const QStringList lines = test::payloadLines({{"DRYRESOLVE", dryRun()},
        {"DRYRESOLVE", with(dryRun(), "movement_number", 2)}, {"DRYRESOLVE", with(dryRun(), "review_required", "yes")},
        {"DRYRESOLVE", with(with(dryRun(), "sort_album", "S"), "duration", 12)}});
    const auto record = parseDryRunResolveLine(lines[0]);
    ASSERT_TRUE(record);
    // Each empty sort field takes the matching plain field: album "Alb", artist "a", album artist
    // "aa".
    EXPECT_EQ(record->sortAlbum, QStringLiteral("Alb"));
    EXPECT_EQ(record->sortArtist, QStringLiteral("a"));
    EXPECT_EQ(record->sortAlbumArtist, QStringLiteral("aa"));
    EXPECT_EQ(record->status, QStringLiteral("updated"));
    EXPECT_EQ(record->duration, 0);
    EXPECT_TRUE(record->correction.isEmpty());
    EXPECT_FALSE(parseDryRunResolveLine(lines[1])) << "movement number is text";
    EXPECT_FALSE(parseDryRunResolveLine(lines[2])) << "review flag is a Boolean";
    const auto sorted = parseDryRunResolveLine(lines[3]);
    ASSERT_TRUE(sorted);
    // A sort field that has text is kept, so "S" is not overwritten with "Alb".
    EXPECT_EQ(sorted->sortAlbum, QStringLiteral("S"));
    EXPECT_EQ(sorted->duration, 12);
}

TEST(RunnerPayloads, RecentWritesMergeAndShareEvidence)
{
    const QJsonObject before{{"album", "x"}};
    // This pair describes two writes to one track. The second has an empty title, no album artist
    // and a later time, so every merged field shows which write it came from.
    const QJsonObject first{{"pid", "00000000000000c3"}, {"title", "t"}, {"artist", "a"}, {"album", "b"},
        {"albumArtist", " aa "}, {"ts", 10}, {"regroupBefore", before}, {"regroupAfter", QJsonObject{{"album", "y"}}},
        {"shareISRC", "ISRC1"}};
    const QJsonObject second{{"pid", "00000000000000c3"}, {"title", ""}, {"artist", "a2"}, {"album", "b"}, {"ts", 20},
        {"regroupBefore", QJsonObject{{"album", "z"}}}, {"regroupAfter", QJsonObject{{"album", "w"}}},
        {"shareCatalogID", "cat"}};
    const QJsonObject shortPid{{"pid", "0000000000000C3"}, {"title", "t"}, {"artist", "a"}, {"album", "b"},
        {"regroupBefore", before}, {"regroupAfter", before}};
    const QStringList lines
        = test::payloadLines({{"UPDATEDWRITE", first}, {"UPDATEDWRITE", second}, {"UPDATEDWRITE", shortPid}});

    // Both results build up line by line, so the writes must be applied oldest first.
    RunShareEvidence evidence;
    std::optional<RecentWriteRecord> merged;
    for (const QString& line : lines.mid(0, 2)) {
        const auto payload = parseRecentWritePayload(line);
        ASSERT_TRUE(payload);
        // The 0 is the time passed in; both payloads carry their own ts, and the later one, 20, is
        // what comes out below.
        recordShareEvidence(evidence, *payload, 0);
        const RecentWriteRecord record = recentWriteRecord(*payload, 0);
        // The first record starts the merge. After that the earlier record goes first and the
        // newer one second, and the order decides which value wins.
        merged = merged ? mergeRecentWrite(*merged, record) : record;
    }
    // A newer value replaces an older one only if it has text: the artist becomes "a2", while the
    // title and the trimmed album artist stay from the first write. The regroup pair spans both
    // writes, from the first "before" (x) to the last "after" (w).
    EXPECT_EQ(merged->albumArtist, QStringLiteral("aa"));
    EXPECT_EQ(merged->title, QStringLiteral("t"));
    EXPECT_EQ(merged->artist, QStringLiteral("a2"));
    EXPECT_EQ(merged->updatedAt, 20);
    EXPECT_EQ(merged->regroupBefore->value(QStringLiteral("album")), QStringLiteral("x"));
    EXPECT_EQ(merged->regroupAfter->value(QStringLiteral("album")), QStringLiteral("w"));
    ASSERT_EQ(evidence.changes.size(), 1);
    // The payloads spell the pid with a lower-case c3, but the evidence is keyed by the upper-case
    // form. The ISRC comes from the first write alone and the catalog ID from the second, so
    // neither write clears what the other gave.
    const auto change = evidence.changes.value(QStringLiteral("00000000000000C3"));
    EXPECT_EQ(change.before.value(QStringLiteral("album")), QStringLiteral("x"));
    EXPECT_EQ(change.after.value(QStringLiteral("album")), QStringLiteral("w"));
    EXPECT_EQ(change.isrc, QStringLiteral("ISRC1"));
    EXPECT_EQ(change.catalogID, QStringLiteral("cat"));
    EXPECT_EQ(change.updatedAt, 20);

    // Parsing does not demand sixteen digits; it is the evidence step that leaves the shorter ID
    // out.
    const auto fifteen = parseRecentWritePayload(lines[2]);
    ASSERT_TRUE(fifteen);
    recordShareEvidence(evidence, *fifteen, 0);
    EXPECT_EQ(evidence.changes.size(), 1) << "a 15-digit ID is recorded but gives no share evidence";
}

TEST(RunnerPayloads, PayloadsEncodeBackWithTheSameKeys)
{
    // The empty sort fields must come back empty and absent optional keys must stay absent.
    // Filling in and lowering belong to the record, not to the payload.
    const QJsonObject source = with(with(dryRun(), "movement_count", "3"), "correction", QJsonObject{{"title", "T"}});
    const auto payload = DryRunResolveEventPayload::fromJson(source);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->toJson(), source);
}

} // namespace
} // namespace sorvi
