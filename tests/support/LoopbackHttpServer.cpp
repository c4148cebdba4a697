#include "support/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace sorvi::test {

struct LoopbackHttpServer::Shared
{
    mutable QMutex mutex;
    QMap<QString, Response> routes;
    QList<Request> log;
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Reads one request from a connection and answers it through the routes.
class Connection : public QObject
{
public:
    Connection(QTcpSocket* socket, std::shared_ptr<LoopbackHttpServer::Shared> shared)
        : QObject(socket)
        , m_socket(socket)
        , m_shared(std::move(shared))
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::read);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void read()
    {
        m_buffer += m_socket->readAll();
        if (m_answered)
            return;
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        LoopbackHttpServer::Request request;
        request.method = requestLine.value(0);
        request.path = QString::fromUtf8(requestLine.value(1));
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers[name].append(value);
            if (name == "content-length")
                contentLength = value.toLongLong();
        }
        if (m_buffer.size() < headerEnd + 4 + contentLength)
            return;
        request.body = m_buffer.mid(headerEnd + 4, contentLength);
        m_answered = true;

        const QString routePath = request.path.section(QLatin1Char('?'), 0, 0);
        LoopbackHttpServer::Response response;
        {
            QMutexLocker locker(&m_shared->mutex);
            m_shared->log.append(request);
            response = m_shared->routes.value(routePath, LoopbackHttpServer::Response{404, "not found", {}, 0});
        }
        const bool head = request.method == "HEAD";
        QPointer<QTcpSocket> socket = m_socket;
        QTimer::singleShot(response.delayMs, m_socket, [socket, response, head] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
                + "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n";
            for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
                reply += it.key() + ": " + it.value() + "\r\n";
            reply += "\r\n";
            if (!head)
                reply += response.body;
            socket->write(reply);
            socket->disconnectFromHost();
        });
    }

    QTcpSocket* m_socket;
    std::shared_ptr<LoopbackHttpServer::Shared> m_shared;
    QByteArray m_buffer;
    bool m_answered = false;
};

} // namespace

LoopbackHttpServer::LoopbackHttpServer()
    : m_shared(std::make_shared<Shared>())
{
    m_thread.setObjectName(QStringLiteral("LoopbackHttpServer"));
    m_context = new QObject();
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
    QSemaphore listening;
    auto shared = m_shared;
    QMetaObject::invokeMethod(m_context, [this, shared, &listening] {
        m_server = new QTcpServer();
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [server = m_server, shared] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                new Connection(socket, shared);
        });
        if (m_server->listen(QHostAddress::LocalHost, 0))
            m_port = m_server->serverPort();
        listening.release();
    });
    listening.acquire();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    QTcpServer* server = m_server;
    QMetaObject::invokeMethod(
        m_context, [server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString LoopbackHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void LoopbackHttpServer::route(const QString& path, Response response)
{
    QMutexLocker locker(&m_shared->mutex);
    m_shared->routes.insert(path, std::move(response));
}

void LoopbackHttpServer::route(const QString& path, int status, const QByteArray& body, int delayMs)
{
    route(path, Response{status, body, {}, delayMs});
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->log;
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requestsFor(const QString& path) const
{
    QList<Request> matching;
    for (const Request& request : requests()) {
        if (request.path.section(QLatin1Char('?'), 0, 0) == path)
            matching.append(request);
    }
    return matching;
}

void LoopbackHttpServer::clearRequests()
{
    QMutexLocker locker(&m_shared->mutex);
    m_shared->log.clear();
}

} // namespace sorvi::test
