#include "App/SharedDisplay.h"
#include "App/SorviMusicGUIApp.h"
#include "App/StartupSteps.h"
#include "App/SystemStartupSteps.h"
#include "App/Widgets/AppScenes.h"
#include "Common/DocklessStatusItemController.h"
#include "Common/Localization.h"
#include "Common/MenuBarController.h"
#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "Home/Widgets/MenuBarView.h"
#include "Prerequisites/EnvironmentSetup.h"
#include "Settings/Widgets/SettingsView.h"
#include "platform/SystemLocale.h"
#include "platform/Widgets/ChromeWindow.h"
#include "platform/Widgets/StatusPopover.h"
#include "platform/Widgets/TrayStatusItem.h"
#include "platform/Widgets/WidgetsApplicationHost.h"
#include "platform/Widgets/WindowFrameSupport.h"
#include "platform/Widgets/WindowIdentity.h"

#include "support/LogWatch.h"
#include "support/RenderCheck.h"
#include "support/StringTableFiles.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using sorvi::AppScenes;
using sorvi::DocklessStatusItemController;
using sorvi::SorviMusicGUIApp;
using sorvi::platform::ChromeWindow;
namespace platform = sorvi::platform;

namespace {

// The windows are under test here, not the start-up effects.
class NoEffects final : public sorvi::StartupSteps
{
    void applySettingDefaults(platform::UserDefaults&) override { }
    void setActivationPolicy(platform::ActivationPolicy) override { }
    void setStatusItemInstalled(bool) override { }
    void resetTargetLanguagesWhileSetupIncomplete(platform::UserDefaults&) override { }
    void copyLegacyCacheFiles() override { }
    void installDockTile() override { }
    void installMusicAppMonitor(const QString&) override { }
    void reschedule(sorvi::Scheduler&) override { }
    void prepareNotifications() override { }
    void requestNotificationPermission(std::function<void()>) override { }
    void applyLoginItem(bool) override { }
    void applyMenuBarMode(sorvi::MenuBarController&, const QString&, bool) override { }
    void registerHelp() override { }
    QString appLanguageCode() override { return QStringLiteral("en"); }
    void startUpdates() override { }
    void refreshRemoteNotices(const QDateTime&, const QString&) override { }
};

class AppWindows : public ::testing::Test
{
protected:
    AppWindows()
    {
        // On the X display other test programs map windows too, and any of
        // them can take the input focus a test here waits for.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            display.emplace();
        platform::setApplicationHost(&host);
        // Otherwise the environment check's setup sheet can appear at any moment
        // and take activation from the window a test is driving.
        sorvi::EnvironmentSetup::shared().setSetupComplete(true);
    }
    ~AppWindows() override
    {
        sorvi::EnvironmentSetup::shared().setSetupComplete(false);
        scenes.reset();
        app.reset();
        DocklessStatusItemController::shared().setInstalled(false);
        platform::setApplicationHost(nullptr);
        platform::setCustomWindowFramesOverride(std::nullopt);
    }

    void start()
    {
        app = std::make_unique<SorviMusicGUIApp>(std::make_unique<NoEffects>());
        scenes = std::make_unique<AppScenes>(*app, host);
        scenes->launch();
    }

    // Renders the window and keeps the picture in the temporary folder.
    void expectRenders(QWidget* window, const QString& name)
    {
        const QPixmap picture = window->grab();
        ASSERT_FALSE(picture.isNull()) << name.toStdString();
        EXPECT_EQ(picture.size(), window->size()) << name.toStdString();
        EXPECT_TRUE(picture.save(images.filePath(name + QStringLiteral(".png"))));
    }

