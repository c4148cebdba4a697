#pragma once

#include "Runner/ArtworkCarousel.h"
#include "Runner/RunnerServices.h"

#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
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
    std::optional<QImage> cachedImage(const QUrl& url) const;
    std::optional<ArtworkItem> currentArtwork() const { return m_currentArtwork; }
    const ArtworkCarousel& carousel() const { return m_carousel; }
    QList<QUrl> cachedURLs() const;

signals:
    void currentArtworkChanged();

private:
    // A URL with its hash, taken once: every artwork line looks its address
    // up in the maps below.
    struct Address
    {
        QUrl url;
        size_t hash = 0;
        explicit Address(QUrl address)
            : url(std::move(address))
            , hash(qHash(url))
        { }
        friend bool operator==(const Address& a, const Address& b) { return a.hash == b.hash && a.url == b.url; }
        friend size_t qHash(const Address& address, size_t seed) { return address.hash ^ seed; }
    };
    // The address of an artwork line's address text, as
    // ArtworkItem::normalizedURL() makes it.
    const std::optional<Address>& addressOf(QStringView text);
    void fetch(const Address& address, Completion completion);
    void startDownloads();
    void startDownload(const Address& address);
    void finishFetch(const Address& address, const QUuid& generation, const QUuid& shareRun, const QByteArray& data,
        const QImage& image);
    void cacheImage(const Address& address, const QImage& image);

    RunSharing* m_sharing;
    std::function<QUuid()> m_shareRun;
    QNetworkAccessManager m_network;
    QHash<QString, std::optional<Address>> m_addresses; // by the text of a line
    QHash<Address, QImage> m_imageCache;
    QList<Address> m_imageCacheOrder;
    QHash<Address, QList<Completion>> m_fetchCallbacks;
    QList<Address> m_waitingDownloads;
    int m_activeDownloads = 0;
    QSet<Address> m_failedURLs;
#if QT_CONFIG(ssl)
    // The default, taken once: Qt looks it up for each request otherwise,
    // at a cost far above the request's own.
    std::optional<QSslConfiguration> m_sslConfiguration;
    bool m_sslConfigurationRequested = false;
#endif
    QUuid m_generation = QUuid::createUuid();
    std::optional<ArtworkItem> m_currentArtwork;
    ArtworkCarousel m_carousel;
};

} // namespace sorvi
