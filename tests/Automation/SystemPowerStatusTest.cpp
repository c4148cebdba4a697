#include "platform/dbus/PowerStatus.h"

#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

// One entry of logind's ListInhibitors: (what, who, why, mode, uid, pid).
struct Inhibitor
{
    QString what, who, why, mode;
    uint uid = 0, pid = 0;
};
Q_DECLARE_METATYPE(Inhibitor)

QDBusArgument& operator<<(QDBusArgument& argument, const Inhibitor& inhibitor)
{
    argument.beginStructure();
    argument << inhibitor.what << inhibitor.who << inhibitor.why << inhibitor.mode << inhibitor.uid << inhibitor.pid;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Inhibitor& inhibitor)
{
    argument.beginStructure();
    argument >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> inhibitor.uid >> inhibitor.pid;
    argument.endStructure();
    return argument;
}

namespace sorvi {
namespace {

// UPower, power-profiles-daemon and logind as far as the readers ask them,
// served on a bus of the test's own from a thread of their own.
class FakePowerServices final : public QDBusVirtualObject
{
public:
    QMutex mutex;
    QMap<QString, QVariant> properties; // "interface.name" -> value
    std::optional<QList<Inhibitor>> inhibitors;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QMutexLocker lock(&mutex);
        if (message.member() == QLatin1String("Get") && message.arguments().size() == 2) {
            const QString key = message.arguments().at(0).toString() + '.' + message.arguments().at(1).toString();
            if (!properties.contains(key))
                return connection.send(message.createErrorReply(QDBusError::UnknownProperty, key));
            return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(key)))));
        }
        if (message.member() == QLatin1String("ListInhibitors") && inhibitors)
            return connection.send(message.createReply(QVariant::fromValue(*inhibitors)));
        return connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    }
};

class SystemPowerStatusTest : public ::testing::Test
{
public:
    SystemPowerStatusTest()
    {
        qDBusRegisterMetaType<Inhibitor>();
        qDBusRegisterMetaType<QList<Inhibitor>>();
        EXPECT_FALSE(privateBus.address().isEmpty()) << privateBus.error().toStdString();
        thread.start();
        services.moveToThread(&thread);
        bus.registerVirtualObject(QStringLiteral("/org"), &services, QDBusConnection::SubPath);
        bus.registerVirtualObject(QStringLiteral("/net"), &services, QDBusConnection::SubPath);
    }
    ~SystemPowerStatusTest() override
    {
        for (const QString& name : registered)
            bus.unregisterService(name);
        bus.unregisterObject(QStringLiteral("/org"), QDBusConnection::UnregisterTree);
        bus.unregisterObject(QStringLiteral("/net"), QDBusConnection::UnregisterTree);
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus(bus.name());
        QDBusConnection::disconnectFromBus(readerBus.name());
    }

    void serve(const QString& name)
    {
        ASSERT_TRUE(bus.registerService(name)) << name.toStdString();
        registered.append(name);
    }
    void setProperty(const QString& key, const QVariant& value)
    {
        QMutexLocker lock(&services.mutex);
        services.properties.insert(key, value);
    }
    void sysfs(const QString& relative, const QByteArray& content)
    {
        const QString path = root.path() + '/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content + '\n');
    }
    platform::SystemPowerStatus reader() { return platform::SystemPowerStatus(readerBus, 2000, root.path()); }

    test::PrivateDBus privateBus;
    QTemporaryDir root;
    QThread thread;
    FakePowerServices services;
    QDBusConnection bus = QDBusConnection::connectToBus(
        privateBus.address(), QStringLiteral("fake-power-%1").arg(QUuid::createUuid().toString()));
    QDBusConnection readerBus = QDBusConnection::connectToBus(
        privateBus.address(), QStringLiteral("power-reader-%1").arg(QUuid::createUuid().toString()));
    QStringList registered;
};

