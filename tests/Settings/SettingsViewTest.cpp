#include "Settings/Widgets/SettingsView.h"
#include "DamageRepair/Window/HeadlessWindows.h"
#include "FakePowerHelperRegistrar.h"
#include "FakeSchedulerControls.h"
#include "support/FocusWalk.h"
#include "support/LoopbackHttpServer.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include "Common/ExperienceConsent.h"
#include "Common/Localization.h"
#include "Common/TimeZoneCatalogue.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "Services/Updates/UpdateManager.h"
#include "Settings/TargetLanguageSettingsController.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/BuildInfo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

namespace sorvi {
namespace {

using S = SettingsSection;

class SettingsViewTest : public ::testing::Test
{
protected:
    void open(QSize size = {600, 500}, UpdateManager* updates = nullptr)
    {
        SettingsViewServices services;
        services.updateManager = updates;
        services.updatesConfigured = updates && updates->isConfigured();
        services.defaults = &store.defaults();
        services.consentSuite = &consent.defaults();
        if (!ownRegroup)
            services.actions.startRegroup = [this] { ++regroups; };
        services.dirtyRepair = dirtyRepair;
        services.regroup = regroupCall;
        services.repair = repair;
        services.repair.coordinator = &windows.coordinator;
        services.general.systemTrayAvailable = [this] { return trayAvailable; };
        services.general.applyMenuBarMode = [](const QString&) {};
        services.general.syncDocklessStatusItem = [] {};
        services.openFolder = [](const QString&) {};
        services.exportDiagnostics = [this] { ++exports; };
        services.auditRuntimeDependencies = [] { return std::pair<bool, QString>{true, QStringLiteral("All good")}; };
        services.scheduler = &scheduler;
        services.applyLoginItem = [](bool) {};
        services.closedLidSleep.registrar = registrar;
        services.closedLidSleep.isPortableMachine = [this] { return portable; };
        services.closedLidSleep.log = [](const QString&) {};
        view = std::make_unique<SettingsView>(std::move(services));
        view->resize(size);
        view->show();
        test::processEvents(20);
    }

    template <typename T> T* find(const QString& name) const { return view->findChild<T*>(name); }

    void chooseTag(QComboBox* box, const QString& tag)
    {
        const int index = box->findData(tag);
        ASSERT_GE(index, 0) << tag.toStdString();
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    QAbstractButton* alertButton(const QString& text) const
    {
        QMessageBox* alert = view->currentAlert();
        if (!alert)
            return nullptr;
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == text)
                return button;
        return nullptr;
    }

    test::ScopedUserDefaults store;
    test::ScopedUserDefaults consent{QString::fromLatin1(ExperienceConsent::SuiteName)};
    test::FakeSchedulerControls scheduler;
    bool trayAvailable = true;
    bool portable = true;
    std::shared_ptr<test::FakePowerHelperRegistrar> registrar
        = std::make_shared<test::FakePowerHelperRegistrar>(QList{PowerHelperServiceStatus::requiresApproval});
    int regroups = 0;
    int exports = 0;
    // The window's own regroup with its status, not the application's.
    bool ownRegroup = false;
    DirtyTrackRepairServices dirtyRepair;
    RegroupCall regroupCall;
    SettingsRepairActions::Services repair;
    test::Windows windows;
    std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsViewTest, EverySectionRendersAtTheSmallestAndALargeSize)
{
    store->set(QStringLiteral("showAdvancedSettings"), true);
    open({560, 460});
    const QList<SettingsSection> sections{S::share, S::general, S::operationMode, S::experienceReports,
        S::targetLanguages, S::hanFamily, S::schedule, S::runScope, S::performance, S::maintenance, S::updates,
        S::reset, S::developer, S::advanced, S::logging};
    EXPECT_EQ(view->drawnSections(), sections);
    EXPECT_LE(view->minimumSizeHint().width(), 560);
    EXPECT_LE(view->minimumSizeHint().height(), 460);
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("appleDeveloperTokenRow")));
    int index = 0;
    for (SettingsSection section : sections) {
        QWidget* widget = view->sectionWidget(section);
        ASSERT_TRUE(widget);
        EXPECT_LE(widget->width(), SettingsView::ContentColumnWidth);
        EXPECT_TRUE(test::rendersContent(*widget, QStringLiteral("settings-section-%1").arg(index++)));
    }
    EXPECT_TRUE(test::rendersContent(*view, QStringLiteral("settings-window-minimum")));

    view->resize(1100, 900);
    test::processEvents(20);
    // The form stays one column wide, centred.
    QWidget* general = view->sectionWidget(S::general);
    EXPECT_EQ(general->width(), SettingsView::ContentColumnWidth);
    const int left = general->mapTo(view.get(), QPoint()).x();
    EXPECT_NEAR(left, (view->width() - SettingsView::ContentColumnWidth) / 2, 20);
    EXPECT_TRUE(test::rendersContent(*view, QStringLiteral("settings-window-large")));
}

