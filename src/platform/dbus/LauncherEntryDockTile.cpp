/*
 * Broadcasts the application's progress as a session-bus signal that carries its URI and a
 * property map. Showing and clearing share one path and differ in the values sent; no progress is
 * remembered between calls.
 */
#include "platform/dbus/LauncherEntryDockTile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace sorvi::platform {

LauncherEntryDockTile::LauncherEntryDockTile(QString desktopFile)
    : m_applicationURI(QStringLiteral("application://") + desktopFile)
{ }

// Listeners get a fraction within 0 and 1: 1.3 goes out as 1.0 and -0.2 as 0.0.
void LauncherEntryDockTile::showProgress(double fraction) { update(std::clamp(fraction, 0.0, 1.0), true); }

void LauncherEntryDockTile::clear() { update(0, false); }

void LauncherEntryDockTile::update(double progress, bool visible)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(ObjectPath), QString::fromLatin1(InterfaceName), QStringLiteral("Update"));
    const QVariantMap properties{{QStringLiteral("progress"), progress}, {QStringLiteral("progress-visible"), visible}};
    signal << m_applicationURI << properties;
    QDBusConnection::sessionBus().send(signal);
}

} // namespace sorvi::platform
