// Run control against the fake runner: a stop that must escalate to the
// kill and leaves nothing of the run, a stop that comes too late to cancel,
// quitting during a run, pause and resume, and the automatic
// install-and-restart after a missing token package.
#include "Runner/RunInvocation.h"
#include "Runner/RunLog.h"
#include "Runner/Runner.h"
#include "Runner/RunnerGroupRecord.h"
#include "Runner/RunnerTestSupport.h"
#include "support/ProcessProbe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// Gives an empty string when the file cannot be opened, so callers can poll for a file that the
// child process has yet to create.
QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Builders for single scenario steps. The table maps a signal name to what the fake runner does on
// it: record, ignore or exit with a code.
QJsonObject signalSteps(const QJsonObject& table) { return QJsonObject{{"signals", table}}; }
QJsonObject line(const char* text) { return QJsonObject{{"line", text}}; }
QJsonObject sleepFor(double seconds) { return QJsonObject{{"sleep", seconds}}; }

// Package checks and installs that count, note their thread and can be held.
class InstallingPrerequisites final : public RunnerPrerequisites
{
public:
    PythonRuntimeStatus pythonRuntimeStatus() override { return runtime.pythonRuntimeStatus(); }
    QString ensurePythonRuntime() override { return runtime.ensurePythonRuntime(); }
    bool checkPyJWT() override
    {
        checks.fetchAndAddRelaxed(1);
        return false;
    }
    std::pair<bool, QString> installPyJWT() override
    {
        installThread = QThread::currentThread();
        installs.fetchAndAddRelaxed(1);
        // The install is counted before it blocks here. A test that sees the count reach 1
        // therefore knows the install has begun and cannot finish until release gets a permit.
        if (holdInstall)
            release.acquire();
        return installResult;
    }
    AppleDeveloperLaunchCredential launchCredential(bool interactive) override
    {
        return runtime.launchCredential(interactive);
    }
    bool checkLanguageDetector() override { return false; }
    std::pair<bool, QString> installLanguageDetector() override
    {
        detectorInstallThread = QThread::currentThread();
        detectorInstalls.fetchAndAddRelaxed(1);
        return {detectorInstallable, {}};
    }

    test::FakePrerequisites runtime;
    QAtomicInt detectorInstalls;
    std::atomic<QThread*> detectorInstallThread{nullptr};
    bool detectorInstallable = true;
    QAtomicInt checks;
    QAtomicInt installs;
    std::atomic<QThread*> installThread{nullptr};
    bool holdInstall = false;
    QSemaphore release;
    std::pair<bool, QString> installResult{true, {}};
};

class RunControl : public ::testing::Test
{
protected:
    // Writes the scenario first, then builds a Runner on the recording services. With realRecovery
    // the recorded recovery service is taken out and the counting prerequisites go in, so the
    // Runner's own install-and-restart path is exercised. The completion callback captures the
    // fixture, whose completions list must outlive the runner; a runner local to the test body
    // keeps to that.
    std::unique_ptr<Runner> makeRunner(const QJsonArray& steps, bool realRecovery = false)
    {
        folder.writeScenario({{"signal_log", folder.file(QStringLiteral("signals.txt"))}, {"steps", steps}});
        RunnerServices services = recording.services(prerequisites.runtime, folder.runnerScript());
        services.estimation = nullptr; // the real remaining time, paused and resumed
        if (realRecovery) {
            services.dependencyRecovery = nullptr;
            services.prerequisites = &prerequisites;
        }
        auto runner = std::make_unique<Runner>(services);
        QObject::connect(runner.get(), &Runner::runCompleted, [this](int code) { completions.append(code); });
        return runner;
    }

    // Returns once the scenario has printed ready, so a scenario must put its signal table before
    // that line; otherwise a test could signal a child that has no handlers yet. A timeout is
    // reported with EXPECT because the ASSERT macros cannot be used in a function that returns a
    // value.
    std::unique_ptr<Runner> startUntilReady(const QJsonArray& steps)
    {
        auto runner = makeRunner(steps);
        runner->run(config(), RunTrigger::manual);
        const bool ready = test::waitUntil(
            [&] { return runner->isRunning() && runner->outputLines().contains(QStringLiteral("ready")); }, 20000);
        EXPECT_TRUE(ready);
        return runner;
    }

