// Remaining-time estimation on explicit times: history profiles, the rate
// blend, smoothing, minute buckets, the pause shift and the display smoother.
#include "Runner/ProgressETAEstimator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvi {
namespace {

// The struct lists writes before the observations; taking it last here lets profiles that wrote
// nothing leave it out.
ProgressETAProfile profile(int total, double duration, QList<ProgressObservation> observations, int writes = 0)
{
    return {total, duration, writes, std::move(observations)};
}

// Ten tracks every 20 s up to half, then the second half in 100 s.
ProgressETAProfile steadyProfile(double timeScale)
{
    // At scale 1 the run takes 200 s and is half done at 100 s, leaving 100 s; at 1.5 it takes 300
    // s and leaves 150 s, at 2 it leaves 200 s. Six observations are enough for loadHistory() to
    // keep the profile.
    return profile(100, 200 * timeScale,
        {{20 * timeScale, 10}, {40 * timeScale, 20}, {60 * timeScale, 30}, {80 * timeScale, 40}, {100 * timeScale, 50},
            {200 * timeScale, 100}});
}

TEST(RemainingTimeDisplayBucket, MovesDownAtOnceAndUpOneMinuteAtATimePastTheEdge)
{
    struct Case
    {
        const char* name;
        QList<double> seconds;
        QStringList texts;
    };
    // Each list is fed to one bucket in order. From 5 minutes, 900 s shows 6 and then 7, although
    // it stands for fifteen. 2147483647 is the largest 32-bit int: the count has to stop there,
    // since converting a larger double is undefined, and the second 1e300 checks that the step up
    // by one does not overflow.
    const QList<Case> cases = {
        {"first estimate below 45 s", {44.9}, {"< 1"}},
        {"first estimate at 45 s", {45}, {"1"}},
        {"from below a minute up only at 60 s", {30, 59, 60}, {"< 1", "< 1", "1"}},
        {"a bucket of 5 rises only 20 s past its edge", {300, 319, 320}, {"5", "5", "6"}},
        {"one minute per update however far it rises", {300, 900, 900}, {"5", "6", "7"}},
        {"a drop is shown at once", {360, 170}, {"6", "3"}},
        // A runner's estimate of any size stays a number of minutes.
        {"an estimate past any int of minutes", {1e300, 1e300}, {"2147483647", "2147483647"}},
        {"from a huge estimate down", {1e300, 600}, {"2147483647", "10"}},
    };
    for (const auto& c : cases) {
        // The shown minute carries over from update to update, so each case needs a bucket of its
        // own.
        RemainingTimeDisplayBucket bucket;
        QStringList texts;
        // A missing text becomes a word of its own, which keeps the list as long as the input and
        // lets the comparison show where it was missing.
        for (double s : c.seconds)
            texts.append(bucket.update(s).value_or(QStringLiteral("none")));
        EXPECT_EQ(texts, c.texts) << c.name;
    }
    RemainingTimeDisplayBucket bucket;
    bucket.update(600);
    EXPECT_EQ(bucket.update(std::nullopt), std::nullopt);
    EXPECT_EQ(bucket.update(NAN), std::nullopt);
    EXPECT_EQ(bucket.update(-1), std::nullopt);
    EXPECT_EQ(bucket.bucket, std::nullopt);
    // 45 s tells a cleared bucket from one still holding "< 1": the latter would rise only at 60
    // s, as the table above shows.
    EXPECT_EQ(bucket.update(45), QStringLiteral("1")) << "after a clear the next estimate starts afresh";
}

TEST(ProgressETAProfile, TimeAtMatchingProgressSkipsLongJumpsAndInterpolatesShortOnes)
{
    struct Case
    {
        const char* name;
        ProgressETAProfile p;
        int completed, total;
        double expected;
    };
    // At 25 of 100 the count lies halfway through the jump from 10 to 40. Over 4 s that gives 10 +
    // 4 / 2 = 12; over 30 s it would give 25, but such a gap says little about when the tracks
    // were done, so the time before it is expected. In the scaled case 10 of 100 stands for 20 of
    // 200, reached at 10 s.
    const QList<Case> cases = {
        {"jump of 30 tracks over 30 s: the time before it", profile(100, 100, {{10, 10}, {40, 40}, {100, 100}}), 25,
            100, 10},
        {"jump over 4 s: interpolated", profile(100, 100, {{10, 10}, {14, 40}, {100, 100}}), 25, 100, 12},
        {"exact hit of a long jump's end: its time", profile(100, 100, {{10, 10}, {40, 40}, {100, 100}}), 40, 100, 40},
        {"scaled to the profile's size", profile(200, 100, {{10, 20}, {20, 40}, {100, 200}}), 10, 100, 10},
        {"never reached: the duration", profile(100, 77, {{10, 10}, {50, 90}}), 95, 100, 77},
        {"no observations: the duration", profile(100, 66, {}), 1, 100, 66},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ProgressETAProfile::elapsedAtMatchingProgress(c.completed, c.total, c.p), c.expected)
            << c.name;
}

TEST(ProgressETAEstimator, HistoryProfilesGiveTheEstimate)
{
    ProgressETAEstimator e;
    e.reset(0);
    e.loadHistory({steadyProfile(1)});
    // A record without progress makes the total known and starts the processing time at 0, so the
    // next one has something to be measured from.
    e.record(0, 100, 0);
    e.record(50, 100, 100);
    EXPECT_DOUBLE_EQ(*e.estimateRemaining(100), 100) << "the profile's second half";

    // Two profiles: the larger estimate of the pair.
    ProgressETAEstimator two;
    two.reset(0);
    two.loadHistory({steadyProfile(1), steadyProfile(1.5)});
    two.record(0, 100, 0);
    two.record(50, 100, 100);
    // The observed rate, 50 tracks in 100 s, would also give 100 s for the other half, as would
    // the first profile; 150 can only come from the slower profile.
    EXPECT_DOUBLE_EQ(*two.estimateRemaining(100), 150);

    // Three: the median.
    ProgressETAEstimator three;
    three.reset(0);
    // The profiles are given out of order, leaving 200, 100 and 150 s. Taking the middle of the
    // list as it stands would give 100 instead of the median 150.
    three.loadHistory({steadyProfile(2), steadyProfile(1), steadyProfile(1.5)});
    three.record(0, 100, 0);
    three.record(50, 100, 100);
    EXPECT_DOUBLE_EQ(*three.estimateRemaining(100), 150);
}

TEST(ProgressETAEstimator, ProfilesOfAnotherSizeOrWithoutWritesAreLeftOut)
{
    // Five observations are the fewest loadHistory() accepts; with one less the profile would be
    // dropped for that reason and the sizes below would prove nothing.
    const ProgressETAProfile p400 = profile(400, 400, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {400, 400}});
    struct Case
    {
        int total;
        bool usesProfile;
    };
    // Sizes up to 1.2 times apart match: 480 is exactly 1.2 times 400 and is in, while 520 is 1.3
    // times 400, and 400 is just over 1.2 times 333.
    for (const Case c : {Case{520, false}, Case{480, true}, Case{400, true}, Case{333, false}}) {
        ProgressETAEstimator e;
        e.reset(0);
        e.loadHistory({p400});
        e.record(0, c.total, 0);
        // Without a profile nothing else is known yet (no rate, no runner estimate).
        EXPECT_EQ(e.estimateRemaining(10).has_value(), c.usesProfile) << c.total;
    }

