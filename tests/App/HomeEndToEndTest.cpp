// The built application's home window against the fake runner and the Music
// app simulator: Run from the window's controller, then the finished state.
#include "App/SorviMusicGUIApp.h"
#include "App/StartupSteps.h"
#include "App/Widgets/AppScenes.h"
#include "Common/DocklessStatusItemController.h"
#include "Common/Localization.h"
#include "Home/HomeController.h"
#include "Home/HomeRunEngine.h"
#include "Home/Widgets/ContentView.h"
#include "Home/Widgets/HomeRunColumn.h"
#include "Home/Widgets/HomeRunWidgets.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/JXARunner.h"
#include "Prerequisites/RunnerPrerequisites.h"
#include "Runner/Runner.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/ScriptTool.h"
#include "platform/UserDefaults.h"
#include "platform/Widgets/ChromeWindow.h"
#include "platform/Widgets/WidgetsApplicationHost.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

class NoStartupEffects final : public StartupSteps
{
    void applySettingDefaults(platform::UserDefaults&) override { }
    void setActivationPolicy(platform::ActivationPolicy) override { }
    void setStatusItemInstalled(bool) override { }
    void resetTargetLanguagesWhileSetupIncomplete(platform::UserDefaults&) override { }
    void copyLegacyCacheFiles() override { }
    void installDockTile() override { }
    void installMusicAppMonitor(const QString&) override { }
    void reschedule(Scheduler&) override { }
    void prepareNotifications() override { }
    void requestNotificationPermission(std::function<void()>) override { }
    void applyLoginItem(bool) override { }
    void applyMenuBarMode(MenuBarController&, const QString&, bool) override { }
    void registerHelp() override { }
    QString appLanguageCode() override { return QStringLiteral("en"); }
    void startUpdates() override { }
    void refreshRemoteNotices(const QDateTime&, const QString&) override { }
};

// The test's own interpreter; no credential needed.
class TestInterpreter final : public RunnerPrerequisites
{
public:
    PythonRuntimeStatus pythonRuntimeStatus() override
    {
        PythonRuntimeStatus status;
        status.compatibleSystem = PythonRuntimeResolution{
            QStandardPaths::findExecutable(QStringLiteral("python3")), {3, 11, 0}, PythonRuntimeSource::System};
        return status;
    }
    QString ensurePythonRuntime() override { return QStandardPaths::findExecutable(QStringLiteral("python3")); }
    bool checkPyJWT() override { return true; }
    std::pair<bool, QString> installPyJWT() override { return {true, {}}; }
    AppleDeveloperLaunchCredential launchCredential(bool) override
    {
        return AppleDeveloperLaunchCredential::launch(std::nullopt, std::nullopt);
    }
};

