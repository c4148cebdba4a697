// A run's closed-lid session: decided at progress from the last readings
// (never read there), skip lines once per streak, follows the power source.
#include "Automation/RunnerClosedLidSleep.h"
#include "Automation/ClosedLidSleepNetworkGate.h"
#include "Automation/PowerHelperCalls.h"
#include "ClosedLidFakes.h"

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

const QString NoAdapter = QStringLiteral(
    "INFO: Closed-lid sleep prevention skipped because the Mac is not currently using a power adapter.");
const QString Active = QStringLiteral("INFO: Closed-lid sleep prevention is active for this run.");
const QString Outside = QStringLiteral(
    "INFO: SleepDisabled is already active outside Sorvi. Sorvi will leave the current lid-close behavior unchanged.");

class RunnerClosedLidSleepTest : public ::testing::Test
{
public:
    RunnerClosedLidSleepTest()
    {
        // Stored before the object under test is built, so the adapter rule applies from the
        // start; tests that want another mode overwrite it before runStarted.
        defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("powerAdapterOnly"));
        RunnerClosedLidSleep::Environment env;
        env.defaults = &defaults;
        env.gate = &gate;
        env.power = &power;
        env.helper = &calls;
        // The lambda reads the member at the time of the call, so a test can set the marker in the
        // middle of a run.
        env.readMarkerSessionID = [this] { return marker; };
        // One hour (3,600,000 ms), far longer than a test lasts, so the periodic refresh cannot
        // add readings or decisions of its own. The tests call modeChanged() where a refresh is
        // wanted.
        env.refreshIntervalMs = 60 * 60 * 1000;
        sleep = std::make_unique<RunnerClosedLidSleep>(env);
    }

    // Helper calls start from decisions made in the event loop, so events run first, then the
    // calls are drained. The second, shorter pass handles what those calls posted back.
    void settle()
    {
        test::processEvents(150);
        calls.drain();
        test::processEvents(30);
    }

    QStringList starts() const { return backend.calls().filter(QStringLiteral("start ")); }
    QStringList stops() const { return backend.calls().filter(QStringLiteral("stop ")); }

    platform::UserDefaults defaults{QStringLiteral("run-closed-lid"), {}, true};
    test::FakePowerStatus power;
    ClosedLidSleepNetworkGate gate{[] { return std::make_unique<test::FakeNetworkPathMonitor>(); }, 200};
    test::FakeHelperBackend backend;
    PowerHelperCalls calls{&backend};
    std::optional<QString> marker;
    QStringList output;
    // Declared last and therefore destroyed first, while the defaults, gate, power, calls and
    // marker that its environment points to still exist.
    std::unique_ptr<RunnerClosedLidSleep> sleep;
};

TEST_F(RunnerClosedLidSleepTest, FollowsThePowerSourceAndNeverReadsAtProgress)
{
    // Without an adapter the stored mode forbids a session, which gives the skip line something to
    // report.
    power.set(&test::FakePowerStatus::adapter, false);
    sleep->runStarted(777, [this](const QString& line) { output.append(line); });
    settle();
    ASSERT_TRUE(sleep->hasReadings());
    EXPECT_TRUE(sleep->hasRefreshTimer());
    EXPECT_TRUE(sleep->hasNetworkObserver());
    // Taken after the first readings have settled; the 50 progress calls below must leave this
    // count as it is.
    const int reads = power.adapterReads;
    for (int i = 1; i <= 50; ++i)
        sleep->progressPublished(100);
    settle();
    EXPECT_EQ(power.adapterReads, reads) << "progress decides from the cached readings";
    EXPECT_EQ(output.count(NoAdapter), 1) << "one skip line however often it is checked";
    EXPECT_TRUE(starts().isEmpty());

    // Changing the fake alone reaches nobody, because the decision uses cached values;
    // modeChanged() makes the new reading count.
    power.set(&test::FakePowerStatus::adapter, true);
    sleep->modeChanged(); // as the 30 s refresh does
    settle();
    ASSERT_EQ(starts().size(), 1);
    EXPECT_TRUE(starts()[0].startsWith(QStringLiteral("start 777 ")));
    EXPECT_TRUE(output.contains(Active));
    sleep->progressPublished(100);
    settle();
    EXPECT_EQ(starts().size(), 1) << "one session at a time";

    // The same streak logic seen from the other side: the active session broke the streak, so the
    // second unplugged period adds one more skip line, 1 + 1 = 2.
    power.set(&test::FakePowerStatus::adapter, false);
    sleep->modeChanged();
    settle();
    EXPECT_EQ(stops().size(), 1) << "unplugged: the session ends";
    EXPECT_EQ(output.count(NoAdapter), 2) << "and the skip is told again";

    defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("off"));
    sleep->modeChanged();
    // Checked without settling, so the timer and the observer must be gone by the time
    // modeChanged() returns.
    EXPECT_FALSE(sleep->hasRefreshTimer());
    EXPECT_FALSE(sleep->hasNetworkObserver());
}

TEST_F(RunnerClosedLidSleepTest, NoSessionBeforeATotalOrWhenSleepIsDisabledElsewhere)
{
    defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("always"));
    // Sleep is already disabled while no marker is stored, so the setting is taken to belong to
    // someone else.
    power.set(&test::FakePowerStatus::lidBlocked, true);
    sleep->runStarted(777, [this](const QString& line) { output.append(line); });
    settle();
    EXPECT_TRUE(starts().isEmpty()) << "the session begins with the first progress that has a total";
    sleep->progressPublished(0);
    EXPECT_TRUE(output.isEmpty());
    sleep->progressPublished(5);
    settle();
    EXPECT_EQ(output, QStringList{Outside});
    EXPECT_TRUE(starts().isEmpty());

    // The block itself stays on; the marker alone turns the same reading from foreign into ours,
    // and the session may start.
    marker = QStringLiteral("a-session-of-ours");
    sleep->modeChanged();
    settle();
    EXPECT_EQ(starts().size(), 1) << "our own marker: a new session";
    sleep->runEnded();
    // Draining is enough here: runEnded() must hand over the stop call itself, without waiting for
    // another pass of the event loop.
    calls.drain();
    EXPECT_EQ(stops().size(), 1);
    EXPECT_FALSE(sleep->sessionID());
}

TEST_F(RunnerClosedLidSleepTest, MachineWithoutALidGetsNothing)
{
    defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("always"));
    // Set before runStarted, since that is where the timer and observer would be created. The mode
    // is "always", so the power source cannot be the reason that nothing starts.
    power.portable = false;
    sleep->runStarted(777, [this](const QString& line) { output.append(line); });
    settle();
    sleep->progressPublished(5);
    settle();
    EXPECT_FALSE(sleep->hasRefreshTimer());
    EXPECT_FALSE(sleep->hasNetworkObserver());
    // Looks at the whole call list, not just the starts, so a stray stop would fail as well.
    EXPECT_TRUE(backend.calls().isEmpty());
}

} // namespace
} // namespace sorvi
