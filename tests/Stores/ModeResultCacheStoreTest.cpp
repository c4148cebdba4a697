/*
 * Tests exact JSON rewriting and the store that settles or drops tracks in the cache files of each
 * mode. Cache tests put files into a temporary support or legacy folder, call applyManualReview or
 * invalidate, and judge the result by reading the files back. The fixture fixes the clock and the
 * app version, so timestamps and producer fields can be compared exactly. A newer build's file
 * must stay untouched by both calls, while an unusable one is kept aside by a review and left
 * alone by invalidation.
 */
#include "Stores/ModeResultCacheStore.h"
#include "JournalTestSupport.h"
#include "Stores/ExactJson.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvi;
using test::fileBytes;

namespace {

// A file that cannot be read or parsed also gives an empty object, so an empty result alone does
// not prove that the file exists.
QJsonObject tracksOf(const QString& path) { return test::parseObject(fileBytes(path)).value("tracks").toObject(); }

// Sets the ID only; each test fills in the fields its case depends on.
DamageRepairCandidate review(const char* pid)
{
    DamageRepairCandidate r;
    r.persistentID = QString::fromLatin1(pid);
    return r;
}

} // namespace

TEST(ExactJson, KeepsNumbersQtCannotHoldAndUnknownMembersThroughARewrite)
{
    // The numbers lie around the limits of Qt's types: 18446744073709551615 is 2^64 - 1, the
    // negative one is just below the signed 64-bit minimum, and 1e400 exceeds a double. The same
    // kind of digits inside text must not be treated as numbers.
    const QByteArray input = R"({"big":9007199254740993,"max":9223372036854775807,"beyond":18446744073709551615,)"
                             R"("negative":-9223372036854775809,"float":2.0,"huge":1e400,"tiny":1.5e-7,)"
                             R"("nested":{"list":[123456789012345678901234567890,-0.0,"9e999 stays text"]},)"
                             R"("text":"a \"quoted\" 1e400 and \\ backslash","version":2})";
    ExactJson json;
    auto object = json.parseObject(input);
    ASSERT_TRUE(object);
    // An ordinary Qt value added after parsing has to be written beside the preserved literals.
    object->insert("added", 1);
    const QByteArray output = json.serialize(*object);
    for (const char* literal : {R"("big":9007199254740993)", R"("max":9223372036854775807)",
             R"("beyond":18446744073709551615)", R"("negative":-9223372036854775809)", R"("float":2.0)",
             R"("huge":1e400)", R"("tiny":1.5e-7)", R"([123456789012345678901234567890,-0.0,"9e999 stays text"])",
             R"("text":"a \"quoted\" 1e400 and \\ backslash")", R"("added":1)"})
        EXPECT_TRUE(output.contains(literal)) << literal << "\n" << output.constData();
    // number() gives the numeric value of a member whose literal was preserved, and nothing for
    // text.
    EXPECT_EQ(json.number(object->value("version")), 2.0);
    EXPECT_EQ(json.number(object->value("float")), 2.0);
    EXPECT_FALSE(json.number(object->value("text")));

    // What Qt alone would have done to the same input.
    const QByteArray plain
        = QJsonDocument::fromJson(R"({"beyond":18446744073709551615})").toJson(QJsonDocument::Compact);
    // The value does not fit a signed 64-bit integer, so Qt holds it as a double and its last
    // digits are lost.
    EXPECT_FALSE(plain.contains("18446744073709551615"));

    // A leading zero is not valid JSON, and an array at the top is not an object.
    EXPECT_FALSE(json.parseObject("{\"a\":01}"));
    EXPECT_FALSE(json.parseObject("[1]"));
}

class ModeResultCache : public ::testing::Test
{
protected:
    // Both folders exist before a test body runs, so put() can write into either one.
    void SetUp() override
    {
        QDir().mkpath(folder());
        QDir().mkpath(legacy());
    }
    QString folder() const { return dir.path() + "/support"; }
    QString legacy() const { return dir.path() + "/.sorvim"; }
    QString enhanced() const { return folder() + "/cache_enhanced.json"; }
    QString traditional() const { return folder() + "/cache_traditional.json"; }
    void put(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(writeFileAtomically(path, bytes)); }

    // Must be declared before the store, whose initializer calls folder() and legacy(), and both
    // read dir.path().
    QTemporaryDir dir;
    // The 789 milliseconds are there to show that written timestamps stop at whole seconds.
    test::FakeClock clock{QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 789), QTimeZone::utc())};
    test::ScopedInfoDictionary info{test::ScopedInfoDictionary::withVersion("1.4.0", "121")};
    ModeResultCacheStore store{folder(), legacy()};
};

