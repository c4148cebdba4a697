#include "Settings/DeveloperSettingsController.h"
#include "Settings/GeneralSettingsController.h"
#include "Settings/OperationModeSettingsController.h"
#include "Settings/TargetLanguageSettingsController.h"
#include "Settings/UpdatesSettingsController.h"
#include "support/LogWatch.h"
#include "support/TestSupport.h"

#include "Common/ExperienceConsent.h"

#include <QCoreApplication>
#include <QDir>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace sorvi {
namespace {

const QString MenuBarModeKey = QStringLiteral("menuBarMode");
const QString HideDockKey = QStringLiteral("hideDockIcon");

class GeneralSettingsTest : public ::testing::Test
{
protected:
    std::unique_ptr<GeneralSettingsController> make()
    {
        GeneralSettingsController::Hooks hooks;
        hooks.applyMenuBarMode = [this](const QString& mode) { applied.append(mode); };
        hooks.syncDocklessStatusItem = [this] { ++docklessSyncs; };
        hooks.systemTrayAvailable = [this] { return trayAvailable; };
        return std::make_unique<GeneralSettingsController>(store.defaults(), hooks);
    }

    void stored(const char* mode, bool hideDock)
    {
        store->set(MenuBarModeKey, QString::fromLatin1(mode));
        store->set(HideDockKey, hideDock);
    }

