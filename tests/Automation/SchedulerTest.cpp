/*
 * Drives the scheduler through its timers, its library watcher and the start and end of runs. The
 * host, authorization, clock and timers are fakes, so a test moves time by advancing the clock and
 * firing a timer by hand; the library watcher works on a real file in a temporary folder and is
 * waited for. Settings are stored first, then create() builds the scheduler and reschedule() makes
 * it act on them. Work that comes up during a run is marked as pending and replayed by a timer
 * after the run ends, and several tests follow that path through shared fixture helpers.
 */
#include "Automation/Scheduler.h"
#include "Automation/LibraryChangeMonitor.h"
#include "Common/AppLog.h"
#include "platform/MediaLibraryAuthorization.h"

#include "support/FakeTimerService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace sorvi;

namespace {

// Counts the runs asked for but does not enter the running state by itself; a test that needs a
// run in progress calls setRunning or sets the field.
class FakeRunHost final : public AutomaticRunHost
{
public:
    bool isRunning() const override { return running; }
    bool lastRunWasCancelled() const override { return cancelled; }
    bool isMusicAppRunning() const override { return musicRunning; }
    void runScheduled() override
    {
        // Counted before the refusal, so a refused run shows up in the total too. The signal is
        // emitted inside the call, which means the scheduler hears of the refusal before its own
        // request has returned.
        ++scheduledRuns;
        if (refuse)
            emit runRefused();
    }

    void setRunning(bool value)
    {
        // Set before the signal goes out, so a slot that asks isRunning() gets the new value.
        running = value;
        emit isRunningChanged(value);
    }

    bool running = false;
    bool cancelled = false;
    bool musicRunning = true;
    // The engine refuses every run asked for (no Python, a failed launch).
    bool refuse = false;
    int scheduledRuns = 0;
};

// Keeps the answer callback instead of calling it, so the request stays open until the test
// answers it.
class FakeAuthorization final : public platform::MediaLibraryAuthorization
{
public:
    Status status() override { return current; }
    void requestAuthorization(std::function<void(Status)> answer) override
    {
        ++requests;
        pending = std::move(answer);
    }
    Status current = Status::authorized;
    int requests = 0;
    std::function<void(Status)> pending;
};

// The scheduler is declared last and so destroyed first, while the host, timers, clock and
// defaults it works with are still alive.
struct SchedulerFixture : ::testing::Test
{
    test::ScopedUserDefaults defaults;
    test::FakeClock clock;
    test::FakeTimerService timers;
    FakeRunHost host;
    std::shared_ptr<FakeAuthorization> authorization = std::make_shared<FakeAuthorization>();
    QTemporaryDir music;
    QString database = music.filePath(QStringLiteral("Music/Music Library.musiclibrary/Library.musicdb"));
    QStringList libraryIDs{QStringLiteral("A1")};
    std::unique_ptr<Scheduler> scheduler;

    void SetUp() override
    {
        // The database file has to exist before the watcher starts, so that a later touch is a
        // change to a known file.
        QDir().mkpath(QFileInfo(database).path());
        touchDatabase();
    }

    void touchDatabase()
    {
        // Appending changes both size and modification time. The file is closed, and the byte
        // written out, when the function returns.
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("x");
    }

    void store(const QVariantMap& values)
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            defaults->set(it.key(), it.value());
    }

    void create()
    {
        SchedulerEnvironment environment;
        environment.defaults = &defaults.defaults();
        environment.authorization = authorization;
        environment.makeMonitor = [this] {
            return std::make_unique<LibraryChangeMonitor>(music.path(), platform::FileEventSourceFactory{}, 100);
        };
        // Reads the member at each call, so an ID appended later is found by the next check. The
        // contents of the database file play no part in the result.
        environment.readLibrary = [this] { return LibraryTrackCount{libraryIDs.size(), libraryIDs}; };
        scheduler = std::make_unique<Scheduler>(&host, environment);
        test::processEvents(); // the initial running state
    }

    QList<std::shared_ptr<test::FakeTimerService::Timer>> armed() const { return timers.armed(); }

    // A scheduled watcher whose first check has settled; then a run starts.
    void startWatchingThenRun()
    {
        store({{QStringLiteral("scheduleEnabled"), true}});
        create();
        scheduler->reschedule();
        // Both conditions are needed: no check is in flight before the first one begins either,
        // and the state file shows that it has really run.
        ASSERT_TRUE(test::waitUntil([&] {
            return !scheduler->incrementalPreflightInFlight() && QFile::exists(pidIncrementalStateFileURL(false));
        }));
        test::processEvents(50);
        host.setRunning(true);
        test::processEvents();
    }