    std::optional<sorvi::test::SharedDisplay> display;
    sorvi::test::ScopedUserDefaults defaults;
    platform::WidgetsApplicationHost host;
    std::unique_ptr<SorviMusicGUIApp> app;
    std::unique_ptr<AppScenes> scenes;
    QTemporaryDir images;
};

TEST_F(AppWindows, EachWindowOpensAtItsSizeWithItsTitleAndRenders)
{
    platform::setCustomWindowFramesOverride(false);
    start();
    struct Case
    {
        const char* scene;
        const char* identifier;
        QString title;
        QSize size;
        QSize minimum;
    };
    const std::vector<Case> cases{
        {"main", "mainContent", QStringLiteral("Sorvi"), {1024, 608}, {960, 560}},
        {"settings", "settings", QStringLiteral("Settings"), {600, 500}, {560, 460}},
        {"about", "about", QStringLiteral("About Sorvi"), {520, 560}, {500, 520}},
    };
    for (const Case& c : cases) {
        const QString scene = QString::fromLatin1(c.scene);
        scenes->openWindow(scene);
        ChromeWindow* window = scenes->window(scene);
        ASSERT_NE(window, nullptr) << c.scene;
        EXPECT_TRUE(window->isVisible()) << c.scene;
        EXPECT_EQ(platform::findWindow(QString::fromLatin1(c.identifier)), window) << c.scene;
        EXPECT_EQ(window->windowTitle(), c.title) << c.scene;
        // The content's frame; the main window's menus sit above it.
        QWidget* content = window->content();
        EXPECT_EQ(content->size(), c.size) << c.scene;
        EXPECT_EQ(content->minimumSizeHint().expandedTo(content->minimumSize()), c.minimum) << c.scene;
        EXPECT_EQ(window->size().width(), c.size.width()) << c.scene;
        EXPECT_FALSE(window->hasCustomFrame()) << "no compositing offscreen: the titled frame";
        expectRenders(window, scene);
    }
}

TEST_F(AppWindows, CustomFrameRendersRoundedWithItsButtons)
{
    platform::setCustomWindowFramesOverride(true);
    start();
    ChromeWindow* main = scenes->window(QStringLiteral("main"));
    ASSERT_TRUE(main->hasCustomFrame());
    EXPECT_EQ(main->content()->size(), QSize(1024, 608)) << "the content keeps its ideal size";
    EXPECT_EQ(main->content()->y(), main->height() - 608) << "below the strip and the menus";
    expectRenders(main, QStringLiteral("main-custom"));
    const QImage image = main->grab().toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corner lies outside the rounded frame";
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() - 2)), 255);
}

TEST_F(AppWindows, CommandsOpenTheApplicationsOwnWindows)
{
    platform::setCustomWindowFramesOverride(false);
    start();
    const auto& commands = scenes->applicationCommands();
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0]->text(), QStringLiteral("About Sorvi"));
    EXPECT_EQ(commands[1]->text(), QStringLiteral("Settings"));
    EXPECT_EQ(commands[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));

    commands[0]->trigger();
    ASSERT_NE(scenes->window(QStringLiteral("about")), nullptr);
    EXPECT_TRUE(scenes->window(QStringLiteral("about"))->isVisible());
    commands[0]->trigger();
    EXPECT_EQ(scenes->window(QStringLiteral("about")), platform::findWindow(QStringLiteral("about")))
        << "an open window is brought forward, not opened twice";

    // The main window's content installed the status item's window hooks.
    auto& dockless = DocklessStatusItemController::shared();
    ASSERT_TRUE(dockless.onOpenSettings);
    dockless.onOpenSettings();
    EXPECT_TRUE(platform::findWindow(QStringLiteral("settings")));
}

TEST_F(AppWindows, AboutClosesWithEscapeOrControlW)
{
    platform::setCustomWindowFramesOverride(false);
    start();
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        scenes->openWindow(QStringLiteral("about"));
        ChromeWindow* about = scenes->window(QStringLiteral("about"));
        ASSERT_TRUE(about->isVisible());
        about->activateWindow();
        // Window shortcuts answer only in the active window, and activation is asynchronous.
        ASSERT_TRUE(sorvi::test::waitUntil([&] { return QApplication::activeWindow() == about; }, 5000));
        QKeyEvent press(QEvent::KeyPress, key[0].key(), key[0].keyboardModifiers());
        QApplication::sendEvent(about->focusWidget() ? about->focusWidget() : about, &press);
        sorvi::test::processEvents(20);
        EXPECT_FALSE(about->isVisible()) << key.toString().toStdString();
    }
}

