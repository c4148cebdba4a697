/*
 * Creates the main, settings and about windows on demand, fills them with content wired to the
 * runner, scheduler and shared services, and keeps the status popover and menus in step with the
 * application's state. Opening goes through openWindow, which reuses a living window or has
 * makeWindow build one. Each window then reports its Show and Close events to eventFilter, which
 * decides whether a close needs a question, frees the settings window and ends the application
 * when nothing could bring it back. Language changes are applied to the windows already built;
 * later ones read the language as they are made.
 */
#include "App/Widgets/AppScenes.h"

#include "App/HelpMenuEntries.h"
#include "App/HelpMenuSearchController.h"
#include "App/LoginItemManager.h"
#include "App/SorviMusicGUIApp.h"
#include "App/Widgets/AppWindowCommand.h"
#include "App/Widgets/QuitDuringWrite.h"
#include "Automation/Scheduler.h"
#include "Common/AppLog.h"
#include "Common/DocklessStatusItemController.h"
#include "Common/ExperienceConsent.h"
#include "Common/HelpBook.h"
#include "Common/Localization.h"
#include "Common/MenuBarController.h"
#include "Common/Widgets/WindowChrome.h"
#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "DamageRepair/Window/Widgets/DamageRepairWindow.h"
#include "DamageRepair/Window/Widgets/ReviewFontWarmer.h"
#include "Home/HomeController.h"
#include "Home/HomeRunEngine.h"
#include "Home/HomeRunHooks.h"
#include "Home/Widgets/ContentView.h"
#include "Home/Widgets/MenuBarView.h"
#include "MusicAutomation/RegroupStartupRecovery.h"
#include "Prerequisites/AppleDeveloperLaunch.h"
#include "Prerequisites/EnvironmentSetup.h"
#include "Runner/Runner.h"
#include "Services/AboutController.h"
#include "Services/ExperienceUploader.h"
#include "Services/Notices/RemoteNoticePresenter.h"
#include "Services/Updates/UpdateManager.h"
#include "Services/Widgets/AboutView.h"
#include "Services/Widgets/DiagnosticBundleExport.h"
#include "Services/Widgets/RemoteNoticeSheet.h"
#include "Settings/AlbumRegroupActions.h"
#include "Settings/SchedulerControls.h"
#include "Settings/Widgets/SettingsView.h"
#include "Sharing/DesktopShareServices.h"
#include "Sharing/RunShareCoordinator.h"
#include "Sharing/RunShareHooks.h"
#include "Sharing/ShareRunArtworkCache.h"
#include "Sharing/Widgets/RunSharePanel.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"
#include "platform/Widgets/ChromeWindow.h"
#include "platform/Widgets/MenuEntries.h"
#include "platform/Widgets/StatusPopover.h"
#include "platform/Widgets/WidgetsApplicationHost.h"
#include "platform/dbus/FileManagerRevealer.h"
#include "platform/dbus/SessionBus.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace sorvi {
namespace {
// These names select the window in window(), openWindow and makeWindow. The settings and about
// names also serve as the scope given to WindowConfigurator, so changing one changes that scope as
// well.
const QString kMainScene = QStringLiteral("main");
const QString kSettingsScene = QStringLiteral("settings");
const QString kAboutScene = QStringLiteral("about");

// Sizes of the content alone; makeWindow adds the height of the frame strip and the menu bar.
struct SceneSize
{
    QSize minimum;
    QSize ideal;
};

SceneSize sceneSize(const QString& scene)
{
    if (scene == kSettingsScene)
        return {{560, 460}, {600, 500}};
    if (scene == kAboutScene)
        return {{500, 520}, {520, 560}};
    // The main window's sizes, and the answer for any name not matched above.
    return {{960, 560}, {1024, 608}};
}

QLocale localeForLanguage(const QString& code)
{
    // The system choice has no locale code of its own to build from, so it takes the desktop's
    // locale.
    const AppLanguage language = appLanguageFromCode(code);
    return language == AppLanguage::system ? QLocale::system() : QLocale(rawValue(language));
}

// Every window and dialog, open or still to come, lays out in the direction
// the language is written in: right to left for Uyghur.
void followLanguageDirection(const QString& code)
{
    QApplication::setLayoutDirection(layoutDirection(appLanguageFromCode(code)));
}

// Calls back once, a moment after the window it watches is first exposed:
// that exposure paints the window's first frame, and the frames right after
// it (the window's appearing) come before what waits for it.
class FirstExposureWatch final : public QObject
{
public:
    // Counted from the first exposure, not from the creation of the watch.
    static constexpr int settleMilliseconds = 250;

