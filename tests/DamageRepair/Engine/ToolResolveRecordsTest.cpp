#include "DamageRepair/Engine/ToolResolveRecords.h"

#include "Common/Localization.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace sorvi;

namespace {

ToolResolveTrackInput plainTrack()
{
    ToolResolveTrackInput t;
    t.persistentID = QStringLiteral("ABC123");
    t.title = QStringLiteral("夜に駆ける");
    t.artist = QStringLiteral("YOASOBI");
    t.album = QStringLiteral("THE BOOK");
    t.albumArtist = QStringLiteral("YOASOBI");
    t.trackNumber = QStringLiteral("1");
    t.duration = toolResolveDurationText(245);
    t.compilation = toolResolveFlagText(false);
    return t;
}

QJsonObject parse(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

TEST(ToolResolveTrackInput, WritesTheFifteenAlwaysKeysAndOnlyPresentOptionals)
{
    const QJsonObject plain = plainTrack().toJson();
    QStringList keys = plain.keys();
    keys.sort();
    EXPECT_EQ(keys,
        QStringList(
            {"album", "album_artist", "artist", "compilation", "composer", "date_added", "disc_number", "duration",
                "genre", "persistent_id", "sort_album", "sort_album_artist", "store_url", "title", "track_number"}));
    EXPECT_EQ(plain.value("duration"), QJsonValue(QStringLiteral("245.0")));
    EXPECT_EQ(plain.value("date_added"), QJsonValue(QString()));

    ToolResolveTrackInput classical = plainTrack();
    classical.work = QStringLiteral("Symphony No. 9");
    classical.movementNumber = QStringLiteral("4");
    classical.compilation = toolResolveFlagText(true);
    classical.discCount = QStringLiteral("2");
    const QJsonObject full = classical.toJson();
    EXPECT_EQ(full.size(), 18);
    EXPECT_EQ(full.value("work").toString(), QStringLiteral("Symphony No. 9"));
    EXPECT_EQ(full.value("movement_number").toString(), QStringLiteral("4"));
    EXPECT_EQ(full.value("compilation").toString(), QStringLiteral("true"));
    EXPECT_FALSE(full.contains("movement"));

    // The input file is a compact array that reads back to the same tracks.
    const QByteArray file = encodeToolResolveInput({plainTrack(), classical});
    EXPECT_FALSE(file.contains('\n'));
    const QJsonArray array = QJsonDocument::fromJson(file).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(ToolResolveTrackInput::fromJson(array[0].toObject()), plainTrack());
    EXPECT_EQ(ToolResolveTrackInput::fromJson(array[1].toObject()), classical);
}

TEST(ToolResolveTrackInput, ReadingNeedsTheAlwaysWrittenKeys)
{
    QJsonObject object = plainTrack().toJson();
    object.insert("work", QJsonValue::Null);
    EXPECT_TRUE(ToolResolveTrackInput::fromJson(object).has_value());
    object.remove("date_added");
    ToolResolveDecodingError error;
    EXPECT_FALSE(ToolResolveTrackInput::fromJson(object, &error).has_value());
    EXPECT_EQ(error.kind, ToolResolveDecodingError::Kind::keyNotFound);
    EXPECT_EQ(error.pathText(), QStringLiteral("$.date_added"));
}

struct TrackInputCase
{
    const char* name;
    const char* key;
    QJsonValue value; // undefined: the key is removed
    bool readable;
    const char* path = "";
    bool keepsCloudStatus = true;
};

class TrackInputReading : public ::testing::TestWithParam<TrackInputCase>
{
};

TEST_P(TrackInputReading, RequiredTextsMustBeTextsOptionalOnesMayBeMissingOrNull)
{
    QJsonObject object = plainTrack().toJson();
    object.insert("cloud_status", "matched");
    if (GetParam().value.isUndefined())
        object.remove(QLatin1String(GetParam().key));
    else
        object.insert(QLatin1String(GetParam().key), GetParam().value);
    ToolResolveDecodingError error;
    const auto input = ToolResolveTrackInput::fromJson(object, &error);
    ASSERT_EQ(input.has_value(), GetParam().readable);
    if (!input)
        EXPECT_EQ(error.pathText(), QString::fromLatin1(GetParam().path));
    else
        EXPECT_EQ(input->cloudStatus.has_value(), GetParam().keepsCloudStatus);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackInputReading,
    ::testing::Values(TrackInputCase{"OptionalMissing", "cloud_status", QJsonValue::Undefined, true, "", false},
        TrackInputCase{"OptionalNull", "cloud_status", QJsonValue::Null, true, "", false},
        TrackInputCase{"OptionalOfWrongType", "track_count", 12, false, "$.track_count"},
        TrackInputCase{"RequiredNull", "title", QJsonValue::Null, false, "$.title"},
        TrackInputCase{"RequiredNumber", "duration", 245.0, false, "$.duration"},
        TrackInputCase{"RequiredFlagAsBoolean", "compilation", true, false, "$.compilation"},
        TrackInputCase{"KeysAreCaseSensitive", "Title", "Other", true},
        TrackInputCase{"UnknownKeyIgnored", "search_blocked", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct DurationCase
{
    const char* name;
    double seconds;
    const char* text;
};

class DurationText : public ::testing::TestWithParam<DurationCase>
{
};

TEST_P(DurationText, IsTheShortestRoundTripInFixedNotation)
{
    const QString text = toolResolveDurationText(GetParam().seconds);
    EXPECT_EQ(text, QString::fromLatin1(GetParam().text));
    if (std::isfinite(GetParam().seconds)) {
        EXPECT_EQ(text.toDouble(), GetParam().seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DurationText,
    ::testing::Values(DurationCase{"Whole", 245, "245.0"}, DurationCase{"Zero", 0, "0.0"},
        DurationCase{"Fraction", 245.5, "245.5"}, DurationCase{"ShortestTenth", 0.1, "0.1"},
        DurationCase{"BinaryNeighbour", 0.30000000000000004, "0.30000000000000004"},
        DurationCase{"LongDigits", 187.34699999999998, "187.34699999999998"},
        DurationCase{"NoExponentForLarge", 100000, "100000.0"}, DurationCase{"NoExponentForSmall", 1e-7, "0.0000001"},
        DurationCase{"Negative", -1.25, "-1.25"}, DurationCase{"NaN", std::numeric_limits<double>::quiet_NaN(), "0.0"},
        DurationCase{"Infinite", std::numeric_limits<double>::infinity(), "0.0"},
        DurationCase{"NegativeInfinite", -std::numeric_limits<double>::infinity(), "0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

const QByteArray minimalResult
    = R"({"persistent_id":"A","status":"found","correction":{},"messages":[],"rate_limited":false})";

struct ResultCase
{
    const char* name;
    QByteArray json;
    bool readable;
    ToolResolveDecodingError::Kind kind = ToolResolveDecodingError::Kind::dataCorrupted;
    const char* path = "";
};

class ResultReading : public ::testing::TestWithParam<ResultCase>
{
};

TEST_P(ResultReading, RequiresEveryRequiredKeyWithItsType)
{
    ToolResolveDecodingError error;
    const auto result = ToolResolveResult::fromJson(parse(GetParam().json), &error);
    EXPECT_EQ(result.has_value(), GetParam().readable);
    if (!GetParam().readable) {
        EXPECT_EQ(error.kind, GetParam().kind);
        EXPECT_EQ(error.pathText(), QString::fromLatin1(GetParam().path));
    }
}

using K = ToolResolveDecodingError::Kind;
INSTANTIATE_TEST_SUITE_P(Cases, ResultReading,
    ::testing::Values(ResultCase{"Minimal", minimalResult, true},
        ResultCase{"NullOptionals",
            R"({"persistent_id":"A","status":"x","skip_reason":null,"review_required":null,"correction":{},"messages":[],"rate_limited":true,"extra":1})",
            true},
        ResultCase{"NoRateLimited", R"({"persistent_id":"A","status":"found","correction":{},"messages":[]})", false,
            K::keyNotFound, "$.rate_limited"},
        ResultCase{"NullCorrection",
            R"({"persistent_id":"A","status":"found","correction":null,"messages":[],"rate_limited":false})", false,
            K::valueNotFound, "$.correction"},
        ResultCase{"NoMessages", R"({"persistent_id":"A","status":"found","correction":{},"rate_limited":false})",
            false, K::keyNotFound, "$.messages"},
        ResultCase{"StringFlag",
            R"({"persistent_id":"A","status":"found","correction":{},"messages":[],"rate_limited":"no"})", false,
            K::typeMismatch, "$.rate_limited"},
        ResultCase{"NumberInCorrection",
            R"({"persistent_id":"A","status":"found","correction":{"title":3},"messages":[],"rate_limited":false})",
            false, K::typeMismatch, "$.correction.title"},
        ResultCase{"NumberInMessages",
            R"({"persistent_id":"A","status":"found","correction":{},"messages":["ok",1],"rate_limited":false})", false,
            K::typeMismatch, "$.messages.[1]"},
        ResultCase{"WrongOptionalType",
            R"({"persistent_id":"A","status":"found","review_required":"yes","correction":{},"messages":[],"rate_limited":false})",
            false, K::typeMismatch, "$.review_required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolResolveResult, ProposesOnlyTheKeysTheApplicationReads)
{
    const auto result = ToolResolveResult::fromJson(parse(
        R"({"persistent_id":"A","status":"found","correction":{"album_artist":"X","sort_title":"Y"},"messages":[],"rate_limited":false})"));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->reviewRequired.has_value());
    EXPECT_EQ(result->proposal("album_artist"), QStringLiteral("X"));
    EXPECT_FALSE(result->proposal("sort_title").has_value());
    EXPECT_FALSE(result->proposal("title").has_value());
    EXPECT_EQ(ToolResolveResult::fromJson(result->toJson()), result);
}

ToolResolveResult result(const QString& id, const QString& status, bool rateLimited = false)
{
    ToolResolveResult r;
    r.persistentID = id;
    r.status = status;
    r.rateLimited = rateLimited;
    return r;
}

TEST(ToolResolveSummary, CountsUnknownStatusesAsErrors)
{
    const QList<ToolResolveResult> results{result("1", "found"), result("2", "review", true), result("3", "no_change"),
        result("4", "not_found"), result("5", "error"), result("6", "Found"), result("7", "skipped", true),
        result("8", "found")};
    const ToolResolveSummary summary = ToolResolveSummary::counting(results);
    EXPECT_EQ(summary, (ToolResolveSummary{8, 2, 1, 1, 1, 3, 2}));
    EXPECT_EQ(resultCount(results, "found"), 2);
    EXPECT_EQ(resultCount(results, "skipped"), 1);
}

struct ResponseCase
{
    const char* name;
    QByteArray json;
    bool readable;
    K kind = K::dataCorrupted;
    const char* path = "";
};

class ResponseReading : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P(ResponseReading, ReadsWholeOrNotAtAll)
{
    ToolResolveDecodingError error;
    const auto response = ToolResolveResponse::decode(GetParam().json, &error);
    ASSERT_EQ(response.has_value(), GetParam().readable);
    if (response) {
        EXPECT_FALSE(response->searchBlocked);
    } else {
        EXPECT_EQ(error.kind, GetParam().kind);
        EXPECT_EQ(error.pathText(), QString::fromLatin1(GetParam().path));
        EXPECT_FALSE(error.debugDescription.isEmpty());
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
}

const QByteArray summaryJson
    = R"({"total":1,"found":1,"review":0,"no_change":0,"not_found":0,"error":0,"rate_limited":0})";

INSTANTIATE_TEST_SUITE_P(Cases, ResponseReading,
    ::testing::Values(
        ResponseCase{"Valid", R"({"summary":)" + summaryJson + R"(,"results":[)" + minimalResult + "]}", true},
        ResponseCase{
            "ExtraMembers", R"({"search_blocked":true,"summary":)" + summaryJson + R"(,"results":[],"more":{}})", true},
        ResponseCase{"NoSummary", R"({"results":[]})", false, K::keyNotFound, "$.summary"},
        ResponseCase{"SummaryCountAsText",
            R"({"summary":{"total":"1","found":1,"review":0,"no_change":0,"not_found":0,"error":0,"rate_limited":0},"results":[]})",
            false, K::typeMismatch, "$.summary.total"},
        ResponseCase{"FractionalCount",
            R"({"summary":{"total":1.5,"found":1,"review":0,"no_change":0,"not_found":0,"error":0,"rate_limited":0},"results":[]})",
            false, K::dataCorrupted, "$.summary.total"},
        ResponseCase{"OneBadResult",
            R"({"summary":)" + summaryJson + R"(,"results":[)" + minimalResult
                + R"(,{"persistent_id":"B","correction":{},"messages":[],"rate_limited":false}]})",
            false, K::keyNotFound, "$.results.[1].status"},
        ResponseCase{"ResultNotAnObject", R"({"summary":)" + summaryJson + R"(,"results":[3]})", false, K::typeMismatch,
            "$.results.[0]"},
        ResponseCase{"NotJSON", "{\"summary\":", false, K::dataCorrupted, "$"},
        ResponseCase{"TopLevelArray", "[]", false, K::typeMismatch, "$"}),
    [](const auto& info) { return std::string(info.param.name); });

// The user reads which member of the answer failed, not only that one did.
TEST(ToolResolveDecoding, RepairMendsAFailedDecodeNamesTheMember)
{
    const struct
    {
        QByteArray json;
        const char* description;
    } cases[] = {
        {R"({"summary":)" + summaryJson
                + R"(,"results":[{"persistent_id":"B","correction":{},"messages":[],)"
                  R"("rate_limited":false}]})",
            "“results[0].status” is missing from the lookup tool’s answer."},
        {R"({"results":[]})", "“summary” is missing from the lookup tool’s answer."},
        {R"({"summary":{"total":"1","found":1,"review":0,"no_change":0,"not_found":0,"error":0,"rate_limited":0},)"
         R"("results":[]})",
            "“summary.total” in the lookup tool’s answer is not the kind of value Sorvi expects."},
        {"{\"summary\":", "The data couldn’t be read because it isn’t in the correct format."},
    };
    for (const auto& c : cases) {
        ToolResolveDecodingError error;
        ASSERT_FALSE(ToolResolveResponse::decode(c.json, &error)) << c.json.toStdString();
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(c.description)) << c.json.toStdString();
    }
}

struct RecoveryCase
{
    const char* name;
    QList<ToolResolveResult> results;
    QStringList requested;
    bool recovers;
};

class Recovery : public ::testing::TestWithParam<RecoveryCase>
{
};

TEST_P(Recovery, NeedsAnExactCoverOfTheRequest)
{
    const auto response = ToolResolveResponse::recovered(GetParam().results, GetParam().requested, true);
    ASSERT_EQ(response.has_value(), GetParam().recovers);
    if (response) {
        EXPECT_EQ(response->results, GetParam().results);
        EXPECT_EQ(response->summary, ToolResolveSummary::counting(GetParam().results));
        EXPECT_TRUE(response->searchBlocked);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Recovery,
    ::testing::Values(RecoveryCase{"ExactAnyOrder", {result("B", "found"), result("A", "odd")}, {"A", "B"}, true},
        RecoveryCase{"OneMissing", {result("A", "found")}, {"A", "B"}, false},
        RecoveryCase{"OneExtra", {result("A", "found"), result("B", "found"), result("C", "found")}, {"A", "B"}, false},
        RecoveryCase{"Substituted", {result("A", "found"), result("C", "found")}, {"A", "B"}, false},
        RecoveryCase{"RequestNamesATrackTwice", {result("A", "found"), result("B", "found")}, {"A", "B", "A"}, false},
        RecoveryCase{"EmptyRequest", {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolResolverTimeout, DescribesTheWholeSecondsOrTheBlockedSearch)
{
    test::ScopedUserDefaults defaults;
    ToolResolverTimeout timeout(120.9, {result("A", "found")}, false);
    EXPECT_EQ(timeout.localizedDescription(), QStringLiteral("Tool resolver timed out after 120s."));
    EXPECT_STREQ(timeout.what(), "Tool resolver timed out after 120s.");
    EXPECT_EQ(ToolResolverTimeout(420.7, {}, false).localizedDescription(),
        QStringLiteral("Tool resolver timed out after 420s."));
    timeout.setSearchBlocked(true);
    EXPECT_EQ(timeout.localizedDescription(), localizedString(QStringLiteral("damage_lookup_search_blocked")));
    EXPECT_NE(timeout.localizedDescription(), QStringLiteral("damage_lookup_search_blocked"));
    EXPECT_EQ(timeout.completed().size(), 1);
}

} // namespace
