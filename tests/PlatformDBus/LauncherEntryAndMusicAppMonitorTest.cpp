/*
 * Checks two session bus clients: one that broadcasts launcher progress as signals, and one that
 * follows whether a bus name has an owner. The first is observed by a subscribed listener, the
 * second by claiming and dropping a name on a separate connection. Bus traffic arrives through the
 * event loop, so the checks come after a wait.
 */
#include "LauncherListener.h"
#include "platform/dbus/BusNameMusicAppMonitor.h"
#include "platform/dbus/LauncherEntryDockTile.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUuid>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

TEST(LauncherEntryDockTile, SendsProgressAndClears)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "run the tests under dbus-run-session";
    test::LauncherListener listener;
    // The empty service name accepts the signal from any sender.
    ASSERT_TRUE(bus.connect(QString(), QString::fromLatin1(platform::LauncherEntryDockTile::ObjectPath),
        QString::fromLatin1(platform::LauncherEntryDockTile::InterfaceName), QStringLiteral("Update"), &listener,
        SLOT(update(QString, QVariantMap))));
    // Must come before the tile sends: a signal sent while the match rule is not yet active is
    // lost, and the count of two would never be reached.
    ASSERT_TRUE(test::waitUntilHeard(listener, QString::fromLatin1(platform::LauncherEntryDockTile::ObjectPath),
        QString::fromLatin1(platform::LauncherEntryDockTile::InterfaceName)));
    platform::LauncherEntryDockTile tile(QStringLiteral("sorvi-test.desktop"));
    // Progress above the full range is clamped, so 1.7 arrives as 1.0.
    tile.showProgress(1.7);
    tile.clear();
    ASSERT_TRUE(test::waitUntil([&] { return listener.updates.size() == 2; }));
    EXPECT_EQ(listener.updates[0].first, QStringLiteral("application://sorvi-test.desktop"));
    EXPECT_EQ(listener.updates[0].second.value("progress").toDouble(), 1.0);
    EXPECT_TRUE(listener.updates[0].second.value("progress-visible").toBool());
    EXPECT_FALSE(listener.updates[1].second.value("progress-visible").toBool());
}

TEST(BusNameMusicAppMonitor, FollowsTheNameAndReportsItsQuit)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "run the tests under dbus-run-session";
    const QString name
        = QStringLiteral("org.mpris.MediaPlayer2.sorvitest_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDBusConnection player = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    ASSERT_TRUE(player.registerService(name));

    platform::BusNameMusicAppMonitor monitor(name);
    int quits = 0;
    QObject::connect(&monitor, &platform::MusicAppMonitor::musicAppTerminated, [&quits] { ++quits; });
    // The monitor must first see the name owned, so that dropping it counts as a quit.
    ASSERT_TRUE(test::waitUntil([&] { return monitor.isMusicAppRunning(); }));
    player.unregisterService(name);
    ASSERT_TRUE(test::waitUntil([&] { return quits == 1; }));
    EXPECT_FALSE(monitor.isMusicAppRunning());
    QDBusConnection::disconnectFromBus(name);
}

} // namespace