    FirstExposureWatch(QWindow* window, std::function<void()> exposed, QObject* parent)
        : QObject(parent)
        , m_exposed(std::move(exposed))
    {
        // The watch belongs to its parent and not to the window. If the parent goes first, the
        // callback never runs.
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An Expose event is also sent when a window stops being exposed, hence the second test.
        // The cast holds because the filter is installed on a QWindow and nothing else.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            // Removed before the timer starts: another exposure within the 250 ms would otherwise
            // start a second timer and run the callback twice.
            watched->removeEventFilter(this);
            QTimer::singleShot(settleMilliseconds, this, [this] {
                m_exposed();
                // Deletion is deferred because this lambda still runs on behalf of the object it
                // would delete.
                deleteLater();
            });
        }
        // The event is only observed; swallowing it would keep the window from painting.
        return false;
    }

private:
    std::function<void()> m_exposed;
};

// A repair window on screen holds the share panel back; the coordinator
// forgets a window as it closes, before its hide reaches the panel's host.
class OpenRepairWindows final : public RepairWindowPresence
{
public:
    // Asked afresh on each call, so there is no state here that could fall behind the coordinator.
    bool isShowing() const override { return DamageRepairWindowCoordinator::shared().hasOpenWindows(); }
};
} // namespace

// Sets up what must exist before the first window opens: the shared commands, the popover and the
// connections that follow the application's signals. Windows themselves are made later, by
// openWindow. The application and host are kept by reference and their parts are captured as plain
// pointers, so both must outlive this object.
AppScenes::AppScenes(SorviMusicGUIApp& app, platform::WidgetsApplicationHost& host, QObject* parent)
    : QObject(parent)
    , m_app(app)
    , m_host(host)
{
    // Closing the last window quits only when no status item is left to
    // bring the application back.
    QApplication::setQuitOnLastWindowClosed(false);
    followLanguageDirection(m_app.languageCode());
    // A quit the user asks for while a metadata write runs waits for it.
    new QuitDuringWrite(this);
    DamageRepairWindowCoordinator::shared().setWindowFactory([](std::unique_ptr<DamageRepairWindowSession> session) {
        return presentDamageRepairWindow(std::move(session));
    });

    const OpenWindowAction open = openWindowAction();
    // The order counts: applyLanguage takes the action at index 1 for the settings command and the
    // other for about. Both belong to this object, so they survive the main window and every
    // refill of its menu.
    m_commands = {
        AppWindowCommandButton{QStringLiteral("menu_about"), AppWindowCommandButton::Destination::about}.makeAction(
            open, this),
        AppWindowCommandButton{QStringLiteral("settings_title"), AppWindowCommandButton::Destination::settings}
            .makeAction(open, this),
    };

    // A verified update waits in its folder; the user installs it.
    connect(&UpdateManager::shared(), &UpdateManager::updateOffered, this, [](const OfferedUpdate& update) {
        // The display version is optional; without one the plain version string is shown.
        const QString version = update.item.displayVersionString.value_or(update.item.versionString);
        // The folder is what gets opened, not the file: for /a/b/update.bin it is /a/b.
        const QString folder = QFileInfo(update.filePath).absolutePath();
        auto* box = new QMessageBox(QMessageBox::Information, localizedString(QStringLiteral("update_offered_title")),
            localizedString(QStringLiteral("update_offered_message")).arg(version, update.filePath), QMessageBox::Close,
            QApplication::activeWindow());
        // The message contains a version and a path from outside. By default a message box guesses
        // the format, and text resembling markup would be rendered as rich text.
        box->setTextFormat(Qt::PlainText);
        QPushButton* show
            = box->addButton(localizedString(QStringLiteral("update_show_download")), QMessageBox::AcceptRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(
            show, &QPushButton::clicked, box, [folder] { platform::urlOpener().open(QUrl::fromLocalFile(folder)); });
        // Returns at once, so the signal's sender is not held up; the box deletes itself when
        // closed.
        box->open();
    });

    // The share panel over the main window, handing posters to the desktop.
    auto* revealer = new platform::FileManagerRevealer(
        platform::SessionBus::connection(), QLatin1String(platform::FileManagerRevealer::Service), this);
    // Static because the panel is handed a reference, which must stay valid after this constructor
    // returns.
    static const OpenRepairWindows repairWindows;
    installRunSharePanel(RunShareCoordinator::shared(), *new DesktopShareServices(revealer, this), repairWindows, this);

    // Start-up regroup recovery reports as a sheet on the active window when
    // there is one, else as a modal alert.
    setRegroupAlertPresenter([](const QString& title, const QString& text) {
        if (QWidget* parent = QApplication::activeWindow()) {
            // The sheet lives on the heap since open() returns before it is answered. The alert
            // further down can sit on the stack, as exec() blocks until it is dismissed.
            auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->open();
            return;
        }
        QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok).exec();
    });

    // Made before updateMenuBarExtra and before the connections below, which use it without a null
    // check.
    m_menuBarExtra = std::make_unique<platform::StatusPopover>(QStringLiteral("Sorvi"));
    MenuBarView::Actions panelActions;
    panelActions.showSettingsWindow = [open] { showSettingsWindow(open); };
    panelActions.showMainWindow = [open] { showMainWindow(open); };
    panelActions.quit = [] { QCoreApplication::quit(); };
    HomeRunEngine* engine = &app.homeEngine();
    // The factory makes a new view at each call and copies the actions into it, so it can be
    // called more than once.
    m_menuBarExtra->setContentFactory([engine, panelActions = std::move(panelActions)] {
        return new MenuBarView(*engine, platform::UserDefaults::standard(), panelActions);
    });
    // Sets the first state by hand; the signals connected below report only later changes.
    updateMenuBarExtra();

    connect(&app.menuBarController(), &MenuBarController::isInsertedChanged, this, &AppScenes::updateMenuBarExtra);
    connect(&app.homeEngine(), &HomeRunEngine::stateChanged, this, &AppScenes::refreshMenuRunActions);
    // The newest proposed change of a run carries the library's scripts:
    // the review list that follows the run draws them in its own fonts.
    Runner* runner = &app.runner();
    auto* reviewFonts = new ReviewFontWarmer(
        [runner]() -> QStringList {
            const DryRunResolveTable& records = runner->dryRunResolveRecords();
            // Without this test, end() - 1 below would point before the start of an empty table.
            if (records.isEmpty())
                return {};
            const DryRunResolveRecord& newest = *(records.end() - 1);
            // The four texts come first, then the corrections: a record with two corrections gives
            // six strings.
            return QStringList{newest.title, newest.artist, newest.album, newest.albumArtist}
            + QStringList(newest.correction.cbegin(), newest.correction.cend());
        },
        this);
    connect(runner, &Runner::isRunningChanged, reviewFonts, &ReviewFontWarmer::watch);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        AppLog::write(QStringLiteral("[MenuBar] No system tray: the menu-bar panel cannot be shown; Run and Stop "
                                     "are in the main window's application menu."));
    // The setting decides both whether the popover is shown and what the dockless status item
    // does, so the two are updated together.
    connect(&app, &SorviMusicGUIApp::hideDockIconChanged, this, [this] {
        updateMenuBarExtra();
        DocklessStatusItemController::shared().sync(m_app.menuBarController());
    });
    // "Open Settings" of the credential alert shows the credential row.
    connect(&PrerequisiteEvents::instance(), &PrerequisiteEvents::openAppleTokenSettingsRequested, this,
        &AppScenes::revealCredentialSettings);
    connect(&app, &SorviMusicGUIApp::languageCodeChanged, this, [this] {
        // The windows and the main menus first, then the status item's menu, which applyLanguage
        // does not touch.
        applyLanguage();
        DocklessStatusItemController::shared().refreshMenu();
    });
}

