#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUrl>

#include <memory>

class QTcpServer;

namespace sorvi::test {

// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients. It
// runs on a thread of its own, so a client may block the test's thread.
// Each route answers a fixed status, headers and body, optionally after a
// delay; unknown paths answer 404. Every request is logged.
class LoopbackHttpServer
{
public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QMap<QByteArray, QByteArray> headers;
        int delayMs = 0;
    };

    struct Request
    {
        QByteArray method;
        QString path; // with the query, as sent
        QMap<QByteArray, QList<QByteArray>> headers; // lower-case names
        QByteArray body;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString& path = {}) const;
    quint16 port() const { return m_port; }

    // path is matched without the query.
    void route(const QString& path, Response response);
    void route(const QString& path, int status, const QByteArray& body = {}, int delayMs = 0);
    QList<Request> requests() const;
    QList<Request> requestsFor(const QString& path) const;
    void clearRequests();

    // The routes and the log, shared with the server's thread.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
};

} // namespace sorvi::test
