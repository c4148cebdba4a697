#include "App/SorviMusicGUIApp.h"
#include "App/StartupDefaults.h"
#include "App/StartupSteps.h"
#include "Automation/RunnerAutomaticRunHost.h"
#include "Automation/Scheduler.h"
#include "Common/DocklessStatusItemController.h"
#include "Common/MenuBarController.h"
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "Runner/Runner.h"
#include "Stores/SortMetadataSettings.h"
#include "Stores/WriteRollbackJournalStore.h"

#include "support/FakeApplicationHost.h"
#include "support/TestSupport.h"

#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

using sorvi::DocklessStatusItemController;
using sorvi::MenuBarController;
using sorvi::Scheduler;
using sorvi::SorviMusicGUIApp;
using sorvi::StartupSteps;
using sorvi::platform::ActivationPolicy;
using sorvi::test::FakeApplicationHost;
using sorvi::test::FakeClock;
using sorvi::test::ScopedUserDefaults;

namespace {

// Records every effect with its arguments. Where asked, the status-item and
// menu-bar effects also run for real, so the queued consequences show.
class RecordingSteps final : public StartupSteps
{
public:
    explicit RecordingSteps(QStringList& log, bool realStatusItem = false)
        : log(log)
        , realStatusItem(realStatusItem)
    { }

    void applySettingDefaults(sorvi::platform::UserDefaults& defaults) override
    {
        log << QStringLiteral("settingDefaults");
        if (realSettings)
            sorvi::applyStartupSettingDefaults(defaults);
    }
    void setActivationPolicy(ActivationPolicy policy) override
    {
        log << (policy == ActivationPolicy::accessory ? QStringLiteral("policy:accessory")
                                                      : QStringLiteral("policy:regular"));
    }
    void setStatusItemInstalled(bool installed) override
    {
        log << QStringLiteral("statusItem:%1").arg(installed);
        if (realStatusItem)
            DocklessStatusItemController::shared().setInstalled(installed);
    }
    void resetTargetLanguagesWhileSetupIncomplete(sorvi::platform::UserDefaults& defaults) override
    {
        log << QStringLiteral("resetTargetLanguages");
        if (realSettings)
            sorvi::resetTargetLanguagesWhileSetupIncomplete(defaults);
    }
    void copyLegacyCacheFiles() override { log << QStringLiteral("copyLegacyCacheFiles"); }
    void installDockTile() override { log << QStringLiteral("dockTile"); }
    void installMusicAppMonitor(const QString& busName) override
    {
        log << QStringLiteral("musicAppMonitor:") + busName;
    }
    void reschedule(Scheduler& scheduler) override
    {
        log << QStringLiteral("reschedule");
        if (auto* host = dynamic_cast<sorvi::RunnerAutomaticRunHost*>(scheduler.host()))
            rescheduledRunner = host->runner();
    }
    void prepareNotifications() override { log << QStringLiteral("prepareNotifications"); }
    void requestNotificationPermission(std::function<void()> completion) override
    {
        log << QStringLiteral("requestNotificationPermission");
        if (answerPermission)
            completion();
        else
            pendingPermission = std::move(completion);
    }
    void applyLoginItem(bool enabled) override { log << QStringLiteral("loginItem:%1").arg(enabled); }
    void applyMenuBarMode(MenuBarController& controller, const QString& mode, bool running) override
    {
        log << QStringLiteral("menuBarMode:%1:%2").arg(mode).arg(running);
        if (realStatusItem)
            controller.applyMenuBarMode(mode, running);
    }
    void registerHelp() override { log << QStringLiteral("registerHelp"); }
    QString appLanguageCode() override { return QStringLiteral("zh-Hant"); }
    void startUpdates() override { log << QStringLiteral("startUpdates"); }
    void refreshRemoteNotices(const QDateTime& now, const QString& languageCode) override
    {
        log << QStringLiteral("refreshRemoteNotices:%1:%2").arg(now.toString(Qt::ISODate), languageCode);
    }