// Ctrl+W, pressed on each shown window as the application opens it, closes
// the window as its close button does: through its close guard, which keeps
// a repair window whose write runs.
TEST_F(AppWindows, KeyboardFocusControlWClosesEachWindowAsItsCloseButtonDoes)
{
    platform::setCustomWindowFramesOverride(false);
    start();
    auto& coordinator = sorvi::DamageRepairWindowCoordinator::shared();
    const auto openRepair = [&](const char* key, bool writing) -> QWidget* {
        auto request = *sorvi::DamageRepairWindowSession::requestForKey(QString::fromLatin1(key));
        sorvi::DamageRepairCandidate candidate;
        candidate.persistentID = QStringLiteral("00000000000000AA");
        candidate.currentName = QStringLiteral("Song");
        request.candidates = {candidate};
        if (!coordinator.open(request))
            return nullptr;
        // It comes up a few turns after it is built; its write starts there.
        QWidget* window = nullptr;
        sorvi::test::waitUntil([&] { return (window = platform::findWindow(request.windowIdentifier)) != nullptr; });
        coordinator.controller(request.key)->session().setPreventsClose(writing);
        return window;
    };
    const auto openScene = [&](const char* scene) -> QWidget* {
        scenes->openWindow(QString::fromLatin1(scene));
        return scenes->window(QString::fromLatin1(scene));
    };
    struct Case
    {
        const char* name;
        std::function<QWidget*()> open;
        bool closes;
    };
    const std::vector<Case> cases{
        {"settings", [&] { return openScene("settings"); }, true},
        {"about", [&] { return openScene("about"); }, true},
        {"repair", [&] { return openRepair("main.dryRunReview", false); }, true},
        {"restore", [&] { return openRepair("settings.restore", false); }, true},
        {"history", [&] { return openRepair("main.modificationHistory", false); }, true},
        {"repair while its write runs", [&] { return openRepair("settings.repair", true); }, false},
        {"main", [&] { return openScene("main"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointer<QWidget> window = c.open();
        ASSERT_TRUE(window && window->isVisible());
        window->raise();
        window->activateWindow();
        ASSERT_TRUE(sorvi::test::waitUntil([&] { return QApplication::activeWindow() == window; }, 5000));
        QTest::keyClick(window->windowHandle(), Qt::Key_W, Qt::ControlModifier);
        sorvi::test::processEvents(20);
        EXPECT_EQ(window && window->isVisible(), !c.closes);
    }
    // The guarded window closes once its write is over.
    sorvi::DamageRepairWindowController* writing = coordinator.controller(QStringLiteral("settings.repair"));
    ASSERT_NE(writing, nullptr);
    writing->session().setPreventsClose(false);
    const QPointer<QWidget> window = platform::findWindow(writing->session().windowIdentifier());
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return QApplication::activeWindow() == window; }, 5000));
    QTest::keyClick(window->windowHandle(), Qt::Key_W, Qt::ControlModifier);
    sorvi::test::processEvents(20);
    EXPECT_FALSE(coordinator.isOpen(QStringLiteral("settings.repair")));
}

// Ctrl+Q during an Apply: Qt would close every other window and then give
// up at the repair window, which refuses while its write runs. The quit
// asks first instead, and nothing closes unless the user agrees.
TEST_F(AppWindows, RepairMendsQuittingDuringARepairWriteAsksBeforeClosingAnything)
{
    platform::setCustomWindowFramesOverride(false);
    start();
    ChromeWindow* main = scenes->window(QStringLiteral("main"));
    ASSERT_TRUE(main && main->isVisible());
    auto& coordinator = sorvi::DamageRepairWindowCoordinator::shared();
    auto request = *sorvi::DamageRepairWindowSession::requestForKey(QStringLiteral("main.dryRunReview"));
    sorvi::DamageRepairCandidate candidate;
    candidate.persistentID = QStringLiteral("00000000000000AA");
    candidate.currentName = QStringLiteral("Song");
    request.candidates = {candidate};
    ASSERT_TRUE(coordinator.open(request));
    sorvi::DamageRepairWindowController* repair = coordinator.controller(request.key);
    ASSERT_NE(repair, nullptr);
    repair->session().setPreventsClose(true); // its Apply runs

    QEvent quit(QEvent::Quit); // what Ctrl+Q's QCoreApplication::quit() sends
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    sorvi::test::processEvents(20);
    EXPECT_TRUE(main->isVisible()) << "closed before asking";
    QMessageBox* question = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            question = box;
    }
    ASSERT_NE(question, nullptr) << "gave up silently";
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Sorvi Is Writing to Your Music Library"));
    question->defaultButton()->click(); // Keep Sorvi Open
    sorvi::test::processEvents(20);
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(repair->session().didComplete());

    repair->session().setPreventsClose(false);
    repair->session().requestClose();
    sorvi::test::processEvents(20);
    EXPECT_FALSE(coordinator.isOpen(request.key));
}

