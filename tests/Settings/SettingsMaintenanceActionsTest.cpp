#include "Settings/SettingsMaintenanceActions.h"

#include "App/LoginItemManager.h"
#include "App/StartupDefaults.h"
#include "Automation/Scheduler.h"
#include "Common/AppSupport.h"
#include "Common/SerialQueue.h"
#include "DamageRepair/Engine/ToolResolveClient.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "Runner/RunArtworkFetcher.h"
#include "Settings/RunScopeSettingsController.h"
#include "Settings/SchedulerControls.h"
#include "Stores/DamageRepairReviewStore.h"
#include "platform/Locations.h"

#include "support/FakeTimerService.h"
#include "support/LogWatch.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <future>

using namespace sorvi;

namespace {

QStringList pendingReviewPaths()
{
    const QString folder = appSupportDirectory() + QLatin1Char('/');
    return {folder + QStringLiteral("pending_damage_repairs.json"),
        folder + QStringLiteral("pending_dry_run_repairs.json"),
        folder + QStringLiteral("pending_damage_repairs_legacy_shared_backup.json"),
        folder + QStringLiteral(".pending_review_scope_migration_v1")};
}

QString keptCache() { return appSupportDirectory() + QStringLiteral("/cache_traditional.json"); }
QString legacyConfig() { return legacyRunnerDirectory() + QStringLiteral("/apple_music_config.json"); }

const QJsonObject memory{{"avg_seconds", 1.5}};

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every file and folder a clear removes, plus the legacy API configuration.
void writeEveryStore()
{
    write(platform::applicationCacheDirectory() + QStringLiteral("/artwork/a.png"), "png");
    for (const QString& path : persistentStoreFileURLs(true, true))
        write(path, "{}");
    write(keptCache(),
        QJsonDocument(QJsonObject{{"version", 3}, {"producer_build", 47}, {"tracks", QJsonObject{{"A", 1}}},
                          {"run_time_memory", memory}, {"other", true}})
            .toJson());
    for (const QString& path : pendingReviewPaths())
        write(path, "{}");
    write(legacyConfig(), "{}");
}

QStringList everyClearedPath()
{
    return QStringList{platform::applicationCacheDirectory()} + persistentStoreFileURLs(true, true)
        + pendingReviewPaths();
}

void removeEverything()
{
    QDir(platform::applicationCacheDirectory()).removeRecursively();
    for (const QString& path : everyClearedPath() + QStringList{legacyConfig()})
        QFile::remove(path);
}

struct MaintenanceTest : ::testing::Test
{
    void TearDown() override
    {
        setRemovalFault({});
        removeEverything();
        releaseMusicOperationLock(QStringLiteral("runner"));
    }

    std::unique_ptr<SettingsMaintenanceActions> make(SettingsMaintenanceActions::Hooks hooks = {})
    {
        if (!hooks.runnerIsRunning)
            hooks.runnerIsRunning = [this] { return runnerRunning; };
        return std::make_unique<SettingsMaintenanceActions>(defaults.defaults(), std::move(hooks));
    }

