/*
 * Sends hand-made sleep and time zone signals over the session bus and counts the changes that
 * SystemTimeEvents reports. The order matters: the test first repeats a signal until one is heard,
 * then resets the counter, and only then checks exact counts.
 */
#include "platform/dbus/SystemTimeNotices.h"
#include "platform/TimerService.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusMessage>

using namespace sorvi;

namespace {

// A failed ASSERT returns from this helper only; the calling test carries on.
void emitSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    ASSERT_TRUE(QDBusConnection::sessionBus().send(message));
}

} // namespace

// The private session bus stands in for the system bus: the notices are the
// same signals.
TEST(SystemTimeNotices, WakingUpAndANewTimeZoneReachTheTimers)
{
    platform::SystemTimeNotices notices(QDBusConnection::sessionBus());
    ASSERT_TRUE(notices.isListening());
    int changes = 0;
    QObject::connect(&platform::SystemTimeEvents::instance(), &platform::SystemTimeEvents::changed, [&] { ++changes; });

    const QString login = QStringLiteral("/org/freedesktop/login1");
    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    emitSignal(login, manager, QStringLiteral("PrepareForSleep"), {true});
    // The bus takes the new match rules in its own time: wake until heard.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            emitSignal(login, manager, QStringLiteral("PrepareForSleep"), {false});
            test::processEvents(20);
            return changes > 0;
        },
        5000));
    // Lets the remaining repeated wake signals arrive before the reset, so that none is counted
    // afterwards.
    test::processEvents(50);
    changes = 0;
    // True announces sleep and false announces waking; only waking may count, so the pair adds
    // one.
    emitSignal(login, manager, QStringLiteral("PrepareForSleep"), {true});
    emitSignal(login, manager, QStringLiteral("PrepareForSleep"), {false});
    ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }));

    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString timedate = QStringLiteral("/org/freedesktop/timedate1");
    // A change of NTP alone must not count. It is sent before the time zone change, and the bus
    // keeps one sender's order, so it has been delivered by the time the count reaches two.
    emitSignal(timedate, properties, QStringLiteral("PropertiesChanged"),
        {QStringLiteral("org.freedesktop.timedate1"), QVariantMap{{QStringLiteral("NTP"), true}}, QStringList()});
    emitSignal(timedate, properties, QStringLiteral("PropertiesChanged"),
        {QStringLiteral("org.freedesktop.timedate1"),
            QVariantMap{{QStringLiteral("Timezone"), QStringLiteral("Asia/Tokyo")}}, QStringList()});
    ASSERT_TRUE(test::waitUntil([&] { return changes == 2; }));
    // Leaves time for a surplus change to show up before the final count.
    test::processEvents(100);
    EXPECT_EQ(changes, 2);
}