    static RunConfig config()
    {
        RunConfig c;
        c.hanFamilyMode = QStringLiteral("smart");
        return c;
    }

    // Done, and every line of the run (the completion's own last) applied.
    static bool waitForDone(Runner& runner, int timeoutMs = 30000)
    {
        // Suits runs whose last output is the exit line. Where a report follows it, as with the
        // language detector, the last-line condition may never hold and the caller needs a wait of
        // its own.
        return test::waitUntil(
            [&runner] {
                return runner.status().kind == RunnerStatus::Kind::done && !runner.isRunning()
                    && !runner.outputLines().isEmpty()
                    && runner.outputLines().last().startsWith(QLatin1String("INFO: Run exited with code"));
            },
            timeoutMs);
    }

    // Outcome lines echoed to the console: a restart drops the lines of the
    // failed run that had not reached the output yet, the echo keeps all.
    qsizetype launches(const Runner&) const
    {
        // Counts runs that ended by themselves: a cancelled run logs outcome=cancelled and is not
        // included. Events from the whole test add up, so a failed run plus one restart gives 2.
        return recorder.events().filter(QStringLiteral("INFO: Runner outcome=exited")).size();
    }

    test::ScopedUserDefaults defaults;
    test::FakeRunnerFolder folder;
    InstallingPrerequisites prerequisites;
    test::EventRecorder recorder;
    // Built from recorder, so it has to be declared after it: members are constructed in
    // declaration order and destroyed in reverse.
    test::RecordingServices recording{recorder};
    QList<int> completions;
};

TEST_F(RunControl, StopLeavesNothingOfARunThatIgnoresSignalsWithinTheEscalation)
{
    const QString pidfile = folder.file(QStringLiteral("grandchild.pid"));
    // Neither signal ends the child and the grandchild ignores them, so it takes the kill to end
    // the run early; the sleeps add up to 90 s, far beyond the escalation.
    auto runner = startUntilReady({signalSteps({{"SIGINT", "record"}, {"SIGTERM", "record"}}),
        QJsonObject{{"grandchild", QJsonObject{{"pidfile", pidfile}, {"seconds", 60}, {"ignore_signals", true}}}},
        line("ready"), sleepFor(30), sleepFor(30), sleepFor(30)});
    const qint64 childPid = runner->processID();
    ASSERT_GT(childPid, 0);
    ASSERT_TRUE(test::waitUntil([&] { return !readFile(pidfile).isEmpty(); }, 5000));
    const qint64 grandchildPid = readFile(pidfile).toLongLong();
    ASSERT_FALSE(test::processIsGone(grandchildPid));

    QElapsedTimer elapsed;
    elapsed.start();
    runner->stop();
    EXPECT_EQ(runner->status(), (RunnerStatus{RunnerStatus::Kind::stopping, 0}));
    ASSERT_TRUE(waitForDone(*runner));
    // SIGINT, SIGTERM 0.8 s later, SIGKILL 1.5 s after that; some slack for
    // a busy machine.
    EXPECT_TRUE(test::waitForProcessGone(childPid, 100));
    EXPECT_TRUE(test::waitForProcessGone(grandchildPid, 100)) << "the grandchild went with the group";
    // The nominal time is 0.8 + 1.5 = 2.3 s. The lower bound allows 0.3 s less and the upper one
    // 2.5 s more, that is 4.8 s.
    EXPECT_GE(elapsed.elapsed(), 2000) << "SIGTERM after 0.8 s, SIGKILL 1.5 s later";
    EXPECT_LT(elapsed.elapsed(), 2300 + 2500);
    // 9 is the number of SIGKILL. It is missing from the signal log because a process cannot catch
    // it.
    EXPECT_EQ(runner->status(), RunnerStatus::done(9));
    EXPECT_EQ(readFile(folder.file(QStringLiteral("signals.txt"))), QStringLiteral("SIGINT\nSIGTERM\n"));
    EXPECT_TRUE(runner->lastRunWasCancelled());
    EXPECT_EQ(completions, QList{9});
}

