#include "App/SorviMusicGUIApp.h"
#include "App/SystemStartupSteps.h"
#include "App/Widgets/AppScenes.h"
#include "App/Widgets/StartupPrewarm.h"
#include "Common/AppLog.h"
#include "Common/DocklessStatusItemController.h"
#include "Common/ScriptLocator.h"
#include "Common/Widgets/FocusRingStyle.h"
#include "Prerequisites/SystemRunnerPrerequisites.h"
#include "platform/AccessibilityPreferences.h"
#include "platform/AllocatorSettings.h"
#include "platform/DesktopNotifications.h"
#include "platform/SecretStore.h"
#include "platform/TerminationSignals.h"
#include "platform/Widgets/MessageBoxAlertPresenter.h"
#include "platform/Widgets/WidgetsApplicationHost.h"
#include "platform/dbus/DesktopAccessibilityPreferences.h"
#include "platform/dbus/FreedesktopNotifications.h"
#include "platform/dbus/LogindIdleSleepInhibitor.h"
#include "platform/dbus/SessionBus.h"
#include "platform/keychain/QtKeychainSecretStore.h"

#include <QApplication>
#include <QScopeGuard>
#include <QThreadPool>

#include <memory>

int main(int argc, char* argv[])
{
    using namespace sorvi;

    platform::configureAllocator();
    // Before any thread starts: the bus is never autolaunched.
    platform::SessionBus::prepareAddress();
    StartupPrewarm prewarm;
    QApplication app(argc, argv);
    const auto endPrewarm = qScopeGuard([&prewarm] { prewarm.wait(); });
    QApplication::setApplicationName(QStringLiteral("Sorvi"));
    QApplication::setOrganizationDomain(QStringLiteral("talvo.ink"));
    QApplication::setDesktopFileName(QStringLiteral("ink.talvo.sorvimusic"));
    FocusRingStyle::install();
    prewarm.applicationCreated();
    platform::quitOnTerminationSignals();
    // The one connection, made here before the tray and the notification
    // worker ask for it.
    platform::SessionBus::connection();

    // The runner prerequisites: the keyring, the alerts they may need and the
    // interpreter every Python child starts with. The resolver probes
    // interpreters, so it is only ever called from worker threads.
    platform::QtKeychainSecretStore secretStore;
    platform::setSecretStore(&secretStore);
    platform::MessageBoxAlertPresenter alertPresenter;
    platform::setAlertPresenter(&alertPresenter);
    SystemRunnerPrerequisites prerequisites;
    RunnerPrerequisites::setShared(&prerequisites);
    ScriptLocator::setPythonResolver([]() -> std::optional<QString> {
        if (const auto usable = RunnerPrerequisites::shared().pythonRuntimeStatus().usable())
            return usable->path;
        return std::nullopt;
    });

    platform::FreedesktopNotifications notifications;
    platform::setDesktopNotifications(&notifications);
    // The drawn visuals read these when they are made: before any window.
    auto accessibility = std::make_unique<platform::DesktopAccessibilityPreferences>();
    platform::setAccessibilityPreferences(accessibility.get());
    platform::LogindIdleSleepInhibitor idleSleep;
    platform::setIdleSleepInhibitor(&idleSleep);
    platform::WidgetsApplicationHost host;
    platform::setApplicationHost(&host);

    int status = 0;
    {
        SorviMusicGUIApp sorviApp(std::make_unique<SystemStartupSteps>());
        AppScenes scenes(sorviApp, host);
        scenes.launch();
        if (!platform::terminationRequested())
            status = app.exec();
        DocklessStatusItemController::shared().setInstalled(false);
    }

    platform::setApplicationHost(nullptr);
    platform::setAccessibilityPreferences(nullptr);
    platform::setIdleSleepInhibitor(nullptr);
    platform::setDesktopNotifications(nullptr);
    ScriptLocator::setPythonResolver({});
    RunnerPrerequisites::setShared(nullptr);
    platform::setAlertPresenter(nullptr);
    platform::setSecretStore(nullptr);
    // After a termination signal the run is stopped and logged by now. A
    // pooled worker stuck in a blocking call (the notice download's proxy
    // lookup) would hold up ~QCoreApplication until the signal's grace kills
    // the process; what it would bring is no longer wanted.
    if (platform::terminationRequested() && !QThreadPool::globalInstance()->waitForDone(1000)) {
        AppLog::flush();
        platform::endProcessNow(status);
    }
    return status;
}
