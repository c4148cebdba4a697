/*
 * Exercises the step after a run that turns runtime issues or dry-run records into review
 * candidates, decides whether the review opens, and builds the notices for regional access and
 * page-structure changes. The early tests check the pure parts: scoring, region inference, text
 * choice and record-to-candidate conversion. The later ones run the whole preparation, which
 * filters and ranks the input, merges it with pending candidates, stores the result and fills a
 * shared state object. Most of those use in-memory stores so that calls can be inspected; the last
 * test uses the live stores to show that pending reviews survive between calls.
 */
#include "DamageRepair/Engine/PostRunReview.h"

#include "Common/AppSupport.h"
#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RuntimeIssueStore.h"
#include "support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::PostRunReview;

namespace {

// Gives a record whose text is plain Latin, so no region can be inferred from it unless a test
// changes the text or sets a target code. The count defaults to 1, which is also the lowest count
// the score distinguishes.
RuntimeIssueRecord issue(const QString& id, const QString& category, const QString& reason = {}, qint64 count = 1)
{
    RuntimeIssueRecord r;
    r.persistentID = id;
    r.title = QStringLiteral("Title ") + id;
    r.artist = QStringLiteral("Artist");
    r.album = QStringLiteral("Album");
    r.albumArtist = QStringLiteral("Album Artist");
    r.category = category;
    r.reason = reason;
    r.count = count;
    r.lastSeen = 1700000000;
    return r;
}

// Takes the record by value, so a test can rename the result of issue() inline without touching
// another record.
RuntimeIssueRecord titled(RuntimeIssueRecord r, const char* title)
{
    r.title = QString::fromUtf8(title);
    return r;
}

struct PriorityCase
{
    // Becomes the suffix of the generated test name, so it must be unique within its suite and
    // hold just letters, digits or underscores, as GoogleTest requires.
    const char* name;
    const char* category;
    const char* reason;
    qint64 count;
    // The final score, after the count has been added and the cap of 100 applied.
    int priority;
};

class Priority : public ::testing::TestWithParam<PriorityCase>
{
};

// The expected scores fit one rule: a base chosen from category and reason, plus 2 for each count
// with the count held to 1 through 10, capped at 100. For an unknown category the base is 40, so a
// count of 5 gives 40 + 10 = 50.
TEST_P(Priority, FollowsTheCategoryReasonAndCount)
{
    const PriorityCase& c = GetParam();
    EXPECT_EQ(reasonCodePriority(issue("1", c.category, c.reason, c.count)), c.priority);
}

// With a count of 1 each uncapped score is the category's base plus 2, so identity_guard at 87 has
// a base of 85. Categories match in any letter case, but surrounding spaces are not removed: "
// write_failure" scores 42 like an unknown category.
INSTANTIATE_TEST_SUITE_P(BaseByCategory, Priority,
    ::testing::Values(PriorityCase{"ParserStructure", "parser_structure_change", "", 1, 100},
        PriorityCase{"WriteFailureCapped", "write_failure", "", 3, 100},
        PriorityCase{"RegionSignal", "region_signal_conflict", "", 1, 98},
        PriorityCase{"HistoryInput", "History_Input_Conflict", "", 1, 98},
        PriorityCase{"CrossStorefront", "cross_storefront_id_mismatch", "", 1, 97},
        PriorityCase{"GenreTarget", "genre_target_mismatch", "", 1, 97},
        PriorityCase{"ArtistRegion", "artist_region_target_mismatch", "", 1, 96},
        PriorityCase{"VariantQualifier", "variant_qualifier_mismatch", "", 1, 96},
        PriorityCase{"SingleEp", "single_ep_hint_mismatch", "", 1, 96},
        PriorityCase{"Romanized", "romanized_title_exact_duration_candidate", "", 1, 95},
        PriorityCase{"ManualReview", "manual_review_candidate", "", 1, 94},
        PriorityCase{"IdentityGuard", "identity_guard", "", 1, 87},
        PriorityCase{"ResolverFailure", "resolver_failure", "", 1, 72},
        PriorityCase{"NotFound", "not_found", "", 1, 57}, PriorityCase{"Other", "something_else", "", 1, 42},
        PriorityCase{"SpacesAreNotTrimmed", " write_failure", "", 1, 42}),
    [](const auto& info) { return std::string(info.param.name); });

// Reason text can change the base before the count is added. A "not enabled" reason replaces it
// with 20, even for write_failure: 20 + 2 = 22, or 20 + 20 = 40 at a count of 10. Other phrases
// set a floor, such as 75 for "lookup failed" or 90 for "artist mismatch", which leaves a higher
// base alone. When both kinds occur, the floor is applied after the replacement, giving 90 + 2 =
// 92.
INSTANTIATE_TEST_SUITE_P(ReasonAndCount, Priority,
    ::testing::Values(PriorityCase{"LookupFailedAnyCase", "not_found", "The LOOKUP Failed here", 1, 77},
        PriorityCase{"RegionNotEnabledReplaces", "identity_guard", "Region Not Enabled for target", 10, 40},
        PriorityCase{"GenreTargetNotEnabled", "write_failure", "definitive genre target not enabled", 1, 22},
        PriorityCase{"ArtistMismatchRaises", "manual_review_candidate", "artist mismatch", 2, 96},
        PriorityCase{"TrackIdentityMismatch", "other", "track identity mismatch", 1, 92},
        PriorityCase{"FailedToResolve", "other", "failed to resolve album", 1, 77},
        PriorityCase{"ManualBeforeWrite", "other", "queued for manual review before write", 1, 94},
        PriorityCase{"RaiseNeverLowers", "write_failure", "lookup failed", 1, 100},
        PriorityCase{"NotEnabledThenRaised", "other", "region not enabled; artist mismatch", 1, 92},
        PriorityCase{"CountZero", "unknown", "", 0, 42}, PriorityCase{"CountNegative", "unknown", "", -4, 42},
        PriorityCase{"CountFive", "unknown", "", 5, 50}, PriorityCase{"CountTenOrMore", "unknown", "", 1000, 60}),
    [](const auto& info) { return std::string(info.param.name); });

struct RegionCase
{
    const char* name;
    // Without a value, or with a blank one, the region has to come from the script of the text.
    std::optional<QString> targetCode;
    QString title;
    std::optional<QString> region;
};

class Region : public ::testing::TestWithParam<RegionCase>
{
};

TEST_P(Region, ComesFromTheTargetCodeOrTheScript)
{
    RuntimeIssueRecord r = issue("1", "x");
    r.targetCode = GetParam().targetCode;
    r.title = GetParam().title;
    // Artist and album are emptied so that the title alone can supply the script.
    r.artist = QString();
    r.album = QString();
    EXPECT_EQ(inferredRegionCode(r), GetParam().region);
}

// A target code wins over the script, so "  JP \n" gives "jp" although the title is Korean. Among
// scripts, one kana character outweighs any Hangul beside it. Han characters alone give no region,
// because Chinese and Japanese share them; 東京の夜 is settled by its single hiragana の.
INSTANTIATE_TEST_SUITE_P(Cases, Region,
    ::testing::Values(RegionCase{"TargetCodeTrimmedLowered", QStringLiteral("  JP \n"), QStringLiteral("한국"), "jp"},
        RegionCase{"BlankTargetFallsBack", QStringLiteral("  "), QStringLiteral("사랑"), "kr"},
        RegionCase{"Hiragana", std::nullopt, QStringLiteral("東京の夜"), "jp"},
        RegionCase{"KatakanaExtension", std::nullopt, QStringLiteral("\u31F0"), "jp"},
        RegionCase{"HangulJamo", std::nullopt, QStringLiteral("\u1100"), "kr"},
        RegionCase{"Thai", std::nullopt, QStringLiteral("สวัสดี"), "th"},
        RegionCase{"KanaBeatsHangul", std::nullopt, QStringLiteral("사랑 カ"), "jp"},
        RegionCase{"HanOnly", std::nullopt, QStringLiteral("東京"), std::nullopt},
        RegionCase{"Latin", std::nullopt, QStringLiteral("Hello"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// QString stores UTF-16, where U+1F600 is the surrogate pair D83D DE00. The search must join the
// pair before comparing, or characters outside the basic plane would be missed and the surrogate
// range would match by mistake.
TEST(ContainsScalarInRanges, ReadsScalarsNotCodeUnits)
{
    const QString emoji = QStringLiteral("a\U0001F600");
    EXPECT_TRUE(containsScalarInRanges(emoji, {{0x1F600, 0x1F600}}));
    EXPECT_FALSE(containsScalarInRanges(emoji, {{0xD800, 0xDFFF}}));
    // Both ends of a range are included, and later ranges are tried when the first does not match:
    // "z" is 0x7A, the sole member of the second range.
    EXPECT_TRUE(containsScalarInRanges(QStringLiteral("z"), {{0x41, 0x5A}, {0x7A, 0x7A}}));
    EXPECT_FALSE(containsScalarInRanges(QString(), {{0, 0x10FFFF}}));
}

TEST(ChinaProxyHint, PicksTheFirstReasonInPlainOrder)
{
    QString message = QStringLiteral("stale");
    // An issue of another category gives no hint, and the message is emptied so that text from an
    // earlier call cannot be shown again.
    EXPECT_FALSE(presentChinaProxyHintIfNeeded({issue("1", "write_failure", "x")}, &message));
    EXPECT_EQ(message, QString());

    // The winner is the smallest reason once the "apple_cn_proxy_hint: " prefix is removed, not
    // the first in the list: "A" is chosen although "B" comes earlier. The category is matched in
    // any letter case.
    EXPECT_TRUE(presentChinaProxyHintIfNeeded({issue("1", "apple_cn_proxy_hint", "apple_cn_proxy_hint: B"),
                                                  issue("2", "APPLE_CN_PROXY_HINT", "apple_cn_proxy_hint: A")},
        &message));
    EXPECT_EQ(message, QStringLiteral("A"));

    // Code-point order: U+FF21 comes before an emoji whatever UTF-16 says.
    EXPECT_TRUE(presentChinaProxyHintIfNeeded({issue("1", "apple_cn_proxy_hint", QStringLiteral("\U0001F600")),
                                                  issue("2", "apple_cn_proxy_hint", QStringLiteral("\uFF21"))},
        &message));
    // Comparing UTF-16 units would pick the emoji, since its first unit, 0xD83D, is below 0xFF21.
    // Comparing whole code points puts 0xFF21 before 0x1F600.
    EXPECT_EQ(message, QStringLiteral("\uFF21"));

    // A reason that holds nothing beyond the prefix and spaces counts as empty, so the default
    // notice is used, as it is for a reason with no text.
    EXPECT_TRUE(presentChinaProxyHintIfNeeded({issue("1", "apple_cn_proxy_hint", " apple_cn_proxy_hint: ")}, &message));
    EXPECT_EQ(message, defaultRegionalNotice());
    EXPECT_TRUE(presentChinaProxyHintIfNeeded({issue("1", "apple_cn_proxy_hint", "")}, &message));
    EXPECT_EQ(message, defaultRegionalNotice());

    const QStringList lines = defaultRegionalNotice().split('\n');
    // Must stop the test on failure, because the checks below index into the list and would read
    // past its end if the notice were shorter.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("https://music.apple.com/cn/new")));
    EXPECT_EQ(lines[4], QStringLiteral("- music.apple.com"));
    EXPECT_EQ(lines[5], QStringLiteral("- itunes.apple.com"));
    EXPECT_TRUE(lines[2].isEmpty() && lines[6].isEmpty() && lines[8].isEmpty());
}

TEST(ParserStructureAlert, SingularPluralAndDefaultExample)
{
    QString message;
    // A wrong payload alone does not raise the structure alert, even though the review filter
    // treats that category like a structure change.
    EXPECT_FALSE(presentParserStructureAlertIfNeeded({issue("1", "wrong_page_payload", "x")}, &message));
    EXPECT_EQ(message, QString());

    // A blank reason is replaced by a general sentence without the "Example:" label, and a single
    // issue selects the singular wording.
    EXPECT_TRUE(presentParserStructureAlertIfNeeded({issue("1", "PARSER_STRUCTURE_CHANGE", "  ")}, &message));
    EXPECT_EQ(message,
        QStringLiteral("Sorvi detected an Apple Music album page structure change during this run.\n\n"
                       "Sorvi could not read the expected Apple Music album page payload.\n\n"
                       "Page-based parsing may now be unreliable. Please update Sorvi and review the latest log."));

    // The number in the text is the number of matching issues: three copies of one record are
    // reported as 3, with no grouping by persistent ID.
    const RuntimeIssueRecord same = issue("1", "parser_structure_change", "Missing tracklist node");
    EXPECT_TRUE(presentParserStructureAlertIfNeeded({same, same, same}, &message));
    EXPECT_EQ(message,
        QStringLiteral("Sorvi detected Apple Music album page structure changes on 3 tracks during this run.\n\n"
                       "Example: Missing tracklist node\n\n"
                       "Page-based parsing may now be unreliable. Please update Sorvi and review the latest log."));
}

TEST(CandidateFromRuntimeIssue, FillsTheCandidateAndCountsTheRegion)
{
    // Keeps settings made or read here apart from those of other tests.
    test::ScopedUserDefaults defaults;
    RuntimeIssueRecord r = issue("P1", "field_original_unverified", "reason", 3);
    r.title = QStringLiteral("夜に駆ける");
    // A blank album and an empty album artist exercise the fallbacks: the album becomes the
    // localized "unknown" text, and the album artist becomes the track's artist.
    r.album = QStringLiteral("  ");
    r.albumArtist = QString();
    WriteRollbackJournalEntry journalEntry;
    journalEntry.timestamp = 1234.5;
    const QHash<QString, WriteRollbackJournalEntry> journal{{QStringLiteral("P1"), journalEntry}};
    QHash<QString, QString> rows;
    AlbumRegionCounts counts;
    // The first two pointers are outputs: building a candidate adds its region to the row map and
    // to the per-album counts. The journal is input, looked up by persistent ID, and may be null.
    const CandidateContext context{&rows, &counts, &journal, {QStringLiteral("ja")}, true};

    const DamageRepairCandidate c = candidateFromRuntimeIssue(r, context);
    const QString unknown = localizedString(QStringLiteral("damage_unknown_album"));
    // Guards the checks that follow: if the lookup just returned its key, they could pass without
    // any translated text being present.
    EXPECT_NE(unknown, QStringLiteral("damage_unknown_album"));
    EXPECT_EQ(c.currentAlbum, unknown);
    EXPECT_EQ(c.sortAlbum, unknown);
    EXPECT_EQ(c.currentAlbumArtist, QStringLiteral("Artist"));
    EXPECT_EQ(c.sortAlbumArtist, QStringLiteral("Artist"));
    EXPECT_EQ(c.sortArtist, QStringLiteral("Artist"));
    EXPECT_EQ(c.runtimeIssueCount, 3);
    EXPECT_EQ(c.runtimeIssueLastSeen, 1700000000.0);
    EXPECT_EQ(c.rollbackOriginalCapturedAt, 1234.5);
    // The record has no target code, so the region comes from the hiragana in the title.
    EXPECT_EQ(c.resolvedTargetCode, QStringLiteral("jp"));
    EXPECT_EQ(c.resolvedWithCodes, QStringList{QStringLiteral("ja")});
    EXPECT_EQ(c.sourceEnhancedMode, true);
    EXPECT_EQ(c.lookupStatus, DamageLookupStatus::found()); // the category alone makes it found
    EXPECT_FALSE(c.correctName.has_value());
    EXPECT_EQ(rows.value(QStringLiteral("P1")), QStringLiteral("jp"));
    // Counts are kept under the candidate's sort album, which is the "unknown" text here, so
    // tracks without an album share one entry.
    EXPECT_EQ(counts.value(unknown).value(QStringLiteral("jp")), 1);

    // A blank album is kept as it stands when it is not blank; corrections
    // map key by key; no region, no journal entry, no languages.
    RuntimeIssueRecord plain = issue("P2", "other", "r");
    plain.album = QStringLiteral(" Album ");
    // A correction's keys name snapshot fields, and each fills the matching "correct" member; a
    // field whose key is absent stays unset instead of becoming empty text.
    plain.correction = QMap<QString, QString>{{"title", "T"}, {"album_artist", "AA"}, {"movement_count", "4"}};
    QHash<QString, QString> noRows;
    AlbumRegionCounts noCounts;
    const DamageRepairCandidate p = candidateFromRuntimeIssue(plain, {&noRows, &noCounts, &journal, {}, false});
    EXPECT_EQ(p.currentAlbum, QStringLiteral(" Album "));
    EXPECT_EQ(p.correctName, QStringLiteral("T"));
    EXPECT_EQ(p.correctAlbumArtist, QStringLiteral("AA"));
    EXPECT_EQ(p.correctMovementCount, QStringLiteral("4"));
    EXPECT_FALSE(p.correctArtist.has_value());
    // The category "other" does not make a candidate found by itself, so here it is the presence
    // of corrections that does.
    EXPECT_EQ(p.lookupStatus, DamageLookupStatus::found());
    // An empty language list leaves the field unset rather than storing an empty list.
    EXPECT_FALSE(p.resolvedWithCodes.has_value());
    EXPECT_FALSE(p.rollbackOriginalCapturedAt.has_value());
    EXPECT_FALSE(p.resolvedTargetCode.has_value());
    EXPECT_TRUE(noRows.isEmpty());
    EXPECT_TRUE(noCounts.isEmpty());

    // A correction map without entries counts as no correction, so the lookup is still pending.
    // The null journal is accepted and simply gives no capture time.
    plain.correction = QMap<QString, QString>();
    EXPECT_EQ(candidateFromRuntimeIssue(plain, {&noRows, &noCounts, nullptr, {}, false}).lookupStatus,
        DamageLookupStatus::pending());
}

// Album and sort album differ on purpose, so a test can tell which of the two a candidate or a
// region count was built from.
DryRunResolveRecord dryRun(const QString& id, const QString& status)
{
    DryRunResolveRecord r;
    r.persistentID = id;
    r.title = QStringLiteral("T");
    r.artist = QStringLiteral("A");
    r.album = QStringLiteral("Album");
    r.sortAlbum = QStringLiteral("Sort Album");
    r.status = status;
    r.duration = 245.5;
    r.genre = QStringLiteral("Pop");
    return r;
}

struct DryRunStatusCase
{
    const char* name;
    QString status;
    // Becomes the error text when the status is "error"; without it a general sentence is used.
    std::optional<QString> skipReason;
    DamageLookupStatus expected;
};

class DryRunStatus : public ::testing::TestWithParam<DryRunStatusCase>
{
};

TEST_P(DryRunStatus, MapsTheStatusCaseInsensitively)
{
    test::ScopedUserDefaults defaults;
    DryRunResolveRecord r = dryRun("D", GetParam().status);
    r.skipReason = GetParam().skipReason;
    // The output maps and the journal may all be null when just the candidate itself is wanted.
    EXPECT_EQ(candidateFromDryRunRecord(r, {nullptr, nullptr, nullptr, {}, false}).lookupStatus, GetParam().expected);
}

// "review" counts as found, since such a record has a proposal to look at. A status that is not
// recognised, such as "skipped", falls back to not found instead of being treated as an error.
INSTANTIATE_TEST_SUITE_P(Cases, DryRunStatus,
    ::testing::Values(DryRunStatusCase{"Found", "found", std::nullopt, DamageLookupStatus::found()},
        DryRunStatusCase{"ReviewInCapitals", "REVIEW", std::nullopt, DamageLookupStatus::found()},
        DryRunStatusCase{"NoChange", "No_Change", std::nullopt, DamageLookupStatus::noChange()},
        DryRunStatusCase{"ErrorWithReason", "error", QStringLiteral("timeout"), DamageLookupStatus::error("timeout")},
        DryRunStatusCase{"ErrorWithoutReason", "error", std::nullopt,
            DamageLookupStatus::error(QStringLiteral("The lookup failed."))},
        DryRunStatusCase{"Unknown", "skipped", std::nullopt, DamageLookupStatus::notFound()},
        DryRunStatusCase{"NotFound", "not_found", std::nullopt, DamageLookupStatus::notFound()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CandidateFromDryRunRecord, ReviewFieldsAlbumTextAndRegion)
{
    test::ScopedUserDefaults defaults;
    QHash<QString, QString> rows;
    AlbumRegionCounts counts;
    const CandidateContext context{&rows, &counts, nullptr, {QStringLiteral("ko")}, false};

    DryRunResolveRecord reviewed = dryRun("D1", "found");
    // With review required, the review reason takes the place of the skip reason: "R" ends up in
    // both the issue reason and the lookup reason, "S" is not used, and the issue count becomes 1.
    reviewed.reviewRequired = true;
    reviewed.reviewReason = QStringLiteral("R");
    reviewed.reviewCategory = QStringLiteral("manual_review_candidate");
    reviewed.skipReason = QStringLiteral("S");
    reviewed.targetCode = QStringLiteral("KR");
    reviewed.correction = {{"album", "New"}, {"work", "W"}};
    reviewed.movement = QStringLiteral("I.");
    const DamageRepairCandidate c = candidateFromDryRunRecord(reviewed, context);
    EXPECT_EQ(c.runtimeIssueReason, QStringLiteral("R"));
    EXPECT_EQ(c.lookupSkipReason, QStringLiteral("R"));
    EXPECT_EQ(c.runtimeIssueCategory, QStringLiteral("manual_review_candidate"));
    EXPECT_EQ(c.runtimeIssueCount, 1);
    EXPECT_EQ(c.sortAlbum, QStringLiteral("Sort Album"));
    EXPECT_EQ(c.currentAlbum, QStringLiteral("Album"));
    EXPECT_EQ(c.duration, 245.5);
    EXPECT_EQ(c.genre, QStringLiteral("Pop"));
    EXPECT_EQ(c.composer, QString());
    EXPECT_EQ(c.correctAlbum, QStringLiteral("New"));
    EXPECT_EQ(c.correctWork, QStringLiteral("W"));
    EXPECT_EQ(c.movement, QStringLiteral("I."));
    EXPECT_EQ(c.resolvedTargetCode, QStringLiteral("kr"));
    EXPECT_EQ(rows.value(QStringLiteral("D1")), QStringLiteral("kr"));
    // The region is counted under the sort album, not the displayed album.
    EXPECT_EQ(counts.value(QStringLiteral("Sort Album")).value(QStringLiteral("kr")), 1);

    DryRunResolveRecord plain = dryRun("D2", "found");
    // Without a required review, the review reason is ignored even though it is set, the skip
    // reason is passed on, and the issue count stays 0.
    plain.reviewRequired = false;
    plain.reviewReason = QStringLiteral("R");
    plain.skipReason = QStringLiteral("S");
    plain.sortAlbum = QString();
    plain.targetCode = QString();
    const DamageRepairCandidate p = candidateFromDryRunRecord(plain, context);
    EXPECT_FALSE(p.runtimeIssueReason.has_value());
    EXPECT_EQ(p.lookupSkipReason, QStringLiteral("S"));
    EXPECT_EQ(p.runtimeIssueCount, 0);
    EXPECT_EQ(p.sortAlbum, QStringLiteral("Album"));
    // An empty target code is carried over as empty text, but it adds no entry to the row map, so
    // later lookups there see no override.
    EXPECT_EQ(p.resolvedTargetCode, QString());
    EXPECT_FALSE(rows.contains(QStringLiteral("D2")));

    DryRunResolveRecord bare = dryRun("D3", "found");
    // The sort album falls back to the album and, when that is empty too, to the "unknown" text.
    bare.album = QString();
    bare.sortAlbum = QString();
    const DamageRepairCandidate b = candidateFromDryRunRecord(bare, context);
    EXPECT_EQ(b.sortAlbum, QStringLiteral("Unknown Album"));
    EXPECT_EQ(b.currentAlbum, QStringLiteral("Unknown Album"));
}

// Each album gets the region most of its tracks have. A tie goes to the code that sorts first by
// code point: for "A", two each of "kr" and "jp" give "jp", and for "C", U+FF21 wins over the
// emoji.
TEST(AlbumRegionOverrides, MostCountedThenPlainOrder)
{
    const AlbumRegionCounts counts{{QStringLiteral("A"), {{QStringLiteral("kr"), 2}, {QStringLiteral("jp"), 2}}},
        {QStringLiteral("B"), {{QStringLiteral("th"), 1}, {QStringLiteral("jp"), 3}}},
        {QStringLiteral("C"), {{QStringLiteral("\U0001F600"), 1}, {QStringLiteral("\uFF21"), 1}}}};
    const auto overrides = albumRegionOverrides(counts);
    EXPECT_EQ(overrides.value(QStringLiteral("A")), QStringLiteral("jp"));
    EXPECT_EQ(overrides.value(QStringLiteral("B")), QStringLiteral("jp"));
    EXPECT_EQ(overrides.value(QStringLiteral("C")), QStringLiteral("\uFF21"));
    EXPECT_EQ(overrides.size(), 3);
}

// In-memory stores: merging puts the fresh candidates first, then the pending
// ones of other tracks.
struct FakeStores
{
    QHash<QString, WriteRollbackJournalEntry> journal;
    QHash<QString, RuntimeIssueRecord> storedIssues;
    QList<DamageRepairCandidate> pending;
    QList<DamageRepairCandidate> stored;
    std::optional<DamageRepairReviewScope> storedScope;
    // Lets a test check that the journal is read once for a whole batch, or not at all when there
    // is nothing to build.
    int journalLoads = 0;

    // The callbacks hold a pointer to this object, so it must outlive the stores it returns. In
    // order they load the journal, load stored issues, merge pending candidates and save the
    // result. Each one that receives a number of days checks it is 120, so the same window applies
    // to reading, merging and saving.
    PostRunReviewStores stores()
    {
        return {[this] {
                    ++journalLoads;
                    return journal;
                },
            [this](int days) {
                EXPECT_EQ(days, 120);
                return storedIssues;
            },
            [this](DamageRepairReviewScope, int days, const QList<DamageRepairCandidate>& fresh) {
                EXPECT_EQ(days, 120);
                // A fresh candidate replaces a pending one with the same persistent ID, so a track
                // cannot appear twice through the merge. Saving does not change the pending list;
                // a test that needs a different one must set it itself.
                QList<DamageRepairCandidate> merged = fresh;
                for (const DamageRepairCandidate& c : pending) {
                    if (std::none_of(fresh.cbegin(), fresh.cend(),
                            [&](const DamageRepairCandidate& f) { return f.persistentID == c.persistentID; }))
                        merged.append(c);
                }
                return merged;
            },
            [this](const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope, int days) {
                EXPECT_EQ(days, 120);
                stored = candidates;
                storedScope = scope;
            }};
    }
};

QStringList ids(const QList<DamageRepairCandidate>& candidates)
{
    QStringList list;
    for (const DamageRepairCandidate& c : candidates)
        list.append(c.persistentID);
    return list;
}

class SuspiciousReview : public ::testing::Test
{
protected:
    // Fixes the threshold at 60, so the results do not depend on the default value of the setting.
    void SetUp() override { defaults->set(QString::fromLatin1(SettingKey::suspiciousReviewThreshold), 60); }

    bool prepare(const QList<RuntimeIssueRecord>& issues, RunTrigger trigger = RunTrigger::manual)
    {
        // The locale is given explicitly so that the outcome does not vary with the machine's own
        // language settings.
        return prepareSuspiciousReview(
            issues, trigger, {QStringLiteral("ja")}, &state, fake.stores(), QLocale(QLocale::English));
    }

    test::ScopedUserDefaults defaults;
    FakeStores fake;
    // Kept across calls to prepare(), so a test can see what a second run clears or leaves.
    PostRunReviewState state;
};

TEST_F(SuspiciousReview, KeepsRanksAndStoresTheCandidates)
{
    // Both page-problem issues are dropped whatever their score. The not-found issue scores 57 and
    // would fall below 60 in any case. "review" scores 22 but stays, because its category is kept
    // regardless of the threshold.
    const QList<RuntimeIssueRecord> issues{issue("low", "other", "", 1), // 42: below 60
        issue("page", "PARSER_STRUCTURE_CHANGE", "", 5), issue("payload", "Wrong_Page_Payload", "", 5),
        issue("notfound", "not_found", " No target metadata matched. "), issue("guard", "identity_guard", "", 1), // 87
        issue("review", "Field_Original_Unverified", "region not enabled", 1), // 22 but a review category
        titled(issue("b", "write_failure", "", 1), "beta"), titled(issue("a", "write_failure", "", 1), "Alpha"),
        issue("many", "write_failure", "", 9)};

    EXPECT_TRUE(prepare(issues));
    // The three write failures tie at 100, so the count decides first and puts "many" ahead with
    // 9; then the title decides, with "Alpha" before "beta". "guard" follows with 87 and "review"
    // with 22.
    EXPECT_EQ(ids(state.candidates), QStringList({"many", "a", "b", "guard", "review"}));
    EXPECT_EQ(ids(fake.stored), ids(state.candidates));
    EXPECT_EQ(fake.storedScope, DamageRepairReviewScope::repairWorkflow);
    // Five candidates were built from one load of the journal.
    EXPECT_EQ(fake.journalLoads, 1);
    EXPECT_EQ(state.candidates[0].resolvedWithCodes, QStringList{QStringLiteral("ja")});
}

struct ThresholdCase
{
    const char* name;
    QVariant stored;
    QStringList kept;
};

// The fixture already derives from the GoogleTest base class, so the parameter is added through
// WithParamInterface; TestWithParam would bring in that base a second time.
class SuspiciousThreshold : public SuspiciousReview, public ::testing::WithParamInterface<ThresholdCase>
{
};

TEST_P(SuspiciousThreshold, IsClampedToZeroToHundred)
{
    // Runs after SetUp and so replaces the 60 set there.
    defaults->set(QString::fromLatin1(SettingKey::suspiciousReviewThreshold), GetParam().stored);
    prepare({issue("other", "other"), issue("max", "parser_structure_change"), issue("wf", "write_failure", "", 3),
        issue("manual", "manual_review_candidate"), issue("guard", "identity_guard")});
    EXPECT_EQ(ids(state.candidates), GetParam().kept);
}

// The scores are 42 for "other", 100 for "wf", 94 for "manual" and 87 for "guard". At 150 the
// limit becomes 100: "wf" still passes because an equal score is enough, "guard" drops out, and
// "manual" stays because of its category. Without the clamp "wf" would be lost. "max" is absent
// even at 0, as structure changes are not reviewed here.
INSTANTIATE_TEST_SUITE_P(Cases, SuspiciousThreshold,
    ::testing::Values(ThresholdCase{"Zero", 0, {"wf", "manual", "guard", "other"}},
        ThresholdCase{"Negative", -5, {"wf", "manual", "guard", "other"}},
        ThresholdCase{"Default", 60, {"wf", "manual", "guard"}}, ThresholdCase{"AboveHundred", 150, {"wf", "manual"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SuspiciousReview, NotFoundIssuesWithACorrectionStay)
{
    RuntimeIssueRecord corrected = issue("nf", "not_found", "No target metadata matched.");
    corrected.correction = QMap<QString, QString>{{"title", "Fixed"}};
    // At 0 the score of 57 cannot remove either issue, so the difference comes from the correction
    // alone. The second reason starts in lower case to show that the text is matched without
    // regard to case.
    defaults->set(QString::fromLatin1(SettingKey::suspiciousReviewThreshold), 0);
    EXPECT_TRUE(prepare({corrected, issue("plain", "not_found", "no target metadata matched.")}));
    EXPECT_EQ(ids(state.candidates), QStringList({"nf"}));
}

TEST_F(SuspiciousReview, EmptyResultClearsTheStateAndStoresAnEmptyList)
{
    // Leftovers of an earlier run are planted in the state and the store to prove that an empty
    // result overwrites them.
    state.candidates.append(DamageRepairCandidate());
    state.rowRegionOverrides.insert("x", "jp");
    fake.stored.append(DamageRepairCandidate());
    EXPECT_FALSE(prepare({issue("low", "other")}));
    EXPECT_TRUE(state.candidates.isEmpty());
    EXPECT_TRUE(state.rowRegionOverrides.isEmpty());
    // An empty list is saved rather than the save being skipped; otherwise the old candidates
    // would come back at the next load.
    EXPECT_TRUE(fake.stored.isEmpty());
    EXPECT_EQ(fake.storedScope, DamageRepairReviewScope::repairWorkflow);
    // With no issue left after filtering there is no candidate to build, so the journal is not
    // read.
    EXPECT_EQ(fake.journalLoads, 0);
}

// Has a category and a pending lookup, which is enough to survive the merge and to count as worth
// reviewing. Its name, "Name", is what a proposed correction is compared with.
DamageRepairCandidate pendingCandidate(const QString& id)
{
    DamageRepairCandidate c;
    c.persistentID = id;
    c.currentName = QStringLiteral("Name");
    c.runtimeIssueCategory = QStringLiteral("write_failure");
    c.lookupStatus = DamageLookupStatus::pending();
    return c;
}

TEST_F(SuspiciousReview, PendingCandidatesOpenOnlyAManualRun)
{
    fake.pending = {pendingCandidate("old")};
    DamageRepairCandidate bare = pendingCandidate("bare");
    // With a blank category and no reason there is nothing to show for the track, so this
    // candidate is removed after the merge.
    bare.runtimeIssueCategory = QStringLiteral("  ");
    bare.runtimeIssueReason = QString();
    fake.pending.append(bare);

    EXPECT_TRUE(prepare({}, RunTrigger::manual));
    EXPECT_EQ(ids(state.candidates), QStringList({"old"}));
    // A scheduled run opens just for candidates that are new in that run. The earlier one remains
    // in the state even though the review does not open.
    EXPECT_FALSE(prepare({}, RunTrigger::scheduled));
    EXPECT_EQ(ids(state.candidates), QStringList({"old"}));
}

TEST_F(SuspiciousReview, StaleNotFoundTracksNeedAFoundCorrection)
{
    RuntimeIssueRecord stale = issue("stale", "not_found", "No target metadata matched.");
    RuntimeIssueRecord staleFixed = issue("fixed", "not_found", "No target metadata matched.");
    // Both tracks are already recorded as not found, which makes their pending candidates stale.
    // One stays only if its lookup found a correction that differs from the current value, as
    // "Better Name" does from "Name".
    fake.storedIssues = {{"stale", stale}, {"fixed", staleFixed}};
    DamageRepairCandidate fixed = pendingCandidate("fixed");
    fixed.lookupStatus = DamageLookupStatus::found();
    fixed.correctName = QStringLiteral("Better Name");
    DamageRepairCandidate mismatch = pendingCandidate("stale");
    fake.pending = {fixed, mismatch};
    // The new issue of a stale track is dropped too.
    EXPECT_TRUE(prepare({issue("stale", "write_failure")}));
    EXPECT_EQ(ids(state.candidates), QStringList({"fixed"}));
}

TEST_F(SuspiciousReview, RegionOverridesComeFromTheBuiltCandidates)
{
    RuntimeIssueRecord kana = issue("k1", "write_failure");
    kana.title = QStringLiteral("カタオモイ");
    RuntimeIssueRecord hangul = issue("h1", "write_failure");
    hangul.title = QStringLiteral("사랑");
    RuntimeIssueRecord hangul2 = hangul;
    hangul2.persistentID = QStringLiteral("h2");
    EXPECT_TRUE(prepare({kana, hangul, hangul2}));
    // Each row keeps its own region, while the shared album follows the majority: two "kr" against
    // one "jp".
    EXPECT_EQ(state.rowRegionOverrides, (QHash<QString, QString>{{"k1", "jp"}, {"h1", "kr"}, {"h2", "kr"}}));
    EXPECT_EQ(state.albumRegionOverrides, (QHash<QString, QString>{{"Album", "kr"}}));
}

struct ScheduledCase
{
    const char* name;
    std::function<void(DamageRepairCandidate&)> shape;
    bool opens;
};

class ScheduledOpening : public ::testing::TestWithParam<ScheduledCase>
{
};

TEST_P(ScheduledOpening, NeedsANewCandidateWorthReviewing)
{
    DamageRepairCandidate c = pendingCandidate("new");
    // Together with the unchanged lookup this gives a candidate with no reason to open, so each
    // case shows the effect of what its own function changes.
    c.runtimeIssueCount = 0;
    c.lookupStatus = DamageLookupStatus::noChange();
    GetParam().shape(c);
    EXPECT_EQ(shouldOpenSuspiciousReview({c}, {QStringLiteral("new")}, RunTrigger::scheduled), GetParam().opens);
    // The same candidate never opens a scheduled review when its ID is not among the new ones,
    // whatever the case has changed; a manual run needs no new ID.
    EXPECT_FALSE(shouldOpenSuspiciousReview({c}, {}, RunTrigger::scheduled));
    EXPECT_TRUE(shouldOpenSuspiciousReview({c}, {}, RunTrigger::manual));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScheduledOpening,
    ::testing::Values(ScheduledCase{"NothingToDo", [](DamageRepairCandidate&) {}, false},
        ScheduledCase{"IssueCount", [](DamageRepairCandidate& c) { c.runtimeIssueCount = 1; }, true},
        ScheduledCase{
            "PendingLookup", [](DamageRepairCandidate& c) { c.lookupStatus = DamageLookupStatus::pending(); }, true},
        ScheduledCase{"SortAlbumMismatch", [](DamageRepairCandidate& c) { c.sortAlbumMismatch = true; }, true},
        ScheduledCase{"UnresolvedClassical",
            [](DamageRepairCandidate& c) {
                // The issue count and the pending lookup would each open the review on their own;
                // this category overrides both as long as no correction was found.
                c.runtimeIssueCategory = QStringLiteral("classical_work_identity_unknown");
                c.runtimeIssueCount = 1;
                c.lookupStatus = DamageLookupStatus::pending();
            },
            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DryRunReview, BuildsEveryRecordInOrderAndStoresTheMergedList)
{
    test::ScopedUserDefaults defaults;
    // The candidates' enhanced-mode flag is read from this setting, not passed in by the caller.
    defaults->set(QString::fromLatin1(SettingKey::enhancedMode), true);
    FakeStores fake;
    fake.pending = {pendingCandidate("earlier")};
    PostRunReviewState state;
    DryRunResolveRecord z = dryRun("z", "no_change");
    z.targetCode = QStringLiteral("JP");
    DryRunResolveRecord a = dryRun("a", "no_change");
    EXPECT_TRUE(prepareDryRunReview({z, a}, RunTrigger::manual, {}, &state, fake.stores()));
    // Dry-run records keep the order they came in, without ranking, so "z" stays before "a";
    // pending candidates follow.
    EXPECT_EQ(ids(state.candidates), QStringList({"z", "a", "earlier"}));
    EXPECT_EQ(ids(fake.stored), QStringList({"z", "a", "earlier"}));
    EXPECT_EQ(fake.storedScope, DamageRepairReviewScope::dryRunReview);
    EXPECT_EQ(state.candidates[0].sourceEnhancedMode, true);
    EXPECT_EQ(state.rowRegionOverrides, (QHash<QString, QString>{{"z", "jp"}}));
    // The second record has no region and adds nothing to the counts, so one "jp" decides the
    // album.
    EXPECT_EQ(state.albumRegionOverrides, (QHash<QString, QString>{{"Sort Album", "jp"}}));

    // A scheduled run opens for the pending candidate (a pending lookup).
    EXPECT_TRUE(prepareDryRunReview({z, a}, RunTrigger::scheduled, {}, &state, fake.stores()));
    fake.pending.clear();
    // With the pending candidate gone, both remaining lookups report no change and a scheduled run
    // has nothing to open for. The two candidates are still placed in the state.
    EXPECT_FALSE(prepareDryRunReview({z, a}, RunTrigger::scheduled, {}, &state, fake.stores()));
    EXPECT_EQ(state.candidates.size(), 2);

    // Even a manual run does not open for an empty list, and the state and the stored list are
    // emptied as well.
    EXPECT_FALSE(prepareDryRunReview({}, RunTrigger::manual, {}, &state, fake.stores()));
    EXPECT_TRUE(state.candidates.isEmpty());
    EXPECT_TRUE(state.rowRegionOverrides.isEmpty());
    EXPECT_TRUE(fake.stored.isEmpty());
}

struct DryRunOpenCase
{
    const char* name;
    std::function<void(DamageRepairCandidate&)> shape;
    bool opens;
};

class DryRunScheduledOpening : public ::testing::TestWithParam<DryRunOpenCase>
{
};

TEST_P(DryRunScheduledOpening, CountsCandidatesWorthReviewing)
{
    DamageRepairCandidate c = pendingCandidate("x");
    c.runtimeIssueCount = 0;
    c.lookupStatus = DamageLookupStatus::noChange();
    GetParam().shape(c);
    // Unlike the suspicious review, this decision takes no list of new IDs: a candidate from an
    // earlier run can open it too.
    EXPECT_EQ(shouldOpenDryRunReview({c}, RunTrigger::scheduled), GetParam().opens);
    EXPECT_TRUE(shouldOpenDryRunReview({c}, RunTrigger::manual));
}

INSTANTIATE_TEST_SUITE_P(Cases, DryRunScheduledOpening,
    ::testing::Values(DryRunOpenCase{"NoChange", [](DamageRepairCandidate&) {}, false},
        DryRunOpenCase{
            "NotFound", [](DamageRepairCandidate& c) { c.lookupStatus = DamageLookupStatus::notFound(); }, true},
        DryRunOpenCase{"ClassicalWithIssueOnly",
            [](DamageRepairCandidate& c) {
                // The category is trimmed and matched in any letter case before it suppresses the
                // opening; the issue count and the failed lookup would otherwise be enough.
                c.runtimeIssueCategory = QStringLiteral(" Classical_Work_Identity_Unknown ");
                c.runtimeIssueCount = 1;
                c.lookupStatus = DamageLookupStatus::notFound();
            },
            false},
        DryRunOpenCase{"ClassicalWithFoundCorrection",
            [](DamageRepairCandidate& c) {
                c.runtimeIssueCategory = QStringLiteral("classical_work_identity_unknown");
                c.lookupStatus = DamageLookupStatus::found();
                // Differs from the current "Name", and such a found correction lifts the
                // suppression for this category.
                c.correctName = QStringLiteral("Other");
            },
            true},
        DryRunOpenCase{"FoundWithoutChange",
            [](DamageRepairCandidate& c) {
                c.lookupStatus = DamageLookupStatus::found();
                // The correction equals the current value, yet the review opens: outside the
                // suppressed category a found lookup is enough by itself.
                c.correctName = c.currentName;
            },
            true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The application's own stores, in the test's private folders.
class PostRunReviewWithStores : public ::testing::Test
{
protected:
    // Removes the files the live stores wrote, so pending reviews or recorded issues cannot reach
    // the next test.
    void TearDown() override { test::emptyFolderKeepingLogs(appSupportDirectory()); }

    bool prepare(const QList<RuntimeIssueRecord>& issues, RunTrigger trigger)
    {
        return prepareSuspiciousReview(issues, trigger, {}, &state, PostRunReviewStores::live());
    }

    test::ScopedUserDefaults defaults;
    // Holds the time still, so the age of stored entries does not depend on the day the test runs.
    test::FakeClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)};
    test::ScopedInfoDictionary build{test::ScopedInfoDictionary::withVersion("1.0.0", "118")};
    PostRunReviewState state;
};

TEST_F(PostRunReviewWithStores, PendingReviewsComeBackUntilTheTrackIsAStaleNotFound)
{
    RuntimeIssueRecord failure = issue("P1", "write_failure", "Music refused the write");
    // The fixed time set by issue() lies more than 120 days before the test clock, so the record
    // is given the clock's time to fall inside the review window.
    failure.lastSeen = clock.now().toSecsSinceEpoch();
    EXPECT_TRUE(prepare({failure}, RunTrigger::manual));
    EXPECT_TRUE(QFileInfo::exists(DamageRepairReviewStore::pendingFileURL(DamageRepairReviewScope::repairWorkflow)));

    // No issue is passed in, so "P1" can come only from the file the first call saved.
    EXPECT_TRUE(prepare({}, RunTrigger::manual));
    EXPECT_EQ(ids(state.candidates), QStringList({"P1"}));
    EXPECT_FALSE(prepare({}, RunTrigger::scheduled));

    RuntimeIssueRecord notFound = issue("P1", "not_found", "No target metadata matched.");
    notFound.lastSeen = failure.lastSeen;
    notFound.firstSeen = failure.lastSeen;
    // Goes straight to the issue store, not through prepare(), so the track is known as not found
    // before the next call reads it. The pending candidate has no found correction and is
    // therefore dropped.
    RuntimeIssueStore::record({notFound});
    EXPECT_FALSE(prepare({}, RunTrigger::manual));
    EXPECT_TRUE(state.candidates.isEmpty());
}

} // namespace
