#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

class QIODevice;

namespace sorvi {

struct BlockingHttpRequest
{
    QUrl url;
    QByteArray verb = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    // Qt's transfer time-out: no data for this long ends the request.
    int requestTimeoutMs = 30000;
    // The caller waits no longer than this for the whole exchange.
    int waitLimitMs = 60000;
    // When set, the body is written here as it arrives.
    QIODevice* sink = nullptr;
    // When set, replaces the default TLS configuration (for example a
    // certificate trusted for this request alone).
    std::optional<QSslConfiguration> sslConfiguration;
};

struct BlockingHttpResult
{
    std::optional<int> statusCode; // set when there was an HTTP response
    QString errorDescription; // set for a transport failure
    bool timedOut = false; // the wait limit passed; the request was aborted
    bool sinkFailed = false; // the body could not be written
    QUrl finalUrl; // after redirects
    int networkError = 0; // QNetworkReply::NetworkError, also for a body cut short
};

// One HTTP exchange through a private QNetworkAccessManager, waited for on
// the calling thread. Blocks: never call it on the GUI thread. No cache is
// read or written.
BlockingHttpResult performBlockingHttp(const BlockingHttpRequest& request);

} // namespace sorvi
