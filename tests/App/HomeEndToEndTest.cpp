// The built application's home window against the fake runner and the Music
// app simulator: Run from the window's controller, then the finished state.
#include "App/ShareRunScenario.h"
#include "App/SharedDisplay.h"
#include "App/SorviMusicGUIApp.h"
#include "App/StartupSteps.h"
#include "App/Widgets/AppScenes.h"
#include "Common/DocklessStatusItemController.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "DamageRepair/Window/Widgets/DamageRepairWindow.h"
#include "Home/HomeController.h"
#include "Home/HomeRunEngine.h"
#include "Home/Widgets/ContentView.h"
#include "Home/Widgets/HomeRunColumn.h"
#include "Home/Widgets/HomeRunWidgets.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/JXARunner.h"
#include "Prerequisites/EnvironmentSetup.h"
#include "Prerequisites/RunnerPrerequisites.h"
#include "Runner/Runner.h"
#include "Settings/SettingsRepairActions.h"
#include "Settings/Widgets/SettingsView.h"
#include "Sharing/RunShareCoordinator.h"
#include "Sharing/Widgets/RunSharePanel.h"
#include "Sharing/Widgets/RunSharePosterView.h"
#include "Sharing/Widgets/RunShareSheet.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/Locations.h"
#include "platform/MusicLibraryDatabase.h"
#include "platform/MusicLibraryLocations.h"
#include "platform/ScriptTool.h"
#include "platform/UserDefaults.h"
#include "platform/Widgets/ChromeWindow.h"
#include "platform/Widgets/WidgetsApplicationHost.h"
#include "support/AudioFixtures.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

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