    test::ScopedUserDefaults defaults;
    bool runnerRunning = false;
};

// The same clear with every file present, none present, and some that can't
// be removed: what went is listed as removed, what was never there as
// missing, and what stayed as failed, never as removed.
TEST_F(MaintenanceTest, ClearListsRemovedMissingAndFailedPathsAndKeepsTheRunTimeMemory)
{
    const QString runState = appSupportDirectory() + QStringLiteral("/run_state.json");
    const QString pending = pendingReviewPaths().first();
    struct Case
    {
        const char* name;
        bool present;
        QSet<QString> unremovable;
    };
    const QList<Case> cases{
        {"present", true, {}},
        {"absent", false, {}},
        {"unremovable", true, {platform::applicationCacheDirectory(), runState, keptCache(), pending}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeEverything();
        if (c.present)
            writeEveryStore();
        setRemovalFault([c](const QString& path) -> std::optional<QString> {
            if (c.unremovable.contains(path))
                return QStringLiteral("Read-only file system");
            return std::nullopt;
        });
        const LocalCacheClearReport report = std::async(std::launch::async, clearLocalCacheFiles).get();
        setRemovalFault({});

        const QStringList all = everyClearedPath();
        ASSERT_EQ(all.size(), 53);
        QStringList failed;
        for (const PathRemoval& failure : report.failed) {
            failed.append(failure.path);
            EXPECT_EQ(failure.error, QStringLiteral("Read-only file system"));
        }
        EXPECT_EQ(QSet<QString>(failed.begin(), failed.end()), c.unremovable);
        EXPECT_EQ(report.removed.size() + report.missing.size() + report.failed.size(), all.size());
        if (!c.present) {
            EXPECT_EQ(report.missing, all);
        }
        for (const QString& path : all) {
            const bool stays = c.unremovable.contains(path) || (c.present && path == keptCache());
            EXPECT_EQ(QFileInfo::exists(path), stays) << path.toStdString();
            EXPECT_EQ(report.removed.contains(path), c.present && !c.unremovable.contains(path)) << path.toStdString();
        }
        if (c.present && !c.unremovable.contains(keptCache())) {
            QFile kept(keptCache());
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(QJsonDocument::fromJson(kept.readAll()).object(),
                (QJsonObject{
                    {"version", 3}, {"producer_build", 47}, {"tracks", QJsonObject()}, {"run_time_memory", memory}}));
        }
    }
}

// A review queue the store is about to write when the clear starts is
// written first and then removed, not put back after the clear.
TEST_F(MaintenanceTest, TheReviewStoreDoesNotPutBackTheQueuesItIsAskedToDrop)
{
    removeEverything();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    DamageRepairReviewStore::queue().async([gate] { gate.wait(); });
    DamageRepairReviewStore::queue().async(
        [] { DamageRepairReviewStore::clearPending(DamageRepairReviewScope::repairWorkflow); });
    auto clearing = std::async(std::launch::async, clearLocalCacheFiles);
    // The clear waits behind the store's own work.
    EXPECT_EQ(clearing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    release.set_value();
    const LocalCacheClearReport report = clearing.get();
    EXPECT_TRUE(report.removed.contains(pendingReviewPaths().first()));
    DamageRepairReviewStore::queue().sync([] {});
    EXPECT_FALSE(QFileInfo::exists(pendingReviewPaths().first()));
    EXPECT_FALSE(QFileInfo::exists(pendingReviewPaths().last()));
}

TEST_F(MaintenanceTest, TheClearButtonArmsTheRescanAndReportsWhatCouldNotBeRemoved)
{
    removeEverything();
    writeEveryStore();
    auto actions = make();
    const QString runState = appSupportDirectory() + QStringLiteral("/run_state.json");
    setRemovalFault([runState](const QString& path) -> std::optional<QString> {
        return path == runState ? std::optional<QString>(QStringLiteral("Permission denied")) : std::nullopt;
    });
    actions->clearCache();
    EXPECT_TRUE(actions->cacheClearInProgress());
    ASSERT_TRUE(test::waitUntil([&] { return !actions->cacheClearInProgress(); }));
    EXPECT_FALSE(actions->cacheCleared());
    EXPECT_EQ(actions->cacheClearProblem(),
        QStringLiteral("These could not be removed:\n") + runState + QStringLiteral(" (Permission denied)"));
    const QString first
        = defaults->stringValue(QStringLiteral("pendingFullRescanAfterCacheClearToken")).value_or(QString());
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toUpper());

    setRemovalFault({});
    actions->clearCache();
    ASSERT_TRUE(test::waitUntil([&] { return !actions->cacheClearInProgress(); }));
    EXPECT_TRUE(actions->cacheCleared());
    EXPECT_TRUE(actions->cacheClearProblem().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(runState));
    EXPECT_NE(defaults->stringValue(QStringLiteral("pendingFullRescanAfterCacheClearToken")).value_or(first), first);
    // The lock it held while the files went is free again.
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
}

QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// What the application's own writers put in the cache folder goes with a
// clear: a run's artwork kept on disk for the next run, and the modules the
// repair lookup's interpreter compiled.
TEST_F(MaintenanceTest, CacheClearingRemovesWhatTheArtworkCacheAndTheResolverWrote)
{
    removeEverything();
    const QString cacheHome = platform::cacheHomeDirectory();
    QDir(cacheHome).removeRecursively();

    QImage cover(4, 4, QImage::Format_RGB32);
    cover.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "PNG");
    test::LoopbackHttpServer server;
    server.route(QStringLiteral("/cover.png"), {200, png, {{"Cache-Control", "max-age=86400"}}, 0});
    {
        RunArtworkFetcher fetcher(nullptr, [] { return QUuid(); });
        std::optional<bool> fetched;
        fetcher.fetchArtwork(QUrl(server.url(QStringLiteral("/cover.png"))),
            [&](const std::optional<QImage>& image) { fetched = image.has_value(); });
        ASSERT_TRUE(test::waitUntil([&] { return fetched.has_value(); }, 10000));
        ASSERT_TRUE(*fetched);
    }
    const qsizetype artworkFiles = filesUnder(cacheHome).size();
    ASSERT_GT(artworkFiles, 0) << "the artwork reached the disk cache";

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty());
    QTemporaryDir scripts;
    ToolResolveRequest request;
    request.timeout = 60;
    const ToolResolverRun run = std::async(std::launch::async, [&] {
        return ToolResolveClient::launchToolResolver(request, python, scripts.filePath(QStringLiteral("sorvim.py")),
            {QStringLiteral("-c"), QStringLiteral("import argparse, json")},
            scripts.filePath(QStringLiteral("progress")), ToolResolveEnvironment::live());
    }).get();
    ASSERT_EQ(run.terminationStatus, 0) << run.standardError.toStdString();
    ASSERT_GT(filesUnder(cacheHome).size(), artworkFiles) << "the interpreter kept its compiled modules";