    // The state file holds A1 as pending, due at the given time.
    void storePendingRetry(const QString& nextRetryAt)
    {
        // Starts from the baseline that the first check saved and changes just the pending and
        // retry parts, so the known tracks still match the library and no new track is reported.
        const auto baseline = PIDIncrementalState::decodePayload(pidIncrementalStateFileURL(false));
        ASSERT_TRUE(baseline);
        PIDIncrementalStatePayload state = *baseline;
        state.pendingPIDs = {QStringLiteral("A1")};
        PIDIncrementalRetryState retry;
        retry.nextRetryAt = nextRetryAt;
        state.retryStates.insert(QStringLiteral("A1"), retry);
        PIDIncrementalState::save(state, pidIncrementalStateFileURL(false));
    }

    // The run ends; the replay of what waited for it is armed and fired.
    void endRunAndFireReplay()
    {
        host.setRunning(false);
        test::processEvents();
        std::shared_ptr<test::FakeTimerService::Timer> replay;
        // Picked by its delay, because other timers may be armed at the same time.
        for (const auto& timer : armed())
            if (timer->delayMs == Scheduler::DeferredReplayDelayMs)
                replay = timer;
        ASSERT_TRUE(replay);
        test::FakeTimerService::fire(replay);
    }
};

} // namespace

TEST_F(SchedulerFixture, IntervalTimersRunEveryPeriodWithTheirTolerance)
{
    struct Case
    {
        qint64 minutes;
        qint64 periodMs;
        qint64 toleranceMs;
    };
    // Intervals below five minutes, including zero and negative ones, become 300,000 ms. The
    // tolerance is a tenth of the period, 42,000 ms for 7 minutes, but at most 300,000 ms: 60
    // minutes would give 360,000.
    const Case cases[]
        = {{0, 300000, 30000}, {-3, 300000, 30000}, {4, 300000, 30000}, {7, 420000, 42000}, {60, 3600000, 300000}};
    create();
    for (const Case& c : cases) {
        store({{QStringLiteral("scheduleEnabled"), true}, {QStringLiteral("scheduleMode"), QStringLiteral("interval")},
            {QStringLiteral("scheduleIntervalMinutes"), c.minutes}});
        scheduler->reschedule();
        // One timer after each pass: rescheduling replaces the old timer instead of adding to it.
        ASSERT_EQ(armed().size(), 1) << c.minutes;
        EXPECT_EQ(armed().first()->delayMs, c.periodMs) << c.minutes;
        EXPECT_EQ(armed().first()->toleranceMs, c.toleranceMs) << c.minutes;
        EXPECT_TRUE(armed().first()->repeating);
    }

    const int before = host.scheduledRuns;
    test::FakeTimerService::fire(armed().first());
    test::processEvents();
    EXPECT_EQ(host.scheduledRuns, before + 1);

    // A run in progress starts nothing and logs nothing.
    host.running = true;
    // The running flag was set without a signal, so the scheduler has to ask the host at the
    // moment the timer fires. The timer repeats and is therefore still armed after its first
    // firing.
    test::FakeTimerService::fire(armed().first());
    test::processEvents();
    EXPECT_EQ(host.scheduledRuns, before + 1);

    store({{QStringLiteral("scheduleEnabled"), false}});
    scheduler->reschedule();
    EXPECT_TRUE(armed().isEmpty());
}

