/*
 * Performs the start-up effects by passing each call on to the shared object or free function that
 * does the work. Little is kept here: the launcher tile and the music-app monitor are owned by
 * this object and lent to the platform as plain pointers, which the destructor withdraws. Those
 * two therefore serve only as long as this object lives.
 */
#include "App/SystemStartupSteps.h"

#include "App/HelpMenuEntries.h"
#include "App/HelpMenuSearchController.h"
#include "App/LoginItemManager.h"
#include "App/StartupDefaults.h"
#include "Automation/Scheduler.h"
#include "Common/AppSupport.h"
#include "Common/DocklessStatusItemController.h"
#include "Common/HelpBook.h"
#include "Common/MenuBarController.h"
#include "Common/NotificationManager.h"
#include "Services/Notices/RemoteNoticeManager.h"
#include "Services/Updates/UpdateManager.h"
#include "platform/TimerService.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/BusNameMusicAppMonitor.h"
#include "platform/dbus/LauncherEntryDockTile.h"
#include "platform/dbus/SystemTimeNotices.h"

namespace sorvi {

SystemStartupSteps::SystemStartupSteps() = default;

SystemStartupSteps::~SystemStartupSteps()
{
    // The body runs before the members are destroyed, so the platform drops each pointer while its
    // object still exists. The checks leave the platform's setting alone if this object installed
    // nothing.
    if (m_dockTile)
        platform::setDockTile(nullptr);
    if (m_musicAppMonitor)
        platform::setMusicAppMonitor(nullptr);
}

void SystemStartupSteps::applySettingDefaults(platform::UserDefaults& defaults)
{
    applyStartupSettingDefaults(defaults);
}

void SystemStartupSteps::setActivationPolicy(platform::ActivationPolicy policy)
{
    platform::applicationHost().setActivationPolicy(policy);
}

void SystemStartupSteps::setStatusItemInstalled(bool installed)
{
    DocklessStatusItemController::shared().setInstalled(installed);
}

void SystemStartupSteps::resetTargetLanguagesWhileSetupIncomplete(platform::UserDefaults& defaults)
{
    // The qualifier picks the free function; unqualified, the name would find this method and call
    // itself without end.
    sorvi::resetTargetLanguagesWhileSetupIncomplete(defaults);
}

void SystemStartupSteps::copyLegacyCacheFiles() { StorageMigration::copyLegacyCacheFiles(); }

void SystemStartupSteps::installDockTile()
{
    // Launchers know the application by its desktop entry, named after the
    // application's identifier.
    m_dockTile = std::make_unique<platform::LauncherEntryDockTile>(
        QString::fromLatin1(platform::UserDefaults::StandardDomain) + QStringLiteral(".desktop"));
    platform::setDockTile(m_dockTile.get());
}

void SystemStartupSteps::installMusicAppMonitor(const QString& busName)
{
    // With no name the member stays null, so the destructor leaves the monitor alone too.
    if (busName.isEmpty())
        return;
    m_musicAppMonitor = std::make_unique<platform::BusNameMusicAppMonitor>(busName);
    platform::setMusicAppMonitor(m_musicAppMonitor.get());
}

void SystemStartupSteps::reschedule(Scheduler& scheduler)
{
    // Wall-clock timers learn of a set clock, a wake-up and a new time zone.
    platform::SystemTimeEvents::instance().watchClockChanges();
    // Built on the first call and never deleted: later calls add no second listener, and it
    // outlasts this object.
    static auto* notices = new platform::SystemTimeNotices(QDBusConnection::systemBus());
    Q_UNUSED(notices);
    scheduler.reschedule();
}

void SystemStartupSteps::prepareNotifications() { NotificationManager::shared(); }

void SystemStartupSteps::requestNotificationPermission(std::function<void()> completion)
{
    // The answer and the error text are dropped. The handler holds its own copy of completion,
    // which must not be empty: calling an empty std::function throws.
    NotificationManager::shared().center().requestAuthorization(
        {.alert = true, .sound = true}, [completion](bool, const QString&) { completion(); });
}

void SystemStartupSteps::applyLoginItem(bool enabled) { LoginItemManager::apply(enabled); }

void SystemStartupSteps::applyMenuBarMode(MenuBarController& controller, const QString& mode, bool runnerIsRunning)
{
    controller.applyMenuBarMode(mode, runnerIsRunning);
}

void SystemStartupSteps::registerHelp()
{
    // The book is a folder of pages opened in the browser: nothing to
    // register beyond the search handler and the status item's Help entry.
    HelpMenuSearchController::shared();
    auto& dockless = DocklessStatusItemController::shared();
    dockless.openHelpAnchor = [](const QString& anchor) { openHelpAnchor(anchor); };
    // Built on request, so the entries are those of the moment. The callbacks capture nothing and
    // may outlive this object.
    dockless.helpMenuEntries = [] {
        return helpMenuEntries(
            HelpMenuSearchController::shared(), [] { DocklessStatusItemController::shared().openHelpAction(); });
    };
}

QString SystemStartupSteps::appLanguageCode() { return sorvi::appLanguageCode(); }

void SystemStartupSteps::startUpdates() { UpdateManager::shared().start(); }

void SystemStartupSteps::refreshRemoteNotices(const QDateTime& now, const QString& languageCode)
{
    RemoteNoticeManager::shared().refresh(now, languageCode);
}

} // namespace sorvi