    QStringList& log;
    bool realStatusItem;
    bool answerPermission = true;
    std::function<void()> pendingPermission; // the completion, when not answered at once
    bool realSettings = false;
    sorvi::Runner* rescheduledRunner = nullptr;
};

class StartupSequence : public ::testing::Test
{
protected:
    ~StartupSequence() override { DocklessStatusItemController::shared().setInstalled(false); }

    std::unique_ptr<SorviMusicGUIApp> launch(bool realStatusItem = false)
    {
        auto steps = std::make_unique<RecordingSteps>(log, realStatusItem);
        recorder = steps.get();
        return std::make_unique<SorviMusicGUIApp>(std::move(steps));
    }
    void set(const char* key, const QVariant& value) { defaults->set(QString::fromLatin1(key), value); }
    // Each write of the settings file adds one, and still reaches the disk.
    void countSettingsWrites(int& writes)
    {
        defaults->setFileWriter([&writes](const QString& path, const QByteArray& data, QString*) {
            ++writes;
            QSaveFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
        });
    }

    ScopedUserDefaults defaults;
    FakeApplicationHost host;
    FakeClock clock{QDateTime(QDate(2026, 5, 4), QTime(9, 30), Qt::UTC)};
    QStringList log;
    RecordingSteps* recorder = nullptr;
};

TEST_F(StartupSequence, FirstLaunchMakesEveryEffectInOrder)
{
    auto app = launch();
    const QStringList beforeTasks{
        "settingDefaults",
        "policy:regular",
        "statusItem:0",
        "resetTargetLanguages",
        "copyLegacyCacheFiles",
        "dockTile",
        "musicAppMonitor:",
        "reschedule",
        "prepareNotifications",
        "requestNotificationPermission",
        "loginItem:0",
        "menuBarMode:always:0",
        "registerHelp",
    };
    EXPECT_EQ(log, beforeTasks) << "the start-up tasks wait for the event loop";

    int finished = 0;
    QObject::connect(app.get(), &SorviMusicGUIApp::startupTasksFinished, [&] { ++finished; });
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return finished == 1; }));
    QStringList all = beforeTasks;
    // The notice refresh starts at once; the update start in its own turn.
    all << "refreshRemoteNotices:2026-05-04T09:30:00Z:zh-Hant"
        << "startUpdates";
    EXPECT_EQ(log, all);

    EXPECT_EQ(recorder->rescheduledRunner, &app->runner()) << "the scheduler follows the application's runner";
    EXPECT_TRUE(app->menuBarController().isInserted());
    EXPECT_FALSE(app->runner().isRunning());
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("notificationPermissionRequested")));
}

// Some forty first-launch values, one write of the settings file, holding
// what storing them one by one gives.
TEST_F(StartupSequence, FirstLaunchWritesTheSettingsFileOnce)
{
    int writes = 0;
    countSettingsWrites(writes);
    auto steps = std::make_unique<RecordingSteps>(log);
    steps->realSettings = true;
    SorviMusicGUIApp app(std::move(steps));
    EXPECT_EQ(writes, 1);
    // What the home window stores when it first appears is stored by then.
    sorvi::migrateOriginalLanguageSortDefaults(defaults.defaults());
    EXPECT_EQ(writes, 1);

    QTemporaryDir folder;
    sorvi::platform::UserDefaults oneByOne(defaults->domain(), folder.path());
    sorvi::applyStartupSettingDefaults(oneByOne);
    sorvi::resetTargetLanguagesWhileSetupIncomplete(oneByOne);
    sorvi::migrateOriginalLanguageSortDefaults(oneByOne);
    oneByOne.set(QStringLiteral("notificationPermissionRequested"), true);
    const QVariantMap expected = oneByOne.dictionaryRepresentation();
    ASSERT_GT(expected.size(), 30);
    sorvi::platform::UserDefaults reopened(defaults->domain(), defaults.folder());
    EXPECT_EQ(reopened.dictionaryRepresentation(), expected);
}

