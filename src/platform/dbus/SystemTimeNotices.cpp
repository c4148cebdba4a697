/*
 * Subscribes to two D-Bus signals and passes the relevant ones on as a time-changed event.
 */
#include "platform/dbus/SystemTimeNotices.h"

#include "platform/TimerService.h"

namespace sorvi::platform {

SystemTimeNotices::SystemTimeNotices(QDBusConnection bus, QObject* parent)
    : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // Slots given as text are matched at run time: their names and parameter types must agree with
    // the declarations, or connect returns false.
    const bool sleep = bus.connect(QStringLiteral(""), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(prepareForSleep(bool)));
    const bool zone = bus.connect(QStringLiteral(""), QStringLiteral("/org/freedesktop/timedate1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
        SLOT(timeSettingsChanged(QString, QVariantMap, QStringList)));
    // Both subscriptions are needed to count as listening, though one alone still delivers its
    // events.
    m_listening = sleep && zone;
}

void SystemTimeNotices::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        SystemTimeEvents::instance().notifyChanged();
}

void SystemTimeNotices::timeSettingsChanged(
    const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated)
{
    // Every interface of an object announces its changes through this same signal, so the sender's
    // interface has to be checked.
    if (interfaceName != QLatin1String("org.freedesktop.timedate1"))
        return;
    // A service may send the new value or merely name the property as invalidated.
    if (changed.contains(QStringLiteral("Timezone")) || invalidated.contains(QStringLiteral("Timezone")))
        SystemTimeEvents::instance().notifyChanged();
}

} // namespace sorvi::platform
