/*
 * Checks the private bus helper against real daemons. One test runs two buses side by side and
 * claims the same name on each; the other follows a daemon's process ID past the helper's
 * destruction. Connections are opened by address under names of their own and closed by those
 * names.
 */
#include "support/PrivateDBus.h"
#include "support/ProcessProbe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <memory>

namespace sorvi::test {
namespace {

// What the power tests rely on: two buses side by side each let a test own
// the same well-known name, and neither sees the other's owner.
TEST(PrivateDBus, EachBusLetsItsTestOwnAWellKnownNameAlone)
{
    PrivateDBus first;
    PrivateDBus second;
    ASSERT_FALSE(first.address().isEmpty()) << first.error().toStdString();
    ASSERT_FALSE(second.address().isEmpty()) << second.error().toStdString();
    EXPECT_NE(first.address(), second.address());

    const QString name = QStringLiteral("org.freedesktop.UPower");
    QDBusConnection a = QDBusConnection::connectToBus(first.address(), QStringLiteral("private-bus-a"));
    QDBusConnection b = QDBusConnection::connectToBus(second.address(), QStringLiteral("private-bus-b"));
    // A second connection to the second bus, so the question about the owner comes from someone
    // other than b.
    QDBusConnection looker = QDBusConnection::connectToBus(second.address(), QStringLiteral("private-bus-look"));
    ASSERT_TRUE(a.isConnected() && b.isConnected() && looker.isConnected());
    EXPECT_TRUE(a.registerService(name));
    // Asked between the two claims: the name is already owned on the first bus, yet the second
    // must still report no owner.
    EXPECT_FALSE(looker.interface()->isServiceRegistered(name).value());
    EXPECT_TRUE(b.registerService(name));
    EXPECT_TRUE(looker.interface()->isServiceRegistered(name).value());
    for (const QString& connection : {a.name(), b.name(), looker.name()})
        QDBusConnection::disconnectFromBus(connection);
}

TEST(PrivateDBus, TheDaemonEndsWithIt)
{
    qint64 pid = 0;
    {
        // Lives in an inner block, so its destructor has run before the last check, while pid
        // outlives it.
        auto bus = std::make_unique<PrivateDBus>();
        ASSERT_FALSE(bus->address().isEmpty()) << bus->error().toStdString();
        QDBusConnection connection = QDBusConnection::connectToBus(bus->address(), QStringLiteral("private-bus-pid"));
        pid = connection.interface()->servicePid(QStringLiteral("org.freedesktop.DBus")).value();
        QDBusConnection::disconnectFromBus(connection.name());
        ASSERT_GT(pid, 0);
        // Shows that the probe can tell a living process, so its later answer means something.
        EXPECT_FALSE(processIsGone(pid));
    }
    EXPECT_TRUE(processIsGone(pid));
}

} // namespace
} // namespace sorvi::test