TEST_F(StartupSequence, StoredSettingsChooseTheEffectsArguments)
{
    struct Case
    {
        const char* name;
        QVariantMap stored;
        QStringList expected; // entries that must appear
        QStringList absent; // entries that must not
    };
    const std::vector<Case> cases{
        {"hidden Dock icon", {{"hideDockIcon", true}}, {"policy:accessory", "statusItem:1"}, {}},
        {"permission asked before", {{"notificationPermissionRequested", true}}, {"prepareNotifications"},
            {"requestNotificationPermission"}},
        {"login item needs both switches", {{"scheduleEnabled", true}, {"launchAtLogin", true}}, {"loginItem:1"}, {}},
        {"launch at login without a schedule", {{"launchAtLogin", true}}, {"loginItem:0"}, {}},
        {"schedule without launch at login", {{"scheduleEnabled", true}}, {"loginItem:0"}, {}},
        {"stored menu-bar mode", {{"menuBarMode", "running"}}, {"menuBarMode:running:0"}, {}},
        {"music app bus name", {{"musicAppBusName", " org.example.Music "}}, {"musicAppMonitor:org.example.Music"},
            {"musicAppMonitor:"}},
    };
    for (const Case& c : cases) {
        defaults->removePersistentDomain();
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            defaults->set(it.key(), it.value());
        log.clear();
        auto app = launch();
        for (const QString& entry : c.expected)
            EXPECT_TRUE(log.contains(entry)) << c.name << ": missing " << entry.toStdString();
        for (const QString& entry : c.absent)
            EXPECT_FALSE(log.contains(entry)) << c.name << ": unexpected " << entry.toStdString();
    }
}

TEST_F(StartupSequence, RefusedOrPendingPermissionIsRecordedOnlyWhenTheRequestCompletes)
{
    {
        auto steps = std::make_unique<RecordingSteps>(log);
        steps->answerPermission = false;
        SorviMusicGUIApp app(std::move(steps));
        EXPECT_FALSE(defaults->contains(QStringLiteral("notificationPermissionRequested")));
    }
    log.clear();
    auto app = launch();
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("notificationPermissionRequested")));
    log.clear();
    auto again = launch();
    EXPECT_FALSE(log.contains(QStringLiteral("requestNotificationPermission")));
}

// A window about to be shown holds the start-up tasks until its first frame;
// a permission answer that comes meanwhile from another thread is stored on
// the application's thread with them, not in a write of its own beside the
// start-up's.
TEST_F(StartupSequence, StartupTasksAndALateAnswerWaitForTheFirstFrame)
{
    int writes = 0;
    countSettingsWrites(writes);
    auto steps = std::make_unique<RecordingSteps>(log);
    steps->answerPermission = false;
    RecordingSteps* recording = steps.get();
    SorviMusicGUIApp app(std::move(steps));
    app.holdStartupTasksForFirstFrame();
    int finished = 0;
    QObject::connect(&app, &SorviMusicGUIApp::startupTasksFinished, [&] { ++finished; });
    ASSERT_TRUE(recording->pendingPermission);
    std::thread([&] { recording->pendingPermission(); }).join();
    sorvi::test::processEvents();
    EXPECT_FALSE(log.contains(QStringLiteral("startUpdates")));
    EXPECT_FALSE(defaults->contains(QStringLiteral("notificationPermissionRequested")));
    EXPECT_EQ(writes, 1) << "only the start-up's own write";

    app.firstFrameShown();
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("notificationPermissionRequested")));
    EXPECT_EQ(writes, 2);
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return finished == 1; }));
    EXPECT_TRUE(log.contains(QStringLiteral("startUpdates")));
    app.firstFrameShown();
    sorvi::test::processEvents();
    EXPECT_EQ(finished, 1) << "the tasks run once";
}

// Work that competes with the first frame waits for it with the start-up
// tasks, once, and only while its context lives; with nothing held it runs
// at once.
TEST_F(StartupSequence, WorkAfterTheFirstFrameWaitsForIt)
{
    SorviMusicGUIApp app(std::make_unique<RecordingSteps>(log));
    app.holdStartupTasksForFirstFrame();
    QStringList ran;
    QObject kept;
    auto gone = std::make_unique<QObject>();
    app.afterFirstFrame(&kept, [&] { ran << QStringLiteral("kept"); });
    app.afterFirstFrame(gone.get(), [&] { ran << QStringLiteral("gone"); });
    gone.reset();
    sorvi::test::processEvents();
    EXPECT_TRUE(ran.isEmpty());

    app.firstFrameShown();
    EXPECT_EQ(ran, QStringList{QStringLiteral("kept")});
    app.firstFrameShown();
    app.afterFirstFrame(&kept, [&] { ran << QStringLiteral("later"); });
    EXPECT_EQ(ran, (QStringList{QStringLiteral("kept"), QStringLiteral("later")}));
}

