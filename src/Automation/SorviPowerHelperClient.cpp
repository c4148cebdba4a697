#include "Automation/SorviPowerHelperClient.h"

#include "Common/Localization.h"
#include "PowerHelper/PowerHelperProtocol.h"
#include "platform/Locations.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QMutex>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvi {

namespace {

QMutex socketPathMutex;
std::optional<QString> socketPathOverride;

using HelperError = SorviPowerHelperClient::HelperError;

QByteArray call(const QByteArray& request, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(SorviPowerHelperClient::socketPath());
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        switch (socket.error()) {
        case QLocalSocket::SocketTimeoutError:
            throw HelperError::timeout();
        case QLocalSocket::SocketAccessError:
            throw HelperError::approvalRequired();
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
            throw HelperError::unavailable(QStringLiteral("connection invalidated"));
        default:
            throw HelperError::unavailable(socket.errorString());
        }
    }
    socket.write(request);
    QByteArray received;
    for (;;) {
        received += socket.readAll();
        const qsizetype end = received.indexOf('\n');
        if (end >= 0)
            return received.left(end);
        if (received.size() > powerhelper::MaxLineBytes)
            throw HelperError::unavailable(QStringLiteral("missing helper response"));
        if (deadline.hasExpired())
            throw HelperError::timeout();
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            if (socket.bytesAvailable() > 0)
                continue;
            if (socket.error() == QLocalSocket::SocketTimeoutError || deadline.hasExpired())
                throw HelperError::timeout();
            throw HelperError::unavailable(QStringLiteral("connection interrupted"));
        }
    }
}

void exchange(const powerhelper::Request& request, int timeoutMs)
{
    const std::optional<powerhelper::Reply> reply
        = powerhelper::decodeReply(call(powerhelper::encodeRequest(request), timeoutMs));
    if (!reply)
        throw HelperError::unavailable(QStringLiteral("missing helper response"));
    if (!reply->ok)
        throw HelperError::unavailable(reply->message);
}

} // namespace

SorviPowerHelperClient::HelperError::HelperError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_what(localizedDescription().toUtf8())
{ }

QString SorviPowerHelperClient::HelperError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::installFailed:
        return localizedStringWithDefault(QStringLiteral("power_helper_error_install_failed_format"), std::nullopt,
            QStringLiteral("Power helper installation failed: %1"))
            .arg(m_message);
    case Kind::unavailable:
        return localizedStringWithDefault(QStringLiteral("power_helper_error_unavailable_format"), std::nullopt,
            QStringLiteral("Power helper is unavailable: %1"))
            .arg(m_message);
    case Kind::approvalRequired:
        return localizedStringWithDefault(QStringLiteral("power_helper_error_approval_required"), std::nullopt,
            QStringLiteral("Power helper is installed but this account may not use it yet. An administrator must "
                           "add it to the sorvi-power group."));
    case Kind::timeout:
        return localizedStringWithDefault(QStringLiteral("power_helper_error_timeout"), std::nullopt,
            QStringLiteral("Power helper did not respond in time."));
    case Kind::notInstalled:
        return localizedStringWithDefault(QStringLiteral("power_helper_error_not_installed"), std::nullopt,
            QStringLiteral("The power helper is not installed on this computer."));
    }
    return {};
}

QString SorviPowerHelperClient::markerURL()
{
    // A home or data folder given with a trailing "/" would put "//" in the
    // path, which the helper refuses.
    return QDir::cleanPath(
        platform::dataHomeDirectory() + QStringLiteral("/Sorvi/") + QLatin1String(powerhelper::MarkerFileName));
}

std::optional<QString> SorviPowerHelperClient::readMarkerSessionID()
{
    QFile file(markerURL());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A session ID is short; a huge file is not a marker.
    const QString text = QString::fromUtf8(file.read(4096)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString SorviPowerHelperClient::socketPath()
{
    QMutexLocker lock(&socketPathMutex);
    return socketPathOverride.value_or(QString::fromLatin1(powerhelper::DefaultSocketPath));
}

void SorviPowerHelperClient::setSocketPathOverride(const std::optional<QString>& path)
{
    QMutexLocker lock(&socketPathMutex);
    socketPathOverride = path;
}

SorviPowerHelperClient::SocketState SorviPowerHelperClient::socketState(const QString& socket)
{
    const QByteArray path = QFile::encodeName(socket);
    struct stat status
    {
    };
    if (::stat(path.constData(), &status) != 0)
        return errno == EACCES ? SocketState::noAccess : SocketState::missing;
    if (!S_ISSOCK(status.st_mode))
        return SocketState::notSocket;
    // Connecting to a Unix socket needs write access to it: the socket's
    // group is the administrator's approval.
    return ::access(path.constData(), W_OK) == 0 ? SocketState::usable : SocketState::noAccess;
}

bool SorviPowerHelperClient::checkPowerHelperAccess()
{
    switch (socketState(socketPath())) {
    case SocketState::usable:
        return false;
    case SocketState::noAccess:
        return true;
    case SocketState::notSocket:
        throw HelperError::installFailed(QStringLiteral("unknown service status"));
    case SocketState::missing:
        break;
    }
    throw HelperError::installFailed(QStringLiteral("the power helper service is not installed"));
}

void SorviPowerHelperClient::startClosedLidSleepSession(qint32 processID, const QString& sessionID)
{
    const QString markerPath = markerURL();
    if (checkPowerHelperAccess())
        throw HelperError::approvalRequired();
    startSessionOverSocket(processID, sessionID, markerPath, TimeLimitMs);
}

void SorviPowerHelperClient::startSessionOverSocket(
    qint32 processID, const QString& sessionID, const QString& markerPath, int timeoutMs)
{
    exchange(powerhelper::Request{QString::fromLatin1(powerhelper::OperationStart), processID, sessionID, markerPath},
        timeoutMs);
}

void SorviPowerHelperClient::stopSessionOverSocket(const QString& sessionID, const QString& markerPath, int timeoutMs)
{
    exchange(
        powerhelper::Request{QString::fromLatin1(powerhelper::OperationStop), 0, sessionID, markerPath}, timeoutMs);
}

void stopClosedLidSleepSessionViaHelper(const QString& sessionID)
{
    try {
        SorviPowerHelperClient::stopSessionOverSocket(
            sessionID, SorviPowerHelperClient::markerURL(), SorviPowerHelperClient::TimeLimitMs);
    } catch (const SorviPowerHelperClient::HelperError&) { }
}

} // namespace sorvi