// The frame is saved shortly after a change, and at once when the window
// goes before that.
TEST_F(AppWindows, TheMainWindowComesBackAtTheSizeItWasLeft)
{
    platform::setCustomWindowFramesOverride(false);
    for (const int waitMs : {600, 0}) {
        start();
        ChromeWindow* main = scenes->window(QStringLiteral("main"));
        const QSize left = main->size() + QSize(180, 130);
        main->resize(left);
        sorvi::test::processEvents(waitMs);
        scenes.reset();
        app.reset();

        start();
        EXPECT_EQ(scenes->window(QStringLiteral("main"))->size(), left) << "left after " << waitMs << " ms";
        scenes.reset();
        app.reset();
    }
}

TEST_F(AppWindows, WithoutATrayThePanelsRunAndStopAreInTheApplicationMenu)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the virtual display has no tray";
    platform::setCustomWindowFramesOverride(false);
    const sorvi::test::LogWatch log;
    start();
    scenes->openWindow(QStringLiteral("settings"));
    scenes->openWindow(QStringLiteral("main"));
    EXPECT_EQ(log.count(QStringLiteral("[MenuBar] No system tray")), 1) << "said once";
    QAction* run = scenes->menuRunAction();
    QAction* stop = scenes->menuStopAction();
    ASSERT_NE(run, nullptr);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(run->text(), sorvi::localizedString(QStringLiteral("button_run")));
    EXPECT_TRUE(run->isEnabled());
    EXPECT_FALSE(stop->isEnabled()) << "nothing to stop while idle";
    QMenuBar* bar = scenes->window(QStringLiteral("main"))->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->actions().first()->menu()->actions().contains(run));
}

TEST_F(AppWindows, MenuBarExtraFollowsTheControllerAndTheDockSetting)
{
    start();
    platform::StatusPopover* extra = scenes->menuBarExtra();
    EXPECT_TRUE(extra->isShown());
    EXPECT_EQ(extra->popover()->findChild<sorvi::MenuBarView*>(), nullptr) << "no panel is built before it is opened";
    extra->showPopover();
    expectRenders(extra->popover(), QStringLiteral("popover"));
    extra->togglePopover();
    extra->togglePopover();
    EXPECT_TRUE(extra->popover()->isVisible());
    EXPECT_EQ(extra->popover()->findChildren<sorvi::MenuBarView*>().size(), 1) << "the panel is built once";

    app->menuBarController().setInserted(false);
    EXPECT_FALSE(extra->isShown());
    app->menuBarController().setInserted(true);
    defaults->set(QStringLiteral("hideDockIcon"), true);
    sorvi::test::processEvents();
    EXPECT_FALSE(extra->isShown()) << "the plain status item replaces it";
    EXPECT_TRUE(DocklessStatusItemController::shared().hasStatusItem());
}

TEST_F(AppWindows, TrayStatusItemCarriesTheMenu)
{
    platform::TrayStatusItem item;
    QStringList triggered;
    item.setMenu(
        {{QStringLiteral("Open Sorvi"), {}, [&] { triggered << "open"; }}, platform::StatusMenuEntry::separator(),
            {QStringLiteral("Quit Sorvi"), QStringLiteral("q"), [&] { triggered << "quit"; }}});
    item.setToolTip(QStringLiteral("Sorvi"));
    const auto actions = item.menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    actions[0]->trigger();
    actions[2]->trigger();
    EXPECT_EQ(triggered, (QStringList{"open", "quit"}));
    EXPECT_FALSE(item.trayIcon()->icon().isNull());
}

