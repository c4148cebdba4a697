/*
 * Makes an asynchronous Qt request look like a plain function call by running a local event loop
 * until the reply finishes or the deadline timer fires. The body goes to the sink if there is one,
 * first as it arrives and then with a last read after the loop; without a sink it is not returned.
 * The flags timedOut and sinkFailed are set before each abort, so the code after the loop can tell
 * why a reply was cancelled.
 */
#include "Prerequisites/BlockingHttp.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace sorvi {

BlockingHttpResult performBlockingHttp(const BlockingHttpRequest& request)
{
    QNetworkAccessManager manager;
    manager.setCookieJar(nullptr);
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setTransferTimeout(request.requestTimeoutMs);
    if (request.sslConfiguration)
        networkRequest.setSslConfiguration(*request.sslConfiguration);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    BlockingHttpResult result;
    QNetworkReply* reply = manager.sendCustomRequest(networkRequest, request.verb);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        result.timedOut = true;
        reply->abort();
        loop.quit();
    });
    if (request.sink) {
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            const QByteArray chunk = reply->readAll();
            // A short write counts as a failure. Later chunks are still read but dropped, so the
            // sink ends at the first failed write.
            if (!result.sinkFailed && request.sink->write(chunk) != chunk.size()) {
                result.sinkFailed = true;
                reply->abort();
            }
        });
    }
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(request.waitLimitMs);
    // For a reply that has already finished, quit would have come too early and exec would sit
    // until the deadline.
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();

    // Picks up bytes still buffered when the reply finished. An empty rest writes 0 of 0 and
    // passes.
    if (request.sink && !result.timedOut && !result.sinkFailed && reply->isOpen()) {
        const QByteArray rest = reply->readAll();
        if (request.sink->write(rest) != rest.size())
            result.sinkFailed = true;
    }
    result.finalUrl = reply->url();
    result.networkError = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // After a timeout the status stays unset even if headers had arrived. A cancellation that
    // neither flag explains is taken as the transfer time-out.
    if (status.isValid() && !result.timedOut)
        result.statusCode = status.toInt();
    else if (reply->error() == QNetworkReply::OperationCanceledError && !result.timedOut && !result.sinkFailed)
        result.errorDescription = QStringLiteral("The request timed out."); // Qt's transfer time-out
    else if (reply->error() != QNetworkReply::NoError)
        result.errorDescription = reply->errorString();
    reply->deleteLater();
    return result;
}

} // namespace sorvi
