// The launcher tile during a run, a stop that ends the run as cancelled, and
// the throttle of progress publications.
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "platform/DockTile.h"
#include "support/FakeTimerService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// Checks how progress is held back when it comes faster than it may be shown, on the launcher tile
// and in the runner's published values. The tile recorder installs itself process-wide and keeps
// each fraction drawn, with -1 for a clear. Time comes from a fake clock that the tests move by
// hand. One test uses a real child that sleeps until it is stopped, the other a Runner with empty
// services whose timer is fired by the test.
class RecordingDockTile final : public platform::DockTile
{
public:
    RecordingDockTile() { platform::setDockTile(this); }
    ~RecordingDockTile() override { platform::setDockTile(nullptr); }
    void showProgress(double fraction) override { shown.append(fraction); }
    void clear() override { shown.append(-1); }
    QList<double> shown; // -1: cleared
};

TEST(RunnerDockTile, RedrawsAtMostEveryFifthOfASecondAndClearsWhenHiddenOrStopped)
{
    test::ScopedUserDefaults defaults;
    test::FakeClock clock;
    RecordingDockTile tile;
    test::FakeRunnerFolder folder;
    // The line sets the total of 10 that the test waits for, and the long sleep keeps the run
    // going until stop().
    folder.writeScenario({{"steps", QJsonArray{QJsonObject{{"line", "[0/10] started"}}, QJsonObject{{"sleep", 30}}}}});
    test::FakePrerequisites prerequisites;
    test::EventRecorder recorder;
    test::RecordingServices recording(recorder);
    Runner runner(recording.services(prerequisites, folder.runnerScript()));
    RunConfig config;
    config.hanFamilyMode = QStringLiteral("smart");
    runner.run(config, RunTrigger::manual);
    ASSERT_TRUE(test::waitUntil([&] { return runner.isRunning() && runner.total() == 10; }, 20000));

    // Moves well past the redraw interval, so that an earlier drawing cannot hold back the next
    // one. Then the record is emptied, and what follows counts from here.
    clock.advance(1000);
    tile.shown.clear();
    runner.publishProgress(10, 3, true);
    ASSERT_FALSE(tile.shown.isEmpty());
    EXPECT_DOUBLE_EQ(tile.shown.last(), 0.3);
    const auto drawn = tile.shown.size();
    clock.advance(100);
    runner.publishProgress(10, 5, true);
    EXPECT_EQ(tile.shown.size(), drawn) << "within 0.2 s the tile keeps its picture";
    // Now 250 ms have passed since the drawing of 0.3, more than the 200 ms needed, so the held
    // value 5 of 10 is drawn as 0.5.
    clock.advance(150);
    runner.updateDockTile();
    EXPECT_DOUBLE_EQ(tile.shown.last(), 0.5);
    // Clearing is not throttled: no time has passed since the last drawing, yet the tile is
    // cleared at once.
    defaults->set(QStringLiteral("hideDockIcon"), true);
    runner.updateDockTile();
    EXPECT_EQ(tile.shown.last(), -1);
    defaults->set(QStringLiteral("hideDockIcon"), false);

    runner.stop();
    // The limit of 15 s is shorter than the child's sleep of 30 s, so only the stop can end the
    // run in time.
    ASSERT_TRUE(test::waitUntil([&] { return runner.status().kind == RunnerStatus::Kind::done; }, 15000));
    EXPECT_TRUE(runner.lastRunWasCancelled());
    EXPECT_EQ(tile.shown.last(), -1) << "a finished run leaves no progress on the tile";
    QFile log(RunLog::fileURL(runner.diagnosticRunID()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("INFO: Runner outcome=cancelled"));
}

// A publication the 0.06 s throttle holds back is published when the
// interval ends, so a total that arrives in a burst is never lost (the bar
// read "2 / 0" until the next line).
TEST(RunnerProgressThrottle, AHeldBackPublicationIsPublishedWhenTheIntervalEnds)
{
    test::ScopedUserDefaults defaults;
    test::FakeClock clock;
    test::FakeTimerService timers;
    Runner runner{RunnerServices{}};
    // Picks out the throttle's timers by their delay, since others with longer delays may be armed
    // as well.
    const auto heldTimers = [&timers] {
        QList<std::shared_ptr<test::FakeTimerService::Timer>> held;
        for (const auto& timer : timers.armed())
            if (timer->delayMs <= Runner::ProgressPublishIntervalMs)
                held.append(timer);
        return held;
    };
    // Time 0: nothing was published before, so this goes out at once and starts the interval of 60
    // ms.
    EXPECT_TRUE(runner.publishProgress(0, 1, false));
    clock.advance(20);
    // At 20 ms the values are held and a timer is armed for the remaining 40 ms.
    EXPECT_FALSE(runner.publishProgress(40, 2, false));
    clock.advance(10);
    // At 30 ms the new values replace the held ones. The timer stays as it was: still one, still
    // with a delay of 40 ms.
    EXPECT_FALSE(runner.publishProgress(40, 3, false)) << "the newest held values win";
    EXPECT_EQ(runner.total(), 0);
    ASSERT_EQ(heldTimers().size(), 1);
    EXPECT_EQ(heldTimers().first()->delayMs, Runner::ProgressPublishIntervalMs - 20);

    // The clock reaches 60 ms, but moving it fires no timer, so the test does that itself.
    clock.advance(30);
    test::FakeTimerService::fire(heldTimers().first());
    EXPECT_EQ(runner.total(), 40);
    EXPECT_EQ(runner.current(), 3);

    // A publication after the interval goes out at once and holds nothing.
    clock.advance(100);
    // At 160 ms the last publication is 100 ms old, longer than the interval.
    EXPECT_TRUE(runner.publishProgress(40, 4, false));
    EXPECT_TRUE(heldTimers().isEmpty());
}

} // namespace
} // namespace sorvi
