#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>

#include <optional>

namespace sorvi {

struct CappedDownload
{
    int status = 0;
    QByteArray body;
    QUrl finalUrl; // after redirects
};

// One GET whose body may not exceed maxBytes: the transfer is cut off as
// soon as more arrives, never read whole first. None for a transport error,
// a time-out (timeoutMs for the whole exchange) or an oversized body.
// Blocks: call it on a worker thread.
std::optional<CappedDownload> downloadCapped(const QUrl& url, int timeoutMs, qint64 maxBytes,
    const std::optional<QSslConfiguration>& ssl, const QList<QPair<QByteArray, QByteArray>>& headers = {});

} // namespace sorvi