TEST_F(SettingsViewTest, TheLoggingSectionExportsDiagnostics)
{
    store->set(QStringLiteral("showAdvancedSettings"), true);
    open();
    auto* button = find<QPushButton>(QStringLiteral("exportDiagnostics"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(exports, 1);
}

TEST_F(SettingsViewTest, DeveloperSwitchAddsAndRemovesTheAdvancedSections)
{
    open();
    EXPECT_FALSE(view->sectionWidget(S::advanced));
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("appleDeveloperTokenRow")));
    auto* advanced = find<QCheckBox>(QStringLiteral("showAdvancedSettings"));
    ASSERT_TRUE(advanced);
    advanced->click();
    test::processEvents(20);
    ASSERT_EQ(view->drawnSections().mid(12), (QList<SettingsSection>{S::developer, S::advanced, S::logging}));
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("appleDeveloperTokenRow")));

    find<QCheckBox>(QStringLiteral("showAdvancedSettings"))->click();
    test::processEvents(20);
    EXPECT_EQ(view->drawnSections().last(), S::developer);
}

TEST_F(SettingsViewTest, LanguageChangeRebuildsThePickersAndExternalWritesShow)
{
    open();
    auto* language = find<QComboBox>(QStringLiteral("language-system"));
    ASSERT_TRUE(language);
    chooseTag(language, QStringLiteral("ja"));
    test::processEvents(20);
    EXPECT_EQ(store->stringValue(QStringLiteral("languageCode")), QStringLiteral("ja"));
    for (const char* name : {"language", "vinylAppearance", "headerEmblemAppearance", "menuBarMode", "hanFamilyMode",
             "forceTargetRegion", "updateChannel", "runSharePromptPolicy", "closedLidSleepMode"}) {
        EXPECT_TRUE(view->findChild<QWidget*>(QString::fromLatin1(name) + QStringLiteral("-ja"))) << name;
        EXPECT_FALSE(view->findChild<QWidget*>(QString::fromLatin1(name) + QStringLiteral("-system"))) << name;
    }
    EXPECT_EQ(find<QComboBox>(QStringLiteral("language-ja"))->currentData().toString(), QStringLiteral("ja"));

    // Another window writes: the open one follows.
    auto* thai = find<QCheckBox>(QStringLiteral("fixThai"));
    ASSERT_TRUE(thai);
    EXPECT_FALSE(thai->isChecked());
    store->set(QStringLiteral("fixThai"), true);
    EXPECT_TRUE(thai->isChecked());
    store->set(QStringLiteral("forceTargetRegionEnabled"), true);
    EXPECT_FALSE(thai->isEnabled());
    EXPECT_TRUE(find<QComboBox>(QStringLiteral("forceTargetRegion-ja"))->isVisible());
    EXPECT_FALSE(find<QComboBox>(QStringLiteral("hanFamilyMode-ja"))->isVisible());
}

TEST_F(SettingsViewTest, QuestionedChangesWaitForTheirAlerts)
{
    store->set(QStringLiteral("hideDockIcon"), true);
    store->set(QStringLiteral("menuBarMode"), QStringLiteral("always"));
    open();
    auto* menuBar = find<QComboBox>(QStringLiteral("menuBarMode-system"));
    ASSERT_TRUE(menuBar);
    chooseTag(menuBar, QStringLiteral("never"));
    ASSERT_TRUE(view->currentAlert());
    EXPECT_EQ(menuBar->currentData().toString(), QStringLiteral("always")) << "the stored value while it asks";
    alertButton(QStringLiteral("Cancel"))->click();
    test::processEvents(10);
    EXPECT_FALSE(view->currentAlert());
    EXPECT_EQ(store->stringValue(QStringLiteral("menuBarMode")), QStringLiteral("always"));

    chooseTag(menuBar, QStringLiteral("never"));
    ASSERT_TRUE(alertButton(QStringLiteral("Hide Anyway")));
    alertButton(QStringLiteral("Hide Anyway"))->click();
    test::processEvents(10);
    EXPECT_EQ(store->stringValue(QStringLiteral("menuBarMode")), QStringLiteral("never"));

    // No tray: the taskbar entry stays and the alert says why.
    store->set(QStringLiteral("hideDockIcon"), false);
    store->set(QStringLiteral("menuBarMode"), QStringLiteral("always"));
    trayAvailable = false;
    QCheckBox* hideDock = nullptr;
    for (QCheckBox* box : view->findChildren<QCheckBox*>())
        if (box->accessibleName() == QStringLiteral("Hide Taskbar Entry"))
            hideDock = box;
    ASSERT_TRUE(hideDock);
    hideDock->click();
    ASSERT_TRUE(view->currentAlert());
    EXPECT_EQ(view->currentAlert()->text(), localizedString(QStringLiteral("alert_hide_dock_no_tray_message")));
    EXPECT_TRUE(test::rendersContent(*view->currentAlert(), QStringLiteral("settings-alert-no-tray")));
    EXPECT_FALSE(hideDock->isChecked());
    alertButton(QStringLiteral("OK"))->click();
    test::processEvents(10);
    EXPECT_FALSE(store->boolValue(QStringLiteral("hideDockIcon")));

    // The forced region asks once.
    QCheckBox* force = nullptr;
    for (QCheckBox* box : view->findChildren<QCheckBox*>())
        if (box->accessibleName() == localizedString(QStringLiteral("toggle_force_target_region")))
            force = box;
    ASSERT_TRUE(force);
    force->click();
    ASSERT_TRUE(view->currentAlert());
    EXPECT_FALSE(force->isChecked());
    alertButton(localizedString(QStringLiteral("button_force_target_region_enable")))->click();
    test::processEvents(10);
    EXPECT_TRUE(store->boolValue(QStringLiteral("forceTargetRegionEnabled")));
    EXPECT_TRUE(force->isChecked());
}

