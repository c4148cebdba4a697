#include "App/SorviMusicGUIApp.h"
#include "App/SystemStartupSteps.h"
#include "App/Widgets/AppScenes.h"
#include "Common/DocklessStatusItemController.h"
#include "Common/ScriptLocator.h"
#include "Prerequisites/PythonRuntime.h"
#include "platform/DesktopNotifications.h"
#include "platform/TerminationSignals.h"
#include "platform/Widgets/WidgetsApplicationHost.h"
#include "platform/dbus/FreedesktopNotifications.h"
#include "platform/dbus/LogindIdleSleepInhibitor.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    using namespace sorvi;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvi"));
    QApplication::setOrganizationDomain(QStringLiteral("talvo.ink"));
    QApplication::setDesktopFileName(QStringLiteral("ink.talvo.sorvimusic"));
    platform::quitOnTerminationSignals();

    ScriptLocator::setPythonResolver([] { return resolvePythonExecutablePath(); });

    platform::FreedesktopNotifications notifications;
    platform::setDesktopNotifications(&notifications);
    platform::LogindIdleSleepInhibitor idleSleep;
    platform::setIdleSleepInhibitor(&idleSleep);
    platform::WidgetsApplicationHost host;
    platform::setApplicationHost(&host);

    int status = 0;
    {
        SorviMusicGUIApp sorviApp(std::make_unique<SystemStartupSteps>());
        AppScenes scenes(sorviApp, host);
        scenes.launch();
        status = app.exec();
        DocklessStatusItemController::shared().setInstalled(false);
    }

    platform::setApplicationHost(nullptr);
    platform::setIdleSleepInhibitor(nullptr);
    platform::setDesktopNotifications(nullptr);
    return status;
}
