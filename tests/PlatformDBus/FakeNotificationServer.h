#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace sorvi::test {

// A notification server on its own bus connection, so calls from the client
// under test really travel through the bus daemon.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    FakeNotificationServer();
    ~FakeNotificationServer() override;

    // A bus name of this process's own, so parallel tests and a desktop's
    // real notification server never meet.
    static QString uniqueServiceName();

    // Claims the service name; false (with the reason) when it cannot.
    bool start(const QString& serviceName, QString* error);
    void stop();

    QStringList capabilities{QStringLiteral("body")};
    QList<Notification> received;

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);

private:
    QDBusConnection m_bus;
    QString m_serviceName;
    uint m_nextId = 1;
};

} // namespace sorvi::test