TEST_F(SettingsViewTest, TheScheduleRowsFollowTheStoredTextsExactly)
{
    open();
    QWidget* section = view->sectionWidget(S::schedule);
    auto* mode = find<QComboBox>(QStringLiteral("scheduleMode-system"));
    ASSERT_TRUE(section && mode);
    EXPECT_FALSE(mode->isVisible()) << "only the switch while the schedule is off";
    find<QCheckBox>(QStringLiteral("scheduleEnabled"))->click();
    EXPECT_TRUE(store->boolValue(QStringLiteral("launchAtLogin")));
    EXPECT_TRUE(mode->isVisible());
    EXPECT_TRUE(find<QLabel>(QStringLiteral("incrementalStatus"))->isVisible());
    test::processEvents(20);
    EXPECT_TRUE(test::rendersContent(*section, QStringLiteral("settings-schedule-discovery")));
    const int before = scheduler.reschedules;

    chooseTag(mode, QStringLiteral("interval"));
    EXPECT_GT(scheduler.reschedules, before);
    auto* interval = find<QComboBox>(QStringLiteral("scheduleInterval-system"));
    ASSERT_TRUE(interval->isVisible());
    const int twoHours = interval->findData(qint64(120));
    ASSERT_GE(twoHours, 0);
    interval->setCurrentIndex(twoHours);
    emit interval->activated(twoHours);
    EXPECT_EQ(store->integerValue(QStringLiteral("scheduleIntervalMinutes")), 120);
    EXPECT_EQ(interval->currentText(), "Every 120 minutes");
    store->set(QStringLiteral("scheduleIntervalMinutes"), 45);
    EXPECT_EQ(interval->currentIndex(), -1);

    // A loosely written mode is no exact "interval": the custom rows show.
    store->set(QStringLiteral("scheduleMode"), QStringLiteral("Interval "));
    EXPECT_FALSE(interval->isVisible());
    auto* reference = find<QComboBox>(QStringLiteral("scheduleCustomReference-system"));
    ASSERT_TRUE(reference->isVisible());
    EXPECT_EQ(mode->currentIndex(), -1);
    EXPECT_TRUE(find<QWidget>(QStringLiteral("schedulePreview"))->isVisible());

    store->set(QStringLiteral("scheduleCustomTimeZoneID"), QStringLiteral("Australia/Sydney"));
    chooseTag(reference, QStringLiteral("timeZone"));
    auto* region = find<QComboBox>(QStringLiteral("scheduleTimeZoneRegion-system"));
    ASSERT_TRUE(region->isVisible());
    EXPECT_EQ(region->currentData().toInt(), static_cast<int>(ScheduleTimeZoneRegion::oceania));
    EXPECT_EQ(find<QComboBox>(QStringLiteral("scheduleTimeZone"))->currentData().toString(),
        QStringLiteral("Australia/Sydney"));
}

TEST_F(SettingsViewTest, RunScopeAndPerformanceRowsComeAndGo)
{
    // As start-up leaves it; the window's appearance reads an absent mode as off.
    store->set(QStringLiteral("incrementalDiscoveryMode"), QStringLiteral("persistent_id"));
    open();
    auto* newOnly = find<QCheckBox>(QStringLiteral("newTracksOnly"));
    auto* locked = find<QLabel>(QStringLiteral("newTracksOnlyLockedNote"));
    ASSERT_TRUE(newOnly && locked);
    EXPECT_TRUE(newOnly->isChecked());
    EXPECT_TRUE(newOnly->isEnabled());
    EXPECT_FALSE(locked->isVisible());
    find<QCheckBox>(QStringLiteral("ignoreCache"))->click();
    EXPECT_FALSE(newOnly->isChecked());
    EXPECT_FALSE(newOnly->isEnabled());
    find<QCheckBox>(QStringLiteral("ignoreCache"))->click();
    store->set(QStringLiteral("scheduleEnabled"), true);
    EXPECT_TRUE(locked->isVisible());
    EXPECT_FALSE(newOnly->isEnabled());

    auto* threads = find<QWidget>(QStringLiteral("threads"));
    auto* minimum = find<QLineEdit>(QStringLiteral("minDelay"));
    ASSERT_TRUE(threads && minimum);
    EXPECT_FALSE(threads->isVisible());
    EXPECT_FALSE(minimum->isVisible());
    find<QCheckBox>(QStringLiteral("autoThreads"))->click();
    find<QCheckBox>(QStringLiteral("noDelay"))->click();
    EXPECT_TRUE(threads->isVisible());
    ASSERT_TRUE(minimum->isVisible());
    EXPECT_EQ(minimum->text(), QLocale::system().toString(100.0, 'g', QLocale::FloatingPointShortest));
    minimum->setText(QStringLiteral("nan"));
    emit minimum->editingFinished();
    EXPECT_FALSE(store->storedDouble(QStringLiteral("minDelay")).has_value());
    EXPECT_EQ(minimum->text(), QLocale::system().toString(100.0, 'g', QLocale::FloatingPointShortest));
    minimum->setText(QStringLiteral("250"));
    emit minimum->editingFinished();
    EXPECT_DOUBLE_EQ(store->doubleValue(QStringLiteral("minDelay")), 0.25);
}

