#include "FakeNotificationServer.h"

#include "platform/dbus/FreedesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>

namespace sorvi::test {
namespace {
const QString connectionName = QStringLiteral("sorvi-test-notification-server");
const QString objectPath = QString::fromLatin1(platform::FreedesktopNotifications::ObjectPath);
} // namespace

FakeNotificationServer::FakeNotificationServer()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{ }

FakeNotificationServer::~FakeNotificationServer()
{
    stop();
    QDBusConnection::disconnectFromBus(connectionName);
}

QString FakeNotificationServer::uniqueServiceName()
{
    return QStringLiteral("ink.talvo.sorvi.test.Notifications.p%1").arg(QCoreApplication::applicationPid());
}

bool FakeNotificationServer::start(const QString& serviceName, QString* error)
{
    if (!m_bus.isConnected()) {
        *error = m_bus.lastError().message();
        return false;
    }
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots)) {
        *error = QStringLiteral("could not register the object");
        return false;
    }
    if (!m_bus.registerService(serviceName)) {
        m_bus.unregisterObject(objectPath);
        *error = m_bus.lastError().message();
        return false;
    }
    m_serviceName = serviceName;
    return true;
}

void FakeNotificationServer::stop()
{
    if (m_serviceName.isEmpty())
        return;
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(objectPath);
    m_serviceName.clear();
}

QStringList FakeNotificationServer::GetCapabilities() { return capabilities; }

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints,
    int expireTimeout)
{
    received.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    return m_nextId++;
}

} // namespace sorvi::test