TEST_F(ModeResultCache, ManualReviewSettlesTheTrackAndKeepsWhatTheRunnerWrote)
{
    // P1 carries leftovers of an unfinished run and numbers that must survive. P2 has only an
    // earlier update, whose target is padded and in capitals.
    put(enhanced(), R"({"version":2,"runner_note":{"n":18446744073709551615},"tracks":{
        "P1":{"targets":{"kr":{"status":"skipped"}},"retry_state":{"n":3},"terminal_skip":true,
              "workflow_waiting":{"status":"review"},"extra":9007199254740993},
        "P2":{"updated":{"target":"ZH "}}}})");
    DamageRepairCandidate first = review(" P1 ");
    first.resolvedTargetCode = " JP ";
    // Codes are trimmed, lowercased and stripped of blanks and duplicates, so these four come out
    // as jp and kr.
    first.resolvedWithCodes = QStringList{"kr", "JP", "jp", " "};
    DamageRepairCandidate second = review("P2");
    store.applyManualReview({first, second, review("   ")}, true);

    const QByteArray bytes = fileBytes(enhanced());
    // Checked on the raw bytes, because parsing with plain Qt would already lose the digits of
    // this number.
    EXPECT_TRUE(bytes.contains(R"("runner_note":{"n":18446744073709551615})")) << bytes.constData();
    EXPECT_TRUE(bytes.contains(R"("extra":9007199254740993)"));
    const QJsonObject file = test::parseObject(bytes);
    EXPECT_EQ(file.value("version").toInt(), 2);
    EXPECT_EQ(file.value("producer_build").toInt(), 121);
    const QJsonObject p1 = file.value("tracks").toObject().value("P1").toObject();
    const QJsonObject updated = p1.value("updated").toObject();
    EXPECT_EQ(updated.value("status").toString(), "updated");
    EXPECT_EQ(updated.value("reason").toString(), "manual_review_apply");
    EXPECT_EQ(updated.value("target").toString(), "jp");
    EXPECT_EQ(updated.value("timestamp").toString(), "2024-05-01T12:34:56Z");
    EXPECT_EQ(p1.value("targets").toObject().value("jp").toObject().value("status").toString(), "applied");
    // The review adds the jp target beside the skipped kr one and does not replace the set.
    EXPECT_TRUE(p1.value("targets").toObject().contains("kr"));
    EXPECT_EQ(p1.value("resolved_with").toArray(), QJsonArray({"jp", "kr"}));
    // These marks would keep the track waiting or skipped, so a settled track must not carry them.
    for (const char* gone : {"retry_state", "terminal_skip", "workflow_waiting"})
        EXPECT_FALSE(p1.contains(gone)) << gone;

    // The target falls back to the earlier update's; "resolved_with" gets it.
    const QJsonObject p2 = file.value("tracks").toObject().value("P2").toObject();
    EXPECT_EQ(p2.value("updated").toObject().value("target").toString(), "zh");
    EXPECT_EQ(p2.value("resolved_with").toArray(), QJsonArray({"zh"}));
    EXPECT_FALSE(QFile::exists(enhanced() + ".tmp"));
    // No candidate names the traditional mode, so that file is not even created.
    EXPECT_FALSE(QFile::exists(traditional()));
}

TEST_F(ModeResultCache, ReviewsGoToTheirModesFileAndMarkUnverifiedResolves)
{
    DamageRepairCandidate traditionalTrack = review("T");
    // The candidate's own mode decides its file. The other track states none and follows the flag
    // passed to applyManualReview, which is true and means the enhanced file.
    traditionalTrack.sourceEnhancedMode = false;
    traditionalTrack.runtimeIssueCategory = "field_original_unverified";
    traditionalTrack.lookupSkipReason = "needs_ears";
    DamageRepairCandidate defaultTrack = review("D");
    defaultTrack.runtimeIssueCategory = "classical_work_identity_unknown";
    defaultTrack.lookupSkipReason = "";
    defaultTrack.runtimeIssueReason = "ignored because the skip reason is given";
    put(enhanced(), R"({"version":2,"tracks":{"D":{"workflow_waiting":{"status":"review"}}}})");
    put(traditional() + ".tmp", "left over from an interrupted write");

    store.applyManualReview({traditionalTrack, defaultTrack}, true);
    const QJsonObject t = tracksOf(traditional()).value("T").toObject();
    // An unverified category with a skip reason still leaves the track waiting, with that reason
    // noted beside the update.
    EXPECT_EQ(t.value("workflow_waiting").toObject().value("reason").toString(), "needs_ears");
    // Neither the candidate nor an earlier update names a target, so no target entry and no
    // resolved_with list are made up.
    EXPECT_EQ(t.value("updated").toObject().value("target").toString(), "");
    EXPECT_TRUE(t.value("targets").toObject().isEmpty());
    EXPECT_FALSE(t.contains("resolved_with"));
    // D ends without a waiting mark, and the one its file already held is gone.
    EXPECT_FALSE(tracksOf(enhanced()).value("D").toObject().contains("workflow_waiting"));
    EXPECT_FALSE(QFile::exists(traditional() + ".tmp"));
}

