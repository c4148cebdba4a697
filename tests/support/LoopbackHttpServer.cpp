#include "support/LoopbackHttpServer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QPointer>
#include <QSemaphore>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace sorvi::test {

struct LoopbackHttpServer::Shared
{
    mutable QMutex mutex;
    QMap<QString, Response> routes;
    QList<Request> log;
    QMap<QString, qint64> bodyBytesSent;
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
        QTimer::singleShot(response.delayMs, m_socket, [this, socket, response, head, routePath] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;
            const qint64 length = response.generatedBodyBytes ? response.generatedBodyBytes : response.body.size();
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
                + "\r\nContent-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n";
            for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
                reply += it.key() + ": " + it.value() + "\r\n";
            reply += "\r\n";
            socket->write(reply);
            if (head || length == 0) {
                socket->disconnectFromHost();
                return;
            }
            m_routePath = routePath;
            m_body = response.body;
            m_remaining = length;
            connect(socket, &QIODevice::bytesWritten, this, &Connection::writeMore);
            writeMore();
        });
    }

    // Keeps at most one chunk queued, so the body goes out only as fast as
    // the client reads it.
    void writeMore()
    {
        constexpr qint64 Chunk = 64 * 1024;
        if (m_remaining == 0 || m_socket->bytesToWrite() > Chunk)
            return;
        const qint64 size = std::min(Chunk, m_remaining);
        const QByteArray chunk
            = m_body.isEmpty() ? QByteArray(size, 'x') : m_body.mid(m_body.size() - m_remaining, size);
        m_socket->write(chunk);
        m_remaining -= size;
        {
            QMutexLocker locker(&m_shared->mutex);
            m_shared->bodyBytesSent[m_routePath] += size;
        }
        if (m_remaining == 0)
            m_socket->disconnectFromHost();
    }

    QTcpSocket* m_socket;
    std::shared_ptr<LoopbackHttpServer::Shared> m_shared;
    QByteArray m_buffer;
    bool m_answered = false;
    QString m_routePath;
    QByteArray m_body;
    qint64 m_remaining = 0;
};

template <typename T, auto Free>
using OpenSslPointer = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

QByteArray pemOf(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

} // namespace

LoopbackHttpServer::TlsIdentity LoopbackHttpServer::TlsIdentity::makeSelfSigned()
{
    OpenSslPointer<EVP_PKEY, &EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    OpenSslPointer<X509, &X509_free> certificate(X509_new());
    if (!key || !certificate)
        return TlsIdentity{QSslCertificate(), QSslKey()};
    X509* x = certificate.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), long(QDateTime::currentSecsSinceEpoch() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    for (const auto& [nid, value] :
        {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(x, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(x, key.get(), EVP_sha256());

    OpenSslPointer<BIO, &BIO_free> certificatePem(BIO_new(BIO_s_mem()));
    OpenSslPointer<BIO, &BIO_free> keyPem(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certificatePem.get(), x);
    PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return TlsIdentity{QSslCertificate(pemOf(certificatePem.get()), QSsl::Pem), QSslKey(pemOf(keyPem.get()), QSsl::Ec)};
}

QSslConfiguration LoopbackHttpServer::TlsIdentity::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({certificate});
    return configuration;
}

LoopbackHttpServer::LoopbackHttpServer(std::optional<TlsIdentity> tls)
    : m_shared(std::make_shared<Shared>())
    , m_tls(tls.has_value())
{
    m_thread.setObjectName(QStringLiteral("LoopbackHttpServer"));
    m_context = new QObject();
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
    QSemaphore listening;
    auto shared = m_shared;
    QMetaObject::invokeMethod(m_context, [this, shared, &listening, &tls] {
        if (tls) {
            auto* server = new QSslServer();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(tls->certificate);
            configuration.setPrivateKey(tls->key);
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(configuration);
            m_server = server;
        } else {
            m_server = new QTcpServer();
        }
        // Emitted once a connection is ready: after the handshake for TLS.
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, m_server, [server = m_server, shared] {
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
    const QString scheme = m_tls ? QStringLiteral("https") : QStringLiteral("http");
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_port).arg(path);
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

qint64 LoopbackHttpServer::bodyBytesSent(const QString& path) const
{
    QMutexLocker locker(&m_shared->mutex);
    return m_shared->bodyBytesSent.value(path);
}

} // namespace sorvi::test
