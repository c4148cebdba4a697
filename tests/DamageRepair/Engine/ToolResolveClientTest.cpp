// The client against a fake interpreter and a fake resolver module
// (tests/support/resolver): real child processes, real files, real time-outs.
#include "DamageRepair/Engine/ToolResolveClient.h"

#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "Prerequisites/RunnerPrerequisites.h"
#include "platform/ProcessLauncher.h"
#include "support/ProcessProbe.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

using namespace sorvi;

namespace {

class FakePrerequisites final : public RunnerPrerequisites
{
public:
    PythonRuntimeStatus pythonRuntimeStatus() override
    {
        PythonRuntimeStatus status;
        if (hasRuntime)
            status.compatibleSystem = PythonRuntimeResolution{interpreter, {3, 11, 0}, PythonRuntimeSource::System};
        return status;
    }
    QString ensurePythonRuntime() override
    {
        ++ensures;
        if (!ensureError.isEmpty())
            throw DomainError(QStringLiteral("Test"), 1, ensureError);
        return interpreter;
    }
    bool checkPyJWT() override
    {
        ++checks;
        return pyJWTImportable;
    }
    std::pair<bool, QString> installPyJWT() override
    {
        ++installs;
        if (!installMessage.isEmpty())
            return {false, installMessage};
        if (!installMarker.isEmpty()) {
            QFile marker(installMarker);
            marker.open(QIODevice::WriteOnly);
        }
        pyJWTImportable = true;
        return {true, QString()};
    }
    AppleDeveloperLaunchCredential launchCredential(bool interactive) override
    {
        EXPECT_TRUE(interactive);
        ++credentialCalls;
        return credentialHook ? credentialHook() : credential;
    }

    QString interpreter;
    bool hasRuntime = true;
    QString ensureError;
    bool pyJWTImportable = true;
    QString installMessage;
    QString installMarker;
    AppleDeveloperLaunchCredential credential = AppleDeveloperLaunchCredential::launch(std::nullopt, std::nullopt);
    std::function<AppleDeveloperLaunchCredential()> credentialHook;
    std::atomic<int> ensures = 0;
    std::atomic<int> checks = 0;
    std::atomic<int> installs = 0;
    std::atomic<int> credentialCalls = 0;
};

ToolResolveTrackInput track(const QString& id, const QString& title)
{
    ToolResolveTrackInput t;
    t.persistentID = id;
    t.title = title;
    t.artist = QStringLiteral("アーティスト");
    t.album = QStringLiteral("Album");
    t.duration = toolResolveDurationText(201.5);
    t.compilation = toolResolveFlagText(false);
    return t;
}

QString realPython()
{
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

class ResolverClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scripts.isValid() && temp.isValid());
        const QString python = realPython();
        ASSERT_FALSE(python.isEmpty()) << "the fake resolver needs python3";
        ASSERT_TRUE(QFile::copy(test::supportPath("resolver/sorvim.py"), scripts.filePath("sorvim.py")));
        writeFile(scripts.filePath("real-python"), python.toUtf8());
        prerequisites.interpreter = test::supportPath("resolver/fake-python3");
        prerequisites.installMarker = scripts.filePath("jwt-installed");

        environment = ToolResolveEnvironment::live();
        environment.runnerScriptURL = [this] { return scripts.filePath("sorvim.py"); };
        environment.prerequisites = [this]() -> RunnerPrerequisites& { return prerequisites; };
        environment.serviceBaseURL = [] { return QStringLiteral("https://service.example.test"); };
        environment.temporaryFolder = [this] { return temp.path(); };
        environment.bytecodeCacheFolder = [] { return bytecodeCache(); };
        warmBytecodeCache(python);

        request.tracks = {track("A1", "夜に駆ける"), track("B2", "Dynamite"), track("C3", "사랑")};
        request.languages = {QStringLiteral("ja"), QStringLiteral("ko")};
        request.langDetectMode = QStringLiteral("auto");
        request.hanFamilyMode = QStringLiteral("auto");
        request.timeout = 60;