AppScenes::~AppScenes()
{
    // The presenter and the status item's callbacks are held outside this object and would
    // otherwise keep pointing at scenes that are gone.
    setRegroupAlertPresenter(nullptr);
    auto& dockless = DocklessStatusItemController::shared();
    dockless.onOpenMain = nullptr;
    dockless.onOpenSettings = nullptr;
    // The windows have no parent, so nothing else deletes them. It happens in the body, before the
    // members go, because their contents use m_schedulerControls. A window already gone reads as
    // null, and deleting null does nothing.
    for (const auto& window : {m_main, m_settings, m_about})
        delete window.data();
}

OpenWindowAction AppScenes::openWindowAction()
{
    // The action is copied into services, menus and the status item, which may keep it longer than
    // this object lives. A call after that finds the pointer null and does nothing.
    QPointer<AppScenes> self(this);
    return [self](const QString& scene) {
        if (self)
            self->openWindow(scene);
    };
}

QString AppScenes::windowTitle(const QString& scene)
{
    if (scene == kSettingsScene)
        return localizedString(QStringLiteral("settings_title"));
    if (scene == kAboutScene)
        return localizedString(QStringLiteral("about_window_title"));
    // The main window's title is the same in each language, so it is not looked up.
    return QStringLiteral("Sorvi");
}