// Typing into a Help menu's search field lists the topics found; the titles
// of the actions between the field and the book entry.
QStringList helpResults(QMenu* menu, const QString& text)
{
    const QList<QAction*> actions = menu->actions();
    auto* field = actions.isEmpty() ? nullptr : qobject_cast<QWidgetAction*>(actions.first());
    auto* edit = field ? qobject_cast<QLineEdit*>(field->defaultWidget()) : nullptr;
    if (!edit) {
        ADD_FAILURE() << "the menu does not start with a search field";
        return {};
    }
    edit->setText(text);
    QStringList titles;
    for (QAction* action : menu->actions().mid(1)) {
        if (action->isSeparator())
            break;
        titles.append(action->text());
    }
    return titles;
}

TEST_F(AppWindows, MainWindowAndTrayMenuHaveAHelpMenuWithTopicSearch)
{
    platform::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")});
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("en"));
    const QStringList menuBarTopics{QStringLiteral("Settings Reference — Schedule, menu bar, target languages"),
        QStringLiteral("About, Help, Menu Bar — Updates, feedback, privacy policy"),
        QStringLiteral("Show All Help Topics")};

    start();
    ChromeWindow* main = scenes->window(QStringLiteral("main"));
    ASSERT_NE(main, nullptr);
    auto* menuBar = main->findChild<QMenuBar*>();
    ASSERT_NE(menuBar, nullptr);
    QMenu* help = scenes->helpMenu();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(menuBar->actions().contains(help->menuAction()));
    EXPECT_EQ(help->title(), QStringLiteral("Help"));
    EXPECT_EQ(helpResults(help, QStringLiteral("menu bar")), menuBarTopics);
    EXPECT_EQ(help->actions().last()->text(), QStringLiteral("Sorvi Help"));
    EXPECT_EQ(helpResults(help, QString()), QStringList());

    // Opened, the menu takes typing in its field.
    help->popup(QPoint(10, 10));
    ASSERT_TRUE(sorvi::test::waitUntil([] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }));
    for (const QChar c : QStringLiteral("rollback")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(QApplication::focusWidget(), &press);
    }
    QStringList shown;
    for (QAction* action : help->actions().mid(1)) {
        if (action->isSeparator())
            break;
        shown.append(action->text());
    }
    EXPECT_EQ(shown,
        (QStringList{QStringLiteral("Repair Tools — Rollback, Web Player, damaged metadata"),
            QStringLiteral("Show All Help Topics")}));
    help->close();

    // The tray menu, as start-up wires it.
    sorvi::SystemStartupSteps().registerHelp();
    platform::TrayStatusItem tray;
    tray.setMenu(DocklessStatusItemController::shared().makeMenu());
    QMenu* trayHelp = nullptr;
    for (QAction* action : tray.menu()->actions()) {
        if (action->text() == QStringLiteral("Help"))
            trayHelp = action->menu();
    }
    ASSERT_NE(trayHelp, nullptr);
    EXPECT_EQ(helpResults(trayHelp, QStringLiteral("menu bar")), menuBarTopics);
    DocklessStatusItemController::shared().helpMenuEntries = nullptr;
    platform::setPreferredLanguagesOverride(std::nullopt);
}

// Uyghur is written right to left: the windows mirror, at launch and when
// the language changes, and return when another language is chosen.
TEST_F(AppWindows, StringTablesRightToLeftLanguageMirrorsTheWindows)
{
    platform::setCustomWindowFramesOverride(false);
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("ug"));
    start();
    ChromeWindow* main = scenes->window(QStringLiteral("main"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(main->content()->isRightToLeft());

    defaults->set(QStringLiteral("languageCode"), QStringLiteral("en"));
    sorvi::test::processEvents();
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_FALSE(main->content()->isRightToLeft());

    scenes->openWindow(QStringLiteral("settings"));
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("ug"));
    sorvi::test::processEvents();
    EXPECT_TRUE(main->content()->isRightToLeft());
    EXPECT_TRUE(scenes->window(QStringLiteral("settings"))->content()->isRightToLeft());
    // A window opened afterwards follows too.
    scenes->openWindow(QStringLiteral("about"));
    EXPECT_TRUE(scenes->window(QStringLiteral("about"))->content()->isRightToLeft());

    defaults->set(QStringLiteral("languageCode"), QStringLiteral("system"));
    sorvi::test::processEvents();
    EXPECT_EQ(QApplication::layoutDirection(), QLocale::system().textDirection());
}

