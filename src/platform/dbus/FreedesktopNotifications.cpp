/*
 * Sends notifications as blocking D-Bus calls on a one-thread pool, so callers return at once and
 * the calls keep the order in which they were queued. Each queued task first asks the server for
 * its capabilities: the authorization questions turn the answer into a status, and a notification
 * uses it to choose the form of its body. The tasks use this object's members, which is why the
 * destructor drains the pool.
 */
#include "platform/dbus/FreedesktopNotifications.h"

#include "platform/dbus/SessionBus.h"

#include <QDBusConnection>
#include <QVariantMap>

namespace sorvi::platform {
FreedesktopNotifications::FreedesktopNotifications(QString applicationName, int callTimeoutMs, QString serviceName)
    : m_applicationName(std::move(applicationName))
    , m_callTimeoutMs(callTimeoutMs)
    , m_serviceName(std::move(serviceName))
{
    // With a second thread a later notification could overtake an earlier one.
    m_worker.setMaxThreadCount(1);
}

FreedesktopNotifications::~FreedesktopNotifications() { m_worker.waitForDone(); }

QDBusMessage FreedesktopNotifications::methodCall(const char* method) const
{
    return QDBusMessage::createMethodCall(
        m_serviceName, QLatin1String(ObjectPath), QLatin1String(InterfaceName), QLatin1String(method));
}

void FreedesktopNotifications::waitForQueuedCalls() { m_worker.waitForDone(); }

void FreedesktopNotifications::requestAuthorization(
    NotificationAuthorizationOptions, AuthorizationCompletion completion)
{
    m_worker.start([this, completion = std::move(completion)] {
        QString error;
        const bool reachable = capabilities(&error).has_value();
        if (completion)
            completion(reachable, reachable ? QString() : error);
    });
}

void FreedesktopNotifications::authorizationStatus(StatusCompletion completion)
{
    m_worker.start([this, completion = std::move(completion)] {
        const bool reachable = capabilities().has_value();
        if (completion)
            completion(reachable ? NotificationAuthorizationStatus::authorized
                                 : NotificationAuthorizationStatus::notDetermined);
    });
}

void FreedesktopNotifications::add(const NotificationRequest& request)
{
    m_worker.start([this, request] { notify(request); });
}

// A server that answers with an empty list still counts as reachable. No connection, an error
// reply, a timeout and a reply without arguments all give nullopt, and error is written in those
// cases alone.
std::optional<QStringList> FreedesktopNotifications::capabilities(QString* error) const
{
    QDBusConnection bus = SessionBus::connection();
    if (!bus.isConnected()) {
        if (error)
            *error = bus.lastError().message();
        return std::nullopt;
    }
    const QDBusMessage reply = bus.call(methodCall("GetCapabilities"), QDBus::Block, m_callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error)
            *error = reply.errorMessage();
        return std::nullopt;
    }
    return reply.arguments().constFirst().toStringList();
}

void FreedesktopNotifications::notify(const NotificationRequest& request) const
{
    // Asked anew for each notification, so a server replaced while the program runs gets the body
    // in the form it reads. Without an answer the notification is dropped.
    const std::optional<QStringList> serverCapabilities = capabilities();
    if (!serverCapabilities)
        return;
    const bool markup = serverCapabilities->contains(QStringLiteral("body-markup"));

    QVariantMap hints;
    if (request.defaultSound)
        hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(DefaultSoundName));

    // replaces_id 0: never replace an earlier notification; expire_timeout -1:
    // the server's default. The summary is always plain text.
    QDBusMessage message = methodCall("Notify");
    // The argument types must add up to Notify's signature, susssasa{sv}i; the casts to quint32
    // and qint32 fix the two integers.
    message << m_applicationName << quint32(0) << QString() << request.title
            << (markup ? escapedBodyMarkup(request.body) : request.body) << QStringList() << hints << qint32(-1);
    // The outcome is not observed; the call waits only so calls stay in order.
    SessionBus::connection().call(message, QDBus::Block, m_callTimeoutMs);
}

QString FreedesktopNotifications::escapedBodyMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    // A single pass over the input leaves the inserted entities alone: R&D becomes R&amp;D, with
    // the new ampersand not escaped again.
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace sorvi::platform
