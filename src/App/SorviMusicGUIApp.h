#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace sorvi {

namespace platform {
class UserDefaults;
}
class HomeRunEngine;
class HomeRunHooks;
class MenuBarController;
class ReviewWindowCoordinator;
class Runner;
class RunnerClosedLidSleep;
class Scheduler;
class RunnerAutomaticRunHost;
class StartupSteps;

// The application: everything that must hold before the first window appears
// happens in the constructor, in a fixed order, on the main thread. It owns
// the three long-lived state objects and reads the three settings the
// windows are built from.
class SorviMusicGUIApp : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString menuBarMode READ menuBarMode NOTIFY menuBarModeChanged)
    Q_PROPERTY(bool hideDockIcon READ hideDockIcon NOTIFY hideDockIconChanged)
    Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageCodeChanged)

public:
    explicit SorviMusicGUIApp(std::unique_ptr<StartupSteps> steps, QObject* parent = nullptr);
    ~SorviMusicGUIApp() override;

    Runner& runner() const { return *m_runner; }
    Scheduler& scheduler() const { return *m_scheduler; }
    MenuBarController& menuBarController() const { return *m_menuBarController; }
    // The runner as the home window and the menu-bar panel see it, and the
    // run hooks that outlive any window.
    HomeRunEngine& homeEngine() const;
    HomeRunHooks& homeRunHooks() const { return *m_homeRunHooks; }
    ReviewWindowCoordinator& reviewWindows() const { return *m_reviewWindows; }

    QString menuBarMode() const;
    bool hideDockIcon() const;
    QString languageCode() const;

    // A window about to be shown asks the start-up tasks to wait for its
    // first frame, and says when it has been painted. Without that word
    // they run after holdMilliseconds all the same.
    static constexpr int holdMilliseconds = 2000;
    void holdStartupTasksForFirstFrame();
    void firstFrameShown();
    // Work that only competes with the first frame (a child process) runs
    // with the start-up tasks, or at once when they are not held; dropped
    // when context is gone.
    void afterFirstFrame(QObject* context, std::function<void()> work);

signals:
    void menuBarModeChanged();
    void hideDockIconChanged();
    void languageCodeChanged();
    // The queued start-up tasks have run.
    void startupTasksFinished();

private:
    struct PermissionAnswer;

    void bindSettings();
    void runStartupSequence();
    void startupTasksTurn();
    void runStartupTasks();
    void permissionAnswered();

    std::unique_ptr<StartupSteps> m_steps;
    platform::UserDefaults& m_defaults;
    // The run's closed-lid session; outlives the runner that uses it.
    std::unique_ptr<RunnerClosedLidSleep> m_runnerClosedLidSleep;
    std::unique_ptr<Runner> m_runner;
    std::unique_ptr<RunnerAutomaticRunHost> m_runHost;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<MenuBarController> m_menuBarController;
    std::unique_ptr<HomeRunEngine> m_homeEngine;
    std::unique_ptr<HomeRunHooks> m_homeRunHooks;
    std::unique_ptr<ReviewWindowCoordinator> m_reviewWindows;
    // Shared with the permission request's completion, which may come on
    // another thread after this object is gone.
    std::shared_ptr<PermissionAnswer> m_permissionAnswer;
    bool m_inStartupSequence = false;
    bool m_holdStartupTasks = false;
    bool m_startupTasksDue = false;
    bool m_startupTasksRan = false;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_afterFirstFrame;
    // Answered, not yet stored: stored with the start-up tasks.
    bool m_permissionDue = false;
};

} // namespace sorvi
