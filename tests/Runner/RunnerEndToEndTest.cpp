// Whole runs against the fake runner: invocation, output, records, run log,
// finalisation order and the Music lock.
#include "MusicAutomation/MusicOperationLock.h"
#include "Runner/RunInvocation.h"
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "Stores/RecentWriteStore.h"
#include "Stores/RuntimeIssueStore.h"
#include "platform/UserDefaults.h"
#include "support/ProcessProbe.h"

#include "Common/AppLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace sorvi {
namespace {

using test::EventRecorder;
using test::FakePrerequisites;
using test::FakeRunnerFolder;
using test::RecordingServices;

constexpr auto IssuePID = "00000000000000A1";
constexpr auto ResolvedPID = "00000000000000B2";
constexpr auto WrittenPID = "00000000000000C3";
constexpr auto DryRunPID = "00000000000000D4";
constexpr auto DeletedPID = "00000000000000E5";

QJsonObject step(const char* key, const QJsonValue& value) { return QJsonObject{{QLatin1String(key), value}}; }

QJsonObject event(const char* kind, const QJsonObject& payload)
{
    return QJsonObject{{QStringLiteral("event"), QLatin1String(kind)}, {QStringLiteral("payload"), payload}};
}

QJsonObject issuePayload(const QString& pid)
{
    return {{"pid", pid}, {"title", QStringLiteral("東京")}, {"artist", "A"}, {"album", "B"}, {"reason", "r"},
        {"category", "c"}, {"access_token", "s3cr3t-value"}};
}

RuntimeIssueRecord storedIssue(const QString& pid)
{
    RuntimeIssueRecord r;
    r.persistentID = pid;
    r.title = QStringLiteral("old");
    r.reason = QStringLiteral("r");
    r.category = QStringLiteral("c");
    r.firstSeen = r.lastSeen = double(QDateTime::currentSecsSinceEpoch());
    return r;
}

QString readFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

class RunnerEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        defaults->set(QStringLiteral("enableLogging"), true);
        RuntimeIssueStore::record({storedIssue(QString::fromLatin1(DeletedPID))});
    }

    std::unique_ptr<Runner> makeRunner()
    {
        auto runner = std::make_unique<Runner>(recording.services(prerequisites, folder.runnerScript()));
        runner->onRunCompleted
            = [this](int code, RunTrigger, bool) { recorder.add(QStringLiteral("onRunCompleted %1").arg(code)); };
        return runner;
    }

    bool waitForDone(Runner& runner, int timeoutMs = 20000)
    {
        return test::waitUntil(
            [&runner] { return runner.status().kind == RunnerStatus::Kind::done && !runner.isRunning(); }, timeoutMs);
    }

    test::ScopedUserDefaults defaults;
    FakeRunnerFolder folder;
    FakePrerequisites prerequisites;
    EventRecorder recorder;
    RecordingServices recording{recorder};
};

RunConfig applyConfig()
{
    RunConfig config;
    config.applyChanges = true;
    config.enhancedMode = true;
    config.hanFamilyMode = QStringLiteral("smart");
    config.languages = {QStringLiteral("jp"), QStringLiteral("kr")};
    config.inputPersistentIDs = {QString::fromLatin1(IssuePID)};
    return config;
}

