// The window's lookups against the scripted resolver: languages and regions,
// batches and their limits, the retry, the stop after refused batches,
// progress, the scoped lookups, an Apply landing while a batch is out, and
// a window that closes (or an application that quits) mid-lookup.
#include "DamageRepair/Window/DamageRepairSheet.h"

#include "Common/Localization.h"

#include "LookupsFixture.h"
#include "SheetFixture.h"
#include "support/LogWatch.h"
#include "support/ScriptedResolver.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>

using namespace sorvi;
using namespace sorvi::test;
using Answer = ScriptedResolver::Answer;

namespace {

// Goes through the same lookup table as the window, so expected texts follow the translation in
// use instead of a fixed wording.
QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

// Numbers start at 1 and are padded to three digits, so T048 ends the first batch of 48 and T049
// opens the second. Lists that are joined need different prefixes, or their ids would repeat.
QList<DamageRepairCandidate> tracks(
    int count, const QString& album = QStringLiteral("Album"), const QString& prefix = "T")
{
    QList<DamageRepairCandidate> list;
    for (int i = 0; i < count; ++i)
        list.append(track(prefix + QString::number(i + 1).rightJustified(3, QLatin1Char('0')), album));
    return list;
}

// One entry per resolver call, in call order, so a comparison checks the number of calls as well:
// 100 tracks give 48, 48 and 4.
QList<int> sizesOf(const QList<ToolResolveRequest>& requests)
{
    QList<int> sizes;
    for (const ToolResolveRequest& r : requests)
        sizes.append(int(r.tracks.size()));
    return sizes;
}

QList<double> limitsOf(const QList<ToolResolveRequest>& requests)
{
    QList<double> limits;
    for (const ToolResolveRequest& r : requests)
        limits.append(r.timeout);
    return limits;
}

// The position to is left out: 0 and 30 give T001 to T030, and two equal positions give an empty
// set.
QSet<QString> idSet(const QList<DamageRepairCandidate>& list, int from, int to)
{
    QSet<QString> ids;
    for (int i = from; i < to; ++i)
        ids.insert(list[i].persistentID);
    return ids;
}

const DamageRepairCandidate& find(const DamageRepairSheet& sheet, const QString& id)
{
    // The first match wins when an id is repeated. An unknown id throws, which GoogleTest reports
    // as a failure of the running test.
    for (const DamageRepairCandidate& c : sheet.candidates()) {
        if (c.persistentID == id)
            return c;
    }
    throw std::logic_error("no such candidate");
}

// What an Apply's end does to a written track: the proposal becomes its
// current value.
void writeAsApplyWould(DamageRepairSheet& sheet, const QString& id)
{
    // Edits a copy and hands the whole list back, so the sheet learns of the change through
    // setCandidates. The proposal has to be set before adoptCorrections, which turns it into the
    // current name and leaves no proposal behind.
    QList<DamageRepairCandidate> list = sheet.candidates();
    for (DamageRepairCandidate& c : list) {
        if (c.persistentID == id) {
            c.correctName = QStringLiteral("Written");
            c.adoptCorrections();
        }
    }
    sheet.setCandidates(list);
}

// Parameter cases print as their names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// The cases hold functions, which GoogleTest could only print as raw bytes. The constraint limits
// this to types with a name, so other values keep their usual output.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// MARK: Languages and regions

struct RegionCase
{
    const char* name;
    // Called once the sheet is open, so a case can change the window's own choices as well as the
    // settings.
    std::function<void(DamageRepairSheet&, ScopedUserDefaults&)> setup;
    QStringList languages;
    std::optional<QString> region;
    // The forced region, or a dash when there is none, then a bar and the languages joined by
    // commas: jp, kr and de without a region give -|jp,kr,de.
    QString key;
};

class RegionPrecedence : public Lookups, public ::testing::WithParamInterface<RegionCase>
{
};

// Checks one decision at three points: what the sheet answers for the candidate, the key it is
// grouped under, and what the resolver's request finally carries. A change to one of them alone
// would send a group with languages or a region that its key does not stand for.
TEST_P(RegionPrecedence, DecidesLanguagesRegionAndGroup)
{
    start({track("A", "Album")});
    GetParam().setup(sheet(), defaults);
    const DamageRepairCandidate& candidate = sheet().candidates().first();
    EXPECT_EQ(sheet().lookupLanguages(candidate), GetParam().languages);
    EXPECT_EQ(sheet().forcedTargetRegion(candidate), GetParam().region);
    const DamageRepairSheet::LookupGroups groups = sheet().groupForLookup(sheet().candidates());
    EXPECT_EQ(groups.candidates.keys(), QStringList{GetParam().key});

    lookUpAll();
    ASSERT_EQ(resolver.callCount(), 1);
    EXPECT_EQ(resolver.requests()[0].languages, GetParam().languages);
    EXPECT_EQ(resolver.requests()[0].forceTargetRegion, GetParam().region);
}

INSTANTIATE_TEST_SUITE_P(Lookups, RegionPrecedence,
    ::testing::Values(
        RegionCase{"WindowRegionKorea", [](DamageRepairSheet& s, auto&) { s.setLookupRegion(LookupRegion::kr); },
            {"kr"}, "kr", "kr|kr"},
        RegionCase{"ForcedCodeInCapitalsWithBlanks",
            [](DamageRepairSheet&, ScopedUserDefaults& d) {
                // The code is trimmed and put in lower case before use, so the blanks, the line
                // break and the capitals do not reach the request.
                d->set("forceTargetRegionEnabled", true);
                d->set("forceTargetRegionCode", " ZH-Hant-TW \n");
            },
            {"zh-hant-tw"}, "zh-hant-tw", "zh-hant-tw|zh-hant-tw"},
        RegionCase{"ForcedCodeOutsideTheElevenIsJapan",
            [](DamageRepairSheet&, ScopedUserDefaults& d) {
                // An unknown code does not switch the forcing off: jp takes its place both as the
                // language and as the forced region.
                d->set("forceTargetRegionEnabled", true);
                d->set("forceTargetRegionCode", "xx");
            },
            {"jp"}, "jp", "jp|jp"},
        RegionCase{"NoTargetLanguageAndNoRegion",
            [](DamageRepairSheet&, ScopedUserDefaults& d) { d->set("fixJapanese", false); }, {"jp"}, std::nullopt,
            "-|jp"},
        RegionCase{"SettingsLanguagesInTheirOrder",
            [](DamageRepairSheet&, ScopedUserDefaults& d) {
                // German is turned on before Korean, yet kr comes before de: the order of the
                // languages is fixed and does not depend on the order in which settings were
                // changed.
                d->set("fixGermanDE", true);
                d->set("fixKorean", true);
            },
            {"jp", "kr", "de"}, std::nullopt, "-|jp,kr,de"},
        RegionCase{"RowFollowingSettingsKeepsTheAlbumRegion",
            [](DamageRepairSheet& s, auto&) {
                // A row that follows the settings counts as having no choice of its own, so the
                // album's de is used next, and that in turn beats the window's kr.
                s.setLookupRegion(LookupRegion::kr);
                s.setRowLookupRegionOverride("A", LookupRegion::followSettings);
                s.setAlbumLookupRegionOverride("Album", LookupRegion::de);
            },
            {"de"}, "de", "de|de"},
        RegionCase{"RowRegionBeatsTheAlbumRegion",
            [](DamageRepairSheet& s, auto&) {
                s.setRowLookupRegionOverride("A", LookupRegion::fr);
                s.setAlbumLookupRegionOverride("Album", LookupRegion::de);
            },
            {"fr"}, "fr", "fr|fr"}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: Full lookup

struct LimitCase
{
    const char* name;
    int candidates;
    QStringList settings; // target-language settings turned on besides Japanese
    QList<int> batchSizes;
    QList<double> limits;
};

class FullLookupLimits : public Lookups, public ::testing::WithParamInterface<LimitCase>
{
};

// Settings are changed after the sheet is open and still count, since they are read when the
// lookup runs. Nothing is scripted here, and the resolver then answers each track as found.
TEST_P(FullLookupLimits, BatchesOf48WithLimitsFromCandidatesAndLanguages)
{
    start(tracks(GetParam().candidates));
    for (const QString& key : GetParam().settings)
        defaults->set(key, true);
    lookUpAll();
    EXPECT_EQ(sizesOf(resolver.requests()), GetParam().batchSizes);
    EXPECT_EQ(limitsOf(resolver.requests()), GetParam().limits);
    for (const DamageRepairCandidate& c : sheet().candidates())
        EXPECT_TRUE(c.lookupStatus.is(DamageLookupStatus::Kind::found)) << c.persistentID.toStdString();
    expectProgressCompleted();
    EXPECT_EQ(maxProgress, GetParam().candidates);
}

// For 48 tracks the limit grows by 18 seconds per language: 228 for two, 300 for six (4 x 18 = 72
// more) and 390 for eleven (5 x 18 = 90 more). The four tracks left of a hundred get 90. Japanese,
// Korean and Thai are one language each, so fixHanFamily accounts for three of the six.
INSTANTIATE_TEST_SUITE_P(Lookups, FullLookupLimits,
    ::testing::Values(LimitCase{"HundredWithTwoLanguages", 100, {"fixKorean"}, {48, 48, 4}, {228, 228, 90}},
        LimitCase{"FortyEightWithSix", 48, {"fixKorean", "fixHanFamily", "fixThai"}, {48}, {300}},
        LimitCase{"FortyEightWithEleven", 48,
            {"fixKorean", "fixHanFamily", "fixThai", "fixEnglishUS", "fixEnglishGB", "fixGermanDE", "fixFrenchFR",
                "fixSpanishES"},
            {48}, {390}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lookups, SettingsAreReadForEachResolverCall)
{
    start(tracks(60));
    defaults->set("strictIdMatch", false);
    defaults->set("langDetectMode", "off");
    defaults->set("hanFamilyMode", "publication");
    // This step runs while the first call is being answered: its request is already built, that of
    // the second batch is not. The first 48 tracks therefore go out with the old values and the
    // last twelve with the new ones.
    resolver.script({Answer::respond().then([this](const ToolResolveRequest&) {
        defaults->set("enhancedMode", true);
        defaults->set("skipLocalUploadedTracks", false);
        defaults->set("hanFallbackScriptConversion", false);
    })});
    lookUpAll();
    const QList<ToolResolveRequest> calls = resolver.requests();
    ASSERT_EQ(calls.size(), 2);
    for (const ToolResolveRequest& call : calls) {
        EXPECT_FALSE(call.strictIdMatch);
        EXPECT_EQ(call.langDetectMode, QStringLiteral("off"));
        EXPECT_EQ(call.hanFamilyMode, QStringLiteral("publication"));
    }
    EXPECT_FALSE(calls[0].enhanced);
    EXPECT_TRUE(calls[0].skipLocalUploadedTracks);
    EXPECT_TRUE(calls[0].hanFallbackScriptConversion);
    EXPECT_TRUE(calls[1].enhanced);
    EXPECT_FALSE(calls[1].skipLocalUploadedTracks);
    EXPECT_FALSE(calls[1].hanFallbackScriptConversion);
    EXPECT_EQ(find(sheet(), "T060").sourceEnhancedMode, true);
    // The first answer is recorded with the mode its request was sent with, although the setting
    // has already changed by the time that answer is applied.
    EXPECT_EQ(find(sheet(), "T001").sourceEnhancedMode, false);
}

struct RetryCase
{
    const char* name;
    int completed; // of a batch of 48 with two languages
    Answer retry;
    double retryLimit;
    // Includes the tracks answered before the time-out: 30 when the retry brings nothing, 48 when
    // it answers the other 18.
    int foundAfter;
    QString unresolvedMessage; // empty: none left
};

class TimedOutBatch : public Lookups, public ::testing::WithParamInterface<RetryCase>
{
};

// The answers that came before a time-out are kept and only the rest is sent again, with the same
// languages. Exactly two calls are expected in each case, so a retry that times out or fails is
// not followed by a third.
TEST_P(TimedOutBatch, RetriesTheRemainderOnceWithItsOwnLimit)
{
    const QList<DamageRepairCandidate> list = tracks(48);
    start(list);
    defaults->set("fixKorean", true);
    // The false says that the search was not refusing requests. With true the batch would not be
    // retried at all, as the tests on refused batches show.
    resolver.script({Answer::timeout(idSet(list, 0, GetParam().completed), false), GetParam().retry});
    lookUpAll();

    const QList<ToolResolveRequest> calls = resolver.requests();
    ASSERT_EQ(calls.size(), 2);
    const int remaining = 48 - GetParam().completed;
    // With 30 completed the retry carries T031 to T048, in their original order.
    EXPECT_EQ(ScriptedResolver::ids(calls[1]), idsOf(list.mid(GetParam().completed)));
    EXPECT_EQ(calls[1].timeout, GetParam().retryLimit);
    EXPECT_EQ(calls[1].languages, calls[0].languages);
    EXPECT_TRUE(log.text().contains(QStringLiteral("Lookup batch 1-48/48 timed out after 228s with %1/48 resolved; "
                                                   "retrying the remaining %2 with the same regions")
                                        .arg(GetParam().completed)
                                        .arg(remaining)));

    int found = 0;
    for (const DamageRepairCandidate& c : sheet().candidates()) {
        if (c.lookupStatus.is(DamageLookupStatus::Kind::found))
            ++found;
        else
            EXPECT_EQ(c.lookupStatus, DamageLookupStatus::error(GetParam().unresolvedMessage));
    }
    EXPECT_EQ(found, GetParam().foundAfter);
    if (!GetParam().unresolvedMessage.isEmpty()) {
        EXPECT_TRUE(log.text().contains(
            QStringLiteral("left %1 track(s) unresolved: ").arg(48 - found) + GetParam().unresolvedMessage));
    }
    expectProgressCompleted();
}

// The retry's limit depends on what is left, not on the first call's 228: eighteen tracks get 148
// seconds and five get 120. When the retry times out as well, the message on the tracks names the
// 148 of that second call.
INSTANTIATE_TEST_SUITE_P(Lookups, TimedOutBatch,
    ::testing::Values(RetryCase{"EighteenLeftAnswered", 30, Answer::respond(), 148, 48, {}},
        RetryCase{"FiveLeftAnswered", 43, Answer::respond(), 120, 48, {}},
        RetryCase{"RetryTimesOutToo", 30, Answer::timeout({}, false), 148, 30,
            QStringLiteral("Tool resolver timed out after 148s.")},
        RetryCase{"RetryFails", 30, Answer::fail("resolver crashed"), 148, 30, QStringLiteral("resolver crashed")}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopCase
{
    const char* name;
    std::function<QList<Answer>(const QList<DamageRepairCandidate>&)> answers; // one per batch, in order
    // Calls in all out of four batches; a refused batch counts once because it is not retried.
    int calls;
    bool stops;
};

class RefusedBatches : public Lookups, public ::testing::WithParamInterface<StopCase>
{
};

// A time-out while the search refuses requests, with ten of the batch's
// tracks answered.
Answer blocked(const QList<DamageRepairCandidate>& list, int batch)
{
    // Batches count from 0, so batch 2 starts at position 96 and has T097 to T106 answered.
    return Answer::timeout(idSet(list, batch * 48, batch * 48 + 10), true);
}

// The lookup ends at the second refused batch unless an answered one lies between them. Tracks of
// batches that were never sent get the same message as the unresolved ones of a refused batch, so
// none stays at searching.
TEST_P(RefusedBatches, TwoInARowStopTheLookup)
{
    const QList<DamageRepairCandidate> list = tracks(4 * 48);
    start(list);
    // Scripted answers queue up behind one another, so adding them one by one gives the first to
    // the first batch and so on.
    for (const Answer& answer : GetParam().answers(list))
        resolver.script({answer});
    lookUpAll();
    EXPECT_EQ(resolver.callCount(), GetParam().calls);
    const QString blockedText = text("damage_lookup_search_blocked");
    // Out of 192 tracks, 96 are left after two calls and 48 after three.
    const QString stopLine = QStringLiteral("Lookup stopped: iTunes Search refused every request in 2 consecutive "
                                            "batches; %1 track(s) were not looked up. Retry in a few hours.")
                                 .arg(list.size() - GetParam().calls * 48);
    EXPECT_EQ(log.text().contains(stopLine), GetParam().stops) << log.text().toStdString();
    if (GetParam().stops) {
        for (const DamageRepairCandidate& c : sheet().candidates().mid(GetParam().calls * 48))
            EXPECT_EQ(c.lookupStatus, DamageLookupStatus::error(blockedText));
    }
    expectProgressCompleted();
}

INSTANTIATE_TEST_SUITE_P(Lookups, RefusedBatches,
    ::testing::Values(StopCase{"BlockedThenBlocked",
                          [](const auto& list) {
                              return QList<Answer>{blocked(list, 0), blocked(list, 1)};
                          },
                          2, true},
        StopCase{"BlockedThenAnsweredGoesOn",
            [](const auto& list) {
                // The answered second batch sets the count of refusals back to zero, so the
                // refused third one is again the first and the fourth batch still goes out.
                return QList<Answer>{blocked(list, 0), Answer::respond(), blocked(list, 2), Answer::respond()};
            },
            4, false},
        StopCase{"OtherErrorNeitherCountsNorResets",
            [](const auto& list) {
                // A failure of another kind leaves the count where it was: the third batch is then
                // the second refusal, and the fourth is not sent.
                return QList<Answer>{blocked(list, 0), Answer::fail("boom"), blocked(list, 2)};
            },
            3, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lookups, StopMarksLaterBatchesAndGroupsAndCountsThemInTheTotals)
{
    // Three groups: 100 tracks in Japanese, then German and Korean albums.
    QList<DamageRepairCandidate> list = tracks(100);
    // The albums get regions of their own below, which puts them in groups apart from the first
    // hundred tracks. They serve to show that a stop reaches past the group in which it happened.
    list += tracks(3, "Deutsch", "D");
    list += tracks(5, "Korean", "K");
    start(list);
    sheet().setAlbumLookupRegionOverride("Deutsch", LookupRegion::de);
    sheet().setAlbumLookupRegionOverride("Korean", LookupRegion::kr);
    resolver.script({blocked(list, 0), blocked(list, 1)});
    lookUpAll();

    ASSERT_EQ(resolver.callCount(), 2);
    EXPECT_TRUE(log.text().contains(QStringLiteral("Lookup batch 1-48/100 timed out after 210s with 10/48 resolved "
                                                   "while iTunes Search refused every request; not retrying the "
                                                   "remaining 38")));
    const QString blockedText = text("damage_lookup_search_blocked");
    // The unresolved of the refused batches and the twelve never sent.
    int found = 0;
    for (const DamageRepairCandidate& c : sheet().candidates()) {
        if (c.lookupStatus.is(DamageLookupStatus::Kind::found))
            ++found;
        else
            EXPECT_EQ(c.lookupStatus, DamageLookupStatus::error(blockedText)) << c.persistentID.toStdString();
    }
    // Ten answered in each of the two refused batches.
    EXPECT_EQ(found, 20);
    EXPECT_TRUE(log.text().contains(QStringLiteral("12 track(s) were not looked up")));
    // The errors are 38 unresolved in each refused batch plus the twelve never sent (four of the
    // first group, three German, five Korean): 38 + 38 + 12 = 88. All of them count as rate
    // limited too, since all carry the refusal's message.
    EXPECT_TRUE(log.text().contains(QStringLiteral("Lookup completed via Sorvi resolver: found=20, review=0, "
                                                   "no_change=0, not_found=0, error=88, rate_limited=88")));
    expectProgressCompleted();
    // The total covers all groups, 100 + 3 + 5, including those the stop kept from being sent.
    EXPECT_EQ(sheet().lookupTotal(), 108);
}

// A plain failure is neither retried nor a reason to stop: its 48 tracks take the error as status
// and as skip reason, and the last two go out in a second call. It also stays out of the
// rate-limited count, unlike a refusal.
TEST_F(Lookups, FailedBatchIsMarkedAndTheLookupGoesOn)
{
    start(tracks(50));
    resolver.script({Answer::fail("python missing")});
    lookUpAll();
    EXPECT_EQ(sizesOf(resolver.requests()), QList<int>({48, 2}));
    EXPECT_EQ(find(sheet(), "T001").lookupStatus, DamageLookupStatus::error("python missing"));
    EXPECT_EQ(find(sheet(), "T001").lookupSkipReason, QStringLiteral("python missing"));
    EXPECT_TRUE(find(sheet(), "T050").lookupStatus.is(DamageLookupStatus::Kind::found));
    EXPECT_TRUE(log.text().contains(QStringLiteral("Lookup batch 1-48/50 failed: python missing")));
    EXPECT_TRUE(log.text().contains(QStringLiteral("found=2, review=0, no_change=0, not_found=0, error=48, "
                                                   "rate_limited=0")));
    expectProgressCompleted();
}

TEST_F(Lookups, RepeatedPersistentIDsNeverCrashAndReachTheResolverOnce)
{
    start({track("A"), track("A"), track("B"), track("A")});
    resolver.script({Answer::respond({{"B", "not_found"}})});
    lookUpAll();
    ASSERT_EQ(resolver.callCount(), 1);
    // Repeats are dropped before sending and the first appearance sets the order. The answer is
    // then matched by id, so B at position 2 of the list gets its own result, not that of the
    // second one sent.
    EXPECT_EQ(ScriptedResolver::ids(resolver.requests()[0]), QStringList({"A", "B"}));
    EXPECT_TRUE(sheet().candidates()[0].lookupStatus.is(DamageLookupStatus::Kind::found));
    EXPECT_TRUE(sheet().candidates()[2].lookupStatus.is(DamageLookupStatus::Kind::notFound));
    expectProgressCompleted();
}

TEST_F(Lookups, LookupAllRefusesWhileAnotherLookupRuns)
{
    start(tracks(3));
    // This only marks the track and counts a lookup as running; the work itself is queued by
    // lookupSingleTrack. The queue is therefore still empty, and anything found in it would come
    // from lookupAllCandidates.
    sheet().beginSingleTrackLookup(0);
    sheet().lookupAllCandidates();
    EXPECT_FALSE(sheet().lookupInProgress());
    EXPECT_TRUE(harness->work.queue.empty());
}

// MARK: Single-track and album-group lookups

struct ScopedLimitCase
{
    const char* name;
    bool album;
    int languages;
    double limit;
};

class ScopedLookupLimits : public Lookups, public ::testing::WithParamInterface<ScopedLimitCase>
{
};

TEST_P(ScopedLookupLimits, EightSecondsPerLanguageWithinTheirRange)
{
    start(tracks(1));
    QStringList languages;
    // Made-up codes will do, because the limit depends on how many languages there are and not on
    // which.
    for (int i = 0; i < GetParam().languages; ++i)
        languages.append(QStringLiteral("l%1").arg(i));
    if (GetParam().album) {
        // The begin call comes first: it raises the count of running lookups, which the lookup
        // lowers again when its work is done. The count has to be 1 before the queue runs and 0
        // after it.
        sheet().beginAlbumGroupLookup({0});
        sheet().lookupAlbumGroup(sheet().candidates(), languages, std::nullopt, "Album");
    } else {
        sheet().beginSingleTrackLookup(0);
        sheet().lookupSingleTrack(sheet().candidates()[0], languages, std::nullopt);
    }
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 1);
    harness->work.runAll();
    ASSERT_EQ(resolver.callCount(), 1);
    EXPECT_EQ(resolver.requests()[0].timeout, GetParam().limit);
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 0);
}

// Eleven languages give 11 x 8 = 88 in both kinds. One language would give 8 and is raised to 60
// for a single track or 45 for an album; 40 would give 320 and is cut to 240, and for an album 30
// would give 240 and is cut to 180.
INSTANTIATE_TEST_SUITE_P(Lookups, ScopedLookupLimits,
    ::testing::Values(ScopedLimitCase{"SingleFloor", false, 1, 60}, ScopedLimitCase{"SingleEleven", false, 11, 88},
        ScopedLimitCase{"SingleCap", false, 40, 240}, ScopedLimitCase{"AlbumFloor", true, 1, 45},
        ScopedLimitCase{"AlbumEleven", true, 11, 88}, ScopedLimitCase{"AlbumCap", true, 30, 180}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lookups, SingleTrackWithoutAResultIsMarkedNoResult)
{
    start({track("A"), track("B")});
    QList<DamageRepairCandidate> list = sheet().candidates();
    // Leftovers of an earlier lookup. They must be gone as soon as the new one begins, or the row
    // would show an old proposal while it is being searched.
    list[0].correctName = QStringLiteral("Old proposal");
    list[0].resolvedTargetCode = QStringLiteral("kr");
    sheet().setCandidates(list);
    sheet().beginSingleTrackLookup(0);
    EXPECT_EQ(sheet().candidates()[0].lookupStatus, DamageLookupStatus::searching());
    EXPECT_FALSE(sheet().candidates()[0].correctName.has_value());
    EXPECT_FALSE(sheet().candidates()[0].resolvedTargetCode.has_value());
    resolver.script({Answer::respond({{"A", ""}})});
    sheet().lookupSingleTrack(sheet().candidates()[0], {"jp"}, "jp");
    harness->work.runAll();
    // A call that succeeds but brings nothing for the track ends as an error, not as not found, so
    // the row does not stay at searching.
    EXPECT_EQ(sheet().candidates()[0].lookupStatus, DamageLookupStatus::error(text("damage_lookup_no_result")));
    EXPECT_EQ(resolver.requests()[0].forceTargetRegion, QStringLiteral("jp"));
    EXPECT_TRUE(log.text().contains(QStringLiteral("Single-track lookup completed: Song status=missing")));
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 0);
}

TEST_F(Lookups, SingleTrackFailureMarksTheTrack)
{
    start({track("A")});
    // A refused search is not tried again for a single track either, and the row shows the
    // refusal's message instead of one about the time-out.
    resolver.script({Answer::timeout({}, true)});
    sheet().beginSingleTrackLookup(0);
    sheet().lookupSingleTrack(sheet().candidates()[0], {"jp"}, std::nullopt);
    harness->work.runAll();
    EXPECT_EQ(resolver.callCount(), 1);
    const QString blockedText = text("damage_lookup_search_blocked");
    EXPECT_EQ(sheet().candidates()[0].lookupStatus, DamageLookupStatus::error(blockedText));
    EXPECT_EQ(sheet().candidates()[0].lookupSkipReason, blockedText);
    EXPECT_TRUE(log.text().contains(QStringLiteral("Single-track lookup failed: A error=") + blockedText));
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 0);
}

// An album goes out in calls of four. The first failure ends the group: the four tracks already
// answered keep their results, while the failed four and the ninth, which was never sent, both get
// the error.
TEST_F(Lookups, AlbumOfNineInFourFourAndOneWhereTheSecondCallFails)
{
    const QList<DamageRepairCandidate> list = tracks(9);
    start(list);
    resolver.script({Answer::respond(), Answer::fail("boom")});
    sheet().beginAlbumGroupLookup({0, 1, 2, 3, 4, 5, 6, 7, 8});
    sheet().lookupAlbumGroup(sheet().candidates(), {"jp"}, std::nullopt, "Album");
    harness->work.runAll();
    EXPECT_EQ(sizesOf(resolver.requests()), QList<int>({4, 4}));
    for (int i = 0; i < 9; ++i) {
        const DamageRepairCandidate& c = sheet().candidates()[i];
        if (i < 4)
            EXPECT_TRUE(c.lookupStatus.is(DamageLookupStatus::Kind::found)) << i;
        else
            EXPECT_EQ(c.lookupStatus, DamageLookupStatus::error("boom")) << i;
    }
    EXPECT_TRUE(log.text().contains(QStringLiteral("Album-group lookup failed: sort_album=\"Album\" error=boom")));
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 0);

    // Without a failure the three calls run and the group ends once.
    resolver.script({Answer::respond(), Answer::respond(), Answer::respond()});
    sheet().beginAlbumGroupLookup({0, 1, 2, 3, 4, 5, 6, 7, 8});
    sheet().lookupAlbumGroup(sheet().candidates(), {"jp"}, std::nullopt, "Album");
    harness->work.runAll();
    // The resolver keeps the requests of both runs, so the first two fours belong to the failed
    // lookup above and 4, 4 and 1 to this one.
    EXPECT_EQ(sizesOf(resolver.requests()), QList<int>({4, 4, 4, 4, 1}));
    EXPECT_TRUE(log.text().contains(QStringLiteral("Album-group lookup completed: sort_album=\"Album\"")));
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 0);
}

// MARK: An Apply landing while a batch is out

struct ApplyCase
{
    const char* name;
    std::function<void(DamageRepairSheet&)> run;
};

class ApplyDuringLookup : public Lookups, public ::testing::WithParamInterface<ApplyCase>
{
};

// The three kinds of lookup must treat a written track alike: the late answer is logged and passed
// over, the written name stays, no new proposal appears and the track is not selected. The
// counters still return to rest, so passing over an answer does not leave a lookup running.
TEST_P(ApplyDuringLookup, AnswerPassesOverTheWrittenTrack)
{
    start({track("A"), track("B")});
    // The write happens while the call is out, after the request was built from the old values and
    // before its answer is applied. That is how the sheet can tell that the answer for A no longer
    // fits.
    resolver.script({Answer::respond().then([this](const ToolResolveRequest&) { writeAsApplyWould(sheet(), "A"); })});
    GetParam().run(sheet());
    harness->work.runAll();
    processEvents();

    const DamageRepairCandidate& written = find(sheet(), "A");
    EXPECT_EQ(written.currentName, QStringLiteral("Written"));
    EXPECT_FALSE(written.correctName.has_value());
    EXPECT_EQ(written.lookupStatus, DamageLookupStatus::noChange());
    EXPECT_FALSE(sheet().selectedIDs().contains("A"));
    EXPECT_TRUE(log.text().contains(QStringLiteral("Lookup answer for A passed over")));
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 0);
    EXPECT_FALSE(sheet().lookupInProgress());
}

INSTANTIATE_TEST_SUITE_P(Lookups, ApplyDuringLookup,
    ::testing::Values(ApplyCase{"FullLookup", [](DamageRepairSheet& s) { s.lookupAllCandidates(); }},
        ApplyCase{"SingleTrack",
            [](DamageRepairSheet& s) {
                s.beginSingleTrackLookup(0);
                s.lookupSingleTrack(s.candidates()[0], {"jp"}, std::nullopt);
            }},
        ApplyCase{"AlbumGroup",
            [](DamageRepairSheet& s) {
                s.beginAlbumGroupLookup({0, 1});
                s.lookupAlbumGroup(s.candidates(), {"jp"}, std::nullopt, "Album");
            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lookups, WrittenTrackStillSearchingIsNotLeftSearching)
{
    start({track("A"), track("B")});
    // The batch fails here, so there is no answer to pass over and the error path alone has to
    // notice the change.
    resolver.script({Answer::fail("boom").then([this](const ToolResolveRequest&) {
        // Values written in place, the status untouched.
        QList<DamageRepairCandidate> list = sheet().candidates();
        // Only the name differs from what was sent; unlike after a full Apply, the status is still
        // searching. If A were just skipped it would stay that way, so it ends as no change, while
        // the untouched B takes the error.
        list[0].currentName = QStringLiteral("Written");
        sheet().setCandidates(list);
    })});
    lookUpAll();
    EXPECT_EQ(find(sheet(), "A").lookupStatus, DamageLookupStatus::noChange());
    EXPECT_EQ(find(sheet(), "A").currentName, QStringLiteral("Written"));
    EXPECT_EQ(find(sheet(), "B").lookupStatus, DamageLookupStatus::error("boom"));
    expectProgressCompleted();
}

} // namespace