    // A run that writes prefers profiles that wrote.
    ProgressETAEstimator e;
    e.reset(0);
    // The profile with 5 writes lasts 100 s and the steady one, without writes, 200 s, so the
    // estimate at time 0 tells which of them were used.
    e.loadHistory({profile(100, 100, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {100, 100}}, 5), steadyProfile(1)});
    e.writes = 1;
    e.record(0, 100, 0);
    EXPECT_DOUBLE_EQ(*e.estimateRemaining(0), 100) << "only the writing profile is used";
    e.writes = 0;
    // The remembered 100 would otherwise be smoothed into the next estimate, which is taken at the
    // same time, and hide the change of profiles.
    e.smoothedRemaining.reset();
    EXPECT_DOUBLE_EQ(*e.estimateRemaining(0), 200) << "without writes both count: the larger of the pair";
}

TEST(ProgressETAEstimator, LoadHistoryKeepsTheUsableOfTheLastSix)
{
    QList<ProgressETAProfile> given;
    // The totals 10 to 17 identify the profiles afterwards. The cut to the last six comes first
    // and leaves 12 to 17; the four spoiled below then drop out, and 12 and 17 remain. Filtering
    // first would have let 10 and 11 in as well.
    for (int i = 0; i < 8; ++i)
        given.append(profile(10 + i, 100, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
    // Exactly 5 s is still too short; a duration has to be longer than that.
    given[3].duration = 5.0; // too short
    given[4].total = 0; // empty
    given[5].observations.removeLast(); // four observations
    given[6].duration = INFINITY;
    ProgressETAEstimator e;
    e.loadHistory(given);
    ASSERT_EQ(e.history.size(), 2);
    EXPECT_EQ(e.history[0].total, 12);
    EXPECT_EQ(e.history[1].total, 17);
}

TEST(ProgressETAEstimator, WithoutHistoryTheRunnersEstimateBlendsIntoTheObservedRate)
{
    struct Case
    {
        const char* name;
        std::optional<double> startup;
        double expected;
    };
    // Five of 100 tracks in the first 10 s: 0.5 tracks/s, 190 s by the rate.
    const QList<Case> cases = {
        {"rate only", std::nullopt, 190},
        {"pessimistic runner estimate, halfway through the first tenth", 1000, 590},
        {"optimistic runner estimate above its floor", 100, 90},
        {"optimistic runner estimate under the floor of 15 % of the rate's figure", 20, 28.5},
    };
    // With 95 tracks left the rate gives 95 / 0.5 = 190 s. Of a 1000 s total 990 remain, and 5 of
    // 100 tracks is half of the first tenth, so both count equally: (190 + 990) / 2 = 590. A total
    // of 100 leaves 90, which is taken as it is; a total of 20 leaves 10, raised to 0.15 * 190 =
    // 28.5.
    for (const auto& c : cases) {
        ProgressETAEstimator e;
        e.reset(0);
        e.startupEstimatedTotalSeconds = c.startup;
        e.record(0, 100, 0);
        e.record(5, 100, 10);
        EXPECT_NEAR(*e.estimateRemaining(10), c.expected, 1e-9) << c.name;
    }

    ProgressETAEstimator early;
    early.reset(0);
    // The runner's figure is for the whole run: after 1 s just 1 s of it is left, which the lower
    // limit raises to 4.
    early.startupEstimatedTotalSeconds = 2;
    early.record(0, 100, 0);
    EXPECT_DOUBLE_EQ(*early.estimateRemaining(1), 4) << "no rate yet: the runner's figure, at least 4 s";
}

TEST(ProgressETAEstimator, SmoothingCountsDownAndFollowsTheRawEstimate)
{
    ProgressETAEstimator e;
    e.reset(0);
    e.startupEstimatedTotalSeconds = 1000;
    e.record(0, 100, 0);
    e.record(5, 100, 10);
    // The first estimate has nothing to be smoothed with and comes out raw. Three seconds later,
    // with no further track done, the rate gives 95 * 13 / 5 = 247 s and the runner's figure 987
    // s, whose mean is the 617 used below; the smoothed result is about 606.
    EXPECT_NEAR(*e.estimateRemaining(10), 590, 1e-9);
    // At 13 s the raw estimate is 617; the previous 590 counted down to 587
    // moves towards it by 1 - e^-1.
    EXPECT_NEAR(*e.estimateRemaining(13), 587 + (1 - std::exp(-1.0)) * 30, 1e-9);
}

TEST(ProgressETAEstimator, TotalsAndTheEnd)
{
    ProgressETAEstimator e;
    e.reset(0);
    e.record(3, 0, 1);
    e.record(4, 0, 2);
    EXPECT_EQ(e.estimateRemaining(3), std::nullopt) << "unknown total";
    // With the total reached, the answer is a definite zero rather than no estimate.
    e.record(10, 10, 4);
    EXPECT_EQ(e.estimateRemaining(5), 0.0);
}

TEST(ProgressETAEstimator, RecordKeepsTheCountMonotonicAndClamped)
{
    ProgressETAEstimator e;
    e.reset(0);
    e.record(5, 100, 10);
    e.record(5, 100, 11);
    EXPECT_EQ(e.profileObservations.size(), 1) << "a repeated count changes nothing";
    // lastProgressAt is the time of the last rise in the count, not of the last call, so the
    // repeat at 11 s leaves it at 10.
    EXPECT_EQ(e.lastProgressAt, 10.0);
    e.record(3, 100, 12);
    EXPECT_EQ(e.completed, 5) << "a lower count is ignored";
    e.record(150, 100, 13);
    EXPECT_EQ(e.completed, 100) << "clamped to the total";
    EXPECT_EQ(e.profileObservations.last(), (ProgressObservation{13, 100}));

    ProgressETAEstimator changed;
    changed.reset(0);
    changed.record(5, 100, 10);
    changed.record(6, 100, 15);
    // Called for what it leaves behind: a smoothed value that the change of total then has to
    // clear.
    changed.estimateRemaining(15);
    ASSERT_TRUE(changed.smoothedRemaining);
    changed.record(7, 120, 20);
    EXPECT_EQ(changed.processingStartedAt, 20.0) << "a new total starts a new processing stretch";
    // The 7 tracks done before the total changed become the base of the new stretch.
    EXPECT_EQ(changed.initialCompleted, 7);
    EXPECT_EQ(changed.smoothedRemaining, std::nullopt);
    EXPECT_EQ(changed.lastEstimateAt, 20.0);
}

TEST(ProgressETAEstimator, ProfileIsCompactedAndTheRateWindowTrimmed)
{
    ProgressETAEstimator e;
    e.reset(0);
    for (int i = 1; i <= 2049; ++i)
        e.record(i, 5000, i);
    // One entry too many halves the list: keeping both ends and every second entry between them
    // leaves the odd counts 1, 3 and so on to 2049, which are 1025.
    EXPECT_EQ(e.profileObservations.size(), 1025);
    EXPECT_EQ(e.profileObservations.first(), (ProgressObservation{1, 1}));
    EXPECT_EQ(e.profileObservations.last(), (ProgressObservation{2049, 2049}));
    ASSERT_GE(e.observations.size(), 2);
    // The window is 150 s, so its edge lies at 1899. The entries from 1899 to 2049 are 151, and
    // the older one at 1898 makes 152; it stays so that the rate still spans the full window.
    EXPECT_LT(e.observations[0].time, 2049 - 150) << "one entry older than the window stays";
    EXPECT_GE(e.observations[1].time, 2049 - 150);
    EXPECT_LE(e.observations.size(), 152);
}

TEST(ProgressETAEstimator, PausedTimeCountsNeitherAsRunTimeNorAsProcessing)
{
    ProgressETAEstimator e;
    e.reset(0);
    e.record(0, 100, 0);
    e.record(10, 100, 20);
    ASSERT_NEAR(*e.estimateRemaining(20), 180, 1e-9);
    // The pause from 20 to 620 moves the start times 600 s forward, so the clock differences after
    // it are what they were before.
    e.shiftForPause(20, 620);
    EXPECT_EQ(e.runStartedAt, 600);
    EXPECT_EQ(e.processingStartedAt, 600.0);
    EXPECT_EQ(e.lastEstimateAt, 620.0);
    EXPECT_EQ(e.profileObservations.last().time, 20) << "profile times stay below the pause";
    // Ten tracks in 20 s leave 90 at 2 s each. Had the pause counted, they would be ten in 620 s,
    // and the rate would give 5580 s.
    EXPECT_NEAR(*e.estimateRemaining(620), 180, 1e-9) << "no jump by the paused ten minutes";

    // A copy keeps the checked estimator as it is. Applied blindly, the interval of -10 s would
    // move the start back to 590.
    ProgressETAEstimator unshifted = e;
    unshifted.shiftForPause(50, 40);
    EXPECT_EQ(unshifted.runStartedAt, 600) << "a backwards interval shifts nothing";
}

TEST(ProgressETAEstimator, OnlyACompleteLongEnoughRunLeavesAProfile)
{
    // Records are spread evenly over the duration, counting 1, 2, 3 and jumping to the total with
    // the last: finished(10, 5, 5.5) records 1 to 4 at 1.1 s steps and then 10 at 5.5 s.
    // observations has to stay below total for the jump to be a rise.
    auto finished = [](int total, int observations, double duration) {
        ProgressETAEstimator e;
        e.reset(0);
        for (int i = 1; i <= observations; ++i)
            e.record(i == observations ? total : i, total, duration * i / observations);
        return e.completedProfile(duration);
    };
    EXPECT_TRUE(finished(10, 5, 5.5));
    EXPECT_FALSE(finished(9, 5, 60)) << "fewer than 10 tracks";
    EXPECT_FALSE(finished(50, 4, 60)) << "fewer than 5 observations";
    EXPECT_FALSE(finished(50, 10, 5)) << "5 s or less";
    ProgressETAEstimator unfinished;
    unfinished.reset(0);
    for (int i = 1; i <= 20; ++i)
        unfinished.record(i, 50, i);
    EXPECT_FALSE(unfinished.completedProfile(100)) << "count below the total";

    const auto p = finished(10, 5, 30);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->total, 10);
    EXPECT_DOUBLE_EQ(p->duration, 30);
    EXPECT_EQ(p->observations.size(), 5);
}

TEST(ProgressETAProfile, StoredListKeepsTheNewestSixAndRejectsDamagedData)
{
    QList<ProgressETAProfile> stored;
    for (int i = 0; i < 6; ++i)
        stored.append(profile(10 + i, 50.5, {{1.25, 1}, {2, 2}}, i));
    // A single observation is too few for loadHistory(), yet the profile is appended: the stored
    // list is cut by age alone, and usability is judged on loading.
    const ProgressETAProfile seventh = profile(99, 9, {{0.5, 3}});
    const auto appended = ProgressETAEstimator::appendedHistory(stored, seventh);
    ASSERT_EQ(appended.size(), 6);
    EXPECT_EQ(appended.first().total, 11) << "the oldest is pushed out";
    EXPECT_EQ(appended.last(), seventh);
    EXPECT_EQ(ProgressETAEstimator::appendedHistory(std::nullopt, seventh), QList{seventh})
        << "undecodable history is replaced";

    // The fractions 50.5, 1.25 and 0.5 are exact in binary, so the round trip through text can be
    // compared for equality.
    EXPECT_EQ(ProgressETAProfile::decodeList(ProgressETAProfile::encodeList(appended)), appended);
    // Damaged text gives no list at all rather than an empty one. The cases go from no JSON and
    // the wrong type of document or entry to missing members and a fractional count.
    for (const char* damaged :
        {"", "{}", "[1]", R"([{"total":1}])", R"([{"total":1.5,"duration":1,"writes":0,"observations":[]}])",
            R"([{"total":1,"duration":1,"writes":0,"observations":[{"time":1}]}])"})
        EXPECT_EQ(ProgressETAProfile::decodeList(damaged), std::nullopt) << damaged;
}

// The speed is the larger of the catch-up speed and the rate, the rate being cut to 30. With 10
// tracks to go the catch-up speed is 8.33 a second, so a rate of 20 wins and moves 2.0 in 0.1 s,
// while 0.2 loses. At the total the catch-up takes 0.4 s: 25 a second, 2.5 in 0.1 s.
TEST(ProgressDisplaySmoother, MovesTowardsTheTargetAtTheRatesPace)
{
    struct Case
    {
        const char* name;
        int target, total;
        std::optional<double> rate;
        double dt;
        bool force;
        double expected;
    };
    // From 0 towards 10: catch-up speed 10 / 1.2 tracks/s below the total.
    const QList<Case> cases = {
        {"no rate: the catch-up speed", 10, 100, std::nullopt, 0.1, false, 10 / 1.2 * 0.1},
        {"a fast rate", 10, 100, 20.0, 0.1, false, 2.0},
        {"a rate above 30 is capped", 10, 100, 50.0, 0.1, false, 3.0},
        {"a slow rate: the catch-up speed", 10, 100, 0.2, 0.1, false, 10 / 1.2 * 0.1},
        {"a long pause between ticks counts as 0.5 s", 10, 100, 12.0, 3, false, 6.0},
        {"at the total: catch up in 0.4 s", 10, 10, std::nullopt, 0.1, false, 2.5},
        {"never past the target", 10, 100, 30.0, 0.5, false, 10},
        {"unknown total: jumps", 10, 0, std::nullopt, 0.1, false, 10},
        {"forced: jumps", 10, 100, std::nullopt, 0.1, true, 10},
    };
    for (const auto& c : cases) {
        ProgressDisplaySmoother s{0, c.target, 100.0};
        s.tick(100 + c.dt, c.total, c.rate, c.force);
        EXPECT_NEAR(s.displayed, c.expected, 1e-9) << c.name;
        // After the 3 s gap this is 103 and not 100.5: the time cut off by the 0.5 s limit is
        // dropped, not made up by later ticks.
        EXPECT_EQ(s.lastTickAt, 100 + c.dt);
    }
    ProgressDisplaySmoother above{12, 10, 0.0};
    above.tick(1, 100, std::nullopt, false);
    EXPECT_EQ(above.displayed, 12) << "only progress publication lowers the shown count";
}

} // namespace
} // namespace sorvi