// Null means either an unknown name or a window that does not exist at the moment, so callers must
// test the result.
platform::ChromeWindow* AppScenes::window(const QString& scene) const
{
    if (scene == kMainScene)
        return m_main;
    if (scene == kSettingsScene)
        return m_settings;
    if (scene == kAboutScene)
        return m_about;
    return nullptr;
}

// Builds one window, still hidden, and leaves it to the caller to store. Each branch chooses the
// content and the configurator's scope; sizing, frame restoring and event watching are common to
// all. A name other than main or settings gets the about content, so openWindow turns unknown
// names away first.
platform::ChromeWindow* AppScenes::makeWindow(const QString& scene)
{
    auto* window = new platform::ChromeWindow();
    window->setWindowTitle(windowTitle(scene));
    window->setLocale(localeForLanguage(m_app.languageCode()));
    QWidget* content = nullptr;
    QString scope;
    if (scene == kMainScene) {
        const OpenWindowAction open = openWindowAction();
        HomeServices services = liveHomeServices();
        services.showMainWindow = [open] { showMainWindow(open); };
        services.showSettingsWindow = [open] { showSettingsWindow(open); };
        services.openHelpAnchor = [](const QString& anchor) { openHelpAnchor(anchor); };
        services.startQuickRegroup = [] { startQuickRegroup(); };
        services.endShareArtworkRun
            = [] { ShareRunArtworkCache::shared().endRun(ShareRunArtworkCache::shared().current()); };
        services.setShareDetectedInChina
            = [](bool detected) { RunShareCoordinator::shared().setDetectedInChina(detected); };
        Runner* runner = &m_app.runner();
        // The hooks may still hold a report that is not the one the runner has just completed.
        // Only a report whose id matches the runner's goes to the share panel; otherwise nothing
        // is presented.
        services.runShareDidFinish = [runner](bool isManual, bool activate) {
            const std::optional<RunShareReport> report = RunShareHooks::shared().completedReport();
            if (report && report->id == runner->completedShareReport())
                RunShareCoordinator::shared().runDidFinish(*report, isManual, activate);
        };
        services.applyLoginItem = [](bool enabled) { LoginItemManager::apply(enabled); };
        SorviMusicGUIApp* app = &m_app;
        services.afterFirstFrame
            = [app](QObject* context, std::function<void()> work) { app->afterFirstFrame(context, std::move(work)); };
        Scheduler* scheduler = &m_app.scheduler();
        services.reschedule = [scheduler] { scheduler->reschedule(); };
        services.scheduler = &schedulerControls();
        // Showing the icon again also activates the application, after the policy is back to
        // regular; hiding it changes the policy alone. Capturing this is possible because the
        // destructor deletes the window, and its content with it.
        services.applyDockIconPolicy = [this](bool hide) {
            m_host.setActivationPolicy(
                hide ? platform::ActivationPolicy::accessory : platform::ActivationPolicy::regular);
            if (!hide)
                m_host.activate();
        };
        content
            = new ContentView(m_app.homeEngine(), &m_app.homeRunHooks(), m_app.reviewWindows(), std::move(services));
        // The cast holds because the line above has just made a ContentView; content is declared
        // as a plain widget to serve all three branches.
        attachRemoteNotices(*static_cast<ContentView*>(content));
        scope = QStringLiteral("mainContent");
        // The same two actions appear in the window's context menu and in the application menu, so
        // a new text shows in both.
        window->addActions(m_commands);
        window->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* menuBar = new QMenuBar();
        // Both menus start without a title; fillMainMenus sets titles and entries here and again
        // at each language change.
        m_applicationMenu = menuBar->addMenu(QString());
        m_helpMenu = menuBar->addMenu(QString());
        m_helpMenu->setObjectName(QStringLiteral("helpMenu"));
        window->setMenuBar(menuBar);
        fillMainMenus();
        // Ctrl+W closes it as its close button does, through the question
        // asked before closing during a run.
        auto* closeKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+W")), window);
        // Calling close() sends a Close event, so the key passes through eventFilter like the
        // button.
        connect(closeKey, &QShortcut::activated, window, &QWidget::close);
    } else if (scene == kSettingsScene) {
        content = makeSettingsView();
        scope = kSettingsScene;
    } else {
        auto* about = new AboutController(UpdateManager::shared());
        AboutView::Actions actions;
        actions.openHelpAnchor = [](const QString& anchor) { openHelpAnchor(anchor); };
        actions.openURL = [](const QUrl& url) { platform::urlOpener().open(url); };
        content = new AboutView(*about, std::move(actions));
        // The view refers to the controller, which therefore had to be made first; as the view's
        // child it is then deleted along with it.
        about->setParent(content);
        scope = kAboutScene;
        // A window with nothing to confirm closes from the keyboard.
        // Ctrl+W spelled out: the platform's standard Close may be Ctrl+F4.
        // Each key once: a key bound twice in a window is ambiguous and
        // closes nothing, and on X11 the standard Close is Ctrl+W itself.
        QList<QKeySequence> keys{QKeySequence(Qt::Key_Escape), QKeySequence(QStringLiteral("Ctrl+W"))};
        // If the platform lists Ctrl+F4 and Ctrl+W, only Ctrl+F4 is added and the window gets
        // three shortcuts; if it lists Ctrl+W alone, the two stay as they are.
        for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
            if (!keys.contains(key))
                keys << key;
        }
        for (const QKeySequence& key : keys) {
            auto* shortcut = new QShortcut(key, window);
            connect(shortcut, &QShortcut::activated, window, &QWidget::close);
        }
    }
    const SceneSize size = sceneSize(scene);
    content->setMinimumSize(size.minimum);
    window->setContent(content);
    auto* configurator = new WindowConfigurator(window, scope);
    // The content keeps its ideal size below the frame's strip and the menus;
    // a frame the user left last time wins over it.
    int inset = window->hasCustomFrame() ? platform::ChromeWindow::kTopInset : 0;
    // Of the three windows only the main one is given a menu bar here; for the others the inset is
    // the frame strip or nothing.
    if (auto* menuBar = window->findChild<QMenuBar*>())
        inset += menuBar->sizeHint().height();
    // Without a custom frame and with a menu bar 24 pixels high, the main window becomes 1024 by
    // 632, which leaves 608 for the content.
    window->resize(size.ideal + QSize(0, inset));
    // Has to follow the resize, which would otherwise overwrite the restored size.
    configurator->restoreFrame();
    // Installed before openWindow shows the window, so that the very first Show of the main window
    // already reaches eventFilter.
    window->installEventFilter(this);
    return window;
}

