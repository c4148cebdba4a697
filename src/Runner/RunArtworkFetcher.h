#pragma once

#include "Runner/ArtworkCarousel.h"
#include "Runner/RunnerServices.h"

#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

namespace sorvi {

class Runner;

// The artwork of a run: downloads of the announced images (one per URL at a
// time, a few at once, the newest first when many wait, capped in size,
// decoded off the GUI thread), the run's cache of the 48 most recently added
// images and of the addresses that failed, the hand-over of their bytes to
// the share poster, and the carousel that decides what is shown. Main thread.
class RunArtworkFetcher final : public QObject, public RunArtwork
{
    Q_OBJECT

public:
    using Completion = std::function<void(const std::optional<QImage>&)>;
    static constexpr int CacheLimit = 48;
    static constexpr qint64 MaxImageBytes = 8 * 1024 * 1024;
    static constexpr int TimeoutMs = 12000;
    static constexpr qint64 DiskCacheBytes = 200LL * 1024 * 1024;
    // A run announces artwork faster than it downloads: beyond these the
    // oldest waiting address is given up (its callers get none).
    static constexpr int MaxConcurrentDownloads = 4;
    static constexpr int MaxWaitingDownloads = 16;

    // sharing nullptr: nothing is handed to the poster. uptime as for the
    // carousel.
    RunArtworkFetcher(RunSharing* sharing, std::function<QUuid()> shareRun, std::function<double()> uptime = {},
        QObject* parent = nullptr);

    void beginRun() override;
    void setRunning(bool running, bool paused) override;
    void handleLine(const QString& line, bool preload) override;
    void setVisible(bool visible) override;

    // The image, at once from the cache or when its download ends (none when
    // it failed); always on the main thread.
    void fetchArtwork(const QUrl& url, Completion completion = {});

    // A downloaded image of this run, without waiting.
    std::optional<QImage> cachedImage(const QUrl& url) const
    {
        const auto found = m_imageCache.constFind(url);
        return found == m_imageCache.cend() ? std::nullopt : std::optional<QImage>(*found);
    }
    std::optional<ArtworkItem> currentArtwork() const { return m_currentArtwork; }
    const ArtworkCarousel& carousel() const { return m_carousel; }
    QList<QUrl> cachedURLs() const { return m_imageCacheOrder; }

signals:
    void currentArtworkChanged();

private:
    void startDownloads();
    void startDownload(const QUrl& url);
    void finishFetch(
        const QUrl& url, const QUuid& generation, const QUuid& shareRun, const QByteArray& data, const QImage& image);
    void cacheImage(const QUrl& url, const QImage& image);

    RunSharing* m_sharing;
    std::function<QUuid()> m_shareRun;
    QNetworkAccessManager m_network;
    QHash<QUrl, QImage> m_imageCache;
    QList<QUrl> m_imageCacheOrder;
    QHash<QUrl, QList<Completion>> m_fetchCallbacks;
    QList<QUrl> m_waitingDownloads;
    int m_activeDownloads = 0;
    QSet<QUrl> m_failedURLs;
    QUuid m_generation = QUuid::createUuid();
    std::optional<ArtworkItem> m_currentArtwork;
    ArtworkCarousel m_carousel;
};

} // namespace sorvi
