/*
 * Keeps one running flag for a name on the session bus. The watcher's signals are connected before
 * the first question is sent, so changes during the wait are followed too, and the reply arrives
 * later through the event loop.
 */
#include "platform/dbus/BusNameMusicAppMonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace sorvi::platform {

BusNameMusicAppMonitor::BusNameMusicAppMonitor(const QString& busName, QObject* parent)
    : MusicAppMonitor(parent)
    , m_watcher(busName, QDBusConnection::sessionBus(),
          QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { m_running = true; });
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // Only a step from running to gone is announced; an unregistration while the flag is still
        // false emits nothing.
        const bool was = m_running;
        m_running = false;
        if (was)
            emit musicAppTerminated();
    });
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("NameHasOwner"));
    ask << busName;
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<bool> reply = *call;
        // A negative or failed reply changes nothing, so it cannot undo a registration already
        // seen.
        if (reply.isValid() && reply.value())
            m_running = true;
        call->deleteLater();
    });
}

} // namespace sorvi::platform