// Each window at its smallest shows every text whole in English, German
// (long words), Thai and Japanese (lines broken without spaces). A language
// is checked once its table has every English key: until then its windows
// would show English.
TEST_F(AppWindows, StringTablesFitEveryWindowAtItsMinimumSize)
{
    platform::setCustomWindowFramesOverride(false);
    const QJsonObject english
        = sorvi::test::readStringTable(sorvi::test::shippedLanguageFolder(QStringLiteral("en"))).entries;
    for (const char* code : {"en", "de", "th", "ja"}) {
        SCOPED_TRACE(code);
        const QJsonObject table
            = sorvi::test::readStringTable(sorvi::test::shippedLanguageFolder(QString::fromLatin1(code))).entries;
        QStringList untranslated;
        for (const QString& key : english.keys()) {
            if (!table.contains(key))
                untranslated.append(key);
        }
        if (!untranslated.isEmpty()) {
            ADD_FAILURE() << "the table lacks " << untranslated.size() << " English keys, the first "
                          << untranslated.first().toStdString();
            continue;
        }

        scenes.reset();
        app.reset();
        defaults->set(QStringLiteral("languageCode"), QString::fromLatin1(code));
        start();
        for (const char* scene : {"main", "settings", "about"}) {
            SCOPED_TRACE(scene);
            scenes->openWindow(QString::fromLatin1(scene));
            ChromeWindow* window = scenes->window(QString::fromLatin1(scene));
            ASSERT_NE(window, nullptr);
            window->resize(window->minimumSizeHint().expandedTo(window->minimumSize()));
            sorvi::test::processEvents(50);
            EXPECT_EQ(sorvi::test::clippedTexts(*window), QStringList());
            EXPECT_TRUE(sorvi::test::rendersContent(*window, QStringLiteral("fit-%1-%2").arg(code, scene)));
        }
    }
}

TEST_F(AppWindows, LanguageChangeReachesOpenWindows)
{
    platform::setCustomWindowFramesOverride(false);
    start();
    scenes->openWindow(QStringLiteral("settings"));
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("fr"));
    sorvi::test::processEvents();
    EXPECT_EQ(scenes->window(QStringLiteral("settings"))->locale().language(), QLocale::French);
    EXPECT_EQ(scenes->window(QStringLiteral("main"))->locale().language(), QLocale::French);
}

// Closing the settings window ends its view: the next opening shows none of
// the last one's status lines.
TEST_F(AppWindows, SettingsMendsAReopenedSettingsWindowStartsFresh)
{
    platform::setCustomWindowFramesOverride(false);
    start();
    scenes->openWindow(QStringLiteral("settings"));
    auto* view = scenes->window(QStringLiteral("settings"))->findChild<sorvi::SettingsView*>();
    ASSERT_NE(view, nullptr);
    auto* clear = view->findChild<QPushButton*>(QStringLiteral("clearCacheButton"));
    ASSERT_NE(clear, nullptr);
    clear->click();
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return view->maintenanceActions().cacheCleared(); }, 20000));
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("cacheClearedConfirmation"))->isHidden());

    scenes->window(QStringLiteral("settings"))->close();
    sorvi::test::processEvents(50);
    scenes->openWindow(QStringLiteral("settings"));
    ChromeWindow* reopened = scenes->window(QStringLiteral("settings"));
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->isVisible());
    view = reopened->findChild<sorvi::SettingsView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->maintenanceActions().cacheCleared());
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("cacheClearedConfirmation"))->isHidden());
    EXPECT_EQ(platform::findWindow(QStringLiteral("settings")), reopened);
}

} // namespace