// The built application's scenes against the fake runner and the Music
// simulator, in this process.
class HomeEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(resources.isValid() && music.isValid());
        // Resources: the fake runner with a short scenario, and the real texts.
        for (const char* path : {"fakerunner/sorvim.py", "supervisor/runner_lifecycle.py", "fakerunner/payloads.py"})
            ASSERT_TRUE(QFile::copy(
                test::supportPath(QLatin1String(path)), resources.filePath(QFileInfo(QLatin1String(path)).fileName())));
        ASSERT_TRUE(QFile::link(
            QStringLiteral(SORVI_TEST_RESOURCES_DIR "/lproj"), resources.filePath(QStringLiteral("lproj"))));
        scenario(QJsonArray{QJsonObject{{"line", "[Sorvi] STATE|preparing"}}, QJsonObject{{"line", "[1/2] first"}},
            QJsonObject{{"line", "[2/2] second"}}});
        previousResources = qgetenv("SORVI_RESOURCES_DIR");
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

        RunnerPrerequisites::setShared(&interpreter);
        platform::setApplicationHost(&host);
        defaults->set(QStringLiteral("enableLogging"), false);
        // The share panel over the window is its own test's.
        defaults->set(QStringLiteral("runSharePromptPolicy"), QStringLiteral("never"));
        // A returning user: no set-up sheet over the window.
        EnvironmentSetup::shared().setSetupComplete(true);
    }

    void TearDown() override
    {
        // Repair windows a test left open would hold the next test's share
        // panel back when the tests share one process.
        DamageRepairWindowCoordinator& repairWindows = DamageRepairWindowCoordinator::shared();
        for (const QString& key : repairWindows.openKeys()) {
            if (auto* open = dynamic_cast<DamageRepairWidgetController*>(repairWindows.controller(key)))
                open->window()->close();
        }
        scenes.reset();
        app.reset();
        DocklessStatusItemController::shared().setInstalled(false);
        platform::setApplicationHost(nullptr);
        RunnerPrerequisites::setShared(nullptr);
        platform::setScriptToolPath(std::nullopt);
        qunsetenv("MUSICSIM_LIBRARY");
        qputenv("SORVI_RESOURCES_DIR", previousResources);
        EnvironmentSetup::shared().setSetupComplete(false);
    }

    void scenario(const QJsonArray& steps, int exit = 0)
    {
        writeJson(
            resources.filePath(QStringLiteral("scenario.json")), {{"dump", dump()}, {"steps", steps}, {"exit", exit}});
    }
    QString dump() const { return resources.filePath(QStringLiteral("invocation.json")); }

    // No simulator: the music host over a folder of the test's own, which
    // the files are put in after.
    QString useMusicHost()
    {
        qunsetenv("MUSICSIM_LIBRARY");
        platform::setScriptToolPath(QStringLiteral(SORVI_MUSIC_HOST_PATH));
        const QString folder = music.filePath(QStringLiteral("Songs"));
        // The host is a child: it reads the folder from the settings file.
        platform::UserDefaults(QString::fromLatin1(platform::UserDefaults::StandardDomain),
            platform::configHomeDirectory() + QStringLiteral("/Sorvi"), false)
            .set(QString::fromLatin1(platform::MusicLibraryFoldersKey), QStringList{folder});
        return folder;
    }

    void launch()
    {
        app = std::make_unique<SorviMusicGUIApp>(std::make_unique<NoStartupEffects>());
        scenes = std::make_unique<AppScenes>(*app, host);
        scenes->launch();
        window = scenes->window(QStringLiteral("main"));
        ASSERT_NE(window, nullptr);
        content = qobject_cast<ContentView*>(window->content());
        ASSERT_NE(content, nullptr);
    }

    HomeController& controller() const { return content->controller(); }
    HomeRunEngine& engine() const { return controller().engine(); }
    HomeRunColumn* column() const { return content->runColumn(); }

    void runToTheEnd()
    {
        controller().startManualRun();
        ASSERT_TRUE(test::waitUntil([&] { return engine().isRunning(); }, 20000)) << "the run did not start";
        ASSERT_TRUE(test::waitUntil(
            [&] { return !engine().isRunning() && engine().status().kind == RunnerStatus::Kind::done; }, 30000));
        test::processEvents(50);
    }

    // The window at its smallest: no text a user reads is cut; the picture
    // is kept beside the build for a look.
    void expectNothingClippedAtTheMinimumSize(const QString& name)
    {
        window->resize(window->minimumSizeHint().expandedTo(window->minimumSize()));
        test::processEvents(50);
        EXPECT_EQ(content->size(), content->minimumSize()) << name.toStdString();
        EXPECT_EQ(test::clippedTexts(*window), QStringList()) << name.toStdString();
        QDir(QStringLiteral(SORVI_TEST_BINARY_DIR)).mkpath(QStringLiteral("renders"));
        EXPECT_TRUE(window->grab().toImage().save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/") + name + ".png"));
    }

    test::ScopedUserDefaults defaults;
    QTemporaryDir resources;
    QTemporaryDir music;
    QByteArray previousResources;
    TestInterpreter interpreter;
    platform::WidgetsApplicationHost host;
    std::unique_ptr<SorviMusicGUIApp> app;
    std::unique_ptr<AppScenes> scenes;
    platform::ChromeWindow* window = nullptr;
    ContentView* content = nullptr;
};