TEST_F(SettingsViewTest, TheClosedLidRowAsksThenTellsWhatTheHelperNeeds)
{
    portable = false;
    open();
    auto* row = find<QWidget>(QStringLiteral("closedLidSleepRow"));
    ASSERT_TRUE(row);
    test::processEvents(50);
    EXPECT_FALSE(row->isVisible()) << "no lid, no row";
    view.reset();

    portable = true;
    open();
    row = find<QWidget>(QStringLiteral("closedLidSleepRow"));
    ASSERT_TRUE(test::waitUntil([&] { return row->isVisible(); }, 3000));
    EXPECT_TRUE(test::rendersContent(*view->sectionWidget(S::performance), QStringLiteral("settings-performance")));
    auto* picker = find<QComboBox>(QStringLiteral("closedLidSleepMode-system"));
    chooseTag(picker, QStringLiteral("always"));
    ASSERT_TRUE(view->currentAlert());
    EXPECT_TRUE(test::rendersContent(*view->currentAlert(), QStringLiteral("settings-alert-closed-lid")));
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("off"));
    alertButton(QStringLiteral("Cancel"))->click();
    test::processEvents(10);
    EXPECT_EQ(store->stringValue(QStringLiteral("preventClosedLidSleepMode")), std::nullopt);
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("off"));

    chooseTag(picker, QStringLiteral("always"));
    alertButton(localizedString(QStringLiteral("button_enable_closed_lid_sleep")))->click();
    // The registrar answers that approval is needed: the mode stays applied.
    ASSERT_TRUE(test::waitUntil([&] { return alertButton(QStringLiteral("OK")) != nullptr; }, 5000));
    EXPECT_EQ(store->stringValue(QStringLiteral("preventClosedLidSleepMode")), QStringLiteral("always"));
    EXPECT_EQ(view->currentAlert()->text(), localizedString(QStringLiteral("power_helper_approval_required_message")));
    EXPECT_TRUE(test::rendersContent(*view->currentAlert(), QStringLiteral("settings-alert-power-helper")));
    alertButton(localizedString(QStringLiteral("button_open_system_settings")))->click();
    test::processEvents(20);
    auto* steps = view->findChild<QMessageBox*>(QStringLiteral("powerHelperInstallSteps"));
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->informativeText(), QStringLiteral("sudo install-the-helper"));
    steps->close();
}

TEST_F(SettingsViewTest, DependencyCheckShowsProgressThenItsMessage)
{
    store->set(QStringLiteral("showAdvancedSettings"), true);
    open();
    auto* check = find<QPushButton>(QStringLiteral("runtimeDependencyCheckButton"));
    auto* summary = find<QLabel>(QStringLiteral("runtimeDependencySummary"));
    ASSERT_TRUE(check && summary);
    EXPECT_FALSE(summary->isVisible());
    view->setRunnerRunning(true);
    EXPECT_FALSE(check->isEnabled());
    view->setRunnerRunning(false);
    check->click();
    EXPECT_FALSE(check->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return summary->isVisible(); }));
    EXPECT_EQ(summary->text(), QStringLiteral("All good"));
    EXPECT_TRUE(check->isEnabled());
}

TEST_F(SettingsViewTest, EscapeAndCtrlWCloseTheWindow)
{
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QStringLiteral("Ctrl+W"))}) {
        open();
        ASSERT_TRUE(view->isVisible());
        QShortcut* found = nullptr;
        for (QShortcut* shortcut : view->findChildren<QShortcut*>())
            if (shortcut->key() == keys)
                found = shortcut;
        ASSERT_TRUE(found) << keys.toString().toStdString();
        EXPECT_EQ(found->context(), Qt::WindowShortcut);
        emit found->activated();
        test::processEvents(10);
        EXPECT_FALSE(view->isVisible()) << keys.toString().toStdString();
    }
}

TEST_F(SettingsViewTest, RevealingTheCredentialScrollsToTheOperationMode)
{
    open({560, 460});
    store->set(QStringLiteral("showAdvancedSettings"), true);
    view->revealSection(S::operationMode);
    test::processEvents(30);
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("appleDeveloperTokenRow")));
    EXPECT_EQ(view->scrollArea()->verticalScrollBar()->value(), view->sectionWidget(S::operationMode)->y());
}