TEST_F(ModeResultCache, LegacyEntriesAreMigratedWhenRead)
{
    put(enhanced(), R"({"version":1,"tracks":{"U":{"status":"Updated","x":1},"N":{"status":"non_japanese"},
        "S":{"status":"skipped","x":2},"junk":5}})");
    // Reviewing an unrelated track is enough to have the version 1 file read, migrated and written
    // back.
    store.applyManualReview({review("NEW")}, true);
    const QJsonObject tracks = tracksOf(enhanced());
    // The old flat entry moves under "updated" as a whole, x included. The status is matched
    // without regard to case but keeps its spelling.
    EXPECT_EQ(tracks.value("U").toObject(),
        QJsonObject({{"updated", QJsonObject{{"status", "Updated"}, {"x", 1}}}, {"targets", QJsonObject()}}));
    // A non_japanese status becomes the result for the jp target.
    EXPECT_EQ(
        tracks.value("N").toObject().value("targets").toObject().value("jp").toObject().value("status").toString(),
        "non_japanese");
    // A skipped entry keeps its place but loses its old contents, x included.
    EXPECT_EQ(tracks.value("S").toObject(), QJsonObject({{"targets", QJsonObject()}}));
    EXPECT_FALSE(tracks.contains("junk"));
    EXPECT_TRUE(tracks.contains("NEW"));
}

TEST_F(ModeResultCache, UnusableCacheIsKeptAsideBeforeAReviewReplacesIt)
{
    // The JSON itself is valid; version 3 is what makes it unusable.
    const QByteArray unknownVersion = R"({"version":3,"tracks":{"OLD":{}}})";
    put(enhanced(), unknownVersion);
    test::LogWatch log;
    store.applyManualReview({review("R")}, true);
    // OLD is not carried over, so the kept copy is the only place that still has it.
    EXPECT_EQ(tracksOf(enhanced()).keys(), QStringList({"R"}));
    // The end of the name varies, so it is matched with a wildcard.
    const QStringList aside = QDir(folder()).entryList({"cache_enhanced.json.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fileBytes(folder() + "/" + aside.first()), unknownVersion);
    EXPECT_EQ(log.count("[ModeResultCache] Kept unreadable cache_enhanced.json aside"), 1);

    // Invalidation leaves an unusable file alone.
    put(traditional(), "not json");
    store.invalidate({"R", "OLD"});
    EXPECT_EQ(fileBytes(traditional()), "not json");
}

TEST_F(ModeResultCache, NewerBuildsCacheIsLeftByteForByte)
{
    // Build 500 is above the running build 121. Both a review and an invalidation must then leave
    // the file alone.
    const QByteArray newer = R"({"version":2,"producer_build":500,"tracks":{"A":{}}})";
    put(enhanced(), newer);
    store.applyManualReview({review("A")}, true);
    store.invalidate({"A"});
    EXPECT_EQ(fileBytes(enhanced()), newer);
    // A newer file is not an unreadable one, so no copy is set aside either.
    EXPECT_TRUE(QDir(folder()).entryList({"*unreadable*"}).isEmpty());
}

TEST_F(ModeResultCache, InvalidationRemovesExactIDsFromEveryCacheFile)
{
    const QByteArray untouched = R"({"version":2,"tracks":{"abc":{}}})";
    put(folder() + "/cache.json", R"({"version":2,"tracks":{"ABC":{},"KEEP":{}}})");
    put(legacy() + "/cache_legacy_shared_backup.json", R"({"version":1,"tracks":{"ABC":{"status":"updated"}}})");
    put(enhanced(), untouched);
    // IDs are trimmed but matched with their case, so " ABC " removes ABC and leaves abc.
    store.invalidate({" ABC ", ""});
    EXPECT_EQ(tracksOf(folder() + "/cache.json").keys(), QStringList({"KEEP"}));
    EXPECT_TRUE(tracksOf(legacy() + "/cache_legacy_shared_backup.json").isEmpty());
    // Shows that the file is still there and was rewritten: its version 1 came back as 2.
    EXPECT_EQ(test::parseObject(fileBytes(legacy() + "/cache_legacy_shared_backup.json")).value("version").toInt(), 2);
    // A file with no matching track keeps its exact bytes and gains no producer fields.
    EXPECT_EQ(fileBytes(enhanced()), untouched);
    EXPECT_FALSE(QFile::exists(traditional()));
}
