#include "Automation/LibraryWatcherClosedLidSleep.h"
#include "Automation/ClosedLidSleepNetworkGate.h"
#include "Automation/PowerHelperCalls.h"
#include "ClosedLidFakes.h"

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using HelperError = SorviPowerHelperClient::HelperError;

const QString Active
    = QStringLiteral("[PowerHelper] Closed-lid sleep prevention is active for the incremental watcher.");
const QString Outside = QStringLiteral("[PowerHelper] SleepDisabled is already active outside Sorvi. Incremental "
                                       "watcher will leave lid-close behavior unchanged.");
const QString Unverified = QStringLiteral("[PowerHelper] Incremental watcher skipped closed-lid sleep prevention "
                                          "because SleepDisabled could not be verified.");
const QString NoAdapter = QStringLiteral("[PowerHelper] Incremental watcher skipped closed-lid sleep prevention "
                                         "because the Mac is not currently using a power adapter.");
const QString NoNetwork = QStringLiteral("[PowerHelper] Incremental watcher skipped closed-lid sleep prevention "
                                         "because there has been no network connection for at least 10 minutes.");
const QString CouldNot = QStringLiteral("[PowerHelper] Incremental watcher couldn't enable closed-lid sleep "
                                        "prevention. Watcher will continue without it. ");

class LibraryWatcherClosedLidSleepTest : public ::testing::Test
{
public:
    LibraryWatcherClosedLidSleepTest()
    {
        defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("always"));
        schedule.enabled = true;
        schedule.mode = ScheduleMode::incrementalDiscovery;
        schedule.incrementalDiscoveryMode = IncrementalDiscoveryMode::persistentId;
    }

    LibraryWatcherClosedLidSleep& watcher()
    {
        if (!m_watcher) {
            LibraryWatcherClosedLidSleep::Environment env;
            env.loadSchedule = [this] { return schedule; };
            env.defaults = &defaults;
            env.gate = &gate;
            env.power = &power;
            env.helper = &calls;
            env.readMarkerSessionID = [this] {
                QMutexLocker lock(&markerMutex);
                return marker;
            };
            env.log = [this](const QString& line) { log.append(line); };
            env.processID = 4242;
            env.refreshIntervalMs = refreshMs;
            m_watcher = std::make_unique<LibraryWatcherClosedLidSleep>(env);
        }
        return *m_watcher;
    }

    // Runs the action and every re-evaluation it sets off (the gate calls a
    // new observer once at once) to their ends, helper answers included.
    void settle(const std::function<void()>& action)
    {
        action();
        do {
            ASSERT_TRUE(test::waitUntil([&] { return watcher().pendingEvaluations() == 0; }, 3000));
            test::processEvents(30);
        } while (watcher().pendingEvaluations() != 0);
        calls.drain();
        test::processEvents(20);
    }

    QStringList starts() const { return backend.calls().filter(QStringLiteral("start ")); }
    QStringList stops() const { return backend.calls().filter(QStringLiteral("stop ")); }

    platform::UserDefaults defaults{QStringLiteral("watcher"), {}, true};
    ScheduleConfiguration schedule;
    test::FakePowerStatus power;
    ClosedLidSleepNetworkGate gate{[] { return std::make_unique<test::FakeNetworkPathMonitor>(); }, 200};
    test::FakeHelperBackend backend;
    PowerHelperCalls calls{&backend};
    QMutex markerMutex;
    std::optional<QString> marker;
    QStringList log;
    int refreshMs = 60 * 60 * 1000;
    std::unique_ptr<LibraryWatcherClosedLidSleep> m_watcher;
};

TEST_F(LibraryWatcherClosedLidSleepTest, WatchingStartsOneSessionForTheApplication)
{
    settle([&] { watcher().watcherStartedWatching(); });
    ASSERT_TRUE(watcher().sessionID().has_value());
    EXPECT_EQ(starts(), QStringList{QStringLiteral("start 4242 ") + *watcher().sessionID()});
    EXPECT_EQ(watcher().sessionID()->size(), 36);
    EXPECT_EQ(*watcher().sessionID(), watcher().sessionID()->toLower());
    EXPECT_TRUE(watcher().hasRefreshTimer());
    EXPECT_TRUE(watcher().hasNetworkObserver());

    // Refreshing while the session holds changes nothing.
    settle([&] { watcher().refresh(); });
    EXPECT_EQ(starts().size(), 1);
    EXPECT_EQ(log, QStringList{Active});

    settle([&] { watcher().watcherStoppedWatching(); });
    EXPECT_FALSE(watcher().sessionID().has_value());
    EXPECT_FALSE(watcher().hasRefreshTimer());
    EXPECT_FALSE(watcher().hasNetworkObserver());
    EXPECT_FALSE(gate.isMonitoring());
    EXPECT_EQ(stops().size(), 1);
    EXPECT_TRUE(stops().at(0).endsWith(starts().at(0).section(' ', 2)));
}