    test::ScopedUserDefaults store;
    QStringList applied;
    int docklessSyncs = 0;
    bool trayAvailable = true;
};

TEST_F(GeneralSettingsTest, MenuBarModeIsQuestionedOnlyWhenNoEntryPointWouldStay)
{
    struct Case
    {
        bool hideDock;
        const char* chosen;
        bool asks;
        const char* messageKey;
    };
    const Case cases[] = {
        {false, "never", false, ""},
        {false, "running", false, ""},
        {true, "never", true, "alert_hide_menu_bar_dockless_message"},
        {true, "running", true, "alert_hide_menu_bar_dockless_running_message"},
    };
    for (const Case& c : cases) {
        stored("always", c.hideDock);
        auto general = make();
        general->setMenuBarMode(QString::fromLatin1(c.chosen));
        EXPECT_EQ(general->showHideAllEntryPointsConfirm(), c.asks) << c.chosen;
        if (!c.asks) {
            EXPECT_EQ(store->stringValue(MenuBarModeKey), QString::fromLatin1(c.chosen));
            continue;
        }
        EXPECT_EQ(store->stringValue(MenuBarModeKey), QStringLiteral("always")) << "written only when confirmed";
        EXPECT_EQ(general->hideAllEntryPointsMessageKey(), QString::fromLatin1(c.messageKey));
        general->cancelHideAllEntryPoints();
        EXPECT_FALSE(general->showHideAllEntryPointsConfirm());
        EXPECT_EQ(store->stringValue(MenuBarModeKey), QStringLiteral("always"));
        general->setMenuBarMode(QString::fromLatin1(c.chosen));
        general->confirmHideAllEntryPoints();
        EXPECT_EQ(store->stringValue(MenuBarModeKey), QString::fromLatin1(c.chosen));
        EXPECT_TRUE(store->boolValue(HideDockKey));
        EXPECT_FALSE(general->pendingMenuBarMode());
    }

    // "always" never asks, and the same mode again does nothing.
    stored("never", true);
    auto general = make();
    general->setMenuBarMode(QStringLiteral("never"));
    EXPECT_FALSE(general->showHideAllEntryPointsConfirm());
    general->setMenuBarMode(QStringLiteral("always"));
    EXPECT_FALSE(general->showHideAllEntryPointsConfirm());
    EXPECT_EQ(store->stringValue(MenuBarModeKey), QStringLiteral("always"));
}

TEST_F(GeneralSettingsTest, HidingTheTaskbarEntryAsksByTheStoredModeAndNeedsATray)
{
    for (const char* mode : {"never", "running"}) {
        stored(mode, false);
        auto general = make();
        general->setHideDockIcon(true);
        ASSERT_TRUE(general->showHideAllEntryPointsConfirm()) << mode;
        EXPECT_TRUE(general->pendingHideDockIcon());
        EXPECT_EQ(general->hideAllEntryPointsMessageKey(),
            QString::fromLatin1(QByteArray(mode) == "running" ? "alert_hide_menu_bar_dockless_running_message"
                                                              : "alert_hide_menu_bar_dockless_message"));
        general->cancelHideAllEntryPoints();
        EXPECT_FALSE(store->boolValue(HideDockKey)) << mode;
        general->setHideDockIcon(true);
        general->confirmHideAllEntryPoints();
        EXPECT_TRUE(store->boolValue(HideDockKey)) << mode;
        EXPECT_EQ(store->stringValue(MenuBarModeKey), QString::fromLatin1(mode));
    }

    stored("always", false);
    auto general = make();
    general->setHideDockIcon(true);
    EXPECT_TRUE(store->boolValue(HideDockKey)) << "the tray icon stays: no question";
    general->setHideDockIcon(false);
    EXPECT_FALSE(store->boolValue(HideDockKey));

    // Without a tray the taskbar entry is the only way back: refused.
    trayAvailable = false;
    general->setHideDockIcon(true);
    EXPECT_FALSE(store->boolValue(HideDockKey));
    EXPECT_TRUE(general->showNoSystemTrayAlert());
    EXPECT_FALSE(general->showHideAllEntryPointsConfirm());
    general->dismissNoSystemTrayAlert();
    EXPECT_FALSE(general->showNoSystemTrayAlert());

    // The tray went while the entry-point alert was up.
    stored("never", false);
    trayAvailable = true;
    general->setHideDockIcon(true);
    trayAvailable = false;
    general->confirmHideAllEntryPoints();
    EXPECT_FALSE(store->boolValue(HideDockKey));
    EXPECT_TRUE(general->showNoSystemTrayAlert());
}

TEST_F(GeneralSettingsTest, ChangesAreAppliedWhoeverWritesThem)
{
    auto general = make();
    stored("always", false);
    docklessSyncs = 0;
    applied.clear();
    test::processEvents(10);
    applied.clear();

    store->set(MenuBarModeKey, QStringLiteral("running"));
    EXPECT_TRUE(applied.isEmpty()) << "applied in a later turn";
    test::processEvents(10);
    EXPECT_EQ(applied, QStringList{QStringLiteral("running")});

    store->set(HideDockKey, true);
    EXPECT_EQ(docklessSyncs, 1);
    EXPECT_TRUE(general->showsDocklessNote());
    store->set(MenuBarModeKey, QStringLiteral("always"));
    EXPECT_FALSE(general->showsDocklessNote());
}

class OperationModeTest : public ::testing::Test
{
protected:
    test::ScopedUserDefaults store;
    test::ScopedUserDefaults consent{QString::fromLatin1(ExperienceConsent::SuiteName)};
    int consentChanges = 0;
    OperationModeSettingsController controller{store.defaults(), consent.defaults(), [this] { ++consentChanges; }};
};

TEST_F(OperationModeTest, SwitchingEnhancedModeOffAlsoSwitchesWritingOff)
{
    store->set(QStringLiteral("applyChanges"), true);
    controller.setOperationMode(true);
    EXPECT_TRUE(store->boolValue(QStringLiteral("enhancedMode")));
    EXPECT_TRUE(store->boolValue(QStringLiteral("applyChanges")));
    controller.setOperationMode(false);
    EXPECT_FALSE(store->boolValue(QStringLiteral("enhancedMode")));
    EXPECT_FALSE(store->boolValue(QStringLiteral("applyChanges")));
    controller.setOperationMode(true);
    EXPECT_FALSE(store->boolValue(QStringLiteral("applyChanges"))) << "switching on leaves writing alone";

    EXPECT_FALSE(controller.showsCredentialRow());
    store->set(QStringLiteral("showAdvancedSettings"), true);
    EXPECT_TRUE(controller.showsCredentialRow());
}

TEST_F(OperationModeTest, ConsentLivesInItsOwnSuiteUnderTheDisclosureVersion)
{
    const QString enrolled = QStringLiteral("enrolled");
    const QString version = QStringLiteral("disclosureVersion");
    struct Case
    {
        QVariant enrolled;
        QVariant version;
        bool holds;
    };
    const Case cases[]
        = {{QVariant(), QVariant(), false}, {true, 0, false}, {true, 1, true}, {false, 1, false}, {true, 2, false}};
    for (const Case& c : cases) {
        consent->set(enrolled, c.enrolled);
        consent->set(version, c.version);
        EXPECT_EQ(controller.experienceConsentEnabled(), c.holds)
            << c.enrolled.toString().toStdString() << "/" << c.version.toString().toStdString();
    }

    consent->set(enrolled, true);
    consent->set(version, 0);
    controller.setExperienceConsent(true);
    EXPECT_EQ(consent->storedInteger(version), 1);
    EXPECT_TRUE(controller.experienceConsentEnabled());
    controller.setExperienceConsent(false);
    EXPECT_EQ(consent->storedBool(enrolled), false);
    EXPECT_EQ(consent->storedInteger(version), 1);
    EXPECT_EQ(consentChanges, 2);
    EXPECT_FALSE(store->contains(enrolled)) << "nothing of the consent in the standard settings";
    EXPECT_FALSE(store->contains(version));
}

class TargetLanguageTest : public ::testing::Test
{
protected:
    test::ScopedUserDefaults store;
    TargetLanguageSettingsController languages{store.defaults()};
};

TEST_F(TargetLanguageTest, ForcedRegionCodesAreNormalised)
{
    const std::pair<QVariant, const char*> cases[] = {
        {QStringLiteral(" KR "), "kr"},
        {QStringLiteral("Zh-Hant-TW\n"), "zh-hant-tw"},
        {QStringLiteral("xx"), "jp"},
        {QStringLiteral(""), "jp"},
        {QVariant(), "jp"},
        {QStringLiteral("es"), "es"},
    };
    for (const auto& [stored, normalized] : cases) {
        store->set(QStringLiteral("forceTargetRegionCode"), stored);
        EXPECT_EQ(languages.normalizedForceTargetRegionCode(), QString::fromLatin1(normalized));
        languages.normalizeLanguageSettings();
        EXPECT_EQ(store->stringValue(QStringLiteral("forceTargetRegionCode")), QString::fromLatin1(normalized));
    }
    languages.setForceTargetRegionCode(QStringLiteral(" TH"));
    EXPECT_EQ(store->stringValue(QStringLiteral("forceTargetRegionCode")), QStringLiteral("th"));
    languages.setForceTargetRegionCode(QStringLiteral("moon"));
    EXPECT_EQ(store->stringValue(QStringLiteral("forceTargetRegionCode")), QStringLiteral("jp"));
}

TEST_F(TargetLanguageTest, ForcedRegionAsksOnceThenDisablesTheLanguageSwitches)
{
    store->set(QStringLiteral("forceTargetRegionCode"), QStringLiteral(" KR "));
    languages.setForceTargetRegionEnabled(true);
    EXPECT_TRUE(languages.showForceTargetRegionConfirm());
    EXPECT_FALSE(languages.forceTargetRegionEnabled());
    languages.cancelForceTargetRegion();
    EXPECT_FALSE(languages.showForceTargetRegionConfirm());
    EXPECT_FALSE(store->contains(QStringLiteral("forceTargetRegionEnabled")));
    EXPECT_FALSE(store->contains(QStringLiteral("forceTargetRegionConfirmationAcknowledged")));

    EXPECT_TRUE(languages.showsHanFamilyMode());
    languages.setForceTargetRegionEnabled(true);
    languages.confirmForceTargetRegion();
    EXPECT_TRUE(languages.forceTargetRegionEnabled());
    EXPECT_TRUE(store->boolValue(QStringLiteral("forceTargetRegionConfirmationAcknowledged")));
    EXPECT_EQ(store->stringValue(QStringLiteral("forceTargetRegionCode")), QStringLiteral("kr"));
    EXPECT_FALSE(languages.languageTogglesEnabled());
    EXPECT_FALSE(languages.showsHanFamilyMode());

    languages.setForceTargetRegionEnabled(false);
    EXPECT_TRUE(languages.languageTogglesEnabled());
    store->set(QStringLiteral("forceTargetRegionCode"), QStringLiteral("FR"));
    languages.setForceTargetRegionEnabled(true);
    EXPECT_FALSE(languages.showForceTargetRegionConfirm()) << "asked once only";
    EXPECT_TRUE(languages.forceTargetRegionEnabled());
    EXPECT_EQ(store->stringValue(QStringLiteral("forceTargetRegionCode")), QStringLiteral("fr"));
}

TEST_F(TargetLanguageTest, ShowingTheSectionFoldsLegacyChineseSwitches)
{
    store->set(QStringLiteral("fixHanFamily"), false);
    store->set(QStringLiteral("fixZhHant"), true);
    store->set(QStringLiteral("fixZhHans"), false);
    store->set(QStringLiteral("experimentalTargetLanguages"), false);
    languages.normalizeLanguageSettings();
    EXPECT_TRUE(store->boolValue(QStringLiteral("fixHanFamily")));
    for (const char* legacy : {"fixZhHant", "fixZhHantTW", "fixZhHans"})
        EXPECT_FALSE(store->boolValue(QString::fromLatin1(legacy))) << legacy;
    EXPECT_TRUE(store->boolValue(QStringLiteral("experimentalTargetLanguages")));
    EXPECT_TRUE(store->boolValue(QStringLiteral("originalLanguageSortMigrationV1")));
    EXPECT_TRUE(languages.showsHanFamilyMode());
}

TEST_F(TargetLanguageTest, HanFamilyModeSummaries)
{
    const std::pair<const char*, const char*> cases[] = {
        {"wikipedia", ""},
        {"tw-first", "han_family_mode_tw_first_summary"},
        {"cn-first", "han_family_mode_cn_first_summary"},
        {"publication", "han_family_mode_publication_summary"},
        {"TW-first", ""},
    };
    for (const auto& [stored, summary] : cases) {
        store->set(QStringLiteral("hanFamilyMode"), QString::fromLatin1(stored));
        EXPECT_EQ(languages.hanFamilyModeSummaryKey(), QString::fromLatin1(summary)) << stored;
    }
    EXPECT_EQ(store->stringValue(QStringLiteral("hanFamilyMode")), QStringLiteral("TW-first")) << "left as stored";
    EXPECT_EQ(TargetLanguageSettingsController::hanFamilyModeTitleKey(HanFamilyMode::smart),
        QStringLiteral("han_family_mode_smart_title"));
    EXPECT_EQ(TargetLanguageSettingsController::hanFamilyModeTitleKey(HanFamilyMode::hkFirst),
        QStringLiteral("han_family_mode_hk_first_title"));
}

class DeveloperSettingsTest : public ::testing::Test
{
protected:
    test::ScopedUserDefaults store;
};

TEST_F(DeveloperSettingsTest, DependencyCheckRunsOffTheGuiThreadAndReportsItsMessage)
{
    QSemaphore release;
    std::atomic<bool> onGuiThread{true};
    std::atomic<int> calls{0};
    auto developer = std::make_unique<DeveloperSettingsController>(store.defaults(), [&] {
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++calls;
        release.acquire();
        return std::pair<bool, QString>{false, QStringLiteral("Runtime dependency check failed: a, b")};
    });
    const test::LogWatch log;
    developer->startRuntimeDependencyCheck();
    EXPECT_TRUE(developer->runtimeDependencyCheckInProgress());
    EXPECT_FALSE(developer->canStartRuntimeDependencyCheck());
    developer->startRuntimeDependencyCheck();
    release.release();
    ASSERT_TRUE(test::waitUntil([&] { return !developer->runtimeDependencyCheckInProgress(); }));
    EXPECT_FALSE(onGuiThread);
    EXPECT_EQ(calls, 1) << "a press while one runs does nothing";
    EXPECT_EQ(developer->runtimeDependencySummary(), QStringLiteral("Runtime dependency check failed: a, b"));
    EXPECT_EQ(log.count(QStringLiteral("[DependencyCheck] Started from Settings")), 1);
    EXPECT_EQ(
        log.count(QStringLiteral("[DependencyCheck] Result: ok=false message=Runtime dependency check failed")), 1);

    // A new check empties the summary at once; a run disables the button.
    developer->startRuntimeDependencyCheck();
    EXPECT_TRUE(developer->runtimeDependencySummary().isEmpty());
    release.release();
    ASSERT_TRUE(test::waitUntil([&] { return !developer->runtimeDependencyCheckInProgress(); }));
    developer->setRunnerRunning(true);
    EXPECT_FALSE(developer->canStartRuntimeDependencyCheck());
    developer->setRunnerRunning(false);
    EXPECT_TRUE(developer->canStartRuntimeDependencyCheck());
}

TEST_F(DeveloperSettingsTest, AnAnswerAfterTheWindowClosedIsDropped)
{
    QSemaphore release;
    std::atomic<bool> finished{false};
    auto developer = std::make_unique<DeveloperSettingsController>(store.defaults(), [&] {
        release.acquire();
        finished = true;
        return std::pair<bool, QString>{true, QStringLiteral("ok")};
    });
    developer->startRuntimeDependencyCheck();
    developer.reset();
    release.release();
    ASSERT_TRUE(test::waitUntil([&] { return finished.load(); }));
    test::processEvents(20);
}

TEST(UpdatesSettings, UnconfiguredUpdatesChangeNothingWhileLoggingStaysEditable)
{
    test::ScopedUserDefaults store;
    const test::ScopedInfoDictionary info(
        test::ScopedInfoDictionary::withVersion(QStringLiteral("2.3.0"), QStringLiteral("57")));
    QStringList opened;
    UpdatesSettingsController updates(store.defaults(), false, [&](const QString& folder) { opened.append(folder); });
    updates.setAutoCheckForUpdates(false);
    updates.setUpdateChannel(QStringLiteral("beta"));
    EXPECT_FALSE(store->contains(QStringLiteral("autoCheckForUpdates")));
    EXPECT_FALSE(store->contains(QStringLiteral("updateChannel")));
    EXPECT_TRUE(updates.autoCheckForUpdates());
    EXPECT_EQ(updates.updateChannel(), QStringLiteral("stable"));
    EXPECT_EQ(UpdatesSettingsController::versionText(), QStringLiteral("2.3.0 (57)"));

    updates.setEnableLogging(false);
    updates.setVerbose(false);
    EXPECT_FALSE(store->boolValue(QStringLiteral("enableLogging")));
    EXPECT_FALSE(store->boolValue(QStringLiteral("verbose")));

    updates.openLogsFolder();
    EXPECT_TRUE(QDir(UpdatesSettingsController::logsFolder()).exists());
    EXPECT_EQ(opened, QStringList{UpdatesSettingsController::logsFolder()});

    const test::ScopedInfoDictionary bare(test::ScopedInfoDictionary::withVersion(QVariant(), QVariant()));
    EXPECT_EQ(UpdatesSettingsController::versionText(), QStringLiteral("1.0.0 (1)"));
}

TEST(UpdatesSettings, ConfiguredUpdatesStoreTheirChoices)
{
    test::ScopedUserDefaults store;
    UpdatesSettingsController updates(store.defaults(), true, {});
    updates.setAutoCheckForUpdates(false);
    updates.setUpdateChannel(QStringLiteral("beta"));
    EXPECT_FALSE(store->boolValue(QStringLiteral("autoCheckForUpdates")));
    EXPECT_EQ(store->stringValue(QStringLiteral("updateChannel")), QStringLiteral("beta"));
}

} // namespace
} // namespace sorvi