TEST_F(HomeEndToEnd, RunFromTheWindowReachesTheFinishedState)
{
    // A dry run over what Music has selected.
    defaults->set(QStringLiteral("allLibrary"), false);
    defaults->set(QStringLiteral("applyChanges"), false);
    launch();
    runToTheEnd();

    EXPECT_EQ(engine().status().exitCode, 0);
    EXPECT_FALSE(controller().isShown(HomeController::Prompt::noSelection));
    EXPECT_EQ(column()->statusLabel()->fullText(),
        localizedString(QStringLiteral("status_done_format")).arg(QStringLiteral("0")).toUpper());
    EXPECT_TRUE(column()->transport()->runButton()->isVisible());
    EXPECT_EQ(column()->summary()->countLine()->countText(), QStringLiteral("2"));
    EXPECT_EQ(column()->summary()->countLine()->totalText(), QStringLiteral("/ 2"));
    // The scope the user chose went to the runner: no whole-library option.
    QFile invocation(dump());
    ASSERT_TRUE(invocation.open(QIODevice::ReadOnly));
    const QJsonArray argv = QJsonDocument::fromJson(invocation.readAll()).object().value("argv").toArray();
    EXPECT_FALSE(argv.contains(QStringLiteral("--all")));
    EXPECT_FALSE(argv.contains(QStringLiteral("--apply")));
    EXPECT_TRUE(content->grab().toImage().save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/home-finished.png")));
    expectNothingClippedAtTheMinimumSize(QStringLiteral("home-finished-minimum"));

    // A regroup awaiting recovery keeps the next run from starting, and the
    // window says so.
    ASSERT_TRUE(QFile::remove(dump()));
    QFile pending(AlbumRegroupService::pendingRecordURL());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(pending).path()) && pending.open(QIODevice::WriteOnly));
    pending.close();
    controller().startManualRun();
    EXPECT_TRUE(test::waitUntil(
        [&] { return app->runner().outputLines().contains(localizedString(QStringLiteral("regroup_busy"))); }, 20000));
    test::processEvents(200);
    EXPECT_FALSE(QFile::exists(dump())) << "the runner was started";
    EXPECT_FALSE(engine().isRunning());
    EXPECT_EQ(column()->startFailureLabel()->text(), localizedString(QStringLiteral("regroup_busy")));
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
    controller().openModificationHistory();
    ASSERT_TRUE(test::waitUntil([&] { return !controller().modificationHistoryLoadInProgress(); }, 30000));
    EXPECT_TRUE(controller().showModificationHistoryWindow()) << "the history window is open";
    const QList<DamageRepairCandidate>& history = controller().modificationHistoryCandidates();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].persistentID, QStringLiteral("00000000000000A1"));
    EXPECT_EQ(history[0].currentName, QStringLiteral("Track 1"));
    EXPECT_EQ(history[0].rollbackOriginalCapturedAt, std::optional<double>(1700000000));

    // The repair window shows the loaded history; closing it hands the list back.
    DamageRepairWindowController* window
        = DamageRepairWindowCoordinator::shared().controller(QStringLiteral("main.modificationHistory"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->session().mode(), DamageRepairMode::modificationHistory);
    EXPECT_EQ(window->session().candidates(), history);
    EXPECT_FALSE(window->session().isLoading());
    window->session().requestClose();
    EXPECT_FALSE(controller().showModificationHistoryWindow());
    EXPECT_FALSE(DamageRepairWindowCoordinator::shared().isOpen(QStringLiteral("main.modificationHistory")));
}

// Music app scripts run off the GUI thread; the test waits with its events
// flowing.
template <typename Work> auto offTheGuiThread(Work work)
{
    auto result = std::async(std::launch::async, std::move(work));
    test::waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
    return result.get();
}