TEST_F(LibraryWatcherClosedLidSleepTest, SleepBlockedBySomeoneElseIsLeftAloneAtEveryAttempt)
{
    power.set(&test::FakePowerStatus::lidBlocked, true);
    // Watching begins, then the gate's first call re-evaluates.
    settle([&] { watcher().watcherStartedWatching(); });
    EXPECT_EQ(log, (QStringList{Outside, Outside}));
    settle([&] { watcher().refresh(); });
    EXPECT_TRUE(starts().isEmpty());
    EXPECT_EQ(log, (QStringList{Outside, Outside, Outside}));

    // With a marker of ours the block is ours to take over.
    marker = QStringLiteral("11111111-2222-4333-8444-555555555555");
    settle([&] { watcher().refresh(); });
    EXPECT_EQ(starts().size(), 1);
}

TEST_F(LibraryWatcherClosedLidSleepTest, UnverifiableSleepStateSkips)
{
    power.set(&test::FakePowerStatus::lidBlocked, std::nullopt);
    settle([&] { watcher().watcherStartedWatching(); });
    EXPECT_TRUE(starts().isEmpty());
    EXPECT_EQ(log, (QStringList{Unverified, Unverified})) << "watching began, then the gate's first call";
}

TEST_F(LibraryWatcherClosedLidSleepTest, AdapterModeFollowsThePowerSource)
{
    defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("powerAdapterOnly"));
    settle([&] { watcher().watcherStartedWatching(); });
    const QString first = watcher().sessionID().value_or(QString());
    ASSERT_FALSE(first.isEmpty());

    power.set(&test::FakePowerStatus::adapter, false);
    settle([&] { watcher().refresh(); });
    settle([&] { watcher().refresh(); });
    EXPECT_FALSE(watcher().sessionID().has_value());
    EXPECT_EQ(stops(), QStringList{QStringLiteral("stop ") + first});
    EXPECT_EQ(log.count(NoAdapter), 1) << "logged once per streak";
    EXPECT_TRUE(watcher().hasRefreshTimer()) << "still armed";

    power.set(&test::FakePowerStatus::adapter, true);
    settle([&] { watcher().refresh(); });
    ASSERT_TRUE(watcher().sessionID().has_value());
    EXPECT_NE(*watcher().sessionID(), first);
    power.set(&test::FakePowerStatus::adapter, false);
    settle([&] { watcher().refresh(); });
    EXPECT_EQ(log.count(NoAdapter), 2) << "a new streak is logged again";
}

TEST_F(LibraryWatcherClosedLidSleepTest, StoredModeChangesReachTheSessionWithoutBeingAsked)
{
    settle([&] { watcher().watcherStartedWatching(); });
    ASSERT_TRUE(watcher().sessionID().has_value());
    // Switching off disarms and ends at once.
    defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("off"));
    EXPECT_FALSE(watcher().sessionID().has_value());
    EXPECT_FALSE(watcher().hasRefreshTimer());
    EXPECT_FALSE(watcher().hasNetworkObserver());
    calls.drain();
    EXPECT_EQ(stops().size(), 1);

    settle([&] { defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("powerAdapterOnly")); });
    EXPECT_TRUE(watcher().sessionID().has_value());
    EXPECT_EQ(starts().size(), 2);

    // Not watching: a mode change starts nothing.
    settle([&] { watcher().watcherStoppedWatching(); });
    settle([&] { defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("always")); });
    EXPECT_FALSE(watcher().sessionID().has_value());
    EXPECT_EQ(starts().size(), 2);
}

TEST_F(LibraryWatcherClosedLidSleepTest, HelperFailureIsLoggedAndRetriedAtTheNextRefresh)
{
    backend.failWith(HelperError::approvalRequired());
    settle([&] { watcher().watcherStartedWatching(); });
    EXPECT_FALSE(watcher().sessionID().has_value());
    // Whether the gate's first call came before or after the failure, every
    // failed start is logged once.
    const qsizetype failed = starts().size();
    ASSERT_GE(failed, 1);
    EXPECT_EQ(log, QStringList(failed, CouldNot + HelperError::approvalRequired().localizedDescription()));

    backend.failWith(std::nullopt);
    settle([&] { watcher().refresh(); });
    EXPECT_EQ(starts().size(), failed + 1);
    EXPECT_TRUE(watcher().sessionID().has_value());
}

