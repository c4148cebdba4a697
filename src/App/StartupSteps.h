#pragma once

#include "platform/ApplicationHost.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace sorvi {

namespace platform {
class UserDefaults;
}
class MenuBarController;
class Scheduler;

// The effects of the application's start-up, one call each, in the order
// SorviMusicGUIApp makes them. The application uses SystemStartupSteps; tests
// record the calls.
class StartupSteps
{
public:
    virtual ~StartupSteps() = default;

    // First-launch values and the one-time and every-launch normalisations.
    virtual void applySettingDefaults(platform::UserDefaults& defaults) = 0;
    virtual void setActivationPolicy(platform::ActivationPolicy policy) = 0;
    virtual void setStatusItemInstalled(bool installed) = 0;
    virtual void resetTargetLanguagesWhileSetupIncomplete(platform::UserDefaults& defaults) = 0;
    virtual void copyLegacyCacheFiles() = 0;
    // The launcher tile runs report their progress on.
    virtual void installDockTile() = 0;
    // Follows the music app by its session-bus name; empty: no monitor. Made
    // before the runner, which stops a run when the music app quits.
    virtual void installMusicAppMonitor(const QString& busName) = 0;
    virtual void reschedule(Scheduler& scheduler) = 0;
    // Makes the notification manager exist.
    virtual void prepareNotifications() = 0;
    // Asks for alert and sound permission; completion runs whatever the
    // answer, possibly on another thread.
    virtual void requestNotificationPermission(std::function<void()> completion) = 0;
    virtual void applyLoginItem(bool enabled) = 0;
    virtual void applyMenuBarMode(MenuBarController& controller, const QString& mode, bool runnerIsRunning) = 0;
    // The help book and the Help menu's search handler.
    virtual void registerHelp() = 0;
    virtual QString appLanguageCode() = 0;
    virtual void startUpdates() = 0;
    virtual void refreshRemoteNotices(const QDateTime& now, const QString& languageCode) = 0;
};

} // namespace sorvi
