#include "DamageRepair/Window/LookupResultMapping.h"

#include "Common/Localization.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace sorvi;

namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

DamageRepairCandidate candidate(const QString& pid = "A")
{
    DamageRepairCandidate c;
    c.persistentID = pid;
    c.currentName = QStringLiteral("Song");
    c.currentArtist = QStringLiteral("Artist");
    c.currentAlbum = QStringLiteral("Album");
    c.currentAlbumArtist = QStringLiteral("Artist");
    c.composer = QStringLiteral("Composer");
    c.trackNumber = QStringLiteral("3");
    c.discNumber = QStringLiteral("1");
    c.duration = 215;
    c.compilation = true;
    c.sortAlbum = QStringLiteral("Album");
    c.sortAlbumArtist = QStringLiteral("Artist");
    c.cloudStatus = QStringLiteral("matched");
    c.work = QStringLiteral("Old Work");
    c.lookupStatus = DamageLookupStatus::searching();
    c.resolvedTargetCode = QStringLiteral("kr");
    c.resolvedWithCodes = QStringList{"kr"};
    return c;
}

ToolResolveResult answer(const QString& status, const QString& pid = "A")
{
    ToolResolveResult r;
    r.persistentID = pid;
    r.status = status;
    return r;
}

TEST(MergeIdentityMetadata, WithoutAFreshRecordEverythingComesFromTheCandidate)
{
    const ToolResolveTrackInput input = mergeIdentityMetadata(candidate(), {});
    EXPECT_EQ(input.title, QStringLiteral("Song"));
    EXPECT_EQ(input.duration, QStringLiteral("215.0"));
    EXPECT_EQ(input.compilation, QStringLiteral("true"));
    EXPECT_EQ(input.dateAdded, QString());
    EXPECT_EQ(input.cloudStatus, QStringLiteral("matched"));
    EXPECT_EQ(input.work, QStringLiteral("Old Work"));
    EXPECT_FALSE(input.trackCount.has_value());
    EXPECT_FALSE(input.discCount.has_value());
}

TEST(MergeIdentityMetadata, AFreshRecordWinsWhereItHasAValue)
{
    DamageTrackRecord fresh;
    fresh.pid = QStringLiteral("A");
    fresh.name = QStringLiteral("Song (Live)");
    fresh.album = QStringLiteral("Live Album");
    fresh.sortAlbum = QStringLiteral("Live Album, The");
    fresh.duration = 187.25;
    fresh.trackClass = QStringLiteral("fileTrack");
    fresh.movement = QStringLiteral("Adagio");
    fresh.trackCount = QStringLiteral("12");
    const ToolResolveTrackInput input = mergeIdentityMetadata(candidate(), {{"A", fresh}});
    EXPECT_EQ(input.title, QStringLiteral("Song (Live)"));
    EXPECT_EQ(input.album, QStringLiteral("Live Album"));
    EXPECT_EQ(input.sortAlbum, QStringLiteral("Live Album, The"));
    EXPECT_EQ(input.artist, QString()) << "texts come from the record even when empty";
    EXPECT_EQ(input.duration, QStringLiteral("187.25"));
    EXPECT_EQ(input.compilation, QStringLiteral("false"));
    EXPECT_EQ(input.trackClass, QStringLiteral("fileTrack"));
    EXPECT_EQ(input.cloudStatus, QStringLiteral("matched")) << "the record has none";
    EXPECT_EQ(input.work, QStringLiteral("Old Work"));
    EXPECT_EQ(input.movement, QStringLiteral("Adagio"));
    EXPECT_EQ(input.trackCount, QStringLiteral("12"));
    EXPECT_FALSE(input.discCount.has_value());
}

// One answer applied by the full lookup to candidate "A".
struct StatusCase
{
    const char* name;
    std::function<void(DamageRepairCandidate&, ToolResolveResult&, LookupAnswerContext&)> setUp;
    std::function<void(const DamageRepairCandidate&, bool selected)> check;
};

