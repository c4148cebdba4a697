/*
 * Asks the desktop's file manager over D-Bus to show one file and reports through a callback
 * whether the call succeeded. The callback runs later from the event loop with or without a bus,
 * so a caller can finish its own work first.
 */
#include "platform/dbus/FileManagerRevealer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>

namespace sorvi::platform {

FileManagerRevealer::FileManagerRevealer(QDBusConnection bus, QString service, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_service(std::move(service))
{ }

void FileManagerRevealer::reveal(const QString& path, std::function<void(bool shown)> done)
{
    if (!m_bus.isConnected()) {
        QMetaObject::invokeMethod(
            this, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, QLatin1String(Path), QLatin1String(Interface), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // The watcher belongs to this object, so destroying the revealer drops the request's callback
    // uncalled.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        done(!finished->isError());
    });
}

} // namespace sorvi::platform
