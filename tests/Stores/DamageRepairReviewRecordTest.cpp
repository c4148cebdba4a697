#include "Stores/DamageRepairReviewRecord.h"

#include "ReviewTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace sorvi;
using namespace sorvi::test;

namespace {

struct FingerprintCase
{
    const char* name;
    std::function<void(DamageRepairCandidate&)> change;
    bool same;
};

class Fingerprint : public ::testing::TestWithParam<FingerprintCase>
{
};

TEST_P(Fingerprint, IgnoresCaseAccentsWidthAndBlanksOnly)
{
    DamageRepairCandidate base = reviewCandidate(QStringLiteral("A"), QStringLiteral("Cafe Song"));
    base.composer = QStringLiteral("Comp");
    base.sortAlbumArtist = QStringLiteral("SAA");
    DamageRepairCandidate changed = base;
    GetParam().change(changed);
    EXPECT_EQ(sourceFingerprint(base) == sourceFingerprint(changed), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(Cases, Fingerprint,
    ::testing::Values(FingerprintCase{"Case", [](auto& c) { c.currentName = QStringLiteral("CAFE SONG"); }, true},
        FingerprintCase{"Accent", [](auto& c) { c.currentName = QStringLiteral("Caf\u00e9 Song"); }, true},
        FingerprintCase{
            "FullWidth", [](auto& c) { c.currentName = QStringLiteral("\uff23\uff41\uff46\uff45 Song"); }, true},
        FingerprintCase{"SurroundingBlanks", [](auto& c) { c.currentName = QStringLiteral("  Cafe Song\n"); }, true},
        FingerprintCase{"SortArtistIgnored", [](auto& c) { c.sortArtist = QStringLiteral("other"); }, true},
        FingerprintCase{"SortAlbumArtist", [](auto& c) { c.sortAlbumArtist = QStringLiteral("other"); }, false},
        FingerprintCase{"TrackNumber", [](auto& c) { c.trackNumber = QStringLiteral("2"); }, false},
        FingerprintCase{"Composer", [](auto& c) { c.composer = QStringLiteral("other"); }, false},
        FingerprintCase{"Duration", [](auto& c) { c.duration = 200.002; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReviewRecord, FingerprintOfAnEmptyCandidateIsNineSeparatorsAndZero)
{
    EXPECT_EQ(sourceFingerprint(DamageRepairCandidate()), QString(9, QChar(0x1F)) + QLatin1Char('0'));
}

TEST(ReviewRecord, DurationRoundsHalvesAwayFromZero)
{
    const std::pair<double, qint64> cases[] = {{0.0625, 63}, {0.0005, 1}, {0, 0}, {-0.0015, -2}, {215.2494, 215249}};
    for (const auto& [seconds, millis] : cases)
        EXPECT_EQ(durationMilliseconds(seconds), millis) << seconds;
}

TEST(ReviewRecord, DecodingIsStrictExceptForTheCandidate)
{
    const DamageRepairReviewRecord record = reviewRecord(reviewCandidate(QStringLiteral("A")), 10);
    const auto again = DamageRepairReviewRecord::fromJson(record.toJson());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, record);
    EXPECT_EQ(qHash(*again), qHash(record));

    const std::pair<std::function<void(QJsonObject&)>, bool> cases[] = {
        {[](QJsonObject& o) { o.remove(QStringLiteral("candidate")); }, true},
        {[](QJsonObject& o) { o.insert(QStringLiteral("candidate"), QJsonValue::Null); }, true},
        {[](QJsonObject& o) { o.remove(QStringLiteral("updatedAt")); }, false},
        {[](QJsonObject& o) { o.insert(QStringLiteral("state"), QStringLiteral("Pending")); }, false},
        {[](QJsonObject& o) { o.insert(QStringLiteral("state"), QStringLiteral("ignored")); }, true},
    };
    for (const auto& [edit, reads] : cases) {
        QJsonObject object = record.toJson();
        edit(object);
        EXPECT_EQ(DamageRepairReviewRecord::fromJson(object).has_value(), reads)
            << QJsonDocument(object).toJson().constData();
    }
}

TEST(ReviewRecord, PayloadDefaultsAndRejectsWrongTypes)
{
    const auto empty = DamageRepairReviewStorePayload::fromJson(QJsonObject());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->version, 0);
    EXPECT_EQ(empty->producerVersion, QString());
    EXPECT_TRUE(empty->items.isEmpty());
    EXPECT_FALSE(DamageRepairReviewStorePayload::fromJson({{QStringLiteral("items"), QStringLiteral("x")}}));
    QJsonObject bad = reviewRecord(reviewCandidate(QStringLiteral("A")), 1).toJson();
    bad.remove(QStringLiteral("updatedAt"));
    DecodingError error;
    EXPECT_FALSE(
        DamageRepairReviewStorePayload::fromJson({{QStringLiteral("items"), QJsonArray{QJsonObject(), bad}}}, &error));
    EXPECT_EQ(error.codingPath, u"items[0].persistentID");
}

TEST(ReviewRecord, LatestRecordPerTrackKeepsNewestAndLaterOnTies)
{
    DamageRepairCandidate first = reviewCandidate(QStringLiteral("A"), QStringLiteral("first"));
    DamageRepairCandidate second = reviewCandidate(QStringLiteral("A"), QStringLiteral("second"));
    const QList<DamageRepairReviewRecord> records{reviewRecord(first, 5), reviewRecord(second, 5),
        reviewRecord(reviewCandidate(QStringLiteral("B")), 9), reviewRecord(reviewCandidate(QStringLiteral("A")), 1),
        reviewRecord(reviewCandidate(QString()), 99)};
    const auto latest = latestRecordPerTrack(records);
    ASSERT_EQ(latest.size(), 2);
    EXPECT_EQ(latest[0].persistentID, u"B");
    EXPECT_EQ(latest[1].candidate->currentName, u"second");
}

} // namespace