TEST_F(SettingsViewTest, UpdatesSectionChecksThroughTheManagerAndSaysWhyACheckFailed)
{
    // A feed on a closed local port: the check fails at once and says so.
    QVariantMap info = test::ScopedInfoDictionary::withVersion(QStringLiteral("1.0"), QStringLiteral("44"));
    info.insert(QString::fromLatin1(platform::InfoKey::UpdateCheckURL), QStringLiteral("https://127.0.0.1:1/feeds"));
    info.insert(
        QString::fromLatin1(platform::InfoKey::UpdatePublicKey), QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    const test::ScopedInfoDictionary replaced(info);
    UpdateManagerEnvironment environment;
    environment.defaults = &store.defaults();
    environment.downloadFolder = store.folder() + QStringLiteral("/downloads");
    environment.feedTimeoutMs = 2000;
    UpdateManager updates(environment);
    open({560, 460}, &updates);
    auto* check = find<QPushButton>(QStringLiteral("checkForUpdatesNow"));
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->isEnabled());
    view->revealSection(S::updates);
    check->click();
    EXPECT_FALSE(check->isEnabled()) << "one check at a time";
    ASSERT_TRUE(test::waitUntil([&] { return !updates.isChecking(); }, 10000));
    EXPECT_TRUE(check->isEnabled());
    auto* status = find<QLabel>(QStringLiteral("updateCheckStatus"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), updates.error());
    EXPECT_TRUE(status->text().contains(QStringLiteral("127.0.0.1:1"))) << status->text().toStdString();
    EXPECT_TRUE(test::rendersContent(*view->sectionWidget(S::updates), QStringLiteral("settings-updates-failed")));
}

// The reason a check failed (an unsigned release, its version short or
// long) wraps over the section's width and shows whole, even in the
// narrowest window: no line falls outside the label or a widget around it.
TEST_F(SettingsViewTest, UpdateCheckStatusWrapsWholeInTheNarrowestWindow)
{
    const auto identity = test::LoopbackHttpServer::TlsIdentity::makeSelfSigned();
    test::LoopbackHttpServer server(identity);
    QVariantMap info = test::ScopedInfoDictionary::withVersion(QStringLiteral("1.0"), QStringLiteral("44"));
    info.insert(QString::fromLatin1(platform::InfoKey::UpdateCheckURL), server.url(QStringLiteral("/feeds")));
    info.insert(
        QString::fromLatin1(platform::InfoKey::UpdatePublicKey), QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    const test::ScopedInfoDictionary replaced(info);
    UpdateManagerEnvironment environment;
    environment.defaults = &store.defaults();
    environment.ssl = identity.clientConfiguration();
    environment.downloadFolder = store.folder() + QStringLiteral("/downloads");
    environment.artistTableCheck = [](bool) {};
    UpdateManager updates(environment);
    open({560, 460}, &updates);
    view->revealSection(S::updates);
    QWidget* section = view->sectionWidget(S::updates);
    for (const char* version : {"46", "46.0.12 (2026-01-07)", "46.0.0-release-candidate-for-the-long-term-support",
             "46.0.0-release-candidate-for-the-long-term-support-channel-built-on-2026-01-07-at-the-office"}) {
        SCOPED_TRACE(version);
        server.route(QStringLiteral("/feeds/stable/appcast.xml"), 200,
            QStringLiteral("<rss xmlns:updater=\"urn:u\"><channel><item><updater:version>%1</updater:version>"
                           "<enclosure updater:os=\"linux\" url=\"%2\"/></item></channel></rss>")
                .arg(QLatin1String(version), server.url(QStringLiteral("/dl/x.tar.gz")))
                .toUtf8());
        find<QPushButton>(QStringLiteral("checkForUpdatesNow"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return !updates.isChecking(); }, 20000));
        test::processEvents(50);
        auto* status = find<QLabel>(QStringLiteral("updateCheckStatus"));
        ASSERT_TRUE(status);
        ASSERT_TRUE(status->text().contains(QLatin1String("is not signed"))) << status->text().toStdString();
        EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "no line is cut off";
        for (QWidget* w = status; w != section; w = w->parentWidget())
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                << w->metaObject()->className() << " " << w->geometry().height() << " in "
                << w->parentWidget()->rect().height();
    }
    EXPECT_TRUE(test::rendersContent(*section, QStringLiteral("settings-updates-unsigned")));
}