        AppLog::flush();
        logStart = QFileInfo(AppLog::logFileURL()).size();
    }

    // Shared by every test run: with a cold cache the interpreter compiles
    // the modules the fake resolver imports, which under load can take
    // longer than a deadline.
    static QString bytecodeCache()
    {
        return qEnvironmentVariable("SORVI_BINARY_DIR") + QStringLiteral("/resolver-pycache");
    }
    static void warmBytecodeCache(const QString& python)
    {
        platform::ProcessRequest warm;
        warm.program = python;
        warm.arguments = {QStringLiteral("-c"), QStringLiteral("import argparse, json, signal, subprocess, time")};
        QProcessEnvironment env;
        env.insert(QStringLiteral("PYTHONPYCACHEPREFIX"), bytecodeCache());
        warm.environment = env;
        warm.timeoutMs = 60000;
        ASSERT_TRUE(platform::processLauncher().run(warm).succeeded());
    }

    static void writeFile(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    void scenario(const QJsonArray& steps, const QJsonObject& statuses = {})
    {
        writeFile(scripts.filePath("scenario.json"),
            QJsonDocument(QJsonObject{{"steps", steps}, {"statuses", statuses}}).toJson());
    }

    // Runs the lookup on a worker thread, as the repair window does; the
    // calling (GUI) thread keeps its event loop turning meanwhile.
    ToolResolveResponse lookup()
    {
        std::optional<ToolResolveResponse> response;
        std::exception_ptr failure;
        std::atomic<bool> done = false;
        QThread* worker = QThread::create([&] {
            try {
                response = ToolResolveClient::resolveDamageLookupBatch(request, environment);
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        });
        worker->start();
        EXPECT_TRUE(test::waitUntil([&] { return done.load(); }, 60000));
        worker->wait();
        delete worker;
        if (failure)
            std::rethrow_exception(failure);
        return *response;
    }

    template <typename Error> Error lookupFailure()
    {
        try {
            lookup();
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "the lookup did not fail as expected";
        throw std::runtime_error("no failure");
    }

    QJsonObject invocation(int n) const
    {
        QFile file(scripts.filePath(QStringLiteral("invocation-%1.json").arg(n)));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    int invocations() const
    {
        return QDir(scripts.path()).entryList({QStringLiteral("invocation-*.json")}, QDir::Files).size();
    }
    QStringList temporaryFiles() const { return QDir(temp.path()).entryList(QDir::Files | QDir::Hidden); }

    QString logSinceStart() const
    {
        AppLog::flush();
        QFile file(AppLog::logFileURL());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(logStart);
        return QString::fromUtf8(file.readAll());
    }

    test::ScopedUserDefaults defaults;
    QTemporaryDir scripts;
    QTemporaryDir temp;
    FakePrerequisites prerequisites;
    ToolResolveEnvironment environment;
    ToolResolveRequest request;
    qint64 logStart = 0;
};

QJsonObject step(const char* key, const QJsonValue& value) { return QJsonObject{{QLatin1String(key), value}}; }
QJsonObject stderrLine(const QString& text, bool newline = true)
{
    return QJsonObject{{"stderr", text}, {"newline", newline}};
}
const QJsonObject allProgress = step("progress", "all");
const QJsonObject response = step("stdout", "response");

QStringList ids(const QList<ToolResolveResult>& results)
{
    QStringList list;
    for (const ToolResolveResult& r : results)
        list.append(r.persistentID);
    return list;
}

TEST_F(ResolverClient, ValidAnswerFromAPrivateChildWithAnEnvironmentBuiltFromNothing)
{
    qputenv("SORVI_LEAK_CHECK", "must not reach the resolver");
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("zh-TW"));
    scenario({allProgress, response, step("exit", 0)}, {{"B2", "no_change"}});

    const ToolResolveResponse answer = lookup();
    qunsetenv("SORVI_LEAK_CHECK");
    EXPECT_EQ(ids(answer.results), QStringList({"A1", "B2", "C3"}));
    EXPECT_EQ(answer.summary.found, 2);
    EXPECT_EQ(answer.summary.noChange, 1);
    EXPECT_FALSE(answer.searchBlocked);
    EXPECT_EQ(answer.results[0].correction.value("title"), QStringLiteral("夜に駆ける (fixed)"));

    ASSERT_EQ(invocations(), 1);
    const QJsonObject call = invocation(1);
    QJsonObject env = call.value("environment").toObject();
    env.remove("PWD"); // set by the fake interpreter's shell
    env.remove("LC_CTYPE"); // set by Python's locale coercion
    QStringList keys = env.keys();
    EXPECT_EQ(keys,
        QStringList({"PYTHONIOENCODING", "PYTHONPYCACHEPREFIX", "PYTHONUNBUFFERED", "SORVIM_PRODUCER_BUILD",
            "SORVIM_PRODUCER_VERSION", "SORVIM_RUN_ID", "SORVIM_UI_LANGUAGE"}));
    EXPECT_EQ(env.value("PYTHONIOENCODING").toString(), QStringLiteral("utf-8"));
    EXPECT_EQ(env.value("PYTHONUNBUFFERED").toString(), QStringLiteral("1"));
    EXPECT_EQ(env.value("PYTHONPYCACHEPREFIX").toString(), bytecodeCache());
    EXPECT_EQ(env.value("SORVIM_UI_LANGUAGE").toString(), QStringLiteral("zh-Hant"));
    EXPECT_TRUE(env.value("SORVIM_RUN_ID").toString().startsWith(QStringLiteral("repair_lookup:")));
    EXPECT_EQ(env.value("SORVIM_RUN_ID").toString(), env.value("SORVIM_RUN_ID").toString().toLower());

    // The interpreter runs the script folder's module, in that folder.
    const QStringList argv = call.value("argv").toVariant().toStringList();
    EXPECT_EQ(QDir(call.value("cwd").toString()).canonicalPath(), QDir(scripts.path()).canonicalPath());
    ASSERT_GE(argv.size(), 7);
    EXPECT_EQ(argv.mid(0, 2), QStringList({"--tool-resolve-json", "--tool-input"}));
    EXPECT_TRUE(argv[2].startsWith(temp.path() + QStringLiteral("/sorvi_damage_tool_")));
    EXPECT_TRUE(argv[2].endsWith(QStringLiteral(".json")));
    EXPECT_TRUE(argv[4].endsWith(QStringLiteral(".jsonl")));
    EXPECT_EQ(QFileInfo(argv[2]).completeBaseName().mid(18), QFileInfo(argv[2]).completeBaseName().mid(18).toUpper());

    // The input and progress files were private while the resolver ran and
    // are gone now.
    EXPECT_EQ(call.value("input_mode").toString(), QStringLiteral("0o600"));
    EXPECT_EQ(call.value("progress_mode").toString(), QStringLiteral("0o600"));
    EXPECT_EQ(call.value("tracks").toArray().size(), 3);
    EXPECT_EQ(ToolResolveTrackInput::fromJson(call.value("tracks").toArray()[0].toObject()), request.tracks[0]);
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(", ").toStdString();

    // The resolver's interpreter was a process group of its own: the shell
    // that stands in for the interpreter leads it.
    EXPECT_EQ(call.value("pgid").toInteger(), call.value("parent_pid").toInteger());
    EXPECT_NE(call.value("pgid").toInteger(), static_cast<qint64>(::getpgrp()));

    const QString log = logSinceStart();
    EXPECT_TRUE(log.contains(QStringLiteral("\"event\":\"repair_lookup_start\""))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\"languages\":[\"ja\",\"ko\"]")));
    EXPECT_TRUE(log.contains(QStringLiteral("\"track_count\":3")));
    EXPECT_TRUE(log.contains(QStringLiteral("\"outcome\":\"exited_0\"")));
}

