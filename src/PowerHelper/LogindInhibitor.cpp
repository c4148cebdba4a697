#include "PowerHelper/LogindInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace sorvi::powerhelper {

LogindInhibitor::LogindInhibitor(int callTimeoutMs)
    : m_callTimeoutMs(callTimeoutMs)
{ }

LogindInhibitor::~LogindInhibitor() { release(); }

bool LogindInhibitor::acquire(QString* error)
{
    if (m_fd >= 0)
        return true;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"));
    call << QStringLiteral("handle-lid-switch:sleep") << QStringLiteral("Sorvi")
         << QStringLiteral("Keeping the computer awake with the lid closed while Sorvi works")
         << QStringLiteral("block");
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, m_callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        if (error)
            *error = reply.errorMessage().isEmpty() ? QStringLiteral("logind inhibitor unavailable")
                                                    : reply.errorMessage();
        return false;
    }
    const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid()) {
        if (error)
            *error = QStringLiteral("logind returned no inhibitor");
        return false;
    }
    // The descriptor object closes its copy; keep one of our own.
    m_fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (m_fd < 0 && error)
        *error = QStringLiteral("could not keep the logind inhibitor");
    return m_fd >= 0;
}

void LogindInhibitor::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace sorvi::powerhelper
