#include "Settings/Widgets/SettingsView.h"
#include "FakeSchedulerControls.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include "Common/ExperienceConsent.h"
#include "Common/Localization.h"
#include "Services/Updates/UpdateManager.h"
#include "Settings/TargetLanguageSettingsController.h"
#include "platform/BuildInfo.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>

#include <gtest/gtest.h>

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
        services.actions.startRegroup = [this] { ++regroups; };
        services.general.systemTrayAvailable = [this] { return trayAvailable; };
        services.general.applyMenuBarMode = [](const QString&) {};
        services.general.syncDocklessStatusItem = [] {};
        services.openFolder = [](const QString&) {};
        services.auditRuntimeDependencies = [] { return std::pair<bool, QString>{true, QStringLiteral("All good")}; };
        services.scheduler = &scheduler;
        services.applyLoginItem = [](bool) {};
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
    int regroups = 0;
    std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsViewTest, EverySectionRendersAtTheSmallestAndALargeSize)
{
    store->set(QStringLiteral("showAdvancedSettings"), true);
    open({560, 460});
    const QList<SettingsSection> sections{S::share, S::general, S::operationMode, S::experienceReports,
        S::targetLanguages, S::hanFamily, S::schedule, S::updates, S::developer, S::advanced, S::logging};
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

TEST_F(SettingsViewTest, DeveloperSwitchAddsAndRemovesTheAdvancedSections)
{
    open();
    EXPECT_FALSE(view->sectionWidget(S::advanced));
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("appleDeveloperTokenRow")));
    auto* advanced = find<QCheckBox>(QStringLiteral("showAdvancedSettings"));
    ASSERT_TRUE(advanced);
    advanced->click();
    test::processEvents(20);
    ASSERT_EQ(view->drawnSections().mid(8), (QList<SettingsSection>{S::developer, S::advanced, S::logging}));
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
             "forceTargetRegion", "updateChannel", "runSharePromptPolicy"}) {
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
    QLabel* status = nullptr;
    for (QLabel* label : check->parentWidget()->findChildren<QLabel*>())
        status = label;
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), updates.error());
    EXPECT_TRUE(status->text().contains(QStringLiteral("127.0.0.1:1"))) << status->text().toStdString();
    EXPECT_TRUE(test::rendersContent(*view->sectionWidget(S::updates), QStringLiteral("settings-updates-failed")));
}

} // namespace
} // namespace sorvi
