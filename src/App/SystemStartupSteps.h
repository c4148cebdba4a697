/*
 * Declares the start-up steps that act on the real desktop. Their state is the two objects lent to
 * the platform, the launcher tile and the music-app monitor; both start null, are made by their
 * install calls and go with this object.
 */
#pragma once

#include "App/StartupSteps.h"

#include <memory>

namespace sorvi {

namespace platform {
class LauncherEntryDockTile;
class BusNameMusicAppMonitor;
} // namespace platform

// The start-up effects as the running application performs them.
class SystemStartupSteps final : public StartupSteps
{
public:
    // Defined in the source file, like the destructor, where the two forward-declared types are
    // complete, as unique_ptr needs to delete them.
    SystemStartupSteps();
    // Puts the default tile and monitor back.
    ~SystemStartupSteps() override;

    void applySettingDefaults(platform::UserDefaults& defaults) override;
    void setActivationPolicy(platform::ActivationPolicy policy) override;
    void setStatusItemInstalled(bool installed) override;
    void resetTargetLanguagesWhileSetupIncomplete(platform::UserDefaults& defaults) override;
    void copyLegacyCacheFiles() override;
    void installDockTile() override;
    void installMusicAppMonitor(const QString& busName) override;
    void reschedule(Scheduler& scheduler) override;
    void prepareNotifications() override;
    void requestNotificationPermission(std::function<void()> completion) override;
    void applyLoginItem(bool enabled) override;
    void applyMenuBarMode(MenuBarController& controller, const QString& mode, bool runnerIsRunning) override;
    void registerHelp() override;
    QString appLanguageCode() override;
    void startUpdates() override;
    void refreshRemoteNotices(const QDateTime& now, const QString& languageCode) override;

private:
    std::unique_ptr<platform::LauncherEntryDockTile> m_dockTile;
    // Stays null when the bus name was empty.
    std::unique_ptr<platform::BusNameMusicAppMonitor> m_musicAppMonitor;
};

} // namespace sorvi
