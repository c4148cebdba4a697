// Idle-sleep prevention for the whole of a run, and the hand-over of the
// closed-lid part to the application's service.
#include "Runner/RunSleepGuard.h"
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// Checks that a run holds off idle sleep until it is done and passes the closed-lid part to a
// separate service. The inhibitor here installs itself process-wide and hands out numbered holds,
// and the closed-lid recorder lists its calls in order. A real Runner plays a short scenario with
// both in place, and the test looks at them twice: while the child still runs and after
// completion.
class CountingInhibitor final : public platform::IdleSleepInhibitor
{
public:
    CountingInhibitor() { platform::setIdleSleepInhibitor(this); }
    ~CountingInhibitor() override { platform::setIdleSleepInhibitor(nullptr); }
    Hold begin(const QString& reason) override
    {
        reasons.append(reason);
        // Counts up before use, so the first hold is 1 and 0 is never handed out.
        active.insert(++last);
        return last;
    }
    // The list keeps repeats, so a hold ended twice would show up there, while the set alone would
    // hide it.
    void end(Hold hold) override { ended.append(hold), active.remove(hold); }
    QStringList reasons;
    QSet<Hold> active;
    QList<Hold> ended;
    Hold last = 0;
};

struct RecordingClosedLid final : RunClosedLidSleep
{
    void runStarted(qint64 pid, std::function<void(const QString&)> output) override
    {
        // The comparison turns into 1 or 0, so "started 1" stands for a valid process id without
        // depending on its value.
        events.append(QStringLiteral("started %1").arg(pid > 0));
        // Called from within runStarted(), so the run must already be able to take output at that
        // point.
        output(QStringLiteral("INFO: closed-lid check"));
    }
    void progressPublished(int total) override { events.append(QStringLiteral("progress %1").arg(total)); }
    void runEnded() override { events.append(QStringLiteral("ended")); }
    QStringList events;
};

TEST(RunSleepGuard, HoldsIdleSleepForTheRunAndHandsTheClosedLidPartOn)
{
    test::ScopedUserDefaults defaults;
    CountingInhibitor inhibitor;
    RecordingClosedLid closedLid;
    test::FakeRunnerFolder folder;
    test::FakePrerequisites prerequisites;
    test::EventRecorder recorder;
    test::RecordingServices recording(recorder);
    // The first line brings the total of 4 that is later expected as "progress 4". "ready" marks
    // the moment to look, and the pause keeps the run alive meanwhile.
    folder.writeScenario({{"steps",
        QJsonArray{QJsonObject{{"line", "[1/4] one"}}, QJsonObject{{"line", "ready"}}, QJsonObject{{"sleep", 0.5}}}}});
    RunnerServices services = recording.services(prerequisites, folder.runnerScript());
    // With no sleep prevention handed in, the runner's own holds reach the inhibitor above.
    services.sleepPrevention = nullptr;
    services.closedLidSleep = &closedLid;
    Runner runner(services);
    RunConfig config;
    config.hanFamilyMode = QStringLiteral("smart");
    runner.run(config, RunTrigger::manual);

    ASSERT_TRUE(test::waitUntil([&] { return runner.outputLines().contains(QStringLiteral("ready")); }, 20000));
    EXPECT_EQ(inhibitor.reasons, QStringList{QStringLiteral("Sorvi task is running")});
    EXPECT_EQ(inhibitor.active.size(), 1);
    EXPECT_TRUE(runner.outputLines().contains(QStringLiteral("INFO: closed-lid check")))
        << "the closed-lid lines join the run's output";

    ASSERT_TRUE(test::waitUntil([&] { return runner.status().kind == RunnerStatus::Kind::done; }, 20000));
    EXPECT_TRUE(inhibitor.active.isEmpty()) << "released at completion";
    // Exactly one entry: the hold was given back once, and it was the one that begin() returned.
    EXPECT_EQ(inhibitor.ended, QList<platform::IdleSleepInhibitor::Hold>{1});
    ASSERT_FALSE(closedLid.events.isEmpty());
    EXPECT_EQ(closedLid.events.first(), QStringLiteral("started 1"));
    EXPECT_TRUE(closedLid.events.contains(QStringLiteral("progress 4")));
    EXPECT_EQ(closedLid.events.last(), QStringLiteral("ended"));
}

// The runner was never started, so beginActivity() must not even ask the inhibitor for a hold.
TEST(RunSleepGuard, NoHoldWhileNotRunning)
{
    CountingInhibitor inhibitor;
    Runner runner;
    RunSleepGuard guard(runner, nullptr);
    guard.beginActivity();
    EXPECT_FALSE(guard.holdsActivity()) << "nothing to keep awake";
    EXPECT_TRUE(inhibitor.reasons.isEmpty());
}

} // namespace
} // namespace sorvi
