// A window whose lookup is still running closes, goes away, or the
// application quits: the workers are let go without the main thread serving
// them (as when quitting joins the pool), later answers touch nothing, and
// the resolver's whole process group is stopped and reaped.
#include "DamageRepair/Window/DamageRepairSheet.h"

#include "DamageRepair/Window/DamageRepairWindowSession.h"
#include "Prerequisites/RunnerPrerequisites.h"

#include "SheetFixture.h"
#include "support/ProcessProbe.h"
#include "support/ScriptedResolver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace sorvi;
using namespace sorvi::test;

namespace {

// Closing leaves the sheet object alive, going away deletes it, and quitting only sends the signal
// while sheet and application live on. The tests below run once for each.
enum class End { closeWindow, destroySheet, quitApplication };

// GoogleTest needs a different name for each value, without blanks. The switch has no default, so
// a compiler that checks enums can warn when a new End has no name here.
std::string endName(const ::testing::TestParamInfo<End>& info)
{
    switch (info.param) {
    case End::closeWindow:
        return "WindowCloses";
    case End::destroySheet:
        return "SheetGoesAway";
    case End::quitApplication:
        return "ApplicationQuits";
    }
    return "Unknown";
}

// Runs the sheet's work on a real thread pool, so a lookup truly waits for the main thread, which
// is the test itself. A test fills in the services, calls open(), starts a lookup, calls end() and
// joins the pool before it compares the session.
class LookupEnd : public ::testing::TestWithParam<End>
{
protected:
    void SetUp() override
    {
        pool.setMaxThreadCount(2);
        DamageRepairWindowSession::Request request;
        request.key = QStringLiteral("test.lookupEnd");
        // Ids run from T000 to T059. Sixty is more than one batch of 48, so a lookup that carried
        // on past the end would make a second call and show in the call counts.
        for (int i = 0; i < 60; ++i)
            request.candidates.append(track(QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'))));
        session = std::make_unique<DamageRepairWindowSession>(std::move(request));
        services.defaults = &defaults.defaults();
        services.runInBackground = [this](std::function<void()> work) { pool.start(std::move(work)); };
    }

    void TearDown() override
    {
        // The sheet goes first: a worker still waiting on it is let go, so that the pool can
        // finish within the limit.
        sheet.reset();
        EXPECT_TRUE(pool.waitForDone(15000));
    }

    void open() { sheet = std::make_unique<DamageRepairSheet>(*session, services, QLocale(QLocale::English)); }

    void end()
    {
        switch (GetParam()) {
        case End::closeWindow:
            sheet->close();
            break;
        case End::destroySheet:
            sheet.reset();
            break;
        case End::quitApplication:
            // The signal is private to Qt and cannot be emitted from here, so it is invoked by
            // name. With a direct connection it goes out before this call returns, and no event
            // loop is left, so the test carries on.
            ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
            break;
        }
    }

    // Quitting joins the workers on the main thread, which then serves no
    // queued step: they must come free all the same.
    void expectWorkersJoinWithoutTheMainThread() { EXPECT_TRUE(pool.waitForDone(15000)); }

    void expectNothingTouchedSince(const QList<DamageRepairCandidate>& before)
    {
        // The pool has been joined, so whatever the workers queued for the main thread is already
        // waiting. Serving it now gives a late answer its chance to change the list before the
        // comparison.
        processEvents(50);
        EXPECT_EQ(session->candidates(), before);
    }

    ScopedUserDefaults defaults;
    QThreadPool pool;
    std::unique_ptr<DamageRepairWindowSession> session;
    DamageRepairSheetServices services;
    std::unique_ptr<DamageRepairSheet> sheet;
};

TEST_P(LookupEnd, WorkerWaitingForTheMainThreadIsLetGo)
{
    ScriptedResolver resolver;
    services.resolveLookupBatch = resolver.service();
    std::atomic<bool> hydrated = false;
    services.hydrateLookupInputs = [&](const QList<DamageRepairCandidate>& candidates) {
        QList<ToolResolveTrackInput> inputs;
        for (const DamageRepairCandidate& c : candidates)
            inputs.append(mergeIdentityMetadata(c, {}));
        // Set on the worker just before the inputs go back, which tells the test that the lookup
        // is about to need the main thread.
        hydrated = true;
        return inputs;
    };
    open();
    sheet->lookupAllCandidates();
    const QList<DamageRepairCandidate> before = session->candidates();
    // The worker asks the main thread to mark its first batch; the main
    // thread does not turn its loop before the window's work ends.
    while (!hydrated)
        std::this_thread::yield();
    end();
    expectWorkersJoinWithoutTheMainThread();
    // A batch is sent only after its tracks are marked, and that marking was never served.
    EXPECT_EQ(resolver.callCount(), 0);
    expectNothingTouchedSince(before);
}

TEST_P(LookupEnd, HeldResolverIsCancelledAndItsAnswerDropped)
{
    ScriptedResolver resolver;
    resolver.script({ScriptedResolver::Answer::untilCancelled()});
    services.resolveLookupBatch = resolver.service();
    open();
    sheet->lookupAllCandidates();
    ASSERT_TRUE(waitUntil([&] { return resolver.isHolding(); }));
    const QList<DamageRepairCandidate> before = session->candidates();
    // Shows that the first batch was marked before it went out. The same list is compared after
    // the end, so these tracks stay at searching: the dropped answer neither fills them in nor
    // marks an error.
    EXPECT_EQ(before[0].lookupStatus, DamageLookupStatus::searching());
    end();
    expectWorkersJoinWithoutTheMainThread();
    EXPECT_EQ(resolver.callCount(), 1);
    expectNothingTouchedSince(before);
}

// Answers at once with the test's interpreter and reports PyJWT as present, so the client can
// start the resolver with nothing to install.
class StandInPrerequisites final : public RunnerPrerequisites
{
public:
    PythonRuntimeStatus pythonRuntimeStatus() override
    {
        PythonRuntimeStatus status;
        status.compatibleSystem = PythonRuntimeResolution{interpreter, {3, 11, 0}, PythonRuntimeSource::System};
        return status;
    }
    QString ensurePythonRuntime() override { return interpreter; }
    bool checkPyJWT() override { return true; }
    std::pair<bool, QString> installPyJWT() override { return {true, QString()}; }
    AppleDeveloperLaunchCredential launchCredential(bool) override
    {
        return AppleDeveloperLaunchCredential::launch(std::nullopt, std::nullopt);
    }
    QString interpreter;
};

// A file that cannot be opened or parsed gives an empty object, whose missing numbers read as 0.
// The check on the group id below relies on that.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

TEST_P(LookupEnd, RealResolverGroupIsStoppedAndReaped)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty()) << "the resolver stand-in needs python3";
    QTemporaryDir scripts;
    QTemporaryDir temp;
    ASSERT_TRUE(scripts.isValid() && temp.isValid());
    ASSERT_TRUE(QFile::copy(supportPath("resolver/sorvim.py"), scripts.filePath("sorvim.py")));
    const auto write = [&](const QString& name, const QByteArray& data) {
        QFile file(scripts.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    };
    write("real-python", python.toUtf8());
    // Interpreter, resolver and its helper all ignore TERM and INT: only the
    // group's kill ends them.
    write("ignore-signals", {});
    write("scenario.json",
        QJsonDocument(QJsonObject{{"steps",
                          QJsonArray{QJsonObject{{"ignore_signals", true}}, QJsonObject{{"spawn_helper", true}},
                              QJsonObject{{"sleep", 120}}}}})
            .toJson());

    StandInPrerequisites prerequisites;
    prerequisites.interpreter = supportPath("resolver/fake-python3");
    // Only the script, the prerequisites and the two folders are redirected to the test; the rest
    // stays as the live environment sets it up.
    ToolResolveEnvironment environment = ToolResolveEnvironment::live();
    environment.runnerScriptURL = [&] { return scripts.filePath("sorvim.py"); };
    environment.prerequisites = [&]() -> RunnerPrerequisites& { return prerequisites; };
    environment.temporaryFolder = [&] { return temp.path(); };
    environment.bytecodeCacheFolder = [&] { return temp.filePath("pycache"); };
    services.resolveLookupBatch
        = [environment](const ToolResolveRequest& request, const std::shared_ptr<ToolResolveCancellation>& cancel) {
              // Copied for each call, because the cancellation comes with the call while the rest
              // is shared.
              ToolResolveEnvironment withCancel = environment;
              withCancel.cancellation = cancel;
              return ToolResolveClient::resolveDamageLookupBatch(request, withCancel);
          };
    open();
    sheet->lookupAllCandidates();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Both files are needed: one holds the resolver's pid and group, the other the
            // helper's pid.
            return QFile::exists(scripts.filePath("helper.pid"))
                && QFile::exists(scripts.filePath("invocation-1.json"));
        },
        30000));
    const QJsonObject call = readJson(scripts.filePath("invocation-1.json"));
    const qint64 group = call.value("pgid").toInteger();
    ASSERT_GT(group, 0);
    QFile helperFile(scripts.filePath("helper.pid"));
    ASSERT_TRUE(helperFile.open(QIODevice::ReadOnly));
    const qint64 helper = helperFile.readAll().trimmed().toLongLong();
    // If the group were not alive here, the checks after the end would pass without anything
    // having been stopped.
    ASSERT_FALSE(processGroupIsGone(group));

    end();
    expectWorkersJoinWithoutTheMainThread();
    // Killed with the group; a grandchild may take a moment to die.
    EXPECT_TRUE(waitForProcessGroupGone(group, 2000));
    EXPECT_TRUE(waitForProcessGone(call.value("pid").toInteger(), 2000));
    EXPECT_TRUE(waitForProcessGone(helper, 2000));
    EXPECT_FALSE(QFile::exists(scripts.filePath("invocation-2.json")));
    // The temporary folder was redirected above, so files the client left behind would show up
    // here.
    EXPECT_TRUE(QDir(temp.path()).entryList({QStringLiteral("sorvi_damage_tool_*")}, QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, LookupEnd, ::testing::Values(End::closeWindow, End::destroySheet, End::quitApplication), endName);

} // namespace
