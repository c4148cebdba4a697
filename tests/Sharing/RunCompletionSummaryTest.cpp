// The run completion summary: its phase sequence on the fake timer, and the
// pane with and without reduce motion.
#include "Sharing/Widgets/RunCompletionSummary.h"
#include "PosterTestSupport.h"
#include "Sharing/RunCompletionMotion.h"
#include "platform/AccessibilityPreferences.h"
#include "support/FakeTimerService.h"
#include "support/RenderCheck.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using Phase = RunCompletionMotion::Phase;
using test::posterReport;

// Fires the one armed timer, checking its delay and that it has no slack.
void fireNext(test::FakeTimerService& timers, qint64 expectedDelayMs)
{
    const auto armed = timers.armed();
    ASSERT_EQ(armed.size(), 1);
    EXPECT_EQ(armed.first()->delayMs, expectedDelayMs);
    EXPECT_EQ(armed.first()->toleranceMs, 0);
    test::FakeTimerService::fire(armed.first());
}

TEST(RunCompletionMotion, StepsThroughThePhasesOrSettlesAtOnce)
{
    test::FakeTimerService timers;
    RunCompletionMotion motion;
    QList<Phase> phases;
    int finished = 0;
    QObject::connect(&motion, &RunCompletionMotion::phaseChanged, [&](Phase phase) { phases.append(phase); });
    QObject::connect(&motion, &RunCompletionMotion::finished, [&] { ++finished; });

    motion.play(true);
    EXPECT_EQ(motion.phase(), Phase::ready);
    fireNext(timers, 80);
    EXPECT_EQ(motion.phase(), Phase::drawing);
    fireNext(timers, 620);
    EXPECT_EQ(motion.phase(), Phase::confirmed);
    EXPECT_EQ(finished, 0);
    fireNext(timers, 420);
    EXPECT_EQ(motion.phase(), Phase::settled);
    EXPECT_TRUE(timers.armed().isEmpty());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(phases, (QList<Phase>{Phase::drawing, Phase::confirmed, Phase::settled}));

    // Played again it starts over from ready; played without animation it
    // cancels the sequence and settles with no timer at all.
    motion.play(true);
    EXPECT_EQ(motion.phase(), Phase::ready);
    fireNext(timers, 80);
    motion.play(false);
    EXPECT_EQ(motion.phase(), Phase::settled);
    EXPECT_TRUE(timers.armed().isEmpty());

    // Cancelled mid-way it keeps its phase.
    motion.play(true);
    fireNext(timers, 80);
    motion.cancel();
    EXPECT_EQ(motion.phase(), Phase::drawing);
    EXPECT_TRUE(timers.armed().isEmpty());
}