struct FailureCase
{
    const char* name;
    QJsonArray steps;
    DirtyTrackToolError::Kind kind;
    QString message;
};

class ResolverFailure : public ResolverClient, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(ResolverFailure, CarriesTheMessageAndLeavesNoFiles)
{
    scenario(GetParam().steps);
    const DirtyTrackToolError error = lookupFailure<DirtyTrackToolError>();
    EXPECT_EQ(error.kind(), GetParam().kind);
    EXPECT_EQ(error.message(), GetParam().message);
    EXPECT_TRUE(temporaryFiles().isEmpty());
    EXPECT_EQ(invocations(), 1);
}

const QString failedJSON = QStringLiteral(R"({"summary":)");

INSTANTIATE_TEST_SUITE_P(Cases, ResolverFailure,
    ::testing::Values(
        FailureCase{"ExitOneWithValidJSON", {allProgress, step("stdout_raw", "{\"summary\": 1}\n"), step("exit", 1)},
            DirtyTrackToolError::Kind::ScriptFailure, "{\"summary\": 1}"},
        FailureCase{"ExitOnePrefersStandardError",
            {response, stderrLine("boom"), stderrLine(R"(DIAGNOSTIC|{"event":"network_stats"})"),
                stderrLine("  second line  "), step("exit", 1)},
            DirtyTrackToolError::Kind::ScriptFailure, "boom\n  second line"},
        FailureCase{"ExitWithNothingSaid", {step("exit", 3)}, DirtyTrackToolError::Kind::ScriptFailure,
            "sorvim.py exited with status 3"},
        FailureCase{"ExitZeroEmptyOutputEvenWithFullProgress", {allProgress, step("exit", 0)},
            DirtyTrackToolError::Kind::InvalidOutput, "Tool resolver returned empty output."},
        FailureCase{"BadJSONPartialCover",
            {step("progress", QJsonArray{0, 1}), step("progress", QJsonArray{0}), step("stdout_raw", failedJSON),
                step("exit", 0)},
            DirtyTrackToolError::Kind::InvalidOutput,
            "Failed to parse tool resolver JSON: The data couldn’t be read because it isn’t in the correct format."},
        FailureCase{"MissingSummaryPartialCover",
            {step("progress", QJsonArray{0, 1}), step("stdout_raw", R"({"results":[]})"), step("exit", 0)},
            DirtyTrackToolError::Kind::InvalidOutput,
            "Failed to parse tool resolver JSON: “summary” is missing from the lookup tool’s answer."},
        FailureCase{"BadJSONExtraTrackInProgress",
            {allProgress,
                step("progress_raw",
                    R"({"persistent_id":"ZZ","status":"found","correction":{},"messages":[],"rate_limited":false})"
                    "\n"),
                step("stdout_raw", failedJSON), step("exit", 0)},
            DirtyTrackToolError::Kind::InvalidOutput,
            "Failed to parse tool resolver JSON: The data couldn’t be read because it isn’t in the correct format."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResolverClient, BadJSONWithAnExactProgressCoverIsRecovered)
{
    scenario({step("progress", QJsonArray{2, 0}), step("progress_raw", "not a result\n\n"),
                 step("progress", QJsonArray{0, 1}), step("stdout_raw", failedJSON), step("exit", 0)},
        {{"C3", "odd"}});
    const ToolResolveResponse answer = lookup();
    EXPECT_EQ(ids(answer.results), QStringList({"C3", "A1", "B2"}));
    EXPECT_EQ(answer.summary, (ToolResolveSummary{3, 2, 0, 0, 0, 1, 0}));
    const QString log = logSinceStart();
    EXPECT_TRUE(log.contains(QStringLiteral("[RepairLookup] JSON decode failed: kind=dataCorrupted, path=$, bytes=11, "
                                            "detail=The given data was not valid JSON.")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("; stdout_prefix={\"summary\":")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[RepairLookup] Recovered all 3 results from the completed-track file after invalid final JSON.")));
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(ResolverClient, RequestNamingATrackTwiceIsNeverRecovered)
{
    request.tracks.append(request.tracks[0]);
    scenario({allProgress, step("stdout_raw", failedJSON), step("exit", 0)});
    EXPECT_EQ(lookupFailure<DirtyTrackToolError>().kind(), DirtyTrackToolError::Kind::InvalidOutput);
}

TEST_F(ResolverClient, StoreVersionErrorsAreReportedOnlyWithText)
{
    scenario(
        {stderrLine("PERSISTENT_STORE_VERSION_ERROR: cache_enhanced.json was written by build 99"), step("exit", 2)});
    EXPECT_EQ(lookupFailure<DirtyTrackToolError>().message(),
        QStringLiteral("PERSISTENT_STORE_VERSION_ERROR: cache_enhanced.json was written by build 99"));
    EXPECT_TRUE(logSinceStart().contains(
        QStringLiteral("[PersistentStoreVersion] cache_enhanced.json was written by build 99")));

    logStart = QFileInfo(AppLog::logFileURL()).size();
    scenario({stderrLine("Failed. PERSISTENT_STORE_VERSION_ERROR:    "), step("exit", 2)});
    EXPECT_EQ(
        lookupFailure<DirtyTrackToolError>().message(), QStringLiteral("Failed. PERSISTENT_STORE_VERSION_ERROR:"));
    EXPECT_FALSE(logSinceStart().contains(QStringLiteral("[PersistentStoreVersion]")));
}

TEST_F(ResolverClient, MissingTokenModuleIsInstalledOnceAndTheResolverRerun)
{
    prerequisites.pyJWTImportable = false;
    scenario({step("missing_module_unless", "jwt-installed"), allProgress, response, step("exit", 0)});
    const ToolResolveResponse answer = lookup();
    EXPECT_EQ(answer.results.size(), 3);
    EXPECT_EQ(prerequisites.installs.load(), 1);
    EXPECT_EQ(invocations(), 2);
    // Each process gets its own operation ID.
    EXPECT_NE(invocation(1).value("environment").toObject().value("SORVIM_RUN_ID"),
        invocation(2).value("environment").toObject().value("SORVIM_RUN_ID"));
    EXPECT_EQ(invocation(1).value("argv"), invocation(2).value("argv"));
    EXPECT_EQ(logSinceStart().count(QStringLiteral("\"event\":\"repair_lookup_start\"")), 2);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(ResolverClient, MissingTokenModuleWhoseInstallFailsStops)
{
    prerequisites.pyJWTImportable = false;
    prerequisites.installMessage = QStringLiteral("no network");
    scenario({step("missing_module_unless", "jwt-installed"), response, step("exit", 0)});
    EXPECT_EQ(lookupFailure<DirtyTrackToolError>().message(), QStringLiteral("Auto-install PyJWT failed: no network"));
    EXPECT_EQ(invocations(), 1);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(ResolverClient, MissingTokenModuleWhenImportableReranWithoutInstallingAndFailsOnce)
{
    scenario({step("missing_module_unless", "jwt-installed"), response, step("exit", 0)});
    const DirtyTrackToolError error = lookupFailure<DirtyTrackToolError>();
    EXPECT_EQ(error.kind(), DirtyTrackToolError::Kind::ScriptFailure);
    EXPECT_TRUE(error.message().contains(QStringLiteral("No module named 'jwt'")));
    EXPECT_EQ(prerequisites.installs.load(), 0);
    EXPECT_EQ(invocations(), 2); // no third run
}

struct GateCase
{
    const char* name;
    QJsonArray stderrSteps;
    bool blocked;
};

class ResolverDiagnostics : public ResolverClient, public ::testing::WithParamInterface<GateCase>
{
};

TEST_P(ResolverDiagnostics, SetTheResponsesSearchBlocked)
{
    QJsonArray steps = GetParam().stderrSteps;
    steps.prepend(response);
    steps.prepend(allProgress);
    scenario(steps);
    EXPECT_EQ(lookup().searchBlocked, GetParam().blocked);
    const QString log = logSinceStart();
    // Every standard-error line reaches the app log, the last one too.
    for (const QJsonValue& s : GetParam().stderrSteps)
        EXPECT_TRUE(log.contains(s.toObject().value("stderr").toString())) << log.toStdString();
}

const QString rateLimited = QStringLiteral(R"(DIAGNOSTIC|{"event":"itunes_rate_limited","gate":"search"})");
const QString blockedNow = QStringLiteral(R"(DIAGNOSTIC|{"event":"itunes_search_blocked"})");

INSTANTIATE_TEST_SUITE_P(Cases, ResolverDiagnostics,
    ::testing::Values(GateCase{"FiveRefusals",
                          {stderrLine(rateLimited), stderrLine("warning: slow"), stderrLine(rateLimited),
                              stderrLine(rateLimited), stderrLine(rateLimited), stderrLine(rateLimited)},
                          true},
        GateCase{"RecoveredBySuccess",
            {stderrLine(blockedNow),
                stderrLine(R"(DIAGNOSTIC|{"event":"network_stats","itunes":{"search":{"ok":4}}})")},
            false},
        GateCase{"LastLineWithoutLineFeedIsOnlyLogged", {stderrLine(blockedNow, false)}, false},
        GateCase{"LineFeedMakesItCount", {stderrLine(blockedNow, true)}, true},
        GateCase{"BrokenDiagnosticIgnored", {stderrLine("DIAGNOSTIC|{itunes_search_blocked")}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResolverClient, PastTheDeadlineTheGroupIsStoppedAndFinishedTracksKept)
{
    request.timeout = 2; // the deadline floor is 5 s
    scenario({stderrLine(blockedNow), step("progress", QJsonArray{1}),
        QJsonObject{{"progress_forever", 0.1}, {"indexes", QJsonArray{0, 1}}}});
    QElapsedTimer clock;
    clock.start();
    const ToolResolverTimeout timeout = lookupFailure<ToolResolverTimeout>();
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 5000);
    EXPECT_LT(elapsed, 15000);
    EXPECT_EQ(timeout.seconds(), 2);
    EXPECT_EQ(ids(timeout.completed()), QStringList({"B2", "A1"}));
    EXPECT_TRUE(timeout.searchBlocked());
    EXPECT_EQ(timeout.localizedDescription(), localizedString(QStringLiteral("damage_lookup_search_blocked")));

    const QJsonObject call = invocation(1);
    EXPECT_TRUE(test::processIsGone(call.value("parent_pid").toInteger()));
    EXPECT_TRUE(test::waitForProcessGone(call.value("pid").toInteger(), 2000));
    EXPECT_TRUE(temporaryFiles().isEmpty());
    EXPECT_TRUE(logSinceStart().contains(QStringLiteral("\"outcome\":\"timeout\"")));
}

TEST_F(ResolverClient, AResolverIgnoringTerminationIsKilledWithItsHelper)
{
    // The interpreter's shell ignores both signals as well, so only the
    // final kill of the group ends it.
    writeFile(scripts.filePath("ignore-signals"), {});
    request.timeout = 0.5;
    scenario({step("ignore_signals", true), step("spawn_helper", true), step("progress", QJsonArray{0}),
        step("sleep", 120)});
    QElapsedTimer clock;
    clock.start();
    const ToolResolverTimeout timeout = lookupFailure<ToolResolverTimeout>();
    EXPECT_GE(clock.elapsed(), 5500);
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(timeout.seconds(), 0.5);
    EXPECT_FALSE(timeout.searchBlocked());
    EXPECT_EQ(timeout.localizedDescription(), QStringLiteral("Tool resolver timed out after 0s."));
    EXPECT_EQ(ids(timeout.completed()), QStringList({"A1"}));

    QFile helperFile(scripts.filePath("helper.pid"));
    ASSERT_TRUE(helperFile.open(QIODevice::ReadOnly));
    const qint64 helper = helperFile.readAll().trimmed().toLongLong();
    const QJsonObject call = invocation(1);
    EXPECT_TRUE(test::processIsGone(call.value("parent_pid").toInteger()));
    EXPECT_TRUE(test::waitForProcessGone(call.value("pid").toInteger(), 2000));
    EXPECT_TRUE(test::waitForProcessGone(helper, 2000));
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(ResolverClient, CancellationStopsAndReapsTheGroupAtOnce)
{
    // Nothing in the group gives way to TERM or INT: only the kill does.
    writeFile(scripts.filePath("ignore-signals"), {});
    scenario({step("ignore_signals", true), step("spawn_helper", true), step("sleep", 120)});
    environment.cancellation = std::make_shared<ToolResolveCancellation>();
    std::thread canceller([this] {
        QDeadlineTimer limit(30000);
        while (!QFile::exists(scripts.filePath("helper.pid")) && !limit.hasExpired())
            QThread::msleep(10);
        environment.cancellation->cancel();
    });
    QElapsedTimer clock;
    clock.start();
    lookupFailure<ToolResolveCancelled>();
    canceller.join();
    EXPECT_LT(clock.elapsed(), 15000);

    QFile helperFile(scripts.filePath("helper.pid"));
    ASSERT_TRUE(helperFile.open(QIODevice::ReadOnly));
    const qint64 helper = helperFile.readAll().trimmed().toLongLong();
    const QJsonObject call = invocation(1);
    EXPECT_TRUE(test::waitForProcessGroupGone(call.value("pgid").toInteger(), 2000));
    EXPECT_TRUE(test::processIsGone(call.value("parent_pid").toInteger()));
    EXPECT_TRUE(test::waitForProcessGone(helper, 2000));
    EXPECT_TRUE(temporaryFiles().isEmpty());
    EXPECT_TRUE(logSinceStart().contains(QStringLiteral("\"outcome\":\"cancelled\"")));
}

TEST_F(ResolverClient, CancelledBeforehandStartsNothing)
{
    scenario({response});
    environment.cancellation = std::make_shared<ToolResolveCancellation>();
    environment.cancellation->cancel();
    lookupFailure<ToolResolveCancelled>();
    EXPECT_EQ(invocations(), 0);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(ResolverClient, EnhancedModePassesTheTokenAndNeverLogsIt)
{
    const QString token = QStringLiteral("eyJhbGciOiJFUzI1NiJ9.c2VjcmV0LXRva2Vu.c2lnbmF0dXJl");
    prerequisites.credential = AppleDeveloperLaunchCredential::launch(token, QStringLiteral("using the pasted token"));
    request.enhanced = true;
    scenario({stderrLine(QStringLiteral("resolver saw ") + token), allProgress, response, step("exit", 0)});
    lookup();
    const QJsonObject env = invocation(1).value("environment").toObject();
    EXPECT_EQ(env.value("SORVIM_APPLE_DEVELOPER_TOKEN").toString(), token);
    EXPECT_EQ(env.value("SORVIM_ISRC_BACKEND_URL").toString(), QStringLiteral("https://service.example.test"));
    EXPECT_TRUE(invocation(1).value("argv").toVariant().toStringList().contains("--enhanced"));
    EXPECT_EQ(prerequisites.checks.load(), 1);
    const QString log = logSinceStart();
    EXPECT_TRUE(log.contains(QStringLiteral("[RepairLookup] using the pasted token")));
    EXPECT_TRUE(log.contains(QStringLiteral("resolver saw ")));
    EXPECT_FALSE(log.contains(token));
    EXPECT_FALSE(log.contains(QStringLiteral("c2VjcmV0LXRva2Vu")));
}

TEST_F(ResolverClient, EnhancedModeWithoutATokenRunsWithoutOne)
{
    request.enhanced = true;
    scenario({allProgress, response, step("exit", 0)});
    lookup();
    EXPECT_FALSE(invocation(1).value("environment").toObject().contains("SORVIM_APPLE_DEVELOPER_TOKEN"));
}

TEST_F(ResolverClient, RefusedCredentialStartsNothing)
{
    prerequisites.credential = AppleDeveloperLaunchCredential::stop(QStringLiteral("Add an Apple Music token first."));
    request.enhanced = true;
    scenario({response});
    const DomainError error = lookupFailure<DomainError>();
    EXPECT_EQ(error.domain(), QStringLiteral("Sorvi.AppleDeveloperToken"));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.description(), QStringLiteral("Add an Apple Music token first."));
    EXPECT_EQ(invocations(), 0);
    EXPECT_TRUE(temporaryFiles().isEmpty());
    EXPECT_TRUE(logSinceStart().contains(QStringLiteral("\"outcome\":\"launch_failed\"")));
}

TEST_F(ResolverClient, PreparationFailures)
{
    scenario({response});
    prerequisites.pyJWTImportable = false;
    prerequisites.installMessage = QStringLiteral("index unreachable");
    request.enhanced = true;
    EXPECT_EQ(lookupFailure<DirtyTrackToolError>().message(),
        QStringLiteral(
            "Python runtime is ready, but Sorvi could not install required dependencies: index unreachable"));

    prerequisites.hasRuntime = false;
    prerequisites.ensureError = QStringLiteral("download failed");
    EXPECT_EQ(lookupFailure<DirtyTrackToolError>().message(),
        QStringLiteral("No compatible Python 3.9+ runtime was available and Sorvi could not install its managed "
                       "runtime: download failed"));

    environment.runnerScriptURL = [] { return QString(); };
    EXPECT_EQ(lookupFailure<DirtyTrackToolError>().message(), QStringLiteral("Missing bundled sorvim.py script."));
    EXPECT_EQ(invocations(), 0);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(ResolverClient, ManagedRuntimeIsInstalledWhenNoneIsUsable)
{
    prerequisites.hasRuntime = false;
    scenario({allProgress, response, step("exit", 0)});
    EXPECT_EQ(lookup().results.size(), 3);
    EXPECT_EQ(prerequisites.ensures.load(), 1);
}

TEST_F(ResolverClient, RefusedInputFileAndFailedStart)
{
    scenario({response});
    environment.writeInputFile = [](const QString& path, const QByteArray&, QString* error) {
        QFile(path).open(QIODevice::WriteOnly); // a partial file is left behind
        *error = QStringLiteral("No space left on device");
        return false;
    };
    const DomainError refused = lookupFailure<DomainError>();
    EXPECT_EQ(refused.description(), QStringLiteral("No space left on device"));
    EXPECT_TRUE(temporaryFiles().isEmpty());

    environment = ToolResolveEnvironment::live();
    environment.runnerScriptURL = [this] { return scripts.filePath("sorvim.py"); };
    environment.prerequisites = [this]() -> RunnerPrerequisites& { return prerequisites; };
    environment.temporaryFolder = [this] { return temp.path(); };
    prerequisites.interpreter = scripts.filePath("no-such-python");
    const DomainError failedStart = lookupFailure<DomainError>();
    EXPECT_FALSE(failedStart.description().isEmpty());
    EXPECT_TRUE(temporaryFiles().isEmpty());
    EXPECT_TRUE(logSinceStart().contains(QStringLiteral("\"outcome\":\"launch_failed\"")));
}

TEST_F(ResolverClient, RefusesToBlockTheGuiThread)
{
    scenario({response});
    EXPECT_THROW(ToolResolveClient::resolveDamageLookupBatch(request, environment), std::logic_error);
    EXPECT_EQ(invocations(), 0);
}

TEST_F(ResolverClient, CredentialPromptOnTheGuiThreadWhileTheLookupWaits)
{
    // The prompt runs on the GUI thread, which stays responsive (it waits
    // for the lookup by turning its event loop, never by blocking).
    QObject guiObject;
    std::atomic<bool> promptedOnGui = false;
    prerequisites.credentialHook = [&] {
        AppleDeveloperLaunchCredential answer = AppleDeveloperLaunchCredential::stop(QString());
        QMetaObject::invokeMethod(
            &guiObject,
            [&] {
                promptedOnGui = QThread::currentThread() == QCoreApplication::instance()->thread();
                answer = AppleDeveloperLaunchCredential::launch(QStringLiteral("from-the-prompt"), std::nullopt);
            },
            Qt::BlockingQueuedConnection);
        return answer;
    };
    request.enhanced = true;
    scenario({allProgress, response, step("exit", 0)});
    EXPECT_EQ(lookup().results.size(), 3);
    EXPECT_TRUE(promptedOnGui.load());
    EXPECT_EQ(invocation(1).value("environment").toObject().value("SORVIM_APPLE_DEVELOPER_TOKEN").toString(),
        QStringLiteral("from-the-prompt"));
}

TEST_F(ResolverClient, SupervisionNeedsNothingOfTheGuiThread)
{
    // The GUI thread blocks outright, and the worker is a plain thread that
    // Qt did not start; the lookup still runs to its end.
    scenario({allProgress, response, step("exit", 0)});
    std::optional<ToolResolveResponse> answer;
    std::thread worker([&] { answer = ToolResolveClient::resolveDamageLookupBatch(request, environment); });
    worker.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->results.size(), 3);
}

struct ArgumentCase
{
    const char* name;
    std::function<void(ToolResolveRequest&)> change;
    QStringList present;
    QStringList absent;
};

class Arguments : public ::testing::TestWithParam<ArgumentCase>
{
};

TEST_P(Arguments, FollowTheRequest)
{
    ToolResolveRequest r;
    r.languages = {QStringLiteral("ja"), QStringLiteral("zh-Hant")};
    r.langDetectMode = QStringLiteral("langdetect");
    r.hanFamilyMode = QStringLiteral("strict");
    GetParam().change(r);
    const QStringList args = ToolResolveClient::argumentList(r, "/res/sorvim.py", "/tmp/in.json", "/tmp/p.jsonl");
    const QString joined = args.join(' ');
    EXPECT_TRUE(joined.startsWith(QStringLiteral("-m sorvim --tool-resolve-json --tool-input /tmp/in.json "
                                                 "--tool-progress-file /tmp/p.jsonl --languages ja,zh-Hant "
                                                 "--lang-detect langdetect --search-limit 2 --search-expand-limit 1 "
                                                 "--ignore-cache --use-backend-v2-search")))
        << joined.toStdString();
    EXPECT_TRUE(joined.contains(QStringLiteral("--han-family-mode strict")));
    EXPECT_EQ(args.count("--strict-id-match") + args.count("--no-strict-id-match"), 1);
    for (const QString& part : GetParam().present)
        EXPECT_TRUE(joined.contains(part)) << part.toStdString() << " in " << joined.toStdString();
    for (const QString& part : GetParam().absent)
        EXPECT_FALSE(joined.contains(part)) << part.toStdString() << " in " << joined.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, Arguments,
    ::testing::Values(ArgumentCase{"Defaults", [](ToolResolveRequest&) {}, {"--strict-id-match"},
                          {"--force-target-region", "--no-strict", "--no-skip", "--no-han", "--enhanced"}},
        ArgumentCase{"Flags",
            [](ToolResolveRequest& r) {
                r.strictIdMatch = false;
                r.skipLocalUploadedTracks = false;
                r.hanFallbackScriptConversion = false;
                r.enhanced = true;
            },
            {"--no-strict-id-match", "--no-skip-local-uploaded-tracks", "--no-han-fallback-script-conversion",
                "--enhanced"},
            {" --strict-id-match"}},
        ArgumentCase{"RegionTrimmedLowered",
            [](ToolResolveRequest& r) { r.forceTargetRegion = QStringLiteral(" JP\n"); }, {"--force-target-region jp "},
            {}},
        ArgumentCase{"RegionTaiwan", [](ToolResolveRequest& r) { r.forceTargetRegion = QStringLiteral("zh-Hant-TW"); },
            {"--force-target-region zh-hant-tw"}, {}},
        ArgumentCase{"RegionOutsideTheList", [](ToolResolveRequest& r) { r.forceTargetRegion = QStringLiteral("cn"); },
            {}, {"--force-target-region"}},
        ArgumentCase{"RegionEmpty", [](ToolResolveRequest& r) { r.forceTargetRegion = QString(); }, {},
            {"--force-target-region"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
