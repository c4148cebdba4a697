#include "platform/dbus/DesktopAccessibilityPreferences.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>

#include <gtest/gtest.h>

namespace sorvi::test {

// A settings portal on its own bus connection, so reads and change signals
// travel through the bus daemon.
class FakeSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    platform::PortalSettings values;

public slots:
    platform::PortalSettings ReadAll(const QStringList& namespaces)
    {
        platform::PortalSettings answer;
        for (const QString& ns : namespaces)
            if (values.contains(ns))
                answer.insert(ns, values.value(ns));
        return answer;
    }

signals:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

namespace {

const QString connectionName = QStringLiteral("sorvi-test-settings-portal");

class DesktopAccessibilityPreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qDBusRegisterMetaType<platform::PortalSettings>();
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QLatin1String(platform::DesktopAccessibilityPreferences::PortalPath), &portal,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(bus.registerService(service));
    }
    void TearDown() override
    {
        bus.unregisterService(service);
        bus.unregisterObject(QLatin1String(platform::DesktopAccessibilityPreferences::PortalPath));
        QDBusConnection::disconnectFromBus(connectionName);
    }

    const QString service
        = QStringLiteral("ink.talvo.sorvi.test.SettingsPortal.p%1").arg(QCoreApplication::applicationPid());
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    FakeSettingsPortal portal;
};

TEST_F(DesktopAccessibilityPreferencesTest, ReadsTheDesktopSettingsAtStart)
{
    struct Case
    {
        const char* name;
        platform::PortalSettings values;
        bool reduceMotion, contrast;
    };
    const QString gnome = QStringLiteral("org.gnome.desktop.interface");
    const QString a11y = QStringLiteral("org.gnome.desktop.a11y.interface");
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    const Case cases[] = {
        {"animations off", {{gnome, {{QStringLiteral("enable-animations"), false}}}}, true, false},
        {"animations on", {{gnome, {{QStringLiteral("enable-animations"), true}}}}, false, false},
        {"GNOME high contrast", {{a11y, {{QStringLiteral("high-contrast"), true}}}}, false, true},
        {"portal contrast", {{appearance, {{QStringLiteral("contrast"), 1u}}}}, false, true},
        {"portal no preference", {{appearance, {{QStringLiteral("contrast"), 0u}}}}, false, false},
    };
    for (const Case& c : cases) {
        portal.values = c.values;
        platform::DesktopAccessibilityPreferences preferences(QDBusConnection::sessionBus(), service);
        int changes = 0;
        QObject::connect(&preferences, &platform::AccessibilityPreferences::changed, &preferences, [&] { ++changes; });
        const bool expectsChange = c.reduceMotion || c.contrast;
        if (expectsChange) {
            ASSERT_TRUE(waitUntil([&] { return changes > 0; })) << c.name;
        } else {
            // Give the answer time to arrive; it must change nothing.
            waitUntil([] { return false; }, 200);
            EXPECT_EQ(changes, 0) << c.name;
        }
        EXPECT_EQ(preferences.reduceMotion(), c.reduceMotion) << c.name;
        EXPECT_EQ(preferences.increaseContrast(), c.contrast) << c.name;
        EXPECT_EQ(preferences.reduceTransparency(), c.contrast) << c.name;
    }
}

TEST_F(DesktopAccessibilityPreferencesTest, FollowsChangeSignals)
{
    platform::DesktopAccessibilityPreferences preferences(QDBusConnection::sessionBus(), service);
    int changes = 0;
    QObject::connect(&preferences, &platform::AccessibilityPreferences::changed, &preferences, [&] { ++changes; });
    waitUntil([] { return false; }, 100); // the start-up read answers empty
    emit portal.SettingChanged(
        QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), QDBusVariant(false));
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    EXPECT_TRUE(preferences.reduceMotion());
    emit portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("font-name"),
        QDBusVariant(QStringLiteral("Sans 11")));
    emit portal.SettingChanged(
        QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), QDBusVariant(true));
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
    EXPECT_FALSE(preferences.reduceMotion());
}

TEST(DesktopAccessibilityPreferences, WithoutAPortalTheEnvironmentHolds)
{
    platform::DesktopAccessibilityPreferences preferences(
        QDBusConnection::sessionBus(), QStringLiteral("ink.talvo.sorvi.test.NoSuchPortal"));
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(preferences.reduceMotion());
    EXPECT_FALSE(preferences.reduceTransparency());
    EXPECT_FALSE(preferences.increaseContrast());
}

} // namespace
} // namespace sorvi::test

#include "DesktopAccessibilityPreferencesTest.moc"
#include "support/TestSupport.h"