// A window that is never painted holds them only so long; an answer that
// comes after they ran is stored at once.
TEST_F(StartupSequence, AnUnpaintedWindowHoldsTheStartupTasksOnlySoLong)
{
    auto steps = std::make_unique<RecordingSteps>(log);
    steps->answerPermission = false;
    RecordingSteps* recording = steps.get();
    SorviMusicGUIApp app(std::move(steps));
    app.holdStartupTasksForFirstFrame();
    int finished = 0;
    QObject::connect(&app, &SorviMusicGUIApp::startupTasksFinished, [&] { ++finished; });
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return finished == 1; }, 3 * SorviMusicGUIApp::holdMilliseconds));
    EXPECT_FALSE(defaults->contains(QStringLiteral("notificationPermissionRequested")));
    std::thread([&] { recording->pendingPermission(); }).join();
    ASSERT_TRUE(
        sorvi::test::waitUntil([&] { return defaults->boolValue(QStringLiteral("notificationPermissionRequested")); }));
}

TEST_F(StartupSequence, HiddenDockIconWithModeNeverRemovesTheStatusItemInTheNextTurn)
{
    set("hideDockIcon", true);
    set("menuBarMode", "never");
    auto app = launch(true);
    EXPECT_TRUE(DocklessStatusItemController::shared().hasStatusItem()) << "installed by the Dock icon step";
    sorvi::test::processEvents();
    EXPECT_FALSE(app->menuBarController().isInserted());
    EXPECT_FALSE(DocklessStatusItemController::shared().hasStatusItem());
    EXPECT_EQ(host.liveItems, 0);
}

TEST_F(StartupSequence, BoundSettingsReadTheirDefaultsAndAnnounceChanges)
{
    auto app = launch();
    EXPECT_EQ(app->menuBarMode(), QStringLiteral("always"));
    EXPECT_FALSE(app->hideDockIcon());
    EXPECT_EQ(app->languageCode(), QStringLiteral("system"));

    int language = 0;
    int dock = 0;
    QObject::connect(app.get(), &SorviMusicGUIApp::languageCodeChanged, [&] { ++language; });
    QObject::connect(app.get(), &SorviMusicGUIApp::hideDockIconChanged, [&] { ++dock; });
    set("languageCode", "fr");
    set("hideDockIcon", true);
    EXPECT_EQ(language, 1);
    EXPECT_EQ(dock, 1);
    EXPECT_EQ(app->languageCode(), QStringLiteral("fr"));
    EXPECT_TRUE(app->hideDockIcon());
}

TEST_F(StartupSequence, QuittingWaitsForARunningMetadataWriteToEnd)
{
    QTemporaryDir folder;
    sorvi::WriteRollbackJournalStore journal(folder.path());
    sorvi::MetadataWriteServices services;
    services.journal = &journal;
    std::promise<void> scriptStarted;
    services.runScript = [&](const QString&, double) {
        scriptStarted.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return QStringLiteral("{\"repaired\":0,\"quarantined\":0,\"missing\":0,\"failed\":0,"
                              "\"playlistName\":\"\",\"failures\":[]}");
    };
    sorvi::WriteRollbackJournalEntry item;
    item.persistentID = QStringLiteral("00000000000000AA");
    sorvi::MetadataWriteOptions options;
    options.action = QStringLiteral("restore_original");

    auto app = launch();
    auto write = std::async(std::launch::async, [&] { return sorvi::runMetadataRestore({item}, options, services); });
    scriptStarted.get_future().wait();
    app.reset();
    EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(write.get().summary, QStringLiteral("Restored: 0"));
}

} // namespace