// No simulator: the music host over a folder of real files. The runner's
// writes end in an automatic regroup that files a split album as one, and
// the history reads the journalled track back from its file.
TEST_F(HomeEndToEnd, AnApplyRunOverTheMusicFolderRegroupsTheSplitAlbumInTheFiles)
{
    const QString folder = useMusicHost();
    struct File
    {
        const char* name;
        test::AudioFormat format;
        const char* title;
        const char* compilation;
        const char* track;
    };
    // One album by its tags; the compilation flag of the third files it
    // apart.
    const QList<File> files{{"1.mp3", test::AudioFormat::Mp3, "One", "0", "1/3"},
        {"2.flac", test::AudioFormat::Flac, "Two", "0", "2/3"}, {"3.m4a", test::AudioFormat::Mp4, "Three", "1", "3/3"}};
    for (const File& file : files) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(file.name);
        test::makeAudioFile(path, file.format);
        QMap<QString, QStringList> tags{{QStringLiteral("TITLE"), {QLatin1String(file.title)}},
            {QStringLiteral("ALBUM"), {QStringLiteral("Split")}}, {QStringLiteral("ARTIST"), {QStringLiteral("Band")}},
            {QStringLiteral("ALBUMARTIST"), {QStringLiteral("Band")}},
            {QStringLiteral("TRACKNUMBER"), {QLatin1String(file.track)}}};
        if (QLatin1String(file.compilation) == QLatin1String("1"))
            tags.insert(QStringLiteral("COMPILATION"), {QStringLiteral("1")});
        test::writeFileTags(path, tags);
    }

    const RegroupLibrary before = offTheGuiThread(&AlbumRegroupService::readLibrarySnapshot);
    ASSERT_EQ(before.tracks.size(), 3);
    QMap<QString, QString> pids;
    for (const RegroupTrack& track : before.tracks)
        pids.insert(track.field(QStringLiteral("name")), track.pid);
    QHash<QString, QString> albums = platform::musicLibraryDatabase().albumMap();
    ASSERT_NE(albums.value(pids.value(QStringLiteral("Three"))), albums.value(pids.value(QStringLiteral("One"))));

    QJsonArray steps{QJsonObject{{"line", "[Sorvi] STATE|preparing"}}};
    for (const File& file : files)
        steps.append(QJsonObject{{"event", "UPDATEDWRITE"},
            {"payload",
                QJsonObject{{"pid", pids.value(QLatin1String(file.title))}, {"title", QLatin1String(file.title)},
                    {"artist", "Band"}, {"album", "Split"}, {"regroupBefore", QJsonObject{{"album", "Split (Disc 1)"}}},
                    {"regroupAfter", QJsonObject{{"album", "Split"}}}}}});
    scenario(steps);
    defaults->set(QStringLiteral("allLibrary"), true);
    defaults->set(QStringLiteral("applyChanges"), true);
    launch();
    runToTheEnd();
    EXPECT_EQ(engine().status().exitCode, 0);

    albums = platform::musicLibraryDatabase().albumMap();
    EXPECT_EQ(albums.value(pids.value(QStringLiteral("Three"))), albums.value(pids.value(QStringLiteral("One"))));
    EXPECT_EQ(albums.value(pids.value(QStringLiteral("Two"))), albums.value(pids.value(QStringLiteral("One"))));
    // The nudge was undone in the files themselves.
    EXPECT_EQ(test::readFileTags(folder + QStringLiteral("/3.m4a")).value(QStringLiteral("COMPILATION")),
        QStringList{QStringLiteral("1")});
    EXPECT_FALSE(test::readFileTags(folder + QStringLiteral("/1.mp3")).contains(QStringLiteral("COMPILATION")));
    EXPECT_EQ(offTheGuiThread(&AlbumRegroupService::readLibrarySnapshot).tracks, before.tracks);

    // A journalled write: the history reads the track's current title from
    // its file and offers the one from before the write.
    test::writeFileTags(folder + QStringLiteral("/2.flac"),
        {{QStringLiteral("TITLE"), {QStringLiteral("Two (written)")}},
            {QStringLiteral("ALBUM"), {QStringLiteral("Split")}}, {QStringLiteral("ARTIST"), {QStringLiteral("Band")}},
            {QStringLiteral("ALBUMARTIST"), {QStringLiteral("Band")}}});
    WriteRollbackJournalEntry written;
    written.persistentID = pids.value(QStringLiteral("Two"));
    written.timestamp = 1700000000;
    written.before.title = QStringLiteral("Two");
    written.after.title = QStringLiteral("Two (written)");
    written.before.artist = written.after.artist = QStringLiteral("Band");
    written.before.album = written.after.album = QStringLiteral("Split");
    written.state = QStringLiteral("written");
    ASSERT_TRUE(WriteRollbackJournalStore::shared().append({written}));
    controller().openModificationHistory();
    ASSERT_TRUE(test::waitUntil([&] { return !controller().modificationHistoryLoadInProgress(); }, 30000));
    const QList<DamageRepairCandidate>& history = controller().modificationHistoryCandidates();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].persistentID, pids.value(QStringLiteral("Two")));
    EXPECT_EQ(history[0].currentName, QStringLiteral("Two (written)"));
}