// Find, then Repair after the confirmation: the summary replaces the
// progress, and the button waits for candidates.
TEST_F(SettingsViewTest, TheMaintenanceSectionRepairsAlbumNamesAfterAskingFirst)
{
    QTemporaryDir folder;
    WriteRollbackJournalStore journal(folder.path());
    dirtyRepair.journal = &journal;
    dirtyRepair.runScript = [](const QString& script, double) -> QString {
        if (!script.contains(QStringLiteral("const payload")))
            return QStringLiteral(R"({"tracks":[{"persistentID":"P1","name":"Song","artist":"A","album":" Blue ",)"
                                  R"("albumArtist":""}]})");
        return QStringLiteral(R"({"repaired":1,"quarantined":0,"missing":0,"failed":0,"playlistName":"",)"
                              R"("repairedPids":[],"rollbackEntries":[{"pid":"P1","ts":1,"target_code":null,)"
                              R"("before":{"album":" Blue "},"after":{"album":"Blue"}}]})");
    };
    open();
    auto* repair = find<QPushButton>(QStringLiteral("dirtyRepairButton"));
    ASSERT_TRUE(repair);
    EXPECT_FALSE(repair->isEnabled()) << "nothing found yet";
    find<QPushButton>(QStringLiteral("dirtyScanButton"))->click();
    auto* scanSummary = find<QLabel>(QStringLiteral("dirtyScanSummary"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return scanSummary->text() == QStringLiteral("1 song has an album name with stray spaces."); }));
    ASSERT_TRUE(repair->isEnabled());
    repair->click();
    ASSERT_TRUE(view->currentAlert());
    EXPECT_EQ(view->currentAlert()->text(),
        QStringLiteral("1 song gets its album name cleaned up. Backup playlist: Off. The change can be undone with "
                       "Undo Last Write."));
    alertButton(QStringLiteral("Repair"))->click();
    auto* summary = find<QLabel>(QStringLiteral("dirtyRepairSummary"));
    ASSERT_TRUE(test::waitUntil([&] { return summary->text() == QStringLiteral("Repaired 1 song."); }));
    EXPECT_TRUE(summary->isVisible());
    EXPECT_EQ(journal.lastWriteEntries().size(), 1);
    EXPECT_TRUE(test::rendersContent(*view->sectionWidget(S::maintenance), QStringLiteral("settings-maintenance")));
}

// Undo Last Write asks first: how many tracks and which albums, and an Undo
// button that only acts when there is something to undo.
TEST_F(SettingsViewTest, UndoLastWriteAsksWithTheTracksItWouldRestore)
{
    QTemporaryDir folder;
    WriteRollbackJournalStore journal(folder.path());
    repair.write.journal = &journal;
    open();
    auto* undo = find<QPushButton>(QStringLiteral("undoLastWriteButton"));
    ASSERT_TRUE(undo);
    undo->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->currentAlert() != nullptr; }));
    EXPECT_EQ(view->currentAlert()->windowTitle(), QStringLiteral("Undo Last Write?"));
    EXPECT_EQ(view->currentAlert()->text(), QStringLiteral("No recent Sorvi write is available to undo."));
    ASSERT_TRUE(alertButton(QStringLiteral("Undo 0 Tracks")));
    EXPECT_FALSE(alertButton(QStringLiteral("Undo 0 Tracks"))->isEnabled());
    alertButton(QStringLiteral("Cancel"))->click();
    test::processEvents(20);
    EXPECT_FALSE(view->currentAlert());

    WriteRollbackJournalEntry entry;
    entry.persistentID = QStringLiteral("P1");
    entry.before.album = QStringLiteral("Blue");
    entry.after.album = QStringLiteral("Blue (Remaster)");
    ASSERT_TRUE(journal.append({entry}, std::nullopt, QStringLiteral("apply")));
    undo->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->currentAlert() != nullptr; }));
    EXPECT_EQ(view->currentAlert()->text(),
        QStringLiteral("This will undo the most recent Sorvi write and restore 1 track in your music library.\n\n"
                       "Albums to restore:\n• Blue (1 track)"));
    ASSERT_TRUE(alertButton(QStringLiteral("Undo 1 Track")));
    EXPECT_TRUE(alertButton(QStringLiteral("Undo 1 Track"))->isEnabled());
    EXPECT_TRUE(test::rendersContent(*view->currentAlert(), QStringLiteral("settings-undo-confirmation")));
    alertButton(QStringLiteral("Cancel"))->click();
    test::processEvents(20);
    EXPECT_TRUE(view->repairActions().pendingUndoLastWriteEntries().isEmpty());
    EXPECT_FALSE(view->repairActions().undoLastWriteInProgress());
}