void AppScenes::attachRemoteNotices(ContentView& view)
{
    RemoteNoticePresenter* presenter = installRemoteNoticePresenter(&view);
    HomeController* controller = &view.controller();
    // Copies the controller's current answer into the presenter. The connection has the presenter
    // as its context, so it ends when either of the two is destroyed.
    const auto gate = [presenter, controller] { presenter->setCanPresent(controller->canPresentRemoteNotice()); };
    connect(controller, &HomeController::changed, presenter, gate);
    // Sets the starting value, since changed may not be emitted for some time.
    gate();
}

SchedulerControls& AppScenes::schedulerControls()
{
    // Made at first use and then kept: the main and the settings content both receive its address,
    // so replacing it would leave them with a dead pointer.
    if (!m_schedulerControls)
        m_schedulerControls = std::make_unique<LiveSchedulerControls>(m_app.scheduler());
    return *m_schedulerControls;
}

SettingsView* AppScenes::makeSettingsView()
{
    SettingsViewServices services;
    services.defaults = &platform::UserDefaults::standard();
    services.consentSuite = &ExperienceConsent::defaults();
    services.consentDidChange = [] { ExperienceUploader::shared().consentDidChange(); };
    services.exportDiagnostics = [] { DiagnosticBundle::exportInteractively(nullptr); };
    Runner* runner = &m_app.runner();
    MenuBarController* menuBar = &m_app.menuBarController();
    // A snapshot for the view's first state; the connection to isRunningChanged further down keeps
    // it current.
    services.runnerIsRunning = runner->isRunning();
    services.actions.startUpdateManager = [] { UpdateManager::shared().start(); };
    services.actions.openSharePanel = [] { RunShareCoordinator::shared().presentFromSettings(); };
    // The run state is read when a mode is applied, not when the view is built.
    services.general.applyMenuBarMode
        = [runner, menuBar](const QString& mode) { menuBar->applyMenuBarMode(mode, runner->isRunning()); };
    services.general.syncDocklessStatusItem = [menuBar] { DocklessStatusItemController::shared().sync(*menuBar); };
    services.general.systemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Read once per view. A settings window reopened after closing has a new view and so a new
    // reading.
    services.updatesConfigured = UpdateManager::shared().isConfigured();
    services.updateManager = &UpdateManager::shared();
    services.openFolder = [](const QString& folder) { platform::urlOpener().open(QUrl::fromLocalFile(folder)); };
    services.auditRuntimeDependencies = [] { return EnvironmentSetup::shared().auditAndRepair(); };
    services.openHelpAnchor = [](const QString& anchor) { openHelpAnchor(anchor); };
    services.scheduler = &schedulerControls();
    services.applyLoginItem = [](bool enabled) { LoginItemManager::apply(enabled); };
    services.markSetupIncomplete = [] { EnvironmentSetup::shared().setSetupComplete(false); };
    auto* view = new SettingsView(std::move(services));
    connect(runner, &Runner::isRunningChanged, view, &SettingsView::setRunnerRunning);
    return view;
}