TEST_F(RunnerEndToEnd, ApplyRunGoesFromLaunchToFinishedRun)
{
    const QString dump = folder.file(QStringLiteral("invocation.json"));
    const QString snapshotIDs[] = {QString::fromLatin1(WrittenPID), QString::fromLatin1(IssuePID)};
    QJsonArray steps{
        step("line", "[Sorvi] STATE|preparing"),
        step("line", "PREPARATION|tracks|1|3"),
        step("line", "Estimated run time: 1.5 hours"),
        step("line", "[1/3] first track"),
        event("ISSUE", issuePayload(QString::fromLatin1(IssuePID))),
        event("ISSUE_RESOLVED", {{"pid", QString::fromLatin1(ResolvedPID)}}),
        event("UPDATEDWRITE",
            {{"pid", QString::fromLatin1(WrittenPID)}, {"title", "t"}, {"artist", "a"}, {"album", "b"},
                {"regroupBefore", QJsonObject{{"album", "x"}}}, {"regroupAfter", QJsonObject{{"album", "x"}}}}),
        event("DRYRESOLVE",
            {{"pid", QString::fromLatin1(DryRunPID)}, {"title", "t"}, {"artist", "a"}, {"album", "b"},
                {"album_artist", ""}, {"sort_album", ""}, {"sort_artist", ""}, {"sort_album_artist", ""},
                {"genre", "g"}, {"status", "WOULD_UPDATE"}}),
        step("line", "UPDATED: Metadata written to Music.app."),
        event("EXPERIENCE", {{"kind", "probe"}}),
        step("line", "DIAGNOSTIC|{\"phase\":\"x\"}"),
        step("line", "INFO: Authorization: Bearer abc.def.ghi"),
        // The token the application hands over, echoed bare, and a secret
        // under a quoted JSON key.
        step("line", "INFO: catalogue token in use: tok-1234567890"),
        step("line", "INFO: request {\"api_key\": \"k-json secret\"}"),
        step("line", "[3/3] last track"),
        step("snapshot", QJsonObject{{"count", 2}, {"ids", QJsonArray{snapshotIDs[0], snapshotIDs[1]}}}),
        step("last", "tail line without newline"),
    };
    folder.writeScenario({{"dump", dump}, {"steps", steps}, {"exit", 0}});
    prerequisites.credential = AppleDeveloperLaunchCredential::launch(QStringLiteral("tok-1234567890"), std::nullopt);
    recording.consent = true;

    auto runner = makeRunner();
    QThread* gui = QThread::currentThread();
    runner->run(applyConfig(), RunTrigger::manual);
    ASSERT_TRUE(waitForDone(*runner)) << recorder.events().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(runner->status(), RunnerStatus::done(0));

    // Probes and the credential ran off the GUI thread, interactively for a
    // manual run.
    ASSERT_FALSE(prerequisites.callThreads().isEmpty());
    for (QThread* thread : prerequisites.callThreads())
        EXPECT_NE(thread, gui);
    EXPECT_EQ(prerequisites.interactiveRequests(), QList<bool>{true});

    // Command line and environment as built, nothing inherited.
    const QJsonObject invocation = QJsonDocument::fromJson(readFile(dump).toUtf8()).object();
    const QString runId = runner->diagnosticRunID();
    QStringList argv;
    for (const auto& v : invocation.value(QStringLiteral("argv")).toArray())
        argv.append(v.toString());
    QStringList expectedArgs{folder.runnerScript()};
    expectedArgs << runOptionArguments(applyConfig());
    EXPECT_EQ(argv, expectedArgs);
    const QJsonObject env = invocation.value(QStringLiteral("env")).toObject();
    QStringList keys = env.keys();
    keys.sort();
    QStringList expectedKeys{"PYTHONDONTWRITEBYTECODE", "PYTHONIOENCODING", "PYTHONUNBUFFERED",
        "SORVIM_APPLE_DEVELOPER_TOKEN", "SORVIM_ISRC_BACKEND_URL", "SORVIM_LIBRARY_SNAPSHOT_OUTPUT",
        "SORVIM_PRODUCER_BUILD", "SORVIM_PRODUCER_VERSION", "SORVIM_ROLLBACK_ACTION", "SORVIM_ROLLBACK_OPERATION_ID",
        "SORVIM_RUN_ID", "SORVIM_RUN_SUMMARY_OUTPUT", "SORVIM_UI_LANGUAGE", "SORVI_EXPERIENCE_REPORTS"};
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(env.value("SORVIM_RUN_ID").toString(), runId);
    EXPECT_EQ(env.value("SORVIM_ROLLBACK_OPERATION_ID").toString(), QStringLiteral("gui_run:") + runId);
    EXPECT_EQ(env.value("SORVIM_APPLE_DEVELOPER_TOKEN").toString(), QStringLiteral("tok-1234567890"));
    EXPECT_EQ(env.value("SORVIM_RUN_SUMMARY_OUTPUT").toString(), RunLog::summaryFileURL(runId));
    EXPECT_EQ(invocation.value("pgid").toInt(), invocation.value("pid").toInt()) << "runner in its own group";
    EXPECT_FALSE(QFileInfo::exists(env.value("SORVIM_LIBRARY_SNAPSHOT_OUTPUT").toString()));

    // Progress and records.
    EXPECT_EQ(runner->total(), 3);
    EXPECT_EQ(runner->current(), 3);
    ASSERT_EQ(runner->latestRunIssues().size(), 1);
    EXPECT_EQ(runner->latestRunIssues().first().persistentID, QString::fromLatin1(IssuePID));
    const auto stored = RuntimeIssueStore::load(120);
    EXPECT_TRUE(stored.contains(QString::fromLatin1(IssuePID)));
    EXPECT_FALSE(stored.contains(QString::fromLatin1(DeletedPID))) << "the snapshot pruned the deleted track";
    ASSERT_EQ(runner->latestDryRunResolves().size(), 1);
    EXPECT_EQ(runner->latestDryRunResolves().first().status, QStringLiteral("would_update"));
    EXPECT_TRUE(readFile(RecentWriteStore::fileURL()).contains(QLatin1String(WrittenPID)));
    EXPECT_EQ(runner->lastCompletedRunWriteCount(), 1);
    EXPECT_TRUE(runner->outputLines().contains(QStringLiteral("tail line without newline")));

    // Experience lines reach only the uploader; quiet lines are not echoed;
    // the echo is redacted.
    EXPECT_EQ(
        recording.experienceSubmissions(), QStringList{QStringLiteral("experience.submit {\"kind\":\"probe\"} token")});
    const QStringList console = recorder.events().filter(QRegularExpression(QStringLiteral("^console ")));
    EXPECT_TRUE(console.contains(QStringLiteral("console [Sorvi] [1/3] first track")));
    EXPECT_FALSE(console.join(QLatin1Char('\n')).contains(QLatin1String("ISSUE|")));
    EXPECT_FALSE(console.join(QLatin1Char('\n')).contains(QLatin1String("abc.def.ghi")));
    for (const char* secret : {"tok-1234567890", "k-json"}) {
        EXPECT_FALSE(console.join(QLatin1Char('\n')).contains(QLatin1String(secret))) << secret;
        EXPECT_FALSE(readFile(RunLog::fileURL(runner->diagnosticRunID())).contains(QLatin1String(secret))) << secret;
    }
    EXPECT_FALSE(console.join(QLatin1Char('\n')).contains(QLatin1String("tail line")));
    EXPECT_FALSE(runner->outputLines().join(QLatin1Char('\n')).contains(QLatin1String("EXPERIENCE|")));

    // The run log: header, redacted body, footer.
    const QString log = readFile(RunLog::fileURL(runId));
    EXPECT_TRUE(log.startsWith(QLatin1String("=== Sorvi Log Started: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("] INFO: run_id=") + runId));
    EXPECT_TRUE(log.contains(QLatin1String("] [1/3] first track\n")));
    EXPECT_TRUE(log.contains(QLatin1String("] DIAGNOSTIC|")));
    EXPECT_TRUE(log.contains(QLatin1String("INFO: Runner outcome=exited, exit_code=0, run_id=")));
    EXPECT_TRUE(log.contains(QLatin1String(AppLog::RedactionMark)));
    EXPECT_FALSE(log.contains(QLatin1String("s3cr3t-value")));
    EXPECT_FALSE(log.contains(QLatin1String("abc.def.ghi")));
    EXPECT_FALSE(log.contains(QLatin1String("EXPERIENCE|")));
    EXPECT_FALSE(log.contains(QLatin1String("tail line without newline")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\n=== Sorvi Log Ended: [^\n]+ ===\n\n$")).match(log).hasMatch());

    // Finalisation in order, once.
    const QStringList wanted{"experience.finishRun", "lock.release", "recovery.", "estimation.saveHistory",
        "estimation.stopRemainingTimeTimer", "sleep.", "estimation.settle", "notify.runFinished", "share.",
        "onRunCompleted", "recovery.runCompleted"};
    QStringList tail;
    bool launched = false;
    for (const QString& e : recorder.events()) {
        if (e == QLatin1String("sleep.begin"))
            launched = true;
        else if (launched
            && std::any_of(wanted.begin(), wanted.end(), [&e](const QString& w) { return e.startsWith(w); }))
            tail.append(e);
    }
    const QStringList expectedTail{"experience.finishRun 20", "lock.release", "estimation.saveHistory",
        "estimation.stopRemainingTimeTimer", "sleep.end", "sleep.endClosedLid", "lock.release", "estimation.settle 3",
        "notify.runFinished 0", "share.makeReport applied=1 changes=1", "onRunCompleted 0", "recovery.runCompleted"};
    EXPECT_EQ(tail, expectedTail);

    // The Music lock is free again.
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("regroup")));
    releaseMusicOperationLock(QStringLiteral("regroup"));
}

TEST_F(RunnerEndToEnd, FailedRunDiscardsItsSnapshotAndCompletesWithItsStatus)
{
    const QString dump = folder.file(QStringLiteral("invocation.json"));
    folder.writeScenario({{"dump", dump},
        {"steps",
            QJsonArray{step("line", "ERROR: lookup failed"),
                step("snapshot", QJsonObject{{"count", 0}, {"ids", QJsonArray{}}})}},
        {"exit", 2}});
    auto runner = makeRunner();
    RunConfig config;
    config.hanFamilyMode = QStringLiteral("smart");
    runner->run(config, RunTrigger::scheduled);
    ASSERT_TRUE(waitForDone(*runner));
    EXPECT_EQ(runner->status(), RunnerStatus::done(2));
    EXPECT_EQ(runner->lastErrorText(), QStringLiteral("ERROR: lookup failed"));
    const QJsonObject env
        = QJsonDocument::fromJson(readFile(dump).toUtf8()).object().value(QStringLiteral("env")).toObject();
    EXPECT_FALSE(QFileInfo::exists(env.value("SORVIM_LIBRARY_SNAPSHOT_OUTPUT").toString()));
    EXPECT_FALSE(env.contains(QStringLiteral("SORVIM_ROLLBACK_ACTION")));
    EXPECT_TRUE(RuntimeIssueStore::load(120).contains(QString::fromLatin1(DeletedPID)))
        << "no snapshot is read after a failure";
    EXPECT_TRUE(prerequisites.interactiveRequests().isEmpty()) << "no credential for a plain run";
    const QStringList events = recorder.events();
    EXPECT_TRUE(events.contains(QStringLiteral("recovery.recoverAndRestart 2")));
    EXPECT_FALSE(events.contains(QStringLiteral("estimation.saveHistory")));
    EXPECT_EQ(events.filter(QStringLiteral("notify.runFinished")), QStringList{QStringLiteral("notify.runFinished 2")});
    EXPECT_TRUE(events.contains(QStringLiteral("share.endRun")));
}

// The records of a run's end go to their stores and are sorted off the GUI
// thread (by album key, title, then ID; a track's later record counts); the
// run stays running until they are back, then completes with them.
TEST_F(RunnerEndToEnd, RunRecordsAreStoredOffTheGuiThreadBeforeTheRunCompletes)
{
    const auto dryRun = [](const char* pid, const char* title, const char* album, const char* sortAlbum) {
        return event("DRYRESOLVE",
            {{"pid", pid}, {"title", title}, {"artist", "a"}, {"album", album}, {"album_artist", ""},
                {"sort_album", sortAlbum}, {"sort_artist", ""}, {"sort_album_artist", ""}, {"genre", "g"},
                {"status", "found"}});
    };
    folder.writeScenario(
        {{"steps",
             QJsonArray{event("ISSUE", issuePayload(QString::fromLatin1(IssuePID))), dryRun(DryRunPID, "t", "b", ""),
                 dryRun("00000000000000F1", "y", "Beta", ""), dryRun("00000000000000F2", "z", "Alpha", ""),
                 dryRun("00000000000000F3", "y", "Zeta", "Alpha"), dryRun("00000000000000F1", "y", "Alpha", ""),
                 step("line", "[1/1] one track")}},
            {"exit", 0}});
    RunnerServices services = recording.services(prerequisites, folder.runnerScript());
    QList<std::function<void()>> held;
    services.runInBackground = [&held](std::function<void()> work) { held.append(std::move(work)); };
    // Another test of this program may have stored the same issue.
    RuntimeIssueStore::removeIssues({QString::fromLatin1(IssuePID)});
    Runner runner(services);
    runner.run(RunConfig(), RunTrigger::manual);

    ASSERT_TRUE(test::waitUntil([&] { return !held.isEmpty(); }, 20000));
    test::processEvents(100);
    EXPECT_TRUE(runner.isRunning());
    EXPECT_TRUE(runner.latestDryRunResolves().isEmpty());
    EXPECT_FALSE(RuntimeIssueStore::load(120).contains(QString::fromLatin1(IssuePID)));

    std::thread worker(held.takeFirst());
    worker.join();
    ASSERT_TRUE(waitForDone(runner));
    EXPECT_EQ(runner.status(), RunnerStatus::done(0));
    EXPECT_TRUE(RuntimeIssueStore::load(120).contains(QString::fromLatin1(IssuePID)));
    ASSERT_EQ(runner.latestRunIssues().size(), 1);
    QStringList order;
    for (const DryRunResolveRecord& record : runner.latestDryRunResolves())
        order.append(record.persistentID + QLatin1Char(' ') + record.album);
    EXPECT_EQ(order,
        (QStringList{"00000000000000F1 Alpha", "00000000000000F3 Zeta", "00000000000000F2 Alpha",
            QString::fromLatin1(DryRunPID) + QStringLiteral(" b")}));
}

// Holds the log queue at the run's last line (a slow disk under a long
// run's backlog) until the main thread has turned its loop meanwhile, or a
// few seconds have passed. onTurn runs on that turn, once, while held.
class LogHeldAtRunEnd
{
public:
    explicit LogHeldAtRunEnd(RunnerServices& services)
    {
        services.console = [this](const QString& line) {
            if (!line.contains(QLatin1String("INFO: Run exited with code")) || m_held.exchange(true))
                return;
            QElapsedTimer waited;
            waited.start();
            while (!m_turned && waited.elapsed() < 3000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_released = true;
        };
        m_watch.setInterval(1);
        QObject::connect(&m_watch, &QTimer::timeout, [this] {
            if (m_held && !m_released && !m_turned.exchange(true) && onTurn)
                onTurn();
        });
        m_watch.start();
    }
    bool guiTurnedWhileHeld() const { return m_turned; }
    std::function<void()> onTurn;

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_turned{false};
    std::atomic<bool> m_released{false};
    QTimer m_watch;
};

TEST_F(RunnerEndToEnd, TheRunIsDoneOnceItsLogIsCompleteAndTheGuiThreadDoesNotWaitForTheLog)
{
    folder.writeScenario({{"steps", QJsonArray{step("line", "[1/1] one track")}}, {"exit", 0}});
    RunnerServices services = recording.services(prerequisites, folder.runnerScript());
    LogHeldAtRunEnd hold(services);
    Runner runner(services);
    bool doneWhileHeld = false;
    hold.onTurn = [&] { doneWhileHeld = runner.status().kind == RunnerStatus::Kind::done || !runner.isRunning(); };
    QStringList logsAtCompletion;
    runner.onRunCompleted
        = [&](int, RunTrigger, bool) { logsAtCompletion.append(readFile(RunLog::fileURL(runner.diagnosticRunID()))); };
    runner.run(RunConfig(), RunTrigger::manual);

    ASSERT_TRUE(waitForDone(runner));
    EXPECT_TRUE(hold.guiTurnedWhileHeld()) << "the GUI thread waited for the log";
    EXPECT_FALSE(doneWhileHeld) << "the run showed as done before its log was complete";
    ASSERT_EQ(logsAtCompletion.size(), 1);
    EXPECT_TRUE(logsAtCompletion[0].contains(QLatin1String("INFO: Run exited with code 0")));
    EXPECT_TRUE(logsAtCompletion[0].contains(QLatin1String("=== Sorvi Log Ended")));
    test::processEvents(50);
    EXPECT_EQ(logsAtCompletion.size(), 1);
}

TEST_F(RunnerEndToEnd, WhatComesWhileTheLogIsFinishingFindsTheRunDone)
{
    RunConfig drop;
    drop.inputPersistentIDs = {QString::fromLatin1(IssuePID)};
    struct Case
    {
        const char* name;
        bool dropped; // the first run is a dropped one (a chain of one)
        std::function<void(Runner&)> action;
        QList<int> completions; // onRunCompleted's codes, in order
    };
    const Case cases[] = {
        {"a new run", false, [](Runner& r) { r.run(RunConfig(), RunTrigger::manual); }, {0, 0}},
        {"a dropped run", false, [&drop](Runner& r) { r.enqueueDroppedRun(drop); }, {0, 0}},
        {"a stop", false, [](Runner& r) { r.stop(); }, {0}},
        {"a stop of a chain", true, [](Runner& r) { r.stop(); }, {0}},
        {"a pause and resume of a chain", true,
            [](Runner& r) {
                r.pause();
                r.resume();
            },
            {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.writeScenario({{"steps", QJsonArray{step("line", "[1/1] one track")}}, {"exit", 0}});
        RunnerServices services = recording.services(prerequisites, folder.runnerScript());
        LogHeldAtRunEnd hold(services);
        Runner runner(services);
        QList<int> completions;
        QStringList runIDs;
        runner.onRunCompleted = [&](int code, RunTrigger, bool) {
            completions.append(code);
            runIDs.append(runner.diagnosticRunID());
        };
        QList<int> completionsBeforeAction;
        QList<int> completionsAfterAction;
        hold.onTurn = [&] {
            completionsBeforeAction = completions;
            c.action(runner);
            completionsAfterAction = completions;
        };
        if (c.dropped)
            runner.enqueueDroppedRun(drop);
        else
            runner.run(RunConfig(), RunTrigger::manual);
        const QString firstRun = runner.diagnosticRunID();

        ASSERT_TRUE(
            test::waitUntil([&] { return completions.size() == c.completions.size() && !runner.isRunning(); }, 20000));
        test::processEvents(100);
        EXPECT_TRUE(hold.guiTurnedWhileHeld());
        EXPECT_TRUE(completionsBeforeAction.isEmpty());
        EXPECT_EQ(completionsAfterAction, QList<int>{0}) << "the earlier run is done before the action";
        EXPECT_EQ(completions, c.completions);
        EXPECT_EQ(runIDs.first(), firstRun);
        const QString log = readFile(RunLog::fileURL(firstRun));
        EXPECT_EQ(log.count(QLatin1String("INFO: Run exited with code")), 1);
        EXPECT_TRUE(log.endsWith(QLatin1String(" ===\n\n")) && log.contains(QLatin1String("=== Sorvi Log Ended")));
        if (runIDs.size() > 1) {
            EXPECT_NE(runIDs.last(), firstRun);
            EXPECT_TRUE(readFile(RunLog::fileURL(runIDs.last())).contains(QLatin1String("=== Sorvi Log Ended")));
        }
    }
}

TEST_F(RunnerEndToEnd, HelperHoldingThePipeDoesNotHoldUpTheEnd)
{
    const QString pidfile = folder.file(QStringLiteral("grandchild.pid"));
    folder.writeScenario(
        {{"steps",
             QJsonArray{step("grandchild", QJsonObject{{"new_session", true}, {"seconds", 60}, {"pidfile", pidfile}}),
                 step("line", "[1/1] done")}},
            {"exit", 0}});
    auto runner = makeRunner();
    RunConfig config;
    config.hanFamilyMode = QStringLiteral("smart");
    QElapsedTimer elapsed;
    elapsed.start();
    runner->run(config, RunTrigger::manual);
    const bool done = waitForDone(*runner, 15000);
    const qint64 grandchild = readFile(pidfile).toLongLong();
    // Outside the group, but of the run: ended with it.
    const bool gone = grandchild > 0 && test::waitForProcessGone(grandchild, 5000);
    if (grandchild > 0)
        ::kill(pid_t(grandchild), SIGKILL);
    ASSERT_TRUE(done);
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_EQ(runner->current(), 1);
    EXPECT_TRUE(gone) << "the helper that started a session of its own outlived the run";
}

TEST_F(RunnerEndToEnd, StartAbandonedAfterTheLogOpenedEndsWithOneOutcomeAndClosesTheLog)
{
    folder.writeScenario({{"exit", 0}});
    RunnerServices services = recording.services(prerequisites, folder.runnerScript());
    services.writePrivateFile = [](const QString&, const QByteArray&, QString* error) {
        *error = QStringLiteral("No space left on device");
        return false;
    };
    Runner runner(services);
    RunConfig config;
    config.hanFamilyMode = QStringLiteral("smart");
    config.inputExcludedPIDs = {QString::fromLatin1(IssuePID)};
    runner.run(config, RunTrigger::manual);
    const QString runId = runner.diagnosticRunID();
    ASSERT_TRUE(test::waitUntil(
        [&] { return readFile(RunLog::fileURL(runId)).contains(QLatin1String("=== Sorvi Log Ended")); }, 20000));
    const QString log = readFile(RunLog::fileURL(runId));
    EXPECT_TRUE(log.contains(QLatin1String("ERROR: Could not prepare drop queue exclusions: No space left on device")));
    EXPECT_EQ(log.count(QLatin1String("INFO: Runner outcome=")), 1);
    EXPECT_TRUE(log.contains(QLatin1String("INFO: Runner outcome=launch_failed, exit_code=unknown")));
    EXPECT_FALSE(runner.isRunning());
    EXPECT_TRUE(recorder.events().filter(QStringLiteral("lock.acquire")).isEmpty());

    // The runner is free for the next start.
    const QString dump = folder.file(QStringLiteral("invocation.json"));
    folder.writeScenario({{"dump", dump}, {"exit", 0}});
    config.inputExcludedPIDs.clear();
    runner.run(config, RunTrigger::manual);
    EXPECT_TRUE(waitForDone(runner));
    EXPECT_TRUE(QFileInfo::exists(dump));
}

TEST_F(RunnerEndToEnd, InputFilesArePrivateAndRemovedWhenTheRunEnds)
{
    const QString dump = folder.file(QStringLiteral("invocation.json"));
    folder.writeScenario({{"dump", dump}, {"exit", 0}});
    RunConfig config;
    config.hanFamilyMode = QStringLiteral("smart");
    for (int i = 0; i < 201; ++i)
        config.inputPersistentIDs.append(QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toUpper());
    config.inputExcludedPIDs = {QStringLiteral("00000000000000FF")};
    QStringList written;
    RunnerServices services = recording.services(prerequisites, folder.runnerScript());
    services.writePrivateFile = [&written](const QString& path, const QByteArray& data, QString* error) {
        const bool ok = writePrivateFileAtomically(path, data, error);
        struct stat info
        {
        };
        ::stat(QFile::encodeName(path).constData(), &info);
        written.append(path + QLatin1Char(' ') + QString::number(info.st_mode & 0777, 8));
        return ok;
    };
    Runner second(services);
    second.run(config, RunTrigger::manual);
    ASSERT_TRUE(waitForDone(second));
    ASSERT_EQ(written.size(), 2);
    for (const QString& entry : written) {
        const QString path = entry.section(QLatin1Char(' '), 0, 0);
        EXPECT_EQ(entry.section(QLatin1Char(' '), 1), QStringLiteral("600")) << "owner read and write only";
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    const QJsonArray argv = QJsonDocument::fromJson(readFile(dump).toUtf8()).object().value("argv").toArray();
    EXPECT_EQ(argv.at(1).toString(), QStringLiteral("--exclude-input-pids-file"));
    EXPECT_EQ(argv.at(3).toString(), QStringLiteral("--input-pids-file"));
}

} // namespace
} // namespace sorvi
