// The drop chain end to end against the fake runner: drops while idle and
// while a run goes, repeats, seen tracks, album captures, stop and abandon,
// and the chain across a managed-runtime or package install, stopped or
// paused at each step.
#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "support/ProcessProbe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

const QString A = QStringLiteral("00000000000000A1");
const QString B = QStringLiteral("00000000000000B2");
const QString C = QStringLiteral("00000000000000C3");
const QString D = QStringLiteral("00000000000000D4");
const QString E = QStringLiteral("00000000000000E5");

RunConfig dropOf(QStringList pids, QStringList trackIDs = {})
{
    RunConfig config;
    config.hanFamilyMode = QStringLiteral("smart");
    config.inputPersistentIDs = std::move(pids);
    config.inputTrackIDs = std::move(trackIDs);
    return config;
}

RunConfig albumDrop(std::optional<int> generation)
{
    RunConfig config = dropOf({});
    config.inputNativeAlbumDrop = true;
    config.nativeDropGeneration = generation;
    return config;
}

class RunnerDropChain : public ::testing::Test
{
protected:
    // Every run (and capture) of the chain plays this scenario.
    void scenario(const QJsonArray& steps, const QJsonObject& capture = {})
    {
        QJsonObject root{{"invocation_log", folder.file(QStringLiteral("invocations.jsonl"))}, {"steps", steps}};
        if (!capture.isEmpty())
            root.insert(QStringLiteral("capture"), capture);
        folder.writeScenario(root);
    }

    std::unique_ptr<Runner> makeRunner()
    {
        auto runner = std::make_unique<Runner>(recording.services(prerequisites, folder.runnerScript()));
        runner->onRunCompleted = [this](int code, RunTrigger, bool) { completions.append(code); };
        return runner;
    }