// A number with its count as "n/m", kept in one field or in two.
QString numberPair(const QMap<QString, QStringList>& tags, const QString& number, const QStringList& counts)
{
    const QString value = tags.value(number).value(0);
    if (value.contains(QLatin1Char('/')))
        return value;
    for (const QString& count : counts) {
        if (tags.contains(count))
            return value + QLatin1Char('/') + tags.value(count).value(0);
    }
    return value;
}

// No simulator: the write engine sets every field a restore can write in
// the files through the music host and journals it; Undo Last Write puts
// back the tags from before, as TagLib reads them.
TEST_F(HomeEndToEnd, AJournalledWriteToTheMusicFolderIsUndoneInTheFiles)
{
    const QString folder = useMusicHost();
    const QList<std::pair<QString, test::AudioFormat>> files{{QStringLiteral("1.mp3"), test::AudioFormat::Mp3},
        {QStringLiteral("2.flac"), test::AudioFormat::Flac}, {QStringLiteral("3.m4a"), test::AudioFormat::Mp4}};
    QMap<QString, QMap<QString, QStringList>> original;
    for (const auto& [name, format] : files) {
        const QString path = folder + QLatin1Char('/') + name;
        test::makeAudioFile(path, format);
        QMap<QString, QStringList> tags{{QStringLiteral("TITLE"), {name}}, {QStringLiteral("ARTIST"), {"Band"}},
            {QStringLiteral("ALBUM"), {"Blue"}}, {QStringLiteral("GENRE"), {"Pop"}}, {QStringLiteral("DATE"), {"2001"}},
            {QStringLiteral("TRACKNUMBER"), {name.left(1)}}, {QStringLiteral("COMMENT"), {"kept"}},
            {QStringLiteral("GROUPING"), {"Old set"}}};
        // A blank grouping or comment stands for an unknown value, which an
        // undo never erases; the fields the files leave out are.
        if (format == test::AudioFormat::Flac)
            tags.insert(QStringLiteral("COMPILATION"), {QStringLiteral("1")});
        test::writeFileTags(path, tags);
        original.insert(name, test::readFileTags(path));
    }

    QMap<QString, QString> pids;
    for (const RegroupTrack& track : offTheGuiThread(&AlbumRegroupService::readLibrarySnapshot).tracks)
        pids.insert(track.field(QStringLiteral("name")), track.pid);
    ASSERT_EQ(pids.size(), files.size());

    // Every field a restore writes, to a value none of the files has.
    const QJsonObject written{{"title", "New title"}, {"artist", "New artist"}, {"album", "New album"},
        {"album_artist", "New band"}, {"composer", "Writer"}, {"genre", "Jazz"}, {"sort_name", "Title, New"},
        {"sort_artist", "Artist, New"}, {"sort_album", "Album, New"}, {"sort_album_artist", "Band, New"},
        {"sort_composer", "Writer, The"}, {"work", "Suite"}, {"movement", "Allegro"}, {"movement_number", "2"},
        {"movement_count", "4"}, {"grouping", "Set"}, {"comment", "Changed"}, {"track_number", "7"},
        {"track_count", "9"}, {"disc_number", "2"}, {"disc_count", "3"}, {"year", "1999"}, {"bpm", "120"},
        {"compilation", true}};
    RollbackMetadataSnapshot target = *RollbackMetadataSnapshot::fromJson(written);
    const QStringList keys = written.keys();
    target.capturedFields = QSet<QString>(keys.begin(), keys.end());
    QList<WriteRollbackJournalEntry> items;
    for (const auto& [name, format] : files) {
        WriteRollbackJournalEntry item;
        item.persistentID = pids.value(name);
        item.before = target;
        items.append(item);
    }
    MetadataWriteOptions options;
    options.action = QStringLiteral("damage_repair_apply");
    // The recovery intents the host wrote, seen before the engine removes
    // them.
    QMap<QString, QString> intentStates;
    MetadataWriteServices services;
    services.runScript = [&](const QString& script, double limit) {
        const QString output = JXARunner::run(script, false, limit);
        const QString intents = WriteRollbackJournalStore::shared().restoreIntentsFolder();
        for (const QString& name : QDir(intents).entryList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile intent(intents + QLatin1Char('/') + name);
            EXPECT_TRUE(intent.open(QIODevice::ReadOnly));
            const QJsonObject entry
                = QJsonDocument::fromJson(intent.readAll()).object().value("items").toArray().at(0).toObject();
            intentStates.insert(entry.value("pid").toString(), entry.value("state").toString());
        }
        return output;
    };
    const DirtyRepairReport report = offTheGuiThread([&] {
        return runMetadataWrite(
            items.size(), options,
            [&](qsizetype start, qsizetype end) {
                return MetadataWriteBatch{items.mid(start, end - start), {}};
            },
            services);
    });
    EXPECT_EQ(report.summary, QStringLiteral("Applied: 3"));
    const QString applied = QStringLiteral("applied");
    EXPECT_EQ(intentStates,
        (QMap<QString, QString>{{pids.value(QStringLiteral("1.mp3")), applied},
            {pids.value(QStringLiteral("2.flac")), applied}, {pids.value(QStringLiteral("3.m4a")), applied}}));
    for (const auto& [name, format] : files) {
        const QMap<QString, QStringList> tags = test::readFileTags(folder + QLatin1Char('/') + name);
        const QMap<QString, QString> expected{{"TITLE", "New title"}, {"ARTIST", "New artist"}, {"ALBUM", "New album"},
            {"ALBUMARTIST", "New band"}, {"COMPOSER", "Writer"}, {"GENRE", "Jazz"}, {"TITLESORT", "Title, New"},
            {"ARTISTSORT", "Artist, New"}, {"ALBUMSORT", "Album, New"}, {"ALBUMARTISTSORT", "Band, New"},
            {"COMPOSERSORT", "Writer, The"}, {"WORK", "Suite"}, {"MOVEMENTNAME", "Allegro"}, {"GROUPING", "Set"},
            {"COMMENT", "Changed"}, {"DATE", "1999"}, {"BPM", "120"}, {"COMPILATION", "1"}};
        for (auto field = expected.begin(); field != expected.end(); ++field)
            EXPECT_EQ(tags.value(field.key()), QStringList{field.value()})
                << name.toStdString() << " " << field.key().toStdString();
        EXPECT_EQ(
            numberPair(tags, QStringLiteral("TRACKNUMBER"), {QStringLiteral("TRACKTOTAL")}), QStringLiteral("7/9"))
            << name.toStdString();
        EXPECT_EQ(numberPair(tags, QStringLiteral("DISCNUMBER"), {QStringLiteral("DISCTOTAL")}), QStringLiteral("2/3"))
            << name.toStdString();
        EXPECT_EQ(numberPair(tags, QStringLiteral("MOVEMENTNUMBER"), {QStringLiteral("MOVEMENTCOUNT")}),
            QStringLiteral("2/4"))
            << name.toStdString();
    }
    const QList<WriteRollbackJournalEntry> journalled = WriteRollbackJournalStore::shared().lastWriteEntries();
    ASSERT_EQ(journalled.size(), files.size());
    EXPECT_EQ(journalled[0].after.title, QStringLiteral("New title"));

    // The settings' Undo Last Write, over the journal.
    SettingsRepairActions actions(defaults.defaults());
    actions.startUndoLastWrite();
    ASSERT_TRUE(test::waitUntil([&] { return !actions.undoLastWriteInProgress(); }, 60000));
    EXPECT_EQ(actions.restoreReviewSummary(), QStringLiteral("Undone: 3"));
    for (const auto& [name, format] : files)
        EXPECT_EQ(test::readFileTags(folder + QLatin1Char('/') + name), original.value(name)) << name.toStdString();
}

