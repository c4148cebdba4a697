#pragma once

#include "Common/Widgets/WindowLookup.h"
#include "platform/Widgets/ChromeWindow.h"

#include <QDialog>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;

namespace sorvi {

namespace platform {
class StatusPopover;
class WidgetsApplicationHost;
} // namespace platform
class ContentView;
class SchedulerControls;
class SettingsView;
class SorviMusicGUIApp;

// The application's scenes: the main window ("main", found as
// "mainContent"), the menu-bar extra, the settings window and the About
// window. Windows are made when their scene is first opened and shown again
// when reopened.
class AppScenes : public QObject
{
    Q_OBJECT

public:
    AppScenes(SorviMusicGUIApp& app, platform::WidgetsApplicationHost& host, QObject* parent = nullptr);
    ~AppScenes() override;

    // Presents the main window, as at launch.
    void launch();
    // Opens (or shows again) the scene's window.
    void openWindow(const QString& sceneIdentifier);
    OpenWindowAction openWindowAction();

    platform::ChromeWindow* window(const QString& sceneIdentifier) const;
    platform::StatusPopover* menuBarExtra() const { return m_menuBarExtra.get(); }
    const QList<QAction*>& applicationCommands() const { return m_commands; }
    // The main window's Help menu (search field, topics, book); null until
    // the main window exists.
    QMenu* helpMenu() const { return m_helpMenu; }

    // Settings and About titles follow the UI language.
    static QString windowTitle(const QString& sceneIdentifier);

    // Closing the main window during a run when that quits the application
    // asks first; the question while it is open.
    QDialog* closeQuestion() const { return m_closeQuestion; }
    // Without a system tray the panel's Run and Stop live in the main
    // window's application menu; null otherwise.
    QAction* menuRunAction() const { return m_menuRun; }
    QAction* menuStopAction() const { return m_menuStop; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    platform::ChromeWindow* makeWindow(const QString& sceneIdentifier);
    SettingsView* makeSettingsView();
    SchedulerControls& schedulerControls();
    // The home window shows remote notices while its own state allows.
    void attachRemoteNotices(ContentView& view);
    void revealCredentialSettings();
    void mainContentAppeared();
    void updateMenuBarExtra();
    void applyLanguage();
    void quitWhenNothingIsLeft();
    // A closed settings window goes: the next opening builds its view again,
    // with the window's state as it starts.
    void releaseClosedSettingsWindow();
    // No window would be left and no status item could bring one back.
    bool closingMainQuits() const;
    void askBeforeClosingDuringRun();
    void refreshMenuRunActions();
    // The main window's application and Help menus, titled in the UI language.
    void fillMainMenus();

    SorviMusicGUIApp& m_app;
    platform::WidgetsApplicationHost& m_host;
    QPointer<platform::ChromeWindow> m_main;
    QPointer<platform::ChromeWindow> m_settings;
    QPointer<platform::ChromeWindow> m_about;
    std::unique_ptr<platform::StatusPopover> m_menuBarExtra;
    QList<QAction*> m_commands;
    QPointer<QMenu> m_applicationMenu;
    QPointer<QMenu> m_helpMenu;
    std::unique_ptr<SchedulerControls> m_schedulerControls;
    QPointer<QDialog> m_closeQuestion;
    bool m_closeConfirmed = false;
    QPointer<QAction> m_menuRun;
    QPointer<QAction> m_menuStop;
};

} // namespace sorvi