class FullLookupAnswer : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(FullLookupAnswer, SetsStatusProposalsAndLanguages)
{
    test::ScopedUserDefaults defaults;
    DamageRepairCandidate c = candidate();
    ToolResolveResult a = answer("found");
    LookupAnswerContext context;
    context.languages = {"KR", "jp", "kr"};
    context.enhancedMode = true;
    GetParam().setUp(c, a, context);
    QList<DamageRepairCandidate> candidates{candidate("Z"), c};
    QSet<QString> selected;
    applyToolResult(candidates, selected, {c}, {{"A", a}}, context);
    EXPECT_EQ(candidates[0], candidate("Z")) << "other candidates are left alone";
    GetParam().check(candidates[1], selected.contains("A"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FullLookupAnswer,
    ::testing::Values(StatusCase{"FoundWithIssueAndCorrectionIsPreselected",
                          [](auto& c, auto& a, auto&) {
                              c.runtimeIssueCount = 1;
                              a.correction = {{"title", "Song "}, {"album_artist", "New Artist"}, {"sort_title", "x"}};
                              a.targetCode = QStringLiteral("  JP ");
                              a.skipReason = QStringLiteral("ignored on found");
                          },
                          [](const DamageRepairCandidate& c, bool selected) {
                              EXPECT_EQ(c.lookupStatus, DamageLookupStatus::found());
                              EXPECT_EQ(c.correctName, QStringLiteral("Song ")) << "stored as the resolver wrote it";
                              EXPECT_EQ(c.correctAlbumArtist, QStringLiteral("New Artist"));
                              EXPECT_FALSE(c.correctArtist.has_value());
                              EXPECT_FALSE(c.lookupSkipReason.has_value());
                              EXPECT_EQ(c.resolvedTargetCode, QStringLiteral("jp"));
                              EXPECT_EQ(c.resolvedWithCodes, (QStringList{"jp", "kr"}));
                              EXPECT_EQ(c.sourceEnhancedMode, true);
                              EXPECT_TRUE(selected);
                          }},
        StatusCase{"FoundWithoutIssueIsNotPreselected",
            [](auto&, auto& a, auto&) {
                a.correction = {{"title", "Other"}};
            },
            [](const DamageRepairCandidate& c, bool selected) {
                EXPECT_EQ(c.lookupStatus, DamageLookupStatus::found());
                EXPECT_FALSE(selected);
            }},
        StatusCase{"ProposalEqualToCurrentAfterTrimmingIsNoCorrection",
            [](auto& c, auto& a, auto&) {
                c.runtimeIssueCount = 1;
                a.correction = {{"title", " Song\n"}};
            },
            [](const DamageRepairCandidate&, bool selected) { EXPECT_FALSE(selected); }},
        StatusCase{"ReviewTakesTheReviewAsAnIssue",
            [](auto& c, auto& a, auto&) {
                a.status = QStringLiteral("review");
                a.reviewRequired = true;
                a.reviewReason = QStringLiteral("artist_mismatch");
                a.correction = {{"title", "Other"}};
                c.runtimeIssueCategory = QStringLiteral("old_category");
            },
            [](const DamageRepairCandidate& c, bool selected) {
                EXPECT_EQ(c.lookupStatus, DamageLookupStatus::found());
                EXPECT_EQ(c.lookupSkipReason, QStringLiteral("artist_mismatch"));
                EXPECT_EQ(c.runtimeIssueReason, QStringLiteral("artist_mismatch"));
                EXPECT_EQ(c.runtimeIssueCategory, QStringLiteral("old_category"));
                EXPECT_EQ(c.runtimeIssueCount, 1);
                EXPECT_FALSE(selected);
            }},
        StatusCase{"ReviewKeepsAHigherIssueCount",
            [](auto& c, auto& a, auto&) {
                a.status = QStringLiteral("review");
                a.reviewRequired = true;
                a.reviewCategory = QStringLiteral("new_category");
                c.runtimeIssueCount = 3;
            },
            [](const DamageRepairCandidate& c, bool) {
                EXPECT_EQ(c.runtimeIssueCount, 3);
                EXPECT_EQ(c.runtimeIssueCategory, QStringLiteral("new_category"));
                EXPECT_FALSE(c.lookupSkipReason.has_value());
            }},
        StatusCase{"NoChange", [](auto&, auto& a, auto&) { a.status = QStringLiteral("no_change"); },
            [](const DamageRepairCandidate& c, bool) {
                EXPECT_EQ(c.lookupStatus, DamageLookupStatus::noChange());
                EXPECT_FALSE(c.resolvedTargetCode.has_value());
                EXPECT_FALSE(c.resolvedWithCodes.has_value());
            }},
        StatusCase{"NoChangeOfAWriteFailureWithoutReason",
            [](auto& c, auto& a, auto&) {
                a.status = QStringLiteral("no_change");
                c.runtimeIssueCategory = QStringLiteral("write_failure");
            },
            [](const DamageRepairCandidate& c, bool) {
                EXPECT_EQ(c.lookupStatus, DamageLookupStatus::error(text("damage_status_error")));
                EXPECT_EQ(c.lookupSkipReason, text("damage_status_error"));
            }},
        StatusCase{"NoChangeOfAWriteFailureWithReason",
            [](auto& c, auto& a, auto&) {
                a.status = QStringLiteral("no_change");
                c.runtimeIssueCategory = QStringLiteral("write_failure");
                c.runtimeIssueReason = QStringLiteral("Music refused the write");
            },
            [](const DamageRepairCandidate& c, bool) {
                EXPECT_EQ(c.lookupStatus, DamageLookupStatus::error("Music refused the write"));
            }},
        StatusCase{"RateLimitedNotFoundWhileSearchWorks",
            [](auto&, auto& a, auto&) {
                a.status = QStringLiteral("not_found");
                a.rateLimited = true;
                a.skipReason = QStringLiteral("no match");
            },
            [](const DamageRepairCandidate& c, bool) {
                EXPECT_EQ(c.lookupStatus, DamageLookupStatus::notFound());
                EXPECT_EQ(c.lookupSkipReason, QStringLiteral("no match"));
                EXPECT_FALSE(c.resolvedTargetCode.has_value());
            }},
        StatusCase{"RateLimitedWhileSearchBlocked",
            [](auto&, auto& a, auto& context) {
                a.status = QStringLiteral("not_found");
                a.rateLimited = true;
                context.searchBlocked = true;
            },
            [](const DamageRepairCandidate& c, bool) {
                EXPECT_EQ(c.lookupStatus, DamageLookupStatus::error(text("damage_lookup_search_blocked")));
                EXPECT_EQ(c.lookupSkipReason, text("damage_lookup_search_blocked"));
            }},
        StatusCase{"ErrorWithoutTextKeepsTheSkipReason",
            [](auto&, auto& a, auto&) {
                a.status = QStringLiteral("error");
                a.skipReason = QStringLiteral("resolver crashed");
            },
            [](const DamageRepairCandidate& c, bool) {
                EXPECT_EQ(c.lookupStatus, DamageLookupStatus::error(text("damage_status_error")));
                EXPECT_EQ(c.lookupSkipReason, QStringLiteral("resolver crashed"));
                EXPECT_FALSE(c.resolvedWithCodes.has_value());
            }},
        StatusCase{"ErrorWithText",
            [](auto&, auto& a, auto&) {
                a.status = QStringLiteral("error");
                a.error = QStringLiteral("HTTP 500");
                a.skipReason = QStringLiteral("other");
            },
            [](const DamageRepairCandidate& c, bool) {
                EXPECT_EQ(c.lookupStatus, DamageLookupStatus::error("HTTP 500"));
                EXPECT_EQ(c.lookupSkipReason, QStringLiteral("HTTP 500"));
            }},
        StatusCase{"StatusIsComparedExactly", [](auto&, auto& a, auto&) { a.status = QStringLiteral("Found"); },
            [](const DamageRepairCandidate& c, bool) { EXPECT_EQ(c.lookupStatus, DamageLookupStatus::notFound()); }},
        StatusCase{"IdentityComesFromTheInput",
            [](auto&, auto&, auto& context) {
                ToolResolveTrackInput input;
                input.persistentID = QStringLiteral("A");
                input.movement = QStringLiteral("Presto");
                context.inputs.insert("A", input);
            },
            [](const DamageRepairCandidate& c, bool) {
                EXPECT_FALSE(c.work.has_value()) << "replaced also when the input has none";
                EXPECT_EQ(c.movement, QStringLiteral("Presto"));
            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyToolResult, ACandidateWithoutAnAnswerOrNoLongerListedIsHandled)
{
    test::ScopedUserDefaults defaults;
    QList<DamageRepairCandidate> candidates{candidate("A")};
    QSet<QString> selected;
    applyToolResult(candidates, selected, {candidate("A"), candidate("GONE")}, {}, {});
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates[0].lookupStatus, DamageLookupStatus::error(text("damage_lookup_no_result")));
    EXPECT_EQ(candidates[0].lookupSkipReason, text("damage_lookup_no_result"));
    EXPECT_EQ(candidates[0].resolvedTargetCode, QStringLiteral("kr")) << "nothing else changes";
}

TEST(ApplySingleTrackResult, AnAnswerForAnotherTrackIsNoResult)
{
    test::ScopedUserDefaults defaults;
    LookupAnswerContext context;
    context.enhancedMode = true;
    ToolResolveResult other = answer("found", "B");
    other.correction = {{"title", "Another track's title"}};
    QList<DamageRepairCandidate> candidates{candidate("A"), candidate("B")};
    int inProgress = 1;
    applySingleTrackResult(candidates, 0, other, context, inProgress);
    EXPECT_EQ(candidates[0].lookupStatus, DamageLookupStatus::error(text("damage_lookup_no_result")));
    EXPECT_FALSE(candidates[0].correctName.has_value());
    EXPECT_EQ(candidates[1], candidate("B"));
    EXPECT_EQ(inProgress, 0);

    ToolResolveResult own = answer("found", " a ");
    own.correction = {{"title", "Right"}};
    applySingleTrackResult(candidates, 0, own, context, inProgress);
    EXPECT_EQ(candidates[0].lookupStatus, DamageLookupStatus::found());
    EXPECT_EQ(candidates[0].correctName, QStringLiteral("Right"));
    EXPECT_EQ(candidates[0].sourceEnhancedMode, true);
    EXPECT_EQ(inProgress, 0) << "never below zero";

    applySingleTrackResult(candidates, 0, std::nullopt, context, inProgress);
    EXPECT_EQ(candidates[0].lookupStatus, DamageLookupStatus::error(text("damage_lookup_no_result")));
}

TEST(ApplyAlbumGroupResults, LeavesLanguagesAndModeAndSelectsNothing)
{
    test::ScopedUserDefaults defaults;
    QList<DamageRepairCandidate> candidates{candidate("A"), candidate("B")};
    candidates[0].runtimeIssueCount = 1;
    ToolResolveResult found = answer("found");
    found.correction = {{"album", "New Album"}};
    found.targetCode = QStringLiteral("jp");
    LookupAnswerContext context;
    context.enhancedMode = true;
    context.languages = {"jp"};
    applyAlbumGroupResults(candidates, candidates, {{"A", found}, {"B", answer("error", "B")}}, context);
    EXPECT_EQ(candidates[0].lookupStatus, DamageLookupStatus::found());
    EXPECT_EQ(candidates[0].correctAlbum, QStringLiteral("New Album"));
    EXPECT_EQ(candidates[0].resolvedTargetCode, QStringLiteral("kr"));
    EXPECT_EQ(candidates[0].resolvedWithCodes, QStringList{"kr"});
    EXPECT_FALSE(candidates[0].sourceEnhancedMode.has_value());
    EXPECT_EQ(candidates[1].lookupStatus, DamageLookupStatus::error(text("damage_status_error")));
    EXPECT_EQ(candidates[1].resolvedTargetCode, QStringLiteral("kr"));
}

} // namespace
