// The start-up effects that install platform services, as the running
// application makes them.
#include "App/SystemStartupSteps.h"
#include "platform/DockTile.h"
#include "platform/MusicAppMonitor.h"
#include "platform/dbus/BusNameMusicAppMonitor.h"
#include "platform/dbus/LauncherEntryDockTile.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

TEST(SystemStartupSteps, InstallTheLauncherTileAndTheMusicAppMonitorForTheirLifetime)
{
    {
        SystemStartupSteps steps;
        steps.installDockTile();
        const auto* tile = dynamic_cast<platform::LauncherEntryDockTile*>(&platform::dockTile());
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->applicationURI(), QStringLiteral("application://ink.talvo.sorvimusic.desktop"));

        steps.installMusicAppMonitor(QString());
        EXPECT_NE(dynamic_cast<platform::NullMusicAppMonitor*>(&platform::musicAppMonitor()), nullptr)
            << "no bus name, no monitor";
        steps.installMusicAppMonitor(QStringLiteral("org.example.SorviTestMusic"));
        EXPECT_NE(dynamic_cast<platform::BusNameMusicAppMonitor*>(&platform::musicAppMonitor()), nullptr);
    }
    EXPECT_NE(dynamic_cast<platform::NullDockTile*>(&platform::dockTile()), nullptr);
    EXPECT_NE(dynamic_cast<platform::NullMusicAppMonitor*>(&platform::musicAppMonitor()), nullptr);
}

} // namespace
} // namespace sorvi