void writeJson(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

TEST(HomeEndToEnd, RunFromTheWindowReachesTheFinishedState)
{
    test::ScopedUserDefaults defaults;
    QTemporaryDir resources;
    QTemporaryDir music;
    ASSERT_TRUE(resources.isValid() && music.isValid());

    // Resources: the fake runner with a short scenario, and the real texts.
    for (const char* path : {"fakerunner/sorvim.py", "supervisor/runner_lifecycle.py", "fakerunner/payloads.py"})
        ASSERT_TRUE(QFile::copy(
            test::supportPath(QLatin1String(path)), resources.filePath(QFileInfo(QLatin1String(path)).fileName())));
    ASSERT_TRUE(
        QFile::link(QStringLiteral(SORVI_TEST_RESOURCES_DIR "/lproj"), resources.filePath(QStringLiteral("lproj"))));
    const QString dump = resources.filePath(QStringLiteral("invocation.json"));
    writeJson(resources.filePath(QStringLiteral("scenario.json")),
        {{"dump", dump},
            {"steps",
                QJsonArray{QJsonObject{{"line", "[Sorvi] STATE|preparing"}}, QJsonObject{{"line", "[1/2] first"}},
                    QJsonObject{{"line", "[2/2] second"}}}},
            {"exit", 0}});
    const QByteArray previousResources = qgetenv("SORVI_RESOURCES_DIR");
    qputenv("SORVI_RESOURCES_DIR", resources.path().toUtf8());

    // Music: two tracks selected in the simulator.
    const QString library = music.filePath(QStringLiteral("library.json"));
    QJsonArray tracks;
    for (int i = 1; i <= 2; ++i)
        tracks.append(QJsonObject{{"id", i}, {"persistentID", QStringLiteral("00000000000000A%1").arg(i)},
            {"name", QStringLiteral("Track %1").arg(i)}, {"artist", "A"}, {"album", "B"}});
    writeJson(library,
        {{"library", QJsonObject{{"persistentID", "11112222333344AA"}}}, {"tracks", tracks},
            {"selection", QJsonArray{"00000000000000A1", "00000000000000A2"}}});
    qputenv("MUSICSIM_LIBRARY", library.toUtf8());
    platform::setScriptToolPath(test::supportPath(QStringLiteral("musicsim/osascript")));

    TestInterpreter interpreter;
    RunnerPrerequisites::setShared(&interpreter);
    platform::WidgetsApplicationHost host;
    platform::setApplicationHost(&host);

    // A dry run over what Music has selected.
    defaults->set(QStringLiteral("allLibrary"), false);
    defaults->set(QStringLiteral("applyChanges"), false);
    defaults->set(QStringLiteral("enableLogging"), false);
    {
        SorviMusicGUIApp app(std::make_unique<NoStartupEffects>());
        AppScenes scenes(app, host);
        scenes.launch();
        platform::ChromeWindow* window = scenes.window(QStringLiteral("main"));
        ASSERT_NE(window, nullptr);
        auto* content = qobject_cast<ContentView*>(window->content());
        ASSERT_NE(content, nullptr);
        HomeController& controller = content->controller();
        HomeRunEngine& engine = controller.engine();

        controller.startManualRun();
        ASSERT_TRUE(test::waitUntil([&] { return engine.isRunning(); }, 20000)) << "the run did not start";
        ASSERT_TRUE(test::waitUntil(
            [&] { return !engine.isRunning() && engine.status().kind == RunnerStatus::Kind::done; }, 30000));
        test::processEvents(50);

        EXPECT_EQ(engine.status().exitCode, 0);
        EXPECT_FALSE(controller.isShown(HomeController::Prompt::noSelection));
        HomeRunColumn* column = content->runColumn();
        EXPECT_EQ(column->statusLabel()->text(),
            localizedString(QStringLiteral("status_done_format")).arg(QStringLiteral("0")).toUpper());
        EXPECT_TRUE(column->transport()->runButton()->isVisible());
        EXPECT_TRUE(column->summary()->countLabel()->text().contains(QStringLiteral(">2<")));
        EXPECT_TRUE(column->summary()->countLabel()->text().contains(QStringLiteral("/ 2")));
        // The scope the user chose went to the runner: no whole-library option.
        QFile invocation(dump);
        ASSERT_TRUE(invocation.open(QIODevice::ReadOnly));
        const QJsonArray argv = QJsonDocument::fromJson(invocation.readAll()).object().value("argv").toArray();
        EXPECT_FALSE(argv.contains(QStringLiteral("--all")));
        EXPECT_FALSE(argv.contains(QStringLiteral("--apply")));
        EXPECT_TRUE(content->grab().toImage().save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/home-finished.png")));

        // A regroup awaiting recovery keeps the next run from starting.
        ASSERT_TRUE(QFile::remove(dump));
        QFile pending(AlbumRegroupService::pendingRecordURL());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(pending).path()) && pending.open(QIODevice::WriteOnly));
        pending.close();
        controller.startManualRun();
        EXPECT_TRUE(test::waitUntil(
            [&] { return app.runner().outputLines().contains(localizedString(QStringLiteral("regroup_busy"))); },
            20000));
        test::processEvents(200);
        EXPECT_FALSE(QFile::exists(dump)) << "the runner was started";
        EXPECT_FALSE(engine.isRunning());
        QFile::remove(pending.fileName());

        // The history re-reads a journalled track from Music and offers its
        // metadata from before the write.
        WriteRollbackJournalEntry written;
        written.persistentID = QStringLiteral("00000000000000A1");
        written.timestamp = 1700000000;
        written.before.title = QStringLiteral("Old title");
        written.before.artist = written.after.artist = QStringLiteral("A");
        written.before.album = written.after.album = QStringLiteral("B");
        written.after.title = QStringLiteral("Track 1");
        written.state = QStringLiteral("written");
        ASSERT_TRUE(WriteRollbackJournalStore::shared().append({written}));
        controller.openModificationHistory();
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return !controller.modificationHistoryLoadInProgress() && controller.showModificationHistoryWindow();
            },
            30000));
        const QList<DamageRepairCandidate>& history = controller.modificationHistoryCandidates();
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(history[0].persistentID, QStringLiteral("00000000000000A1"));
        EXPECT_EQ(history[0].currentName, QStringLiteral("Track 1"));
        EXPECT_EQ(history[0].rollbackOriginalCapturedAt, std::optional<double>(1700000000));
    }
    DocklessStatusItemController::shared().setInstalled(false);
    platform::setApplicationHost(nullptr);
    RunnerPrerequisites::setShared(nullptr);
    platform::setScriptToolPath(std::nullopt);
    qunsetenv("MUSICSIM_LIBRARY");
    qputenv("SORVI_RESOURCES_DIR", previousResources);
}

TEST(HomeRunHooksWiring, TheApplicationOwnsTheRunHooksWithoutAnyWindow)
{
    test::ScopedUserDefaults defaults;
    SorviMusicGUIApp app(std::make_unique<NoStartupEffects>());
    // No scene, no home window: a scheduled run at login still has both hooks.
    EXPECT_TRUE(bool(app.runner().onRunCompleted));
    ASSERT_TRUE(bool(app.runner().finalizeWrites));
    std::optional<std::optional<QString>> answer;
    app.runner().finalizeWrites({}, [&](std::optional<QString> error) { answer = error; });
    ASSERT_TRUE(answer.has_value()) << "nothing written answers at once";
    EXPECT_FALSE(answer->has_value());
    app.runner().onRunCompleted(0, RunTrigger::scheduled, true);
}

} // namespace
} // namespace sorvi
