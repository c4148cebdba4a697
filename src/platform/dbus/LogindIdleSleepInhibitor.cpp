/*
 * Holds off idle sleep by keeping open the file descriptors logind hands out, one per granted
 * hold. Beginning a hold returns its number at once and asks for the descriptor in the background;
 * the answer moves the hold from the pending set to the descriptor table, and ending it removes it
 * from either. No lock guards the two, so calls must stay on the object's thread.
 */
#include "platform/dbus/LogindIdleSleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace sorvi::platform {

LogindIdleSleepInhibitor::LogindIdleSleepInhibitor(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{ }

LogindIdleSleepInhibitor::~LogindIdleSleepInhibitor()
{
    for (const int fd : std::as_const(m_descriptors))
        ::close(fd);
}

IdleSleepInhibitor::Hold LogindIdleSleepInhibitor::begin(const QString& reason)
{
    // Numbers start at 1 and are given out even without a bus, so a caller can end its hold
    // without checking.
    const Hold hold = ++m_last;
    if (!m_bus.isConnected())
        return hold;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Sorvi") << reason << QStringLiteral("block");
    m_pending.insert(hold);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, hold](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // False when the hold was ended before the answer; its descriptor must then be closed, or
        // it would go on blocking sleep.
        const bool wanted = m_pending.remove(hold);
        if (reply.isError() || !reply.value().isValid())
            return;
        // The reply's descriptor closes with the reply: keep a copy.
        const int fd = ::dup(reply.value().fileDescriptor());
        if (fd < 0)
            return;
        if (wanted)
            m_descriptors.insert(hold, fd);
        else
            ::close(fd);
    });
    return hold;
}

void LogindIdleSleepInhibitor::end(Hold hold)
{
    m_pending.remove(hold);
    if (const auto it = m_descriptors.find(hold); it != m_descriptors.end()) {
        ::close(it.value());
        m_descriptors.erase(it);
    }
}

} // namespace sorvi::platform
