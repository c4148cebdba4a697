#pragma once

#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QStringList>
#include <QThreadPool>

#include <optional>

namespace sorvi::platform {

// Notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. That service knows no
// per-application permission, so a reachable service counts as authorised and
// an absent one as not yet determined. Bus calls run one at a time on the
// client's own worker thread; completions are called there.
class FreedesktopNotifications final : public DesktopNotifications
{
public:
    static constexpr auto ServiceName = "org.freedesktop.Notifications";
    static constexpr auto ObjectPath = "/org/freedesktop/Notifications";
    static constexpr auto InterfaceName = "org.freedesktop.Notifications";
    // The sound-naming specification's name for an incoming message.
    static constexpr auto DefaultSoundName = "message-new-instant";

    // serviceName: the bus name to call; tests give their own server's.
    explicit FreedesktopNotifications(QString applicationName = QStringLiteral("Sorvi"), int callTimeoutMs = 5000,
                                      QString serviceName = QString::fromLatin1(ServiceName));
    // Waits for the calls already queued.
    ~FreedesktopNotifications() override;

    void requestAuthorization(NotificationAuthorizationOptions options, AuthorizationCompletion completion) override;
    void authorizationStatus(StatusCompletion completion) override;
    void add(const NotificationRequest& request) override;

    const QString& serviceName() const { return m_serviceName; }

    // Blocks until every queued call has been made.
    void waitForQueuedCalls();

    // Text for a server that reads the body as markup.
    static QString escapedBodyMarkup(const QString& text);

private:
    // The server's capabilities; nullopt (and the bus error) when it cannot be reached.
    std::optional<QStringList> capabilities(QString* error = nullptr) const;
    void notify(const NotificationRequest& request) const;
    QDBusMessage methodCall(const char* method) const;

    QString m_applicationName;
    int m_callTimeoutMs;
    QString m_serviceName;
    QThreadPool m_worker;
};

} // namespace sorvi::platform
