#include "DamageRepair/Model/DamageRepairCandidate.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace sorvi;

namespace {

DamageRepairCandidate baseCandidate()
{
    DamageRepairCandidate c;
    c.persistentID = QStringLiteral("0123456789ABCDEF");
    c.currentName = QStringLiteral("Song");
    c.currentArtist = QStringLiteral("Artist");
    c.currentAlbum = QStringLiteral("Album");
    c.currentAlbumArtist = QStringLiteral("Album Artist");
    c.composer = QStringLiteral("Composer");
    return c;
}

struct PredicateCase
{
    const char* name;
    std::function<void(DamageRepairCandidate&)> change;
    bool trackLevel;
    bool albumLevel;
};

class CorrectionPredicates : public ::testing::TestWithParam<PredicateCase>
{
};

TEST_P(CorrectionPredicates, DecideWhatTheProposalWouldChange)
{
    DamageRepairCandidate c = baseCandidate();
    GetParam().change(c);
    EXPECT_EQ(c.hasTrackLevelCorrection(), GetParam().trackLevel);
    EXPECT_EQ(c.hasAlbumLevelCorrection(), GetParam().albumLevel);
}

const QString decomposedE = QStringLiteral("Cafe\u0301");
const QString composedE = QStringLiteral("Caf\u00e9");

INSTANTIATE_TEST_SUITE_P(Cases, CorrectionPredicates,
    ::testing::Values(PredicateCase{"NothingProposed", [](DamageRepairCandidate&) {}, false, false},
        PredicateCase{"TitleOnlyTrailingSpace",
            [](DamageRepairCandidate& c) { c.correctName = QStringLiteral("Song "); }, false, false},
        PredicateCase{"EmptyTitleAgainstBlanks",
            [](DamageRepairCandidate& c) {
                c.currentName = QStringLiteral("   ");
                c.correctName = QString();
            },
            false, false},
        PredicateCase{"CanonicallyEqualTitle",
            [](DamageRepairCandidate& c) {
                c.currentName = composedE;
                c.correctName = decomposedE;
            },
            false, false},
        PredicateCase{"ComposerChanges", [](DamageRepairCandidate& c) { c.correctComposer = QStringLiteral("Other"); },
            true, false},
        PredicateCase{"WorkTrailingSpaceCounts",
            [](DamageRepairCandidate& c) {
                c.work = QStringLiteral("Work");
                c.correctWork = QStringLiteral("Work ");
            },
            true, false},
        PredicateCase{"WorkAgainstAbsentWork", [](DamageRepairCandidate& c) { c.correctWork = QStringLiteral("W"); },
            true, false},
        PredicateCase{
            "AbsentProposedWork", [](DamageRepairCandidate& c) { c.work = QStringLiteral("W"); }, false, false},
        PredicateCase{"EqualMovementCount",
            [](DamageRepairCandidate& c) {
                c.movementCount = QStringLiteral("4");
                c.correctMovementCount = QStringLiteral("4");
            },
            false, false},
        PredicateCase{"AlbumArtistEqualAfterTrim",
            [](DamageRepairCandidate& c) { c.correctAlbumArtist = QStringLiteral(" Album Artist\n"); }, false, false},
        PredicateCase{
            "AlbumChanges", [](DamageRepairCandidate& c) { c.correctAlbum = QStringLiteral("Other"); }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClassicalCase
{
    const char* name;
    std::optional<QString> category;
    DamageLookupStatus status;
    bool withTrackCorrection;
    bool sortAlbumMismatch;
    bool expected;
};

class ClassicalIdentity : public ::testing::TestWithParam<ClassicalCase>
{
};

TEST_P(ClassicalIdentity, IsUnresolvedOnlyForTheCategoryWithoutAUsableProposal)
{
    const ClassicalCase& p = GetParam();
    DamageRepairCandidate c = baseCandidate();
    c.runtimeIssueCategory = p.category;
    c.lookupStatus = p.status;
    c.sortAlbumMismatch = p.sortAlbumMismatch;
    if (p.withTrackCorrection)
        c.correctName = QStringLiteral("Other");
    EXPECT_EQ(c.isUnresolvedClassicalIdentity(), p.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassicalIdentity,
    ::testing::Values(ClassicalCase{"NoCategory", std::nullopt, DamageLookupStatus::pending(), false, false, false},
        ClassicalCase{"OtherCategory", QStringLiteral("not_found"), DamageLookupStatus::pending(), false, false, false},
        ClassicalCase{"CapitalsAndBlanks", QStringLiteral(" CLASSICAL_WORK_IDENTITY_UNKNOWN\n"),
            DamageLookupStatus::pending(), false, false, true},
        ClassicalCase{"SortAlbumMismatch", QStringLiteral("classical_work_identity_unknown"),
            DamageLookupStatus::pending(), false, true, false},
        ClassicalCase{"FoundWithCorrection", QStringLiteral("classical_work_identity_unknown"),
            DamageLookupStatus::found(), true, false, false},
        ClassicalCase{"NotFoundWithCorrection", QStringLiteral("classical_work_identity_unknown"),
            DamageLookupStatus::notFound(), true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamageRepairCandidate, AdoptCorrectionsMakesProposalsCurrentAndKeepsTheRest)
{
    DamageRepairCandidate c = baseCandidate();
    c.correctName = QStringLiteral("New Song");
    c.correctAlbum = QStringLiteral("New Album");
    c.correctWork = QStringLiteral("Work");
    c.sortAlbumMismatch = true;
    c.sortAlbum = QStringLiteral("sort");
    c.lookupSkipReason = QStringLiteral("why");
    c.lookupStatus = DamageLookupStatus::found();
    c.adoptCorrections();
    EXPECT_EQ(c.currentName, u"New Song");
    EXPECT_EQ(c.currentAlbum, u"New Album");
    EXPECT_EQ(c.currentArtist, u"Artist");
    EXPECT_EQ(c.work, QStringLiteral("Work"));
    EXPECT_FALSE(c.correctName || c.correctAlbum || c.correctWork);
    EXPECT_FALSE(c.hasTrackLevelCorrection());
    EXPECT_FALSE(c.hasAlbumLevelCorrection());
    EXPECT_EQ(c.lookupStatus, DamageLookupStatus::noChange());
    EXPECT_FALSE(c.sortAlbumMismatch);
    EXPECT_EQ(c.sortAlbum, u"sort");
    EXPECT_EQ(c.lookupSkipReason, QStringLiteral("why"));
}

DamageRepairCandidate fullCandidate()
{
    DamageRepairCandidate c = baseCandidate();
    c.sortAlbum = QStringLiteral("sa");
    c.trackNumber = QStringLiteral("3");
    c.compilation = true;
    c.duration = 215.25;
    c.cloudStatus = QStringLiteral("matched");
    c.runtimeIssueReason = QStringLiteral("reason");
    c.runtimeIssueCount = 4;
    c.runtimeIssueLastSeen = 1700000000.5;
    c.correctArtist = QStringLiteral("Fixed");
    c.rollbackOriginalCapturedAt = 1690000000;
    c.resolvedWithCodes = QStringList{QStringLiteral("ja"), QStringLiteral("ko")};
    c.sourceEnhancedMode = false;
    c.lookupStatus = DamageLookupStatus::error(QStringLiteral("timed out"));
    c.hasCompleteSourceSnapshot = true;
    c.movementNumber = QStringLiteral("2");
    c.rollbackSourcePersistentID = QStringLiteral("FEDCBA9876543210");
    return c;
}

TEST(DamageRepairCandidateJson, RoundTripsEveryFieldThroughText)
{
    const DamageRepairCandidate c = fullCandidate();
    const QByteArray text = QJsonDocument(c.toJson()).toJson();
    const auto read = DamageRepairCandidate::fromJson(QJsonDocument::fromJson(text).object());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c);
    EXPECT_EQ(qHash(*read), qHash(c));
}

TEST(DamageRepairCandidateJson, AllOptionalsAbsentWritesExactlyTheRequiredKeys)
{
    const QJsonObject object = DamageRepairCandidate().toJson();
    EXPECT_EQ(object.size(), 18);
    for (const char* key : {"persistentID", "currentName", "currentArtist", "currentAlbum", "currentAlbumArtist",
             "sortAlbum", "sortArtist", "sortAlbumArtist", "composer", "trackNumber", "discNumber", "storeURL",
             "compilation", "duration", "genre", "sortAlbumMismatch", "runtimeIssueCount", "lookupStatus"})
        EXPECT_TRUE(object.contains(QLatin1String(key))) << key;
}

struct ReadCase
{
    const char* name;
    std::function<void(QJsonObject&)> edit;
    bool reads;
    const char* failingPath;
};

class CandidateReading : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(CandidateReading, RequiredKeysAreStrictAndOptionalsLenient)
{
    QJsonObject object = fullCandidate().toJson();
    GetParam().edit(object);
    DecodingError error;
    const auto read = DamageRepairCandidate::fromJson(object, QStringLiteral("items[0].candidate"), &error);
    EXPECT_EQ(read.has_value(), GetParam().reads);
    if (!GetParam().reads) {
        EXPECT_EQ(error.codingPath, QLatin1String(GetParam().failingPath));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CandidateReading,
    ::testing::Values(
        ReadCase{"MissingRuntimeIssueCount", [](QJsonObject& o) { o.remove(QStringLiteral("runtimeIssueCount")); },
            false, "items[0].candidate.runtimeIssueCount"},
        ReadCase{"MissingSortAlbumMismatch", [](QJsonObject& o) { o.remove(QStringLiteral("sortAlbumMismatch")); },
            false, "items[0].candidate.sortAlbumMismatch"},
        ReadCase{"NullRequiredName", [](QJsonObject& o) { o.insert(QStringLiteral("currentName"), QJsonValue::Null); },
            false, "items[0].candidate.currentName"},
        ReadCase{"FractionalCount", [](QJsonObject& o) { o.insert(QStringLiteral("runtimeIssueCount"), 1.5); }, false,
            "items[0].candidate.runtimeIssueCount"},
        ReadCase{"CodesNotStrings",
            [](QJsonObject& o) { o.insert(QStringLiteral("resolvedWithCodes"), QJsonArray{1}); }, false,
            "items[0].candidate.resolvedWithCodes[0]"},
        ReadCase{"MissingCloudStatus", [](QJsonObject& o) { o.remove(QStringLiteral("cloudStatus")); }, true, ""},
        ReadCase{"NullCloudStatus", [](QJsonObject& o) { o.insert(QStringLiteral("cloudStatus"), QJsonValue::Null); },
            true, ""},
        ReadCase{"UnknownKeyIgnored", [](QJsonObject& o) { o.insert(QStringLiteral("future"), 1); }, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamageRepairCandidate, NegativeZeroDurationEqualsZeroAndHashesAlike)
{
    DamageRepairCandidate a = baseCandidate();
    DamageRepairCandidate b = baseCandidate();
    a.duration = 0.0;
    b.duration = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.correctComposer = QString();
    EXPECT_NE(a, b) << "an empty proposal differs from no proposal";
}

TEST(DamageRepairCandidate, CanonicallyEquivalentTextsAreEqualAndHashAlike)
{
    DamageRepairCandidate a = baseCandidate();
    DamageRepairCandidate b = baseCandidate();
    a.currentName = composedE;
    b.currentName = decomposedE;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
}

struct StatusCase
{
    const char* name;
    const char* json;
    std::optional<DamageLookupStatus> expected;
};

class LookupStatusReading : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(LookupStatusReading, NeedsExactlyOneCaseKey)
{
    DecodingError error;
    const auto status = DamageLookupStatus::fromJson(
        QJsonDocument::fromJson(GetParam().json).object(), QStringLiteral("lookupStatus"), &error);
    EXPECT_EQ(status, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupStatusReading,
    ::testing::Values(StatusCase{"Found", R"({"found":{}})", DamageLookupStatus::found()},
        StatusCase{"FoundWithForeignKey", R"({"found":{},"other":1})", DamageLookupStatus::found()},
        StatusCase{"Error", R"({"error":{"_0":"boom"}})", DamageLookupStatus::error(QStringLiteral("boom"))},
        StatusCase{"Empty", R"({})", std::nullopt},
        StatusCase{"TwoCases", R"({"found":{},"pending":{}})", std::nullopt},
        StatusCase{"ErrorWithoutMessage", R"({"error":{}})", std::nullopt},
        StatusCase{"InnerNotObject", R"({"pending":true})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamageLookupStatus, KeyCountErrorsCarryTheStandardDescription)
{
    for (const char* json : {R"({})", R"({"found":{},"pending":{}})"}) {
        DecodingError error;
        EXPECT_FALSE(DamageLookupStatus::fromJson(QJsonDocument::fromJson(json).object(), QStringLiteral("x"), &error));
        EXPECT_EQ(error.description, u"Invalid number of keys found, expected one.") << json;
        EXPECT_EQ(error.codingPath, u"x");
    }
}

TEST(DamageLookupStatus, WritesTheCaseAsANestedObject)
{
    EXPECT_EQ(QJsonDocument(DamageLookupStatus::noChange().toJson()).toJson(QJsonDocument::Compact),
        QByteArray(R"({"noChange":{}})"));
    EXPECT_EQ(QJsonDocument(DamageLookupStatus::error(QStringLiteral("m")).toJson()).toJson(QJsonDocument::Compact),
        QByteArray(R"({"error":{"_0":"m"}})"));
}

} // namespace