    // The started runs' input IDs and capture arguments, in order.
    QList<QJsonObject> invocations() const
    {
        QList<QJsonObject> list;
        QFile file(folder.file(QStringLiteral("invocations.jsonl")));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    list.append(QJsonDocument::fromJson(line).object());
            }
        }
        return list;
    }

    QList<QStringList> runInputs() const
    {
        QList<QStringList> inputs;
        for (const QJsonObject& invocation : invocations()) {
            if (!invocation.value("argv").toArray().contains(QStringLiteral("--tool-native-album-drop-json"))) {
                QStringList pids;
                for (const QJsonValue& pid : invocation.value("pids").toArray())
                    pids.append(pid.toString());
                inputs.append(pids);
            }
        }
        return inputs;
    }

    bool chainEnded(Runner& runner, int timeoutMs = 30000)
    {
        return test::waitUntil([&] { return !runner.dropChainActive() && !runner.isRunning(); }, timeoutMs);
    }

    static QString appLogText()
    {
        AppLog::flush();
        QFile file(AppLog::logFileURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    test::ScopedUserDefaults defaults;
    test::FakeRunnerFolder folder;
    test::FakePrerequisites prerequisites;
    test::EventRecorder recorder;
    test::RecordingServices recording{recorder};
    QList<int> completions;
};

TEST_F(RunnerDropChain, DropsOnAnIdleWindowRunAsOneChain)
{
    scenario({QJsonObject{{"line", "ran"}}});
    auto runner = makeRunner();
    runner->enqueueDroppedRun(dropOf({A, B}));
    // Shown as running before the queued run has started.
    EXPECT_TRUE(runner->isRunning());
    EXPECT_EQ(runner->status(), (RunnerStatus{RunnerStatus::Kind::running, 0}));
    EXPECT_EQ(runner->preparationState(), RunnerPreparationState::preparing);
    runner->enqueueDroppedRun(dropOf({B, C}));
    ASSERT_TRUE(chainEnded(*runner));
    EXPECT_EQ(runInputs(), (QList<QStringList>{{A, B}, {C}}));
    EXPECT_EQ(completions, QList<int>{0});
    EXPECT_EQ(runner->status(), RunnerStatus::done(0));
    EXPECT_EQ(runner->queuedDropCount(), 0);
    EXPECT_TRUE(appLogText().contains(QStringLiteral("[DropQueue] Added drop ")));
}

TEST_F(RunnerDropChain, DropsDuringARunSkipRepeatsAndSeenTracks)
{
    scenario({QJsonObject{{"line", "ready"}}, QJsonObject{{"sleep", 1.5}}});
    auto runner = makeRunner();
    RunConfig first = dropOf({A, B, C});
    first.applyChanges = true;
    runner->run(first, RunTrigger::manual);
    ASSERT_TRUE(test::waitUntil([&] { return runner->outputLines().contains(QStringLiteral("ready")); }, 20000));

    runner->enqueueDroppedRun(dropOf({A, B})); // all processed by the active run
    runner->enqueueDroppedRun(dropOf({C, D, E})); // D and E only
    runner->enqueueDroppedRun(dropOf({E, D, C})); // the same request again
    runner->enqueueDroppedRun(dropOf({C}, {QStringLiteral("1234567")})); // carries a track ID: not filtered
    EXPECT_EQ(runner->queuedDropCount(), 4);
    EXPECT_EQ(runner->lastRunConfig()->inputPersistentIDs, (QStringList{A, B, C}));

    ASSERT_TRUE(chainEnded(*runner, 60000));
    EXPECT_EQ(runInputs(), (QList<QStringList>{{A, B, C}, {D, E}, {C}}));
    // One completion for the whole chain; the queued runs took the running
    // run's options.
    EXPECT_EQ(completions, QList<int>{0});
    EXPECT_TRUE(runner->lastRunConfig()->applyChanges);
    EXPECT_TRUE(invocations().last().value("argv").toArray().contains(QStringLiteral("1234567")));
}

TEST_F(RunnerDropChain, AlbumCaptureTurnsIntoATrackRunAndHoldsLaterDrops)
{
    scenario({QJsonObject{{"line", "ran"}}},
        {{"steps",
             QJsonArray{QJsonObject{{"sleep", 0.5}},
                 QJsonObject{{"line", QStringLiteral("ALBUM_DROP_PIDS|[\"%1\",\"%2\",\"not-a-pid\"]").arg(D, E)}},
                 QJsonObject{{"line", "ALBUM_DROP_PIDS|[\"00000000000000F6\"]"}}}},
            {"exit", 0}});
    auto runner = makeRunner();
    runner->enqueueDroppedRun(albumDrop(7));
    runner->enqueueDroppedRun(dropOf({A}));
    ASSERT_TRUE(chainEnded(*runner));
    // The album first, with the IDs of the first capture line that are
    // persistent IDs; then the track drop that waited behind it.
    EXPECT_EQ(runInputs(), (QList<QStringList>{{D, E}, {A}}));
    EXPECT_EQ(completions, QList<int>{0});
    const QJsonArray captureArgs = invocations().first().value("argv").toArray();
    EXPECT_TRUE(captureArgs.contains(QStringLiteral("--tool-native-album-drop-json")));
    const qsizetype at = captureArgs.toVariantList().indexOf(QStringLiteral("--expected-music-drag-generation"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(captureArgs.at(at + 1).toString(), QStringLiteral("7"));
    EXPECT_TRUE(appLogText().contains(QStringLiteral(": 2 immutable PIDs")));
}

TEST_F(RunnerDropChain, FailedCapturesDropOnlyTheirEntry)
{
    struct Case
    {
        const char* name;
        QJsonArray steps;
        int exit;
        const char* detail;
        // Only the hang waits for the limit; the others get room for a
        // slow interpreter start on a loaded machine.
        int limitMs = 30000;
    };
    const std::vector<Case> cases{
        {"non-zero exit", {QJsonObject{{"line", QStringLiteral("ALBUM_DROP_PIDS|[\"%1\"]").arg(D)}}}, 1, "ALBUM"},
        {"first line undecodable",
            {QJsonObject{{"line", "ALBUM_DROP_PIDS|[oops"}},
                QJsonObject{{"line", QStringLiteral("ALBUM_DROP_PIDS|[\"%1\"]").arg(D)}}},
            0, "[oops"},
        {"no line", {QJsonObject{{"line", "Music is not dragging anything"}}}, 0, "not dragging"},
        {"empty list", {QJsonObject{{"line", "ALBUM_DROP_PIDS|[]"}}}, 0, "ALBUM_DROP_PIDS|[]"},
        {"no persistent IDs", {QJsonObject{{"line", "ALBUM_DROP_PIDS|[\"0000000000000000\",\"abc\"]"}}}, 0, "abc"},
        {"hangs", {QJsonObject{{"line", "working"}}, QJsonObject{{"sleep", 30}}}, 0, "did not finish within", 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder.file(QStringLiteral("invocations.jsonl")));
        completions.clear();
        scenario({QJsonObject{{"line", "ran"}}}, {{"steps", c.steps}, {"exit", c.exit}});
        auto runner = makeRunner();
        runner->setAlbumDropCaptureTimeLimitMs(c.limitMs);
        runner->enqueueDroppedRun(albumDrop(std::nullopt));
        ASSERT_TRUE(chainEnded(*runner));
        EXPECT_TRUE(runInputs().isEmpty());
        EXPECT_EQ(completions, QList<int>{1});
        EXPECT_EQ(runner->status(), RunnerStatus::done(1));
        EXPECT_TRUE(runner->dropQueueError().has_value());
        // The output intake hands the line on asynchronously.
        const auto reported = [&] {
            for (const QString& line : runner->outputLines()) {
                if (line.startsWith(QStringLiteral("ERROR: Drop queue could not capture album: "))
                    && line.contains(QString::fromLatin1(c.detail)))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(test::waitUntil(reported, 5000));
        ASSERT_FALSE(invocations().isEmpty());
        EXPECT_FALSE(
            invocations().first().value("argv").toArray().contains(QStringLiteral("--expected-music-drag-generation")));
    }
}

// A chain whose album capture failed is not reported as a success, even when
// a later run of it went well.
TEST_F(RunnerDropChain, AFailedCaptureMakesTheWholeChainFail)
{
    scenario({QJsonObject{{"line", "ran"}}}, {{"steps", QJsonArray{QJsonObject{{"line", "nothing"}}}}, {"exit", 1}});
    auto runner = makeRunner();
    runner->enqueueDroppedRun(albumDrop(1));
    runner->enqueueDroppedRun(dropOf({A}));
    ASSERT_TRUE(chainEnded(*runner));
    EXPECT_EQ(runInputs(), QList<QStringList>{{A}});
    EXPECT_EQ(completions, QList<int>{1});
    EXPECT_EQ(runner->status(), RunnerStatus::done(1));
}

TEST_F(RunnerDropChain, StopWhileOnlyACaptureIsPendingEndsTheChainWith130)
{
    const QString pidFile = folder.file(QStringLiteral("capture.pid"));
    scenario({QJsonObject{{"line", "ran"}}},
        {{"steps",
            QJsonArray{QJsonObject{{"grandchild", QJsonObject{{"seconds", 30}, {"pidfile", pidFile}}}},
                QJsonObject{{"line", "capturing"}}, QJsonObject{{"sleep", 30}}}}});
    auto runner = makeRunner();
    runner->enqueueDroppedRun(albumDrop(3));
    runner->enqueueDroppedRun(dropOf({A}));
    QFile file(pidFile);
    ASSERT_TRUE(test::waitUntil([&] { return file.exists() && file.size() > 0; }, 20000));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 helper = file.readAll().toLongLong();

    runner->stop();
    EXPECT_EQ(runner->status(), RunnerStatus::done(130));
    EXPECT_FALSE(runner->isRunning());
    EXPECT_FALSE(runner->dropChainActive());
    EXPECT_EQ(runner->queuedDropCount(), 0);
    EXPECT_EQ(completions, QList<int>{130});
    // The capture's whole group goes; its late end changes nothing.
    EXPECT_TRUE(test::waitUntil([&] { return test::processIsGone(helper); }, 10000));
    test::processEvents(300);
    EXPECT_EQ(completions, QList<int>{130});
    EXPECT_TRUE(runInputs().isEmpty());
}

TEST_F(RunnerDropChain, StopDuringAQueuedRunEmptiesTheQueue)
{
    scenario({QJsonObject{{"signals", QJsonObject{{"SIGINT", "exit:130"}}}}, QJsonObject{{"line", "ready"}},
        QJsonObject{{"sleep", 30}}});
    auto runner = makeRunner();
    runner->enqueueDroppedRun(dropOf({A}));
    runner->enqueueDroppedRun(dropOf({B}));
    runner->enqueueDroppedRun(dropOf({C}));
    ASSERT_TRUE(test::waitUntil([&] { return runner->outputLines().contains(QStringLiteral("ready")); }, 20000));
    runner->stop();
    EXPECT_EQ(runner->queuedDropCount(), 0);
    EXPECT_TRUE(runner->dropChainActive()); // finalisation ends it
    ASSERT_TRUE(chainEnded(*runner));
    EXPECT_EQ(runInputs(), QList<QStringList>{{A}});
    EXPECT_EQ(completions, QList<int>{130});
    EXPECT_EQ(runner->status(), RunnerStatus::done(130));
}

TEST_F(RunnerDropChain, AQueuedRunThatCannotStartAbandonsTheChain)
{
    scenario({QJsonObject{{"line", "ran"}}});
    prerequisites.runtimeAvailable = false;
    auto runner = makeRunner();
    runner->enqueueDroppedRun(dropOf({A}));
    ASSERT_TRUE(chainEnded(*runner));
    EXPECT_EQ(runner->status(), RunnerStatus::done(1));
    EXPECT_EQ(completions, QList<int>{1});
    EXPECT_TRUE(runInputs().isEmpty());
}

TEST_F(RunnerDropChain, DropsWhileThePythonRuntimeIsInstalledAreIgnored)
{
    struct InstallingRuntime final : RunDependencyRecovery
    {
        bool isRecoveringPythonRuntime() const override { return true; }
    } installing;
    scenario({QJsonObject{{"line", "ran"}}});
    RunnerServices services = recording.services(prerequisites, folder.runnerScript());
    services.dependencyRecovery = &installing;
    Runner runner(services);
    runner.enqueueDroppedRun(dropOf({A, B}));
    test::processEvents(200);
    EXPECT_FALSE(runner.isRunning());
    EXPECT_FALSE(runner.dropChainActive());
    EXPECT_EQ(runner.queuedDropCount(), 0);
    EXPECT_TRUE(invocations().isEmpty());
}

TEST_F(RunnerDropChain, TheChainReportsTheIssuesOfAllItsRunsSortedAndWithoutResolvedOnes)
{
    auto issue = [](const QString& pid) {
        return QJsonObject{{"event", "ISSUE"},
            {"payload",
                QJsonObject{{"pid", pid}, {"title", "t"}, {"artist", "a"}, {"album", "b"}, {"reason", "r"},
                    {"category", "c"}}}};
    };
    // The first run finds A; the second finds E and C and resolves A.
    scenario({QJsonObject{{"first_time", folder.file(QStringLiteral("first"))},
        {"steps", QJsonArray{issue(A), QJsonObject{{"sleep", 0.8}}}},
        {"otherwise",
            QJsonArray{
                issue(E), issue(C), QJsonObject{{"event", "ISSUE_RESOLVED"}, {"payload", QJsonObject{{"pid", A}}}}}}}});
    auto runner = makeRunner();
    runner->enqueueDroppedRun(dropOf({A, B}));
    ASSERT_TRUE(test::waitUntil([&] { return runner->isRunning() && !invocations().isEmpty(); }, 20000));
    runner->enqueueDroppedRun(dropOf({C, E}));
    ASSERT_TRUE(chainEnded(*runner));
    ASSERT_EQ(runInputs().size(), 2);
    QStringList reported;
    for (const RuntimeIssueRecord& record : runner->latestRunIssues())
        reported.append(record.persistentID);
    EXPECT_EQ(reported, (QStringList{C, E}));
}

// No usable Python until the managed runtime is installed; the runtime and
// the packages install (or fail) on the recovery's worker, and can be held
// there until the test lets them go.
class InstallingPrerequisites final : public RunnerPrerequisites
{
public:
    PythonRuntimeStatus pythonRuntimeStatus() override
    {
        PythonRuntimeStatus status;
        if (runtimeInstalled.loadAcquire())
            status.managed
                = PythonRuntimeResolution{test::pythonExecutable(), {3, 11, 0}, PythonRuntimeSource::Managed};
        return status;
    }
    QString ensurePythonRuntime() override
    {
        runtimeInstalls.fetchAndAddRelaxed(1);
        if (holdRuntime)
            releaseRuntime.acquire();
        if (runtimeFails)
            throw DomainError(QStringLiteral("Test"), 1, QStringLiteral("download refused"));
        runtimeInstalled.storeRelease(1);
        return test::pythonExecutable();
    }
    bool checkPyJWT() override { return packagesPresent; }
    std::pair<bool, QString> installPyJWT() override
    {
        packageInstalls.fetchAndAddRelaxed(1);
        if (holdPackages)
            releasePackages.acquire();
        return {packagesInstallable, QStringLiteral("index unreachable")};
    }
    AppleDeveloperLaunchCredential launchCredential(bool) override
    {
        return AppleDeveloperLaunchCredential::launch(std::nullopt, std::nullopt);
    }

    QAtomicInt runtimeInstalled;
    QAtomicInt runtimeInstalls;
    QAtomicInt packageInstalls;
    bool runtimeFails = false;
    bool packagesPresent = true;
    bool packagesInstallable = true;
    bool holdRuntime = false;
    bool holdPackages = false;
    QSemaphore releaseRuntime;
    QSemaphore releasePackages;
};

class RunnerDropChainRecovery : public RunnerDropChain
{
protected:
    // The real dependency recovery over the installing prerequisites.
    std::unique_ptr<Runner> makeRecoveringRunner()
    {
        RunnerServices services = recording.services(prerequisites, folder.runnerScript());
        services.dependencyRecovery = nullptr;
        services.prerequisites = &installing;
        auto runner = std::make_unique<Runner>(services);
        runner->onRunCompleted = [this](int code, RunTrigger, bool) { completions.append(code); };
        QObject::connect(
            runner.get(), &Runner::isRunningChanged, [this](bool running) { runningChanges.append(running); });
        return runner;
    }

    static QJsonArray missingModuleFirst(const QString& marker)
    {
        return {QJsonObject{{"first_time", marker},
            {"steps",
                QJsonArray{
                    QJsonObject{{"line", "ModuleNotFoundError: No module named 'jwt'"}}, QJsonObject{{"exit", 1}}}},
            {"otherwise", QJsonArray{QJsonObject{{"line", "ran"}}}}}};
    }

    InstallingPrerequisites installing;
    QList<bool> runningChanges;
};

TEST_F(RunnerDropChainRecovery, TheManagedRuntimeInstallContinuesOrAbortsTheChain)
{
    struct Case
    {
        const char* name;
        bool runtimeFails;
        bool packagesInstallable;
        int code;
        QList<QStringList> runs;
        const char* reported;
    };
    const Case cases[] = {
        {"installed", false, true, 0, {{A}}, "INFO: Sorvi managed Python runtime ready: "},
        {"install failed", true, true, 1, {},
            "ERROR: Failed to install Sorvi managed Python runtime: download refused"},
        {"packages failed", false, false, 1, {},
            "ERROR: Sorvi managed Python runtime installed, but dependency setup failed: index unreachable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder.file(QStringLiteral("invocations.jsonl")));
        completions.clear();
        runningChanges.clear();
        installing.runtimeInstalled = 0;
        installing.runtimeFails = c.runtimeFails;
        installing.packagesPresent = false;
        installing.packagesInstallable = c.packagesInstallable;
        scenario({QJsonObject{{"line", "ran"}}});
        auto runner = makeRecoveringRunner();
        runner->enqueueDroppedRun(dropOf({A}));
        ASSERT_TRUE(chainEnded(*runner));
        EXPECT_EQ(runInputs(), c.runs);
        EXPECT_EQ(completions, QList<int>{c.code});
        EXPECT_EQ(runner->status(), RunnerStatus::done(c.code));
        // One run to observers: never off and on again in between.
        EXPECT_EQ(runningChanges, (QList<bool>{true, false}));
        // The console echo keeps what a following start drops from the output.
        EXPECT_TRUE(test::waitUntil(
            [&] { return !recorder.events().filter(QString::fromLatin1(c.reported)).isEmpty(); }, 5000));
    }
}

TEST_F(RunnerDropChainRecovery, OneStopDuringTheRuntimeInstallEndsTheChainAsStopped)
{
    installing.holdRuntime = true;
    scenario({QJsonObject{{"line", "ran"}}});
    auto runner = makeRecoveringRunner();
    runner->enqueueDroppedRun(dropOf({A}));
    ASSERT_TRUE(test::waitUntil([&] { return installing.runtimeInstalls.loadRelaxed() == 1; }, 20000));
    runner->stop();
    EXPECT_EQ(runner->status().kind, RunnerStatus::Kind::stopping);
    installing.releaseRuntime.release();
    ASSERT_TRUE(chainEnded(*runner));
    EXPECT_EQ(runner->status(), RunnerStatus::done(130));
    EXPECT_EQ(completions, QList<int>{130});
    EXPECT_TRUE(runner->lastRunWasCancelled());
    test::processEvents(300);
    EXPECT_TRUE(runInputs().isEmpty()) << "the installed runtime starts nothing after the stop";
}

TEST_F(RunnerDropChainRecovery, APauseHoldsTheChainUntilResumeAtEachStep)
{
    struct Case
    {
        const char* name;
        bool holdRuntime;
        bool missingModule; // the first run fails for want of a package
    };
    const Case cases[] = {
        {"runtime install", true, false},
        {"package install", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder.file(QStringLiteral("invocations.jsonl")));
        QFile::remove(folder.file(QStringLiteral("first")));
        completions.clear();
        installing.runtimeInstalled = c.holdRuntime ? 0 : 1;
        installing.runtimeInstalls = 0;
        installing.packageInstalls = 0;
        installing.holdRuntime = c.holdRuntime;
        installing.holdPackages = c.missingModule;
        installing.packagesPresent = !c.missingModule;
        scenario(c.missingModule ? missingModuleFirst(folder.file(QStringLiteral("first")))
                                 : QJsonArray{QJsonObject{{"line", "ran"}}});
        auto runner = makeRecoveringRunner();
        runner->enqueueDroppedRun(dropOf({A}));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return (c.holdRuntime ? installing.runtimeInstalls : installing.packageInstalls).loadRelaxed() == 1;
            },
            20000));
        runner->pause();
        EXPECT_EQ(runner->status().kind, RunnerStatus::Kind::paused);
        (c.holdRuntime ? installing.releaseRuntime : installing.releasePackages).release();
        const qsizetype launched = runInputs().size();
        test::processEvents(1000);
        EXPECT_EQ(runInputs().size(), launched) << "nothing launches while paused";
        EXPECT_TRUE(runner->isRunning());
        EXPECT_EQ(runner->status().kind, RunnerStatus::Kind::paused);

        runner->resume();
        ASSERT_TRUE(chainEnded(*runner));
        EXPECT_EQ(runInputs().size(), launched + 1);
        EXPECT_EQ(completions, QList<int>{0});
        EXPECT_EQ(runner->status(), RunnerStatus::done(0));
    }
}

TEST_F(RunnerDropChainRecovery, AStopDuringAPackageInstallEndsTheChainOnce)
{
    installing.runtimeInstalled = 1;
    installing.packagesPresent = false;
    installing.holdPackages = true;
    scenario(missingModuleFirst(folder.file(QStringLiteral("first"))));
    auto runner = makeRecoveringRunner();
    runner->enqueueDroppedRun(dropOf({A}));
    runner->enqueueDroppedRun(dropOf({B}));
    ASSERT_TRUE(test::waitUntil([&] { return installing.packageInstalls.loadRelaxed() == 1; }, 20000));
    runner->stop();
    installing.releasePackages.release();
    ASSERT_TRUE(chainEnded(*runner));
    test::processEvents(300);
    EXPECT_EQ(runInputs(), QList<QStringList>{{A}}) << "neither a restart nor the next drop";
    EXPECT_EQ(completions.size(), 1);
    EXPECT_TRUE(runner->lastRunWasCancelled());
    EXPECT_EQ(runningChanges, (QList<bool>{true, false}));
}

TEST_F(RunnerDropChain, APauseDuringACaptureHoldsItsRunUntilResume)
{
    scenario({QJsonObject{{"line", "ran"}}},
        {{"steps",
             QJsonArray{QJsonObject{{"sleep", 0.3}},
                 QJsonObject{{"line", QStringLiteral("ALBUM_DROP_PIDS|[\"%1\",\"%2\"]").arg(D, E)}}}},
            {"exit", 0}});
    auto runner = makeRunner();
    runner->enqueueDroppedRun(albumDrop(2));
    runner->pause();
    EXPECT_TRUE(runner->isPaused());
    ASSERT_TRUE(test::waitUntil(
        [&] { return !runner->droppedRuns().entries.isEmpty() && runner->droppedRuns().entries.first().ready; },
        20000));
    test::processEvents(500);
    EXPECT_TRUE(runInputs().isEmpty()) << "the captured album waits for resume";
    runner->resume();
    ASSERT_TRUE(chainEnded(*runner));
    EXPECT_EQ(runInputs(), (QList<QStringList>{{D, E}}));
    EXPECT_EQ(completions, QList<int>{0});
}

TEST_F(RunnerDropChain, AStopWhileAQueuedRunLaunchesStopsItsChildUnderTheLock)
{
    scenario({QJsonObject{{"signals", QJsonObject{{"SIGINT", "exit:130"}}}}, QJsonObject{{"line", "ready"}},
        QJsonObject{{"sleep", 30}}});
    RunnerServices services = recording.services(prerequisites, folder.runnerScript());
    Runner* target = nullptr;
    // The lock is taken right before the launch is handed to the reader: a
    // stop queued from there arrives while the child is being launched.
    auto acquire = services.tryAcquireMusicOperationLock;
    services.tryAcquireMusicOperationLock = [&target, acquire](const QString& owner) {
        QMetaObject::invokeMethod(
            target, [&target] { target->stop(); }, Qt::QueuedConnection);
        return acquire(owner);
    };
    Runner runner(services);
    target = &runner;
    runner.onRunCompleted = [this](int code, RunTrigger, bool) { completions.append(code); };
    runner.enqueueDroppedRun(dropOf({A}));
    ASSERT_TRUE(test::waitUntil([&] { return runner.status().kind == RunnerStatus::Kind::stopping; }, 20000));
    EXPECT_TRUE(runner.isRunning()) << "the chain waits for the child it launched";
    EXPECT_TRUE(completions.isEmpty());
    ASSERT_TRUE(chainEnded(runner));
    EXPECT_EQ(completions.size(), 1);
    EXPECT_TRUE(runner.lastRunWasCancelled());
    EXPECT_EQ(runner.processID(), 0);
    // The lock went back only after the child had ended.
    const QStringList events = recorder.events();
    EXPECT_GT(events.lastIndexOf(QStringLiteral("lock.release")), events.indexOf(QStringLiteral("lock.acquire 1")));
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("other"))) << "the lock is free again";
    releaseMusicOperationLock(QStringLiteral("other"));
}

TEST_F(RunnerDropChain, ACaptureThatFloodsItsOutputKeepsOnlyItsHead)
{
    scenario({QJsonObject{{"line", "ran"}}},
        {{"steps",
             QJsonArray{QJsonObject{
                 {"repeat", 48}, {"steps", QJsonArray{QJsonObject{{"line", QString(65536, QLatin1Char('x'))}}}}}}},
            {"exit", 1}});
    auto runner = makeRunner();
    runner->enqueueDroppedRun(albumDrop(std::nullopt));
    ASSERT_TRUE(chainEnded(*runner));
    QString reported;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QStringList lines = runner->outputLines().filter(QStringLiteral("could not capture album"));
            reported = lines.value(0);
            return !lines.isEmpty();
        },
        5000));
    EXPECT_LE(reported.size(), Runner::AlbumDropCaptureOutputLimitBytes + 200) << "3 MiB were printed";
    EXPECT_GT(reported.size(), 65536);
}

} // namespace
} // namespace sorvi