TEST_F(LibraryWatcherClosedLidSleepTest, LostNetworkEndsTheSessionThroughTheGate)
{
    settle([&] { watcher().watcherStartedWatching(); });
    ASSERT_TRUE(watcher().sessionID().has_value());
    ASSERT_NE(test::FakeNetworkPathMonitor::current, nullptr);
    test::FakeNetworkPathMonitor::current->report(false);
    ASSERT_TRUE(test::waitUntil([&] { return !watcher().sessionID().has_value(); }, 3000));
    EXPECT_EQ(log.count(NoNetwork), 1);
    calls.drain();
    EXPECT_EQ(stops().size(), 1);
}

TEST_F(LibraryWatcherClosedLidSleepTest, TimerReevaluates)
{
    refreshMs = 30;
    power.set(&test::FakePowerStatus::lidBlocked, true);
    settle([&] { watcher().watcherStartedWatching(); });
    EXPECT_TRUE(test::waitUntil([&] { return log.count(Outside) >= 3; }, 3000));
}

struct Quiet
{
    const char* name;
    std::function<void(LibraryWatcherClosedLidSleepTest&)> arrange;
    bool armed;
};

class LibraryWatcherWithoutSession : public LibraryWatcherClosedLidSleepTest,
                                     public ::testing::WithParamInterface<Quiet>
{
};

TEST_P(LibraryWatcherWithoutSession, StartsNothingAndLogsNothing)
{
    GetParam().arrange(*this);
    settle([&] { watcher().watcherStartedWatching(); });
    calls.drain();
    EXPECT_TRUE(backend.calls().isEmpty());
    EXPECT_FALSE(watcher().sessionID().has_value());
    EXPECT_EQ(log, QStringList{});
    EXPECT_EQ(watcher().hasRefreshTimer(), GetParam().armed);
    EXPECT_EQ(watcher().hasNetworkObserver(), GetParam().armed);
}

INSTANTIATE_TEST_SUITE_P(LibraryWatcherClosedLidSleep, LibraryWatcherWithoutSession,
    ::testing::Values(
        Quiet{"NotPortable", [](LibraryWatcherClosedLidSleepTest& t) { t.power.portable = false; }, false},
        Quiet{"ModeOff",
            [](LibraryWatcherClosedLidSleepTest& t) {
                t.defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("off"));
            },
            false},
        Quiet{"UnknownMode",
            [](LibraryWatcherClosedLidSleepTest& t) {
                t.defaults.set(QStringLiteral("preventClosedLidSleepMode"), QStringLiteral("Always"));
            },
            false},
        Quiet{"ScheduleOff", [](LibraryWatcherClosedLidSleepTest& t) { t.schedule.enabled = false; }, true},
        Quiet{"IntervalSchedule", [](LibraryWatcherClosedLidSleepTest& t) { t.schedule.mode = ScheduleMode::interval; },
            true},
        Quiet{"DiscoveryOff",
            [](LibraryWatcherClosedLidSleepTest& t) {
                t.schedule.incrementalDiscoveryMode = IncrementalDiscoveryMode::off;
            },
            true}),
    [](const ::testing::TestParamInfo<Quiet>& info) { return std::string(info.param.name); });

TEST_F(LibraryWatcherClosedLidSleepTest, StopBeforeTheReadingsReturnStartsNothing)
{
    watcher().watcherStartedWatching();
    watcher().watcherStoppedWatching();
    test::processEvents(100);
    calls.drain();
    EXPECT_TRUE(backend.calls().isEmpty());
    EXPECT_FALSE(watcher().hasRefreshTimer());
}

TEST_F(LibraryWatcherClosedLidSleepTest, SessionDroppedWhileItsStartIsUnderWayIsStoppedAfterIt)
{
    backend.holdStarts = true;
    watcher().watcherStartedWatching();
    ASSERT_TRUE(test::waitUntil([&] { return !backend.calls().isEmpty(); }));
    watcher().watcherStoppedWatching();
    backend.released.release();
    calls.drain();
    test::processEvents(20);
    ASSERT_EQ(backend.calls().size(), 2);
    EXPECT_TRUE(backend.calls().at(0).startsWith(QStringLiteral("start ")));
    EXPECT_EQ(backend.calls().at(1), QStringLiteral("stop ") + backend.calls().at(0).section(' ', 2));
    EXPECT_EQ(log, QStringList{}) << "a start for a dropped session is not reported";
}

TEST_F(LibraryWatcherClosedLidSleepTest, DestroyingTheOwnerEndsTheSession)
{
    settle([&] { watcher().watcherStartedWatching(); });
    ASSERT_TRUE(watcher().sessionID().has_value());
    m_watcher.reset();
    calls.drain();
    EXPECT_EQ(stops().size(), 1);
    EXPECT_FALSE(gate.isMonitoring());
}

} // namespace
} // namespace sorvi