TEST_F(HomeEndToEnd, AMissingRunnerScriptIsShownInTheWindowInsteadOfTheLastResult)
{
    launch();
    runToTheEnd();
    ASSERT_EQ(engine().status().exitCode, 0);

    // The script goes; Ctrl+Return on the window tries again.
    ASSERT_TRUE(QFile::remove(resources.filePath(QStringLiteral("sorvim.py"))));
    window->activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == window; }, 2000));
    QKeyEvent run(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendEvent(window, &run);
    ASSERT_TRUE(test::waitUntil([&] { return column()->startFailureLabel()->isVisible(); }, 10000))
        << "the window says nothing";
    const QString missing = localizedString(QStringLiteral("error_script_not_found"));
    EXPECT_TRUE(missing.endsWith(column()->startFailureLabel()->text()))
        << column()->startFailureLabel()->text().toStdString();
    EXPECT_EQ(column()->statusLabel()->fullText(), localizedString(QStringLiteral("status_start_failed")).toUpper())
        << "the earlier run's result does not stand for this one";
    EXPECT_FALSE(engine().isRunning());
    expectNothingClippedAtTheMinimumSize(QStringLiteral("home-script-missing-minimum"));
}

TEST_F(HomeEndToEnd, ClosingTheWindowDuringARunAsksFirstWhenThatWouldQuit)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "without a tray closing the window quits";
    scenario(QJsonArray{QJsonObject{{"line", "[1/9] first"}}, QJsonObject{{"sleep", 60}}});
    defaults->set(QStringLiteral("allLibrary"), true);
    launch();
    controller().startManualRun();
    ASSERT_TRUE(test::waitUntil([&] { return engine().isRunning() && engine().current() == 1; }, 20000));
    test::processEvents(50);
    expectNothingClippedAtTheMinimumSize(QStringLiteral("home-running-minimum"));

    window->close();
    test::processEvents(20);
    EXPECT_TRUE(window->isVisible()) << "closed without asking";
    ASSERT_NE(scenes->closeQuestion(), nullptr);
    auto* question = qobject_cast<QMessageBox*>(scenes->closeQuestion());
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(engine().isRunning());

    // Cancel (the default) keeps both; asked again on the next close.
    question->defaultButton()->click();
    test::processEvents(20);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(engine().isRunning());
    window->close();
    test::processEvents(20);
    question = qobject_cast<QMessageBox*>(scenes->closeQuestion());
    ASSERT_NE(question, nullptr);

    // Confirming stops the run and closes the window.
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : question->buttons())
        if (question->buttonRole(button) == QMessageBox::DestructiveRole)
            confirm = button;
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    test::processEvents(20);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return !engine().isRunning(); }, 30000)) << "the run was not stopped";
}