TEST_F(SystemPowerStatusTest, PowerSourceFromUPowerElseThePowerSupplies)
{
    // No UPower, no supply records: unknown.
    EXPECT_EQ(reader().onPowerAdapter(), std::nullopt);
    sysfs(QStringLiteral("class/power_supply/BAT0/type"), "Battery");
    sysfs(QStringLiteral("class/power_supply/AC/type"), "Mains");
    sysfs(QStringLiteral("class/power_supply/AC/online"), "0");
    EXPECT_EQ(reader().onPowerAdapter(), false);
    sysfs(QStringLiteral("class/power_supply/AC/online"), "1");
    EXPECT_EQ(reader().onPowerAdapter(), true);

    serve(QStringLiteral("org.freedesktop.UPower"));
    setProperty(QStringLiteral("org.freedesktop.UPower.OnBattery"), true);
    EXPECT_EQ(reader().onPowerAdapter(), false) << "UPower's word counts over the records";
    setProperty(QStringLiteral("org.freedesktop.UPower.OnBattery"), false);
    EXPECT_EQ(reader().onPowerAdapter(), true);
}

TEST_F(SystemPowerStatusTest, LowPowerModeIsThePowerSaverProfile)
{
    EXPECT_EQ(reader().lowPowerModeEnabled(), std::nullopt);
    serve(QStringLiteral("net.hadess.PowerProfiles"));
    setProperty(QStringLiteral("net.hadess.PowerProfiles.ActiveProfile"), QStringLiteral("power-saver"));
    EXPECT_EQ(reader().lowPowerModeEnabled(), true);
    serve(QStringLiteral("org.freedesktop.UPower.PowerProfiles"));
    setProperty(QStringLiteral("org.freedesktop.UPower.PowerProfiles.ActiveProfile"), QStringLiteral("balanced"));
    EXPECT_EQ(reader().lowPowerModeEnabled(), false) << "the newer name is asked first";
}

TEST_F(SystemPowerStatusTest, LidSleepBlockedByABlockingLidInhibitorOnly)
{
    EXPECT_EQ(reader().lidSleepBlocked(), std::nullopt);
    serve(QStringLiteral("org.freedesktop.login1"));
    struct Case
    {
        QList<Inhibitor> inhibitors;
        bool blocked;
    } cases[] = {
        {{}, false},
        {{{"sleep", "a", "b", "block"}}, false},
        {{{"handle-lid-switch", "a", "b", "delay"}}, false},
        {{{"shutdown:sleep", "a", "b", "block"}, {"handle-lid-switch:sleep", "Sorvi", "c", "block", 1000, 7}}, true},
        {{{"idle:handle-lid-switch", "a", "b", "block"}}, true},
    };
    for (const Case& c : cases) {
        {
            QMutexLocker lock(&services.mutex);
            services.inhibitors = c.inhibitors;
        }
        EXPECT_EQ(reader().lidSleepBlocked(), c.blocked) << c.inhibitors.size();
    }
}

TEST_F(SystemPowerStatusTest, PortableByChassisBatteryOrLid)
{
    EXPECT_FALSE(reader().isPortableMachine());
    sysfs(QStringLiteral("class/dmi/id/chassis_type"), "3");
    EXPECT_FALSE(reader().isPortableMachine());
    serve(QStringLiteral("org.freedesktop.UPower"));
    setProperty(QStringLiteral("org.freedesktop.UPower.LidIsPresent"), true);
    EXPECT_TRUE(reader().isPortableMachine());
    setProperty(QStringLiteral("org.freedesktop.UPower.LidIsPresent"), false);
    EXPECT_FALSE(reader().isPortableMachine());
    // A wireless mouse's battery says nothing about the machine.
    sysfs(QStringLiteral("class/power_supply/hidpp_battery_0/type"), "Battery");
    sysfs(QStringLiteral("class/power_supply/hidpp_battery_0/scope"), "Device");
    EXPECT_FALSE(reader().isPortableMachine());
    sysfs(QStringLiteral("class/power_supply/BAT0/type"), "Battery");
    EXPECT_TRUE(reader().isPortableMachine());
    QFile::remove(root.path() + QStringLiteral("/class/power_supply/BAT0/type"));
    sysfs(QStringLiteral("class/dmi/id/chassis_type"), "10");
    EXPECT_TRUE(reader().isPortableMachine());
}

} // namespace
} // namespace sorvi