void AppScenes::revealCredentialSettings()
{
    // Opened first, because the view to search for may not exist until then. When the window is
    // already open, this only brings it forward.
    openWindow(kSettingsScene);
    if (m_settings) {
        if (auto* view = m_settings->findChild<SettingsView*>())
            view->revealSection(SettingsSection::operationMode);
    }
}

// Writes both menus anew in the current language. It runs when the main window is built and at
// each language change; before the first of these the menu pointers are null and nothing is done.
void AppScenes::fillMainMenus()
{
    if (m_applicationMenu) {
        m_applicationMenu->setTitle(localizedString(QStringLiteral("Sorvi")));
        // Clearing deletes the actions the menu itself made, which are created again below. The
        // shared commands belong to this object and survive.
        m_applicationMenu->clear();
        m_applicationMenu->addActions(m_commands);
        m_applicationMenu->addSeparator();
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            // The panel cannot be shown: its run actions live here.
            HomeRunEngine* engine = &m_app.homeEngine();
            m_menuRun = m_applicationMenu->addAction(localizedString(QStringLiteral("button_run")));
            connect(m_menuRun, &QAction::triggered, this,
                [engine] { MenuBarView::runWithStoredSettings(*engine, platform::UserDefaults::standard()); });
            m_menuStop = m_applicationMenu->addAction(localizedString(QStringLiteral("button_stop")));
            connect(m_menuStop, &QAction::triggered, this, [engine] { engine->stop(); });
            // New actions start enabled, so without this a menu refilled during a run would offer
            // Run.
            refreshMenuRunActions();
            m_applicationMenu->addSeparator();
        }
        QAction* quit = m_applicationMenu->addAction(localizedString(QStringLiteral("button_quit")));
        quit->setShortcut(QKeySequence::Quit);
        connect(quit, &QAction::triggered, quit, [] { platform::applicationHost().terminate(); });
    }
    if (m_helpMenu) {
        m_helpMenu->setTitle(localizedString(QStringLiteral("button_help")));
        platform::fillMenu(m_helpMenu, helpMenuEntries(HelpMenuSearchController::shared(), [] {
            openHelpAnchor(QString::fromLatin1(HelpHomeAnchor));
        }));
    }
}

