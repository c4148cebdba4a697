// Starts that do not launch: each ends with its one outcome, leaves no input
// file behind and does not keep the Music lock; and what a start that
// launches holds until its child has ended.
#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "Stores/PIDIncrementalState.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <system_error>

namespace sorvi {
namespace {

QString readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

bool stateFileIsTheRunners()
{
    std::lock_guard guard(PIDIncrementalState::stateFileMutex());
    return PIDIncrementalState::runnerUsingStateFile();
}

TEST(RunnerStart, RefusalsEndWithExactlyOneOutcome)
{
    struct Case
    {
        const char* name;
        const char* outcome;
        std::function<void(test::FakePrerequisites&, RunnerServices&, RunConfig&)> arrange;
        const char* lineInLog;
    };
    const Case cases[] = {
        {"script missing", "script_missing",
            [](auto&, RunnerServices& s, RunConfig&) { s.runnerScriptPath = [] { return QString(); }; }, nullptr},
        {"no python", "python_missing",
            [](test::FakePrerequisites& p, auto&, RunConfig&) { p.runtimeAvailable = false; }, nullptr},
        {"credential refused", "apple_credential_unavailable",
            [](test::FakePrerequisites& p, auto&, RunConfig& c) {
                c.enhancedMode = true;
                p.credential = AppleDeveloperLaunchCredential::stop(QStringLiteral("No Apple Music credential."));
            },
            "ERROR: No Apple Music credential."},
        {"regroup needs recovery", "blocked_by_regroup",
            [](auto&, RunnerServices& s, RunConfig&) { s.hasPendingRegroupRecovery = [] { return true; }; }, nullptr},
        {"lock held elsewhere", "blocked_by_regroup",
            [](auto&, RunnerServices& s, RunConfig&) {
                s.tryAcquireMusicOperationLock = [](const QString&) { return false; };
            },
            nullptr},
        {"lock error", "launch_failed",
            [](auto&, RunnerServices& s, RunConfig&) {
                s.tryAcquireMusicOperationLock = [](const QString&) -> bool {
                    throw std::system_error(EIO, std::generic_category(), "lock file unreadable");
                };
            },
            "lock file unreadable"},
        {"interpreter will not start", "launch_failed",
            [](test::FakePrerequisites& p, auto&, RunConfig&) {
                p.interpreterOverride = QStringLiteral("/nonexistent/python3");
            },
            nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedUserDefaults defaults;
        test::FakeRunnerFolder folder;
        folder.writeScenario({{"exit", 0}});
        test::FakePrerequisites prerequisites;
        test::EventRecorder recorder;
        test::RecordingServices recording(recorder);
        RunnerServices services = recording.services(prerequisites, folder.runnerScript());
        QTemporaryDir tmp;
        services.temporaryDirectory = [&tmp] { return tmp.path(); };
        RunConfig config;
        config.hanFamilyMode = QStringLiteral("smart");
        config.inputExcludedPIDs = {QStringLiteral("00000000000000AA")}; // an input file is written
        c.arrange(prerequisites, services, config);
        Runner runner(services);
        int abandoned = 0;
        QObject::connect(&runner, &Runner::startAbandoned, [&abandoned] { ++abandoned; });
        runner.run(config, RunTrigger::manual);
        const QString runId = runner.diagnosticRunID();
        const QString log = RunLog::fileURL(runId);
        ASSERT_TRUE(
            test::waitUntil([&] { return readAll(log).contains(QLatin1String("=== Sorvi Log Ended")); }, 20000));
        const QString text = readAll(log);
        EXPECT_EQ(text.count(QLatin1String("INFO: Runner outcome=")), 1);
        EXPECT_TRUE(
            text.contains(QStringLiteral("INFO: Runner outcome=%1, exit_code=unknown").arg(QLatin1String(c.outcome))));
        if (c.lineInLog) {
            EXPECT_TRUE(text.contains(QLatin1String(c.lineInLog)));
        }
        const QString busy
            = localizedStringWithDefault(QStringLiteral("regroup_busy"), std::nullopt, QStringLiteral("-"));
        EXPECT_FALSE(text.contains(busy)) << "the regroup text follows the closed log";
        if (QLatin1String(c.outcome) == QLatin1String("blocked_by_regroup")) {
            EXPECT_TRUE(test::waitUntil([&] { return runner.outputLines().contains(busy); }));
        }
        EXPECT_FALSE(runner.isRunning());
        EXPECT_EQ(abandoned, 1) << "the scheduler learns that the run it asked for never ran";
        EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files).isEmpty()) << "input files removed";
        AppLog::flush();
        const QString appLog = readAll(AppLog::logFileURL());
        EXPECT_EQ(appLog.count(QStringLiteral("\"operation_id\":\"%1\"").arg(runId)), 2)
            << "runner_start and runner_end";
        EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("repair")));
        releaseMusicOperationLock(QStringLiteral("repair"));
        EXPECT_FALSE(stateFileIsTheRunners());
    }
}

// The library watcher's check writes the incremental state file only while
// no runner child could be writing it.
TEST(RunnerStart, TheIncrementalStateFileIsTheRunnersFromLaunchToExit)
{
    test::ScopedUserDefaults defaults;
    test::FakeRunnerFolder folder;
    folder.writeScenario({{"steps",
        QJsonArray{QJsonObject{{"signals", QJsonObject{{"SIGINT", "exit:130"}}}}, QJsonObject{{"line", "ready"}},
            QJsonObject{{"sleep", 30}}}}});
    test::FakePrerequisites prerequisites;
    test::EventRecorder recorder;
    test::RecordingServices recording(recorder);
    Runner runner(recording.services(prerequisites, folder.runnerScript()));
    RunConfig config;
    config.hanFamilyMode = QStringLiteral("smart");
    EXPECT_FALSE(stateFileIsTheRunners());
    runner.run(config, RunTrigger::scheduled);
    ASSERT_TRUE(test::waitUntil(
        [&] { return runner.isRunning() && runner.outputLines().contains(QStringLiteral("ready")); }, 20000));
    EXPECT_TRUE(stateFileIsTheRunners());
    runner.stop();
    ASSERT_TRUE(test::waitUntil([&] { return runner.status() == RunnerStatus::done(130); }, 15000));
    EXPECT_FALSE(stateFileIsTheRunners());
}

} // namespace
} // namespace sorvi