// The scan row opens the repair window when its scan ends and tells why a
// scan failed; the restore row says when there is nothing to restore.
TEST_F(SettingsViewTest, TheRepairRowsOpenTheRepairWindowAndSayWhyNot)
{
    repair.scanRun = [](const QString&, double, const std::function<void()>&) -> QString {
        throw DirtyTrackToolError::scriptFailure(QStringLiteral("Music is not running"));
    };
    repair.loadRestoreCandidates = [] { return QList<DamageRepairCandidate>{}; };
    open();
    find<QPushButton>(QStringLiteral("damageScanButton"))->click();
    auto* scanSummary = find<QLabel>(QStringLiteral("damageScanSummary"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return scanSummary->text() == QStringLiteral("Damage scan failed: Music is not running"); }));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("damageScanButton"))->isEnabled());
    auto* window = windows.open(QStringLiteral("settings.repair"));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->session().scanError().value_or(QString()), scanSummary->text());

    find<QPushButton>(QStringLiteral("restoreReviewButton"))->click();
    auto* restoreSummary = find<QLabel>(QStringLiteral("restoreReviewSummary"));
    ASSERT_TRUE(test::waitUntil([&] {
        return restoreSummary->text()
            == QStringLiteral("No original metadata snapshots are currently available to restore.");
    }));
    EXPECT_FALSE(windows.open(QStringLiteral("settings.restore")));
    EXPECT_TRUE(test::rendersContent(*view->sectionWidget(S::maintenance), QStringLiteral("settings-repair-rows")));
    view->resize(1100, 900);
    test::processEvents(20);
    EXPECT_TRUE(test::rendersContent(*view, QStringLiteral("settings-repair-rows-large")));
}

// The quick action the home window hands over runs this window's regroup,
// whose message stays in the section.
TEST_F(SettingsViewTest, TheQuickRegroupActionShowsItsResultInTheMaintenanceSection)
{
    ownRegroup = true;
    regroupCall = [] {
        RegroupReport report;
        report.source = QStringLiteral("library");
        return report;
    };
    store->set(QStringLiteral("pendingSettingsQuickAction"), QStringLiteral("trigger_regroup"));
    open();
    auto* status = find<QLabel>(QStringLiteral("regroupSummary"));
    ASSERT_TRUE(status);
    ASSERT_TRUE(test::waitUntil([&] { return status->text().startsWith(QStringLiteral("No split albums")); }));
    EXPECT_FALSE(store->contains(QStringLiteral("pendingSettingsQuickAction")));
    EXPECT_EQ(regroups, 0);
}

// While an interrupted regroup waits for recovery the section offers it; a
// recovery that can't take the lock says so and the offer stays.
TEST_F(SettingsViewTest, TheRecoveryRowShowsWhileARecordIsPending)
{
    open();
    auto* recover = find<QPushButton>(QStringLiteral("regroupRecoveryButton"));
    ASSERT_TRUE(recover);
    EXPECT_FALSE(recover->isVisibleTo(view.get()));
    AlbumRegroupService::writePending({1, QStringLiteral("L"), {}}, AlbumRegroupService::pendingRecordURL());
    view->hide();
    view->show();
    test::processEvents(20);
    ASSERT_TRUE(recover->isVisibleTo(view.get()));
    ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    recover->click();
    auto* status = find<QLabel>(QStringLiteral("regroupRecoverySummary"));
    ASSERT_TRUE(test::waitUntil([&] { return status->text().startsWith(QStringLiteral("Album regroup failed: ")); }));
    EXPECT_TRUE(recover->isVisibleTo(view.get()));
    releaseMusicOperationLock(QStringLiteral("runner"));
    QFile::remove(AlbumRegroupService::pendingRecordURL());
}

TEST_F(SettingsViewTest, ClearAndResetAskWhereTheyShouldAndReportWhenDone)
{
    store->set(QStringLiteral("threads"), 8);
    open({560, 460});
    auto* clear = find<QPushButton>(QStringLiteral("clearCacheButton"));
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->accessibleName(), QStringLiteral("Clear local cache"));
    clear->click();
    auto* cleared = find<QWidget>(QStringLiteral("cacheClearedConfirmation"));
    ASSERT_TRUE(test::waitUntil([&] { return cleared->isVisibleTo(view.get()); }));
    view->revealSection(S::runScope);
    test::processEvents(50);
    EXPECT_TRUE(test::rendersContent(*view, QStringLiteral("settings-cache-cleared-minimum")));

    find<QPushButton>(QStringLiteral("resetAllSettingsButton"))->click();
    ASSERT_TRUE(view->currentAlert());
    alertButton(QStringLiteral("Cancel"))->click();
    test::processEvents(20);
    EXPECT_EQ(store->integerValue(QStringLiteral("threads")), 8);

    find<QPushButton>(QStringLiteral("resetAllSettingsButton"))->click();
    alertButton(QStringLiteral("Reset"))->click();
    ASSERT_TRUE(test::waitUntil([&] {
        return view->currentAlert() && view->currentAlert()->windowTitle() == QStringLiteral("Settings Reset");
    }));
    EXPECT_EQ(view->currentAlert()->text(), QStringLiteral("Settings are back to their first-run values."));
    EXPECT_FALSE(store->contains(QStringLiteral("threads")));
    EXPECT_GE(scheduler.reschedules, 1);
    alertButton(QStringLiteral("OK"))->click();
}

// A mouse click as the user makes it: the press gives the focus.
void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