TEST_F(SchedulerFixture, CustomTimersClampTheirDelayAndMoveOnAfterFiring)
{
    // 08:05:09 UTC now; a daily run at 08:05 UTC lies almost a day ahead.
    store({{QStringLiteral("scheduleEnabled"), true}, {QStringLiteral("scheduleMode"), QStringLiteral("custom")},
        {QStringLiteral("scheduleCustomRecurrence"), QStringLiteral("daily")},
        {QStringLiteral("scheduleCustomHour"), qint64(8)}, {QStringLiteral("scheduleCustomMinute"), qint64(5)},
        {QStringLiteral("scheduleCustomTimeReference"), QStringLiteral("timeZone")},
        {QStringLiteral("scheduleCustomTimeZoneID"), QStringLiteral("UTC")}});
    create();
    scheduler->reschedule();
    ASSERT_EQ(armed().size(), 1);
    // The clock stands 9,042 ms past today's 08:05, so the next run is 86,400,000 - 9,042 =
    // 86,390,958 ms away.
    const qint64 dayMinusNine = 24 * 3600 * 1000LL - 9042;
    EXPECT_EQ(armed().first()->delayMs, dayMinusNine);
    EXPECT_EQ(armed().first()->toleranceMs, 300000);

    // The clock jumped past the occurrence: the timer fires and the next
    // one is a day later, not the one that just fired.
    clock.advance(dayMinusNine + 500);
    // The clock is now 500 ms past the occurrence. Searching from here must give tomorrow's 08:05,
    // which is 86,399,500 ms ahead.
    test::FakeTimerService::fire(armed().first());
    test::processEvents();
    EXPECT_EQ(host.scheduledRuns, 1);
    ASSERT_EQ(armed().size(), 1);
    EXPECT_EQ(armed().first()->delayMs, 24 * 3600 * 1000LL - 500);

    // An occurrence less than a second ahead waits one second.
    clock.advance(24 * 3600 * 1000LL - 800);
    // 500 ms past one occurrence plus a day less 800 ms leaves 300 ms to the next one, which is
    // raised to 1,000. A tenth of that would be a tolerance of 100 ms; 15,000 is used instead.
    scheduler->scheduleNextCustomRun(clock.now());
    EXPECT_EQ(armed().first()->delayMs, 1000);
    EXPECT_EQ(armed().first()->toleranceMs, 15000);
}

TEST_F(SchedulerFixture, ACancelledRunDefersAutomaticRunsWhileMusicIsClosed)
{
    create();
    host.cancelled = true;
    host.musicRunning = false;
    scheduler->startAutomaticRun();
    test::processEvents();
    EXPECT_EQ(host.scheduledRuns, 0);
    // The cancelled flag stays set, so the open music app alone is what lets the second request
    // through.
    host.musicRunning = true;
    scheduler->startAutomaticRun();
    test::processEvents();
    EXPECT_EQ(host.scheduledRuns, 1);
}

TEST_F(SchedulerFixture, TheWatcherStartsWithABacklogCheckAndANewTrackStartsARun)
{
    store({{QStringLiteral("scheduleEnabled"), true}});
    create();
    scheduler->reschedule();
    ASSERT_TRUE(test::waitUntil([&] { return scheduler->libraryWatcherStatus() == LibraryWatcherStatus::watching; }));
    // The backlog check writes the first baseline and starts nothing.
    ASSERT_TRUE(test::waitUntil([&] { return !scheduler->incrementalPreflightInFlight(); }));
    EXPECT_TRUE(QFile::exists(pidIncrementalStateFileURL(false)));
    EXPECT_EQ(host.scheduledRuns, 0);

    // The new ID comes first: the touch sets off the check, and a check that still read the old
    // list would find nothing to do.
    libraryIDs.append(QStringLiteral("B2"));
    touchDatabase();
    ASSERT_TRUE(test::waitUntil([&] { return host.scheduledRuns == 1; }, 5000));
}

TEST_F(SchedulerFixture, AnUndeterminedAuthorisationIsAskedOnceAndADenialIsShown)
{
    authorization->current = platform::MediaLibraryAuthorization::Status::notDetermined;
    store({{QStringLiteral("scheduleEnabled"), true}});
    create();
    scheduler->reschedule();
    // A second start while the first request is unanswered must not ask again, hence the single
    // request below.
    scheduler->startLibraryWatcherIfAuthorized();
    EXPECT_EQ(authorization->requests, 1);
    ASSERT_TRUE(authorization->pending);
    // The fake's own status is still notDetermined, so the denial can reach the scheduler through
    // this answer alone.
    authorization->pending(platform::MediaLibraryAuthorization::Status::denied);
    ASSERT_TRUE(
        test::waitUntil([&] { return scheduler->libraryWatcherStatus() == LibraryWatcherStatus::accessDenied; }));
    EXPECT_FALSE(scheduler->libraryWatcherActive());
}

