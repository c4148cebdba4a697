/*
 * Settles the session bus address in the environment, where later connections look for it, and
 * hands out Qt's shared connection.
 */
#include "platform/dbus/SessionBus.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace sorvi::platform::SessionBus {

QString prepareAddress()
{
    const QByteArray given = qgetenv("DBUS_SESSION_BUS_ADDRESS").trimmed();
    if (!given.isEmpty() && !given.startsWith("autolaunch:"))
        return QString::fromLocal8Bit(given);
    // What libdbus itself would look for before autolaunching.
    QByteArray address = "disabled:";
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QByteArray socket = runtime + "/bus";
        // The path must be a socket owned by this user; a plain file, another user's socket or a
        // failed lookup leaves the bus disabled.
        struct stat info = {};
        if (::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
            address = "unix:path=" + socket;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return QString::fromLocal8Bit(address);
}

QDBusConnection connection() { return QDBusConnection::sessionBus(); }

} // namespace sorvi::platform::SessionBus
