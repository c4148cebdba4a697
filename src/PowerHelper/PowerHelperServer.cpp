#include "PowerHelper/PowerHelperServer.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

namespace sorvi::powerhelper {

PowerHelperServer::PowerHelperServer(
    PowerHelperService& service, PeerCredentialSource& credentials, Limits limits, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_credentials(credentials)
    , m_limits(limits)
{
    connect(&m_server, &QLocalServer::newConnection, this, &PowerHelperServer::accept);
}

bool PowerHelperServer::listen(qintptr socketDescriptor) { return m_server.listen(socketDescriptor); }

bool PowerHelperServer::listen(const QString& path)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    return m_server.listen(path);
}

void PowerHelperServer::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // The kernel knows the peer from the moment it connected.
        const std::optional<PeerCredentials> peer = m_credentials.credentials(int(socket->socketDescriptor()));
        const auto held = peer ? m_openPerUser.find(peer->uid) : m_openPerUser.end();
        if (m_open >= m_limits.maxConnections
            || (held != m_openPerUser.end() && held->second >= m_limits.maxConnectionsPerUser)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        if (peer)
            ++m_openPerUser[peer->uid];
        connect(socket, &QObject::destroyed, this, [this, peer] {
            --m_open;
            if (peer && --m_openPerUser[peer->uid] <= 0)
                m_openPerUser.erase(peer->uid);
        });
        serve(socket, peer);
    }
}

void PowerHelperServer::serve(QLocalSocket* socket, const std::optional<PeerCredentials>& peer)
{
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);

    auto answer = [socket, deadline](const Reply& reply) {
        deadline->stop();
        socket->disconnect(SIGNAL(readyRead()));
        socket->write(encodeReply(reply));
        socket->disconnectFromServer();
    };
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, answer, peer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf('\n');
        if (end < 0) {
            if (buffer->size() > MaxLineBytes)
                answer(Reply{false, QStringLiteral("request too long")});
            return;
        }
        if (end > MaxLineBytes) {
            answer(Reply{false, QStringLiteral("request too long")});
            return;
        }
        if (!peer) {
            answer(Reply{false, QStringLiteral("caller could not be identified")});
            return;
        }
        const std::optional<Request> request = decodeRequest(buffer->left(end));
        if (!request) {
            answer(Reply{false, QStringLiteral("invalid request")});
            return;
        }
        answer(m_service.handle(*peer, *request));
    });
    deadline->start(m_limits.requestTimeoutMs);
    if (socket->bytesAvailable() > 0)
        emit socket->readyRead();
}

} // namespace sorvi::powerhelper