    std::async(std::launch::async, clearLocalCacheFiles).get();
    EXPECT_EQ(filesUnder(cacheHome), QStringList());
}

// Clearing and the reset touch nothing while a run or another writer is at
// work, and say why.
TEST_F(MaintenanceTest, ClearAndResetRefuseWhileARunOrAnotherWriterIsActive)
{
    const QList<std::pair<const char*, std::function<void()>>> blockers{
        {"run", [this] { runnerRunning = true; }},
        {"lock held", [] { ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner"))); }},
    };
    for (const auto& [name, block] : blockers) {
        SCOPED_TRACE(name);
        removeEverything();
        writeEveryStore();
        defaults->set(QStringLiteral("threads"), 8);
        runnerRunning = false;
        releaseMusicOperationLock(QStringLiteral("runner"));
        auto actions = make();
        block();

        actions->clearCache();
        EXPECT_FALSE(actions->cacheClearInProgress());
        EXPECT_FALSE(actions->cacheClearProblem().isEmpty());
        QStringList messages;
        QObject::connect(actions.get(), &SettingsMaintenanceActions::resetFinished,
            [&](const QString& message) { messages.append(message); });
        actions->resetAllSettings();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.first().startsWith(QStringLiteral("Settings were not reset. ")))
            << messages.first().toStdString();
        test::processEvents(50);
        for (const QString& path : everyClearedPath())
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_EQ(defaults->integerValue(QStringLiteral("threads")), 8);
        EXPECT_FALSE(defaults->contains(QStringLiteral("pendingFullRescanAfterCacheClearToken")));
    }
}

class IdleRunHost final : public AutomaticRunHost
{
public:
    bool isRunning() const override { return false; }
    bool lastRunWasCancelled() const override { return false; }
    bool isMusicAppRunning() const override { return true; }
    void runScheduled() override { }
};

// The reset writes the first-run values, keeps the two it carries over, and
// leaves no autostart entry and no armed schedule timer behind.
TEST_F(MaintenanceTest, ResetWritesFirstRunValuesAndTurnsTheScheduleAndLoginItemOff)
{
    removeEverything();
    writeEveryStore();
    const QVariantMap before{{"enhancedMode", true}, {"appleDeveloperTokenConfigured", true}, {"scheduleEnabled", true},
        {"scheduleMode", "interval"}, {"launchAtLogin", true}, {"menuBarMode", "never"}, {"threads", 8},
        {"pendingFullRescanAfterCacheClearToken", "OLD"}, {"fixKorean", false}};
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        defaults->set(it.key(), it.value());

    test::FakeTimerService timers;
    IdleRunHost host;
    SchedulerEnvironment environment;
    environment.defaults = &defaults.defaults();
    Scheduler scheduler(&host, environment);
    LiveSchedulerControls controls(scheduler);
    controls.reschedule();
    LoginItemManager::apply(true);
    ASSERT_FALSE(timers.armed().isEmpty());
    ASSERT_TRUE(QFileInfo::exists(LoginItemManager::autostartEntryPath()));

    QStringList menuBarModes;
    int docklessSyncs = 0;
    int setupMarks = 0;
    SettingsMaintenanceActions::Hooks hooks;
    hooks.scheduler = &controls;
    hooks.applyLoginItem = [](bool enabled) { LoginItemManager::apply(enabled); };
    hooks.applyMenuBarMode = [&](const QString& mode) { menuBarModes.append(mode); };
    hooks.syncDocklessStatusItem = [&] { ++docklessSyncs; };
    hooks.markSetupIncomplete = [&] { ++setupMarks; };
    auto actions = make(std::move(hooks));
    QStringList messages;
    QObject::connect(actions.get(), &SettingsMaintenanceActions::resetFinished,
        [&](const QString& message) { messages.append(message); });
    test::LogWatch log;
    actions->resetAllSettings();

    EXPECT_TRUE(timers.armed().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(LoginItemManager::autostartEntryPath()));
    EXPECT_EQ(menuBarModes, QStringList{QStringLiteral("always")});
    EXPECT_EQ(docklessSyncs, 1);
    EXPECT_EQ(setupMarks, 1);
    ASSERT_TRUE(test::waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Settings are back to their first-run values.")});
    EXPECT_TRUE(log.text().contains(QStringLiteral("Settings reset to first run setup")));

    EXPECT_TRUE(defaults->boolValue(QStringLiteral("enhancedMode")));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("appleDeveloperTokenConfigured")));
    EXPECT_EQ(defaults->storedBool(QStringLiteral("fixKorean")), true);
    EXPECT_EQ(defaults->storedBool(QStringLiteral("sorvi_environment_setup_complete")), false);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("forceTargetRegionCode")), QStringLiteral("jp"));
    EXPECT_EQ(defaults->dictionaryRepresentation().size(), 25);
    for (const char* gone : {"scheduleEnabled", "launchAtLogin", "menuBarMode", "threads", "fixJapanese",
             "pendingFullRescanAfterCacheClearToken"})
        EXPECT_FALSE(defaults->contains(QString::fromLatin1(gone))) << gone;
    for (const QString& path : everyClearedPath())
        EXPECT_EQ(QFileInfo::exists(path), path == keptCache()) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(legacyConfig()));
}