// Distinct colours in a picture, every other pixel.
int distinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

TEST_F(HomeEndToEnd, ARunThatChangedTracksPresentsTheShareSheetWithItsPoster)
{
    test::SharedDisplay display;
    // The music host over two files whose titles the run gives back.
    const QString folder = useMusicHost();
    test::makeShareSongs(folder);
    const RegroupLibrary library = offTheGuiThread(&AlbumRegroupService::readLibrarySnapshot);
    ASSERT_EQ(library.tracks.size(), 2);
    const QJsonArray steps = test::titleRestoringSteps(library);
    scenario(steps);
    defaults->set(QStringLiteral("allLibrary"), true);
    defaults->set(QStringLiteral("applyChanges"), true);
    // The chart service is asked on the loopback, where nothing answers.
    defaults->set(QStringLiteral("serviceBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    defaults->set(QStringLiteral("runSharePromptPolicy"), QStringLiteral("always"));
    // Earlier tests of this process may have left runs in the history.
    const RunShareHistoryStore::Load before = RunShareHistoryStore::shared().load().result();
    ASSERT_TRUE(before.report) << before.error.toStdString();
    launch();
    window->resize(1280, 860);
    runToTheEnd();

    auto* host = qobject_cast<RunSharePanelHost*>(RunShareCoordinator::shared().host());
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return host->panel() && host->panel()->isVisible(); }, 10000))
        << "no share panel over the home window";
    RunSharePanel* panel = host->panel();
    RunShareSheet* sheet = panel->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(panel->parentWidget(), window);
    // The history holds this run: two tracks restored, with their examples.
    ASSERT_TRUE(test::waitUntil([&] { return sheet->model().isPreviewReady(); }, 15000)) << "the preview never filled";
    EXPECT_EQ(sheet->model().selectedScope(), QStringLiteral("history"));
    const RunShareReport& history = *sheet->model().selectedReport();
    EXPECT_EQ(history.changedTrackCount, before.report->changedTrackCount + 2);
    for (const RegroupTrack& track : library.tracks) {
        const QString id = track.pid.toUpper();
        EXPECT_TRUE(history.changedIDs.contains(id)) << id.toStdString();
        EXPECT_TRUE(std::any_of(history.examples.cbegin(), history.examples.cend(),
            [&](const ShareRestorationExample& example) { return example.id == id; }))
            << "no example for " << id.toStdString();
    }
    EXPECT_TRUE(sheet->doneButton()->isEnabled());

    // The panel centred over the window, and a drawn poster where the
    // preview sits in it.
    auto picture = [&](const QString& name) {
        test::processEvents(400);
        const QImage shot = panel->grab().toImage();
        QDir(QStringLiteral(SORVI_TEST_BINARY_DIR)).mkpath(QStringLiteral("renders"));
        shot.save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/") + name + QStringLiteral(".png"));
        const qreal scale = panel->contentScale();
        const QPoint inSheet = sheet->preview()->mapTo(sheet, QPoint(0, 0));
        return shot.copy(
            QRect((QPointF(inSheet) * scale).toPoint(), (QSizeF(sheet->preview()->size()) * scale).toSize()));
    };
    const QRectF expected = fittedShareSheetFrame(QRectF(window->geometry()));
    EXPECT_EQ(QRectF(panel->geometry()), expected);
    EXPECT_EQ(panel->size(), QSize(760, 620));
    const QImage large = picture(QStringLiteral("share-panel-large"));
    EXPECT_GE(distinctColours(large), 60) << "the preview is not drawn";
    // The poster's accent red (the examples' arrows, the link) is there.
    int accent = 0;
    for (int y = 0; y < large.height(); ++y)
        for (int x = 0; x < large.width(); ++x) {
            const QColor c = large.pixelColor(x, y);
            accent += c.red() > 200 && c.green() < 110 && c.blue() < 120 ? 1 : 0;
        }
    EXPECT_GE(accent, 6) << "no accent of the poster in the preview";

    // At the window's smallest the panel scales down and stays inside it.
    window->resize(window->minimumSize());
    ASSERT_TRUE(test::waitUntil([&] { return panel->size() != QSize(760, 620); }, 5000));
    EXPECT_EQ(QRectF(panel->geometry()), fittedShareSheetFrame(QRectF(window->geometry())));
    EXPECT_TRUE(window->geometry().contains(panel->geometry()));
    const QImage small = picture(QStringLiteral("share-panel-minimum"));
    EXPECT_GE(distinctColours(small), 60) << "the scaled preview is not drawn";

    // Done ends the panel.
    sheet->doneButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !host->panel() && !RunShareCoordinator::shared().isDismissing(); }, 5000));

    // The settings window's share section opens it again, with the run's
    // report.
    scenes->openWindow(QStringLiteral("settings"));
    auto* settings = qobject_cast<SettingsView*>(scenes->window(QStringLiteral("settings"))->content());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->windowController().canOpenSharePanel());
    settings->windowController().openSharePanel();
    ASSERT_TRUE(test::waitUntil([&] { return host->panel() && host->panel()->isVisible(); }, 5000));
    ASSERT_TRUE(RunShareCoordinator::shared().latestReport());
    EXPECT_EQ(host->panel()->sheet()->model().report().id, RunShareCoordinator::shared().latestReport()->id);
    EXPECT_EQ(host->panel()->parentWidget(), window);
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