TEST_F(RunControl, AStopAfterTheChildExitedLeavesTheRunItsOwnOutcome)
{
    auto runner = makeRunner({line("ready"), sleepFor(0.3)});
    runner->run(config(), RunTrigger::manual);
    ASSERT_TRUE(test::waitUntil([&] { return runner->processID() != 0; }, 20000));
    // The child exits while the main thread is busy: the exit is being
    // handled (its group record gone) and its finalisation not yet run.
    QDeadlineTimer deadline(20000);
    // Plain sleeping processes no events, so the queued finalisation cannot run on this thread and
    // stop() lands between the child's exit and the run's completion.
    while (QFile::exists(RunnerGroupRecord::fileURL()) && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_FALSE(deadline.hasExpired());
    runner->stop();
    ASSERT_TRUE(waitForDone(*runner));
    EXPECT_EQ(runner->status(), RunnerStatus::done(0));
    EXPECT_FALSE(runner->lastRunWasCancelled());
    EXPECT_EQ(recorder.events().filter(QStringLiteral("INFO: Runner outcome=exited")).size(), 1);
    EXPECT_EQ(recorder.events().filter(QStringLiteral("share.makeReport")).size(), 1) << "a finished run is shared";
    EXPECT_EQ(completions, QList{0});
}

TEST_F(RunControl, QuittingDuringARunStopsItAsStopDoesAndLeavesNothing)
{
    struct Case
    {
        const char* name;
        QJsonObject signalTable;
        int limitMs;
    };
    // The first case ends through the child's own handler within the normal limit. In the second
    // both signals are ignored and the limit is 300 ms, shorter than the 0.8 s an ordinary stop
    // waits before SIGTERM, so the quit has to cut the escalation short.
    const Case cases[] = {
        {"obeys the stop", {{"SIGINT", "exit:130"}}, Runner::QuitStopLimitMs},
        {"ignores it past the limit", {{"SIGINT", "ignore"}, {"SIGTERM", "ignore"}}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        folder.writeScenario({{"steps", QJsonArray{signalSteps(c.signalTable), line("ready"), sleepFor(30)}}});
        // Built by hand rather than with makeRunner because the temporary folder is replaced; a
        // separate folder per case makes the count of leftover input files exact.
        RunnerServices services = recording.services(prerequisites.runtime, folder.runnerScript());
        services.temporaryDirectory = [&temp] { return temp.path(); };
        auto runner = std::make_unique<Runner>(services);
        bool hookCalled = false;
        runner->onRunCompleted = [&hookCalled](int, RunTrigger, bool) { hookCalled = true; };
        RunConfig withInput = config();
        // Counting up to and including the limit yields one ID too many for arguments, which
        // forces the IDs into a file whose removal can be checked. Each is the counter as 16
        // upper-case hex digits: i = 9 gives 000000000000000A.
        for (int i = 0; i <= InputPIDArgumentLimit; ++i)
            withInput.inputPersistentIDs.append(QStringLiteral("%1").arg(i + 1, 16, 16, QLatin1Char('0')).toUpper());
        runner->run(withInput, RunTrigger::manual);
        ASSERT_TRUE(test::waitUntil([&] { return runner->outputLines().contains(QStringLiteral("ready")); }, 20000));
        const qint64 child = runner->processID();
        const QString log = RunLog::fileURL(runner->diagnosticRunID());
        const auto inputFiles
            = [&temp] { return QDir(temp.path()).entryList({QStringLiteral("Sorvi-input-pids-*")}, QDir::Files); };
        ASSERT_EQ(inputFiles().size(), 1);

        runner->stopForQuit(c.limitMs);
        // Destroyed right after the quit call, with no wait for done in between: the log footer,
        // the input file and the group record must be settled without any further help from the
        // runner.
        runner.reset();
        EXPECT_TRUE(test::waitForProcessGone(child, 5000));
        const QString text = readFile(log);
        EXPECT_TRUE(text.contains(QStringLiteral("INFO: Runner outcome=cancelled"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("=== Sorvi Log Ended: "))) << "the log has its footer";
        EXPECT_TRUE(inputFiles().isEmpty());
        EXPECT_FALSE(QFile::exists(RunnerGroupRecord::fileURL()));
        EXPECT_FALSE(hookCalled) << "no after-run prompt while quitting";
    }
}

TEST_F(RunControl, PauseAndResumeSignalTheRunnerOnceEach)
{
    auto runner = makeRunner({});
    runner->pause();
    EXPECT_EQ(runner->status().kind, RunnerStatus::Kind::idle) << "nothing to pause";

    // The [1/10] line sets the progress count to 1, the value the pause check expects, and comes
    // before ready so that it has been seen by then.
    runner = startUntilReady({signalSteps({{"SIGUSR1", "record"}, {"SIGUSR2", "record"}, {"SIGINT", "exit:130"}}),
        line("[1/10] one"), line("ready"), sleepFor(30)});
    const QString log = folder.file(QStringLiteral("signals.txt"));
    runner->resume();
    EXPECT_EQ(runner->status().kind, RunnerStatus::Kind::running) << "resume while running does nothing";

    runner->pause();
    runner->pause();
    EXPECT_TRUE(runner->isPaused());
    EXPECT_EQ(runner->status().kind, RunnerStatus::Kind::paused);
    EXPECT_DOUBLE_EQ(runner->progressPresentation().current(), 1) << "the shown count freezes on the count";
    // Waits for the first signal to be logged before resuming, so that the log order is fixed;
    // signals sent close together could otherwise be handled in either order.
    ASSERT_TRUE(test::waitUntil([&] { return readFile(log) == QStringLiteral("SIGUSR1\n"); }, 5000));

    runner->resume();
    EXPECT_FALSE(runner->isPaused());
    EXPECT_EQ(runner->status().kind, RunnerStatus::Kind::running);
    ASSERT_TRUE(test::waitUntil([&] { return readFile(log) == QStringLiteral("SIGUSR1\nSIGUSR2\n"); }, 5000));
    // A wrong extra signal could arrive after the expected text was reached, so events run for
    // another 100 ms before the log is compared again.
    test::processEvents(100);
    EXPECT_EQ(readFile(log), QStringLiteral("SIGUSR1\nSIGUSR2\n")) << "the second pause sent nothing";

    runner->stop();
    ASSERT_TRUE(waitForDone(*runner));
    EXPECT_EQ(runner->status(), RunnerStatus::done(130));
}

QJsonArray missingModuleRun()
{
    return {line("Traceback (most recent call last):"), line("ModuleNotFoundError: No module named 'jwt'"),
        QJsonObject{{"exit", 1}}};
}

TEST_F(RunControl, MissingModuleLeadsToOneInstallOffTheGuiThreadAndOneRestart)
{
    // The same scenario serves both launches, so the restart fails in the same way. That is what
    // shows the limit: run, install, restart, fail, done(1).
    auto runner = makeRunner(missingModuleRun(), true);
    runner->run(config(), RunTrigger::manual);
    ASSERT_TRUE(waitForDone(*runner));
    test::processEvents(200);
    EXPECT_EQ(prerequisites.installs.loadRelaxed(), 1);
    EXPECT_NE(prerequisites.installThread.load(), QThread::currentThread()) << "never installs on the GUI thread";
    EXPECT_EQ(launches(*runner), 2) << "the failed run and one restart; the second failure spends the budget";
    EXPECT_EQ(runner->status(), RunnerStatus::done(1));
    EXPECT_EQ(completions, QList{1}) << "only the restarted run completes";
    EXPECT_EQ(recorder.events().filter(QStringLiteral("notify.runFinished")).size(), 1);
}

TEST_F(RunControl, RestartedRunCanSucceed)
{
    // first_time picks steps on the first launch and otherwise on the next, with the marker file
    // remembering that the first one happened. So launch one fails on the import and launch two
    // prints fine.
    const QString marker = folder.file(QStringLiteral("started"));
    auto runner = makeRunner(
        {QJsonObject{{"first_time", marker}, {"steps", missingModuleRun()}, {"otherwise", QJsonArray{line("fine")}}}},
        true);
    runner->run(config(), RunTrigger::manual);
    ASSERT_TRUE(waitForDone(*runner));
    EXPECT_EQ(runner->status(), RunnerStatus::done(0));
    EXPECT_EQ(prerequisites.installs.loadRelaxed(), 1);
    EXPECT_EQ(launches(*runner), 2);
    EXPECT_EQ(completions, QList{0});
}

TEST_F(RunControl, FailedInstallCompletesTheFailedRunAndWarnsAtOnce)
{
    prerequisites.installResult = {false, QStringLiteral("index unreachable")};
    auto runner = makeRunner(missingModuleRun(), true);
    runner->run(config(), RunTrigger::manual);
    ASSERT_TRUE(waitForDone(*runner));
    EXPECT_EQ(launches(*runner), 1);
    EXPECT_EQ(runner->status(), RunnerStatus::done(1));
    EXPECT_EQ(recorder.events().filter(QStringLiteral("index unreachable")).size(), 2)
        << "the failure line and the network warning";
    EXPECT_TRUE(recorder.events().contains(QStringLiteral("notify.network index unreachable")));
    EXPECT_EQ(completions, QList{1});
}

TEST_F(RunControl, StopDuringTheInstallCallsTheRestartOff)
{
    prerequisites.holdInstall = true;
    auto runner = makeRunner(missingModuleRun(), true);
    runner->run(config(), RunTrigger::manual);
    ASSERT_TRUE(test::waitUntil([&] { return prerequisites.installs.loadRelaxed() == 1; }, 20000));
    // The failed child has exited by now, yet the run still counts as running while the install is
    // pending; this is what lets stop() reach it.
    EXPECT_TRUE(runner->isRunning());
    runner->stop();
    EXPECT_EQ(runner->status().kind, RunnerStatus::Kind::stopping);
    // Released only after the stop, so the install succeeds for a run that is already stopping.
    // The run then ends with its own code 1.
    prerequisites.release.release();
    ASSERT_TRUE(waitForDone(*runner));
    test::processEvents(200);
    EXPECT_EQ(launches(*runner), 1) << "no restart after a stop";
    EXPECT_EQ(runner->status(), RunnerStatus::done(1));
    EXPECT_EQ(completions, QList{1});
}

TEST_F(RunControl, StoppedRunIsNeverRecoveredAndDoesNotCancelTheNextOne)
{
    // The child prints the missing-module line and exits with 1, just like a failed import. The
    // stop is what sets this run apart, so zero installs shows that it suppresses recovery.
    auto runner = makeRunner({signalSteps({{"SIGINT", "exit:1"}}), line("ModuleNotFoundError: No module named 'jwt'"),
                                 line("ready"), sleepFor(30)},
        true);
    runner->run(config(), RunTrigger::manual);
    ASSERT_TRUE(test::waitUntil([&] { return runner->outputLines().contains(QStringLiteral("ready")); }, 20000));
    runner->stop();
    ASSERT_TRUE(waitForDone(*runner));
    EXPECT_EQ(prerequisites.installs.loadRelaxed(), 0);
    EXPECT_TRUE(runner->lastRunWasCancelled());

    folder.writeScenario({{"steps", QJsonArray{line("second")}}});
    runner->run(config(), RunTrigger::manual);
    EXPECT_FALSE(runner->lastRunWasCancelled()) << "a new run starts uncancelled";
    ASSERT_TRUE(test::waitUntil([&] { return completions.size() == 2; }, 20000));
    EXPECT_EQ(completions.last(), 0);
}

TEST_F(RunControl, AMissingLanguageDetectorIsInstalledOncePerLaunchForLaterRuns)
{
    // Each pass makes a new Runner, which stands for a new launch: the install is tried once per
    // Runner, whether it succeeds or fails, so the counter is reset here.
    for (const bool installable : {false, true}) {
        prerequisites.detectorInstalls = 0;
        prerequisites.detectorInstallable = installable;
        const QString reported = installable ? QStringLiteral("INFO: A language detector was installed")
                                             : QStringLiteral("INFO: No language detector could be installed");
        auto runner = makeRunner({line("WARN: No language detector available for Han-only metadata.")}, true);
        // The completions list keeps growing across both passes, so the target is relative: before
        // + 2 is 2 in the first pass and 4 in the second.
        const qsizetype before = completions.size();
        runner->run(config(), RunTrigger::manual);
        // The report follows the run's own last line.
        ASSERT_TRUE(test::waitUntil(
            [&] { return !runner->isRunning() && !runner->outputLines().filter(reported).isEmpty(); }, 30000))
            << installable;

        // The same warning again in this launch starts no new install.
        runner->run(config(), RunTrigger::manual);
        ASSERT_TRUE(test::waitUntil([&] { return completions.size() == before + 2; }, 30000));
        test::processEvents(300);
        EXPECT_EQ(prerequisites.detectorInstalls.loadRelaxed(), 1) << installable;
        EXPECT_NE(prerequisites.detectorInstallThread.load(), QThread::currentThread());
        EXPECT_EQ(completions.last(), 0) << "the finished run is not started again";
    }
}

} // namespace
} // namespace sorvi