// Review… is disabled while the last write's tracks load; the focus stays
// with it rather than jumping on to the next control (the red Reset), and
// the form does not scroll away.
TEST_F(SettingsViewTest, SettingsMendsReviewKeepsTheFocusWhileTheRestoreLoads)
{
    std::promise<void> release;
    const std::shared_future<void> loaded = release.get_future().share();
    repair.loadRestoreCandidates = [loaded] {
        loaded.wait();
        return QList<DamageRepairCandidate>{};
    };
    open({560, 460});
    view->activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == view.get(); }, 5000));
    auto* review = find<QPushButton>(QStringLiteral("restoreReviewButton"));
    ASSERT_TRUE(review);
    view->scrollArea()->ensureWidgetVisible(review);
    test::processEvents(20);
    const int scrolled = view->scrollArea()->verticalScrollBar()->value();

    click(review);
    EXPECT_FALSE(review->isEnabled()) << "loading";
    test::processEvents(20);
    EXPECT_EQ(QApplication::focusWidget(), review->parentWidget()) << "its own row holds the focus meanwhile";
    EXPECT_EQ(view->scrollArea()->verticalScrollBar()->value(), scrolled);

    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return review->isEnabled(); }));
    EXPECT_EQ(QApplication::focusWidget(), review);
    EXPECT_EQ(view->scrollArea()->verticalScrollBar()->value(), scrolled);
}

// The export row belongs to the logs: it goes with them, and says what the
// bundle holds and what is taken out.
TEST_F(SettingsViewTest, SettingsMendsExportDiagnosticsFollowsLoggingWithItsNote)
{
    store->set(QStringLiteral("showAdvancedSettings"), true);
    open();
    auto* exportRow = find<QWidget>(QStringLiteral("exportDiagnosticsRow"));
    ASSERT_TRUE(exportRow);
    EXPECT_TRUE(exportRow->isVisible());
    const QString note = localizedString(QStringLiteral("diagnostics_export_note"));
    EXPECT_NE(note, QStringLiteral("diagnostics_export_note")) << "the English table has it";
    QStringList shown;
    for (QLabel* label : exportRow->findChildren<QLabel*>())
        shown.append(label->text());
    EXPECT_TRUE(shown.contains(note)) << shown.join(QLatin1Char('|')).toStdString();

    click(find<QCheckBox>(QStringLiteral("enableLogging")));
    EXPECT_EQ(store->storedBool(QStringLiteral("enableLogging")), false);
    EXPECT_FALSE(exportRow->isVisible());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("exportDiagnostics"))->isVisible());
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("enableLogging"))->isVisible());
}

// A switch that cannot be changed shows it in its title too, not only in its
// box, and its title comes back with it.
TEST_F(SettingsViewTest, SettingsMendsADisabledSwitchGreysItsTitle)
{
    store->set(QStringLiteral("incrementalDiscoveryMode"), QStringLiteral("persistent_id"));
    open();
    auto* newOnly = find<QCheckBox>(QStringLiteral("newTracksOnly"));
    ASSERT_TRUE(newOnly);
    QLabel* title = nullptr;
    for (QLabel* label : newOnly->parentWidget()->findChildren<QLabel*>())
        if (label->text() == localizedString(QStringLiteral("toggle_scan_new_only")))
            title = label;
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->isEnabled());

    click(find<QCheckBox>(QStringLiteral("allLibrary")));
    ASSERT_FALSE(newOnly->isEnabled());
    EXPECT_FALSE(title->isEnabled());
    EXPECT_NE(title->palette().color(QPalette::Disabled, QPalette::WindowText),
        title->palette().color(QPalette::Active, QPalette::WindowText))
        << "a disabled title draws in another colour";

    click(find<QCheckBox>(QStringLiteral("allLibrary")));
    EXPECT_TRUE(newOnly->isEnabled());
    EXPECT_TRUE(title->isEnabled());
}

// Tab goes round the settings window, with and without the advanced
// sections, and round an alert it asks; Escape answers the alert as Cancel.
TEST_F(SettingsViewTest, KeyboardFocusWalksTheWindowAndItsAlerts)
{
    for (const bool developer : {false, true}) {
        open({600, 500});
        if (developer) {
            find<QCheckBox>(QStringLiteral("showAdvancedSettings"))->click();
            test::processEvents(20);
        }
        const test::FocusWalkReport report = test::walkKeyboardFocus(
            *view, developer ? QStringLiteral("settings window, advanced") : QStringLiteral("settings window"), 120);
        EXPECT_TRUE(report.faults.isEmpty())
            << report.faults.join(u'\n').toStdString() << "\nstops: " << report.stops.join(u'|').toStdString();
    }
    store->set(QStringLiteral("threads"), 8);
    find<QPushButton>(QStringLiteral("resetAllSettingsButton"))->click();
    QMessageBox* alert = view->currentAlert();
    ASSERT_TRUE(alert);
    const test::FocusWalkReport report = test::walkKeyboardFocus(*alert, QStringLiteral("reset alert"));
    EXPECT_TRUE(report.faults.isEmpty()) << report.faults.join(u'\n').toStdString();
    QTest::keyClick(alert->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return !view->currentAlert(); }, 2000)) << "Escape closes the alert";
    EXPECT_EQ(store->integerValue(QStringLiteral("threads")), 8) << "as Cancel";
}

} // namespace
} // namespace sorvi
