#include "Sharing/CappedDownload.h"

#include "Prerequisites/BlockingHttp.h"

#include <QBuffer>

namespace sorvi {
namespace {

// Refuses the write that would pass the cap, which aborts the transfer.
class CappedBuffer final : public QBuffer
{
public:
    CappedBuffer(QByteArray* data, qint64 cap)
        : QBuffer(data)
        , m_cap(cap)
    { }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        if (size() + length > m_cap)
            return -1;
        return QBuffer::writeData(data, length);
    }

private:
    qint64 m_cap;
};

} // namespace

std::optional<CappedDownload> downloadCapped(const QUrl& url, int timeoutMs, qint64 maxBytes,
    const std::optional<QSslConfiguration>& ssl, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QByteArray body;
    CappedBuffer sink(&body, maxBytes);
    sink.open(QIODevice::WriteOnly);
    BlockingHttpRequest request;
    request.url = url;
    request.headers = headers;
    request.requestTimeoutMs = timeoutMs;
    request.waitLimitMs = timeoutMs;
    request.sink = &sink;
    request.sslConfiguration = ssl;
    const BlockingHttpResult result = performBlockingHttp(request);
    sink.close();
    if (result.timedOut || result.sinkFailed || !result.statusCode || !result.errorDescription.isEmpty())
        return std::nullopt;
    // A success whose body was cut short is no success.
    if (*result.statusCode == 200 && result.networkError != 0)
        return std::nullopt;
    return CappedDownload{*result.statusCode, body, result.finalUrl};
}

} // namespace sorvi