TEST_F(SchedulerFixture, RunsSwitchTheWatcherOffAndTheirEndResumesItOrReplaysWhatWaited)
{
    ASSERT_NO_FATAL_FAILURE(startWatchingThenRun());
    EXPECT_FALSE(scheduler->libraryWatcherActive());

    // The run ends normally: the watcher comes back after 12 s.
    host.setRunning(false);
    test::processEvents();
    // Nothing was waiting, so the resume timer is the single one armed.
    auto resume = armed();
    ASSERT_EQ(resume.size(), 1);
    EXPECT_EQ(resume.first()->delayMs, Scheduler::LibraryWatcherResumeDelayMs);
    test::FakeTimerService::fire(resume.first());
    ASSERT_TRUE(test::waitUntil([&] { return scheduler->libraryWatcherActive(); }));

    // A retry that waited for a run but is no longer due when it is
    // replayed still brings the watcher back.
    host.setRunning(true);
    test::processEvents();
    ASSERT_NO_FATAL_FAILURE(storePendingRetry(QStringLiteral("2026-03-01T08:04:00Z")));
    // The retry is due but a run is active, so it is noted as pending instead of being started.
    scheduler->runDuePIDRetries();
    EXPECT_TRUE(scheduler->pendingPIDRetryRun());

    // Moves the retry a day later while the scheduler still remembers it as pending; the replay
    // then finds nothing due.
    ASSERT_NO_FATAL_FAILURE(storePendingRetry(QStringLiteral("2026-03-02T08:04:00Z")));
    ASSERT_NO_FATAL_FAILURE(endRunAndFireReplay());
    ASSERT_TRUE(test::waitUntil([&] { return scheduler->libraryWatcherActive(); }));
    EXPECT_EQ(host.scheduledRuns, 0);
}

TEST_F(SchedulerFixture, AChangeDuringARunIsReplayedAsOneFreshCheck)
{
    ASSERT_NO_FATAL_FAILURE(startWatchingThenRun());
    libraryIDs.append(QStringLiteral("NEW"));
    // While the run is active a change only marks itself pending.
    scheduler->handleLibraryChange();
    // The change arrived during the run, so no library check may be left running before the
    // pending mark is read.
    ASSERT_TRUE(test::waitUntil([&] { return !scheduler->incrementalPreflightInFlight(); }));
    EXPECT_TRUE(scheduler->pendingIncrementalRun());
    EXPECT_EQ(host.scheduledRuns, 0);

    ASSERT_NO_FATAL_FAILURE(endRunAndFireReplay());
    // The replay checks the library again, finds "NEW" beside the baseline and asks for one run.
    ASSERT_TRUE(test::waitUntil([&] { return host.scheduledRuns == 1; }));
}

TEST_F(SchedulerFixture, AReplayedRunTheEngineRefusesLeavesTheWatcherAndTheRetryTimerArmed)
{
    // A change that waited for the run: its fresh check asks for a run.
    ASSERT_NO_FATAL_FAILURE(startWatchingThenRun());
    // Set before the replay, so the run that the fresh check asks for is turned down. The host
    // stays idle afterwards, and no end of a run will come to bring the watcher back.
    host.refuse = true;
    libraryIDs.append(QStringLiteral("NEW"));
    scheduler->handleLibraryChange();
    ASSERT_TRUE(test::waitUntil([&] { return !scheduler->incrementalPreflightInFlight(); }));
    ASSERT_NO_FATAL_FAILURE(endRunAndFireReplay());
    ASSERT_TRUE(test::waitUntil([&] { return host.scheduledRuns == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return scheduler->libraryWatcherActive(); }, 2000))
        << "the refused run left the library unwatched";

    // A due retry that waited for a run: the refused retry run re-arms the
    // retry timer, at the spacing of retry runs.
    host.setRunning(true);
    test::processEvents();
    // Far in the past, so the retry is still due at the replay, unlike in the test above where it
    // was moved ahead.
    ASSERT_NO_FATAL_FAILURE(storePendingRetry(QStringLiteral("2000-01-01T00:00:00Z")));
    scheduler->runDuePIDRetries();
    ASSERT_TRUE(scheduler->pendingPIDRetryRun());
    ASSERT_NO_FATAL_FAILURE(endRunAndFireReplay());
    // Two in total: the refused run from the first half was counted as well.
    ASSERT_TRUE(test::waitUntil([&] { return host.scheduledRuns == 2; }));
    EXPECT_TRUE(test::waitUntil([&] { return scheduler->libraryWatcherActive(); }, 2000));
    // Kept in a variable because armed() returns a new list at each call, and begin() and end()
    // must belong to the same one.
    const auto timers = armed();
    EXPECT_TRUE(std::any_of(timers.begin(), timers.end(), [](const auto& timer) {
        return timer->delayMs == 300 * 1000;
    })) << "no retry timer armed after the refused retry run";
}