// Opens the main window with the start-up tasks held back and releases them through
// firstFrameShown, 250 ms after the first exposure. If there is no native window to watch, they
// are released at once, as no exposure would ever do it.
void AppScenes::launch()
{
    // The hold comes before the window is built, so that no task can run ahead of the first frame.
    m_app.holdStartupTasksForFirstFrame();
    openWindow(kMainScene);
    // Its window's first exposure paints the first frame; the start-up
    // tasks run in the turn after it.
    if (m_main && m_main->windowHandle())
        new FirstExposureWatch(
            m_main->windowHandle(), [this] { m_app.firstFrameShown(); }, this);
    else
        m_app.firstFrameShown();
}

void AppScenes::openWindow(const QString& scene)
{
    // Points at the member for the scene, so that a new window is stored where window(),
    // eventFilter and the destructor look for it.
    QPointer<platform::ChromeWindow>* slot = nullptr;
    if (scene == kMainScene)
        slot = &m_main;
    else if (scene == kSettingsScene)
        slot = &m_settings;
    else if (scene == kAboutScene)
        slot = &m_about;
    if (!slot)
        return;
    // A window that was closed but still exists is shown again with its content as it was. The
    // settings window is the exception, as it is released after closing.
    if (!*slot) {
        *slot = makeWindow(scene);
        // Policies set earlier could not reach a window that did not exist yet, so they are
        // applied now, before it is shown.
        m_host.applyPolicyToWindows();
    }
    platform::ChromeWindow* window = *slot;
    window->setWindowTitle(windowTitle(scene));
    window->show();
    // Showing a window that is already visible changes nothing; raising and activating bring it to
    // the front.
    window->raise();
    window->activateWindow();
}

// Watches the windows made by makeWindow. The question during a run is settled first, since a
// refused close must not start the clean-up that follows an accepted one.
bool AppScenes::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched == m_main)
        mainContentAppeared();
    // Asks only when closing would end both the application and a run. With the settings window
    // still visible, for example, the main window closes without a question and the run goes on.
    // After the user has confirmed, the flag lets the close through.
    if (event->type() == QEvent::Close && watched == m_main && !m_closeConfirmed && m_app.homeEngine().isRunning()
        && closingMainQuits()) {
        // A Close event starts out accepted, so it must be ignored explicitly; returning true only
        // keeps it from the window.
        event->ignore();
        askBeforeClosingDuringRun();
        return true;
    }
    if (event->type() == QEvent::Close) {
        // The window is still visible at this point, so the checks wait for the next turn of the
        // event loop. This one is queued before the release below on purpose: it needs m_settings
        // still set to know that a window existed, or closing a lone settings window would not
        // quit.
        QTimer::singleShot(0, this, &AppScenes::quitWhenNothingIsLeft);
        if (watched == m_settings)
            QTimer::singleShot(0, this, &AppScenes::releaseClosedSettingsWindow);
    }
    return QObject::eventFilter(watched, event);
}

// Runs at each Show event of the main window, not just the first, so everything here must bear
// repeating. The callbacks are simply replaced by equal ones.
void AppScenes::mainContentAppeared()
{
    resumeRegroupRecoveryIfPending();
    auto& dockless = DocklessStatusItemController::shared();
    const OpenWindowAction open = openWindowAction();
    dockless.onOpenMain = [open] { showMainWindow(open); };
    dockless.onOpenSettings = [open] { showSettingsWindow(open); };
    dockless.sync(m_app.menuBarController());
    dockless.refreshMenu();
}

void AppScenes::updateMenuBarExtra()
{
    // Depends on the controller and on the dock icon setting, which is why the constructor
    // connects the signals of both to it.
    m_menuBarExtra->setShown(m_app.menuBarController().extraIsShown(m_app.hideDockIcon()));
}