TEST(RunCompletionMotion, StateWordsCountAndTexts)
{
    struct Case
    {
        RunShareReport report;
        const char* word;
        bool count;
        bool animates;
    };
    const QList<Case> cases{
        {posterReport(4), "restored", true, true},
        {posterReport(0), "unchanged", false, true},
        {posterReport(4, {}, false), "preview", false, true},
        {posterReport(4, {}, true, true), "history", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(completionStateWord(c.report), QString::fromLatin1(c.word));
        EXPECT_EQ(completionShowsCount(c.report), c.count);
        EXPECT_EQ(completionShouldAnimate(true, false, c.report), c.animates);
        EXPECT_FALSE(completionShouldAnimate(true, true, c.report));
        EXPECT_FALSE(completionShouldAnimate(false, false, c.report));
        const CompletionTexts texts = completionTexts(c.report, QStringLiteral("ja"));
        EXPECT_EQ(texts.count.isEmpty(), !c.count);
        EXPECT_FALSE(texts.title.startsWith(QLatin1String("share_")));
        EXPECT_FALSE(texts.detail.startsWith(QLatin1String("share_")));
        // Glints only while confirming a watched run that changed tracks.
        EXPECT_EQ(completionVisuals(Phase::confirmed, c.animates, c.report).glintOpacity > 0, c.count);
        EXPECT_EQ(completionVisuals(Phase::settled, c.animates, c.report).glintOpacity, 0);
        // The historical disc keeps its clock and never shows a check mark.
        const CompletionVisuals settled = completionVisuals(Phase::settled, false, c.report);
        EXPECT_EQ(settled.checkTrim, c.report.historical ? 0 : 1);
        EXPECT_EQ(settled.symbolOpacity, c.report.historical ? 1 : 0);
        EXPECT_EQ(settled.ringTrim, 1);
        EXPECT_EQ(settled.textOpacity, 1);
    }
    EXPECT_EQ(completionTexts(posterReport(4), QStringLiteral("ja")).title, QStringLiteral("実行が完了しました"));
    // The label under the count agrees with it.
    EXPECT_EQ(completionTexts(posterReport(1), QStringLiteral("en")).countLabel, QStringLiteral("track restored"));
    EXPECT_EQ(completionTexts(posterReport(4), QStringLiteral("en")).countLabel, QStringLiteral("tracks restored"));
    EXPECT_EQ(completionTexts(posterReport(4), QStringLiteral("ja")).countLabel, QStringLiteral("曲を修復"));
}

class RunCompletionSummaryTest : public ::testing::Test
{
protected:
    RunCompletionSummaryTest() { platform::setAccessibilityPreferences(&preferences); }
    ~RunCompletionSummaryTest() override { platform::setAccessibilityPreferences(nullptr); }

    test::FakeTimerService timers;
    platform::StaticAccessibilityPreferences preferences;
};

// Reduce motion: the final picture at once, no timer, no glints.
TEST_F(RunCompletionSummaryTest, ReduceMotionShowsTheEndAtOnce)
{
    preferences.setReduceMotion(true);
    RunCompletionSummary summary(posterReport(1'234), true, RunSharePoster::defaultAccent());
    summary.resize(summary.sizeHint());
    summary.show();
    EXPECT_FALSE(summary.shouldAnimate());
    EXPECT_EQ(summary.displayPhase(), Phase::settled);
    EXPECT_TRUE(timers.armed().isEmpty());
    EXPECT_EQ(summary.shownVisuals(), completionVisuals(Phase::settled, false, posterReport(1'234)));
    EXPECT_TRUE(test::rendersContent(summary, QStringLiteral("completion-summary-reduce-motion")));
}

// A watched run: ready and hidden, then each phase as its timer fires; the
// view eases towards each phase's picture.
TEST_F(RunCompletionSummaryTest, AnimatesThroughThePhases)
{
    const RunShareReport report = posterReport(12);
    RunCompletionSummary summary(report, true, RunSharePoster::defaultAccent());
    summary.resize(summary.sizeHint());
    summary.show();
    EXPECT_TRUE(summary.shouldAnimate());
    EXPECT_EQ(summary.displayPhase(), Phase::ready);
    EXPECT_EQ(summary.shownVisuals().areaOpacity, 0);
    EXPECT_EQ(summary.shownVisuals().textOpacity, 0);

    fireNext(timers, 80);
    EXPECT_EQ(summary.displayPhase(), Phase::drawing);
    EXPECT_EQ(summary.targetVisuals().ringTrim, 1);
    EXPECT_EQ(summary.targetVisuals().checkTrim, 0);
    fireNext(timers, 620);
    EXPECT_EQ(summary.displayPhase(), Phase::confirmed);
    // Glints fly while the run is confirmed.
    EXPECT_EQ(summary.targetVisuals(), completionVisuals(Phase::confirmed, true, report));
    EXPECT_GT(summary.targetVisuals().glintOpacity, 0.8);
    fireNext(timers, 420);
    EXPECT_EQ(summary.displayPhase(), Phase::settled);
    EXPECT_EQ(summary.targetVisuals(), completionVisuals(Phase::settled, true, report));
    EXPECT_TRUE(timers.armed().isEmpty());
}

// The host stops asking, or the desktop asks to reduce motion, part way:
// the sequence is cancelled and the end shows at once.
TEST_F(RunCompletionSummaryTest, StoppingMidwaySettlesAtOnce)
{
    const RunShareReport report = posterReport(3);
    for (bool byPreference : {false, true}) {
        preferences.setReduceMotion(false);
        RunCompletionSummary summary(report, true, RunSharePoster::defaultAccent());
        summary.show();
        fireNext(timers, 80);
        ASSERT_EQ(summary.displayPhase(), Phase::drawing);
        if (byPreference)
            preferences.setReduceMotion(true);
        else
            summary.setAnimate(false);
        EXPECT_EQ(summary.displayPhase(), Phase::settled);
        EXPECT_TRUE(timers.armed().isEmpty());
        EXPECT_EQ(summary.motion().phase(), Phase::settled);
        EXPECT_EQ(summary.shownVisuals(), completionVisuals(Phase::settled, false, report));
    }
}

// The history and a host that does not ask never animate.
TEST_F(RunCompletionSummaryTest, HistoryAndUnaskedNeverAnimate)
{
    const std::vector<std::pair<RunShareReport, bool>> cases{
        {posterReport(40, {}, true, true), true}, {posterReport(4), false}};
    for (const auto& [report, animate] : cases) {
        RunCompletionSummary summary(report, animate, RunSharePoster::defaultAccent());
        summary.resize(summary.sizeHint());
        summary.show();
        EXPECT_EQ(summary.displayPhase(), Phase::settled);
        EXPECT_TRUE(timers.armed().isEmpty());
        EXPECT_EQ(summary.shownVisuals().textOpacity, 1);
        EXPECT_TRUE(
            test::rendersContent(summary, QStringLiteral("completion-summary-%1").arg(completionStateWord(report))));
    }
}

} // namespace
} // namespace sorvi