// After a reset, New Tracks Only reads as it does after a first launch, also
// while the open window's run-scope rows watch the keys go.
TEST_F(MaintenanceTest, ResetAllLeavesNewTracksOnlyAsAFirstLaunchDoes)
{
    test::ScopedUserDefaults firstLaunch(QStringLiteral("first-launch"));
    applyStartupSettingDefaults(firstLaunch.defaults());
    const QString discovery = QStringLiteral("incrementalDiscoveryMode");
    ASSERT_EQ(firstLaunch->stringValue(discovery), QStringLiteral("persistent_id"));

    defaults->set(discovery, QStringLiteral("off"));
    RunScopeSettingsController scope(defaults.defaults(), nullptr);
    ASSERT_FALSE(scope.newTracksOnly());
    auto actions = make();
    bool finished = false;
    QObject::connect(actions.get(), &SettingsMaintenanceActions::resetFinished, [&] { finished = true; });
    actions->resetAllSettings();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_EQ(defaults->stringValue(discovery), firstLaunch->stringValue(discovery));
    EXPECT_TRUE(scope.newTracksOnly());
}

TEST_F(MaintenanceTest, ResetSaysWhichFilesItCouldNotRemoveAndAcceptsAMissingLegacyFolder)
{
    removeEverything();
    QDir(legacyRunnerDirectory()).removeRecursively();
    auto actions = make();
    QStringList messages;
    QObject::connect(actions.get(), &SettingsMaintenanceActions::resetFinished,
        [&](const QString& message) { messages.append(message); });
    actions->resetAllSettings();
    ASSERT_TRUE(test::waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages.first(), QStringLiteral("Settings are back to their first-run values."));

    writeEveryStore();
    setRemovalFault([](const QString& path) -> std::optional<QString> {
        return path == legacyConfig() ? std::optional<QString>(QStringLiteral("Busy")) : std::nullopt;
    });
    actions->resetAllSettings();
    ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages.last(),
        QStringLiteral("Settings are back to their first-run values.\n\nThese could not be removed:\n") + legacyConfig()
            + QStringLiteral(" (Busy)"));
    EXPECT_TRUE(QFileInfo::exists(legacyConfig()));
}

} // namespace