void AppScenes::applyLanguage()
{
    const QLocale locale = localeForLanguage(m_app.languageCode());
    followLanguageDirection(m_app.languageCode());
    // Windows that do not exist are skipped; makeWindow gives them the current locale and title
    // when they are built.
    for (const QString& scene : {kMainScene, kSettingsScene, kAboutScene}) {
        if (platform::ChromeWindow* window = this->window(scene)) {
            window->setLocale(locale);
            window->setWindowTitle(windowTitle(scene));
        }
    }
    for (QAction* command : m_commands) {
        // Index 1 is the settings command, by the order set in the constructor.
        const bool isSettings = command == m_commands.value(1);
        command->setText(localizedString(isSettings ? QStringLiteral("settings_title") : QStringLiteral("menu_about")));
    }
    fillMainMenus();
}

// Tells whether nothing would remain to bring the application back without the main window. The
// main window itself is not examined: eventFilter asks while it is closing, and
// quitWhenNothingIsLeft has already found it hidden or gone.
bool AppScenes::closingMainQuits() const
{
    for (const auto& window : {m_settings, m_about}) {
        if (window && window->isVisible())
            return false;
    }
    const bool trayWorks = QSystemTrayIcon::isSystemTrayAvailable();
    const bool statusItemShown = m_menuBarExtra->isShown() || DocklessStatusItemController::shared().hasStatusItem();
    // Both are required: an item counted as shown cannot be reached without a tray, and a tray
    // without an item offers nothing to click. Either one missing gives true.
    return !(trayWorks && statusItemShown);
}

void AppScenes::askBeforeClosingDuringRun()
{
    // A further attempt to close while the question is open brings that box forward instead of
    // stacking a second one.
    if (m_closeQuestion) {
        m_closeQuestion->raise();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning,
        localizedStringWithDefault(
            QStringLiteral("quit_during_run_title"), std::nullopt, QStringLiteral("Stop the Run and Quit?")),
        localizedStringWithDefault(QStringLiteral("quit_during_run_message"), std::nullopt,
            QStringLiteral("Closing this window quits Sorvi, as nothing else can bring it back. The run is stopped.")),
        QMessageBox::NoButton, m_main);
    // As the default button and the only one with the reject role, Cancel answers both Enter and
    // Escape, so the run goes on unless the other button is chosen.
    QPushButton* cancel = box->addButton(localizedString(QStringLiteral("button_cancel")), QMessageBox::RejectRole);
    QPushButton* quit = box->addButton(localizedStringWithDefault(QStringLiteral("quit_during_run_confirm"),
                                           std::nullopt, QStringLiteral("Stop and Quit")),
        QMessageBox::DestructiveRole);
    box->setDefaultButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(quit, &QPushButton::clicked, this, [this] {
        m_app.homeEngine().stop();
        // Set before close(), which comes back through eventFilter. The engine may still count as
        // running just after stop(), and without the flag the question would be asked again.
        m_closeConfirmed = true;
        if (m_main)
            m_main->close();
    });
    m_closeQuestion = box;
    // Does not wait for an answer. The close has already been refused, and the quit button starts
    // a new one.
    box->open();
}

// The two actions exist only if the menu was filled without a system tray, hence the null checks.
// While a run is finalizing both are disabled: it still counts as running, but can no longer be
// stopped.
void AppScenes::refreshMenuRunActions()
{
    const HomeRunEngine& engine = m_app.homeEngine();
    if (m_menuRun)
        m_menuRun->setEnabled(!engine.isRunning());
    if (m_menuStop)
        m_menuStop->setEnabled(engine.isRunning() && !engine.isFinalizing());
}

void AppScenes::releaseClosedSettingsWindow()
{
    // The close may have been refused, or the window shown again, before this deferred call came;
    // in either case it is kept.
    if (!m_settings || m_settings->isVisible())
        return;
    platform::ChromeWindow* closed = m_settings;
    // Cleared before the deferred deletion, so that an openWindow call in between builds a new
    // window instead of showing the one about to go.
    m_settings.clear();
    closed->deleteLater();
}

void AppScenes::quitWhenNothingIsLeft()
{
    // Qt counts a minimised window as visible, so minimising the main window does not lead to
    // quitting.
    if (m_main && m_main->isVisible())
        return;
    // No window and no way back: end the application instead of lingering.
    if (closingMainQuits() && (m_main || m_settings || m_about))
        QCoreApplication::quit();
}
} // namespace sorvi
