#include "Runner/RunArtworkFetcher.h"

#include "platform/Locations.h"

#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace sorvi {

RunArtworkFetcher::RunArtworkFetcher(
    RunSharing* sharing, std::function<QUuid()> shareRun, std::function<double()> uptime, QObject* parent)
    : QObject(parent)
    , m_sharing(sharing)
    , m_shareRun(std::move(shareRun))
    , m_carousel(
          [this](const ArtworkItem& item) {
              m_currentArtwork = item;
              emit currentArtworkChanged();
          },
          std::move(uptime))
{
    // Artwork a run asks for again (the next run of the same tracks) comes
    // from the disk cache, not the network.
    auto* cache = new QNetworkDiskCache(this);
    cache->setCacheDirectory(platform::applicationCacheDirectory() + QStringLiteral("/Artwork"));
    cache->setMaximumCacheSize(DiskCacheBytes);
    m_network.setCache(cache);
}

void RunArtworkFetcher::beginRun()
{
    m_generation = QUuid::createUuid();
    m_carousel.reset();
    if (m_currentArtwork) {
        m_currentArtwork.reset();
        emit currentArtworkChanged();
    }
    m_imageCache.clear();
    m_imageCacheOrder.clear();
    m_fetchCallbacks.clear();
    m_waitingDownloads.clear();
    m_failedURLs.clear();
#if QT_CONFIG(ssl)
    // The first secure download loads the TLS library and looks through the
    // system's certificates, tens of milliseconds: taken off the GUI thread
    // as the first run begins, before its artwork asks for it.
    if (!m_sslConfigurationRequested) {
        m_sslConfigurationRequested = true;
        QPointer<RunArtworkFetcher> self = this;
        QThreadPool::globalInstance()->start([self] {
            const QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            QMetaObject::invokeMethod(
                self,
                [self, configuration] {
                    if (self && !self->m_sslConfiguration)
                        self->m_sslConfiguration = configuration;
                },
                Qt::QueuedConnection);
        });
    }
#endif
}

void RunArtworkFetcher::setRunning(bool running, bool paused) { m_carousel.setRunning(running, paused); }

void RunArtworkFetcher::setVisible(bool visible) { m_carousel.setVisible(visible); }

void RunArtworkFetcher::handleLine(const QString& line, bool preload)
{
    const auto fields = ArtworkItem::fields(line, preload ? QStringView(u"PRELOAD|") : QStringView(u"ARTWORK|"));
    if (!fields)
        return;
    const std::optional<Address> address = addressOf(fields->address);
    if (!address)
        return;
    // A downloaded image is queued at once and a failed address shows
    // nothing, as the completion below would have it.
    if (m_imageCache.contains(*address)) {
        m_carousel.enqueue(fields->item(address->url));
        m_carousel.scheduleNextPresentation();
        return;
    }
    if (m_failedURLs.contains(*address))
        return;
    QPointer<RunArtworkFetcher> self = this;
    fetch(*address, [self, item = fields->item(address->url)](const std::optional<QImage>& image) {
        if (!self || !image)
            return;
        self->m_carousel.enqueue(item);
        self->m_carousel.scheduleNextPresentation();
    });
}

const std::optional<RunArtworkFetcher::Address>& RunArtworkFetcher::addressOf(QStringView text)
{
    // Looked up in place; a run names a few addresses over and over.
    constexpr qsizetype MaxRemembered = 1024;
    const auto found = m_addresses.constFind(QString::fromRawData(text.data(), text.size()));
    if (found != m_addresses.cend())
        return *found;
    if (m_addresses.size() >= MaxRemembered)
        m_addresses.clear();
    const QString address = text.toString();
    std::optional<QUrl> url = ArtworkItem::normalizedURL(address);
    return *m_addresses.insert(address, url ? std::optional(Address(std::move(*url))) : std::nullopt);
}

std::optional<QImage> RunArtworkFetcher::cachedImage(const QUrl& url) const
{
    const auto found = m_imageCache.constFind(Address(url));
    return found == m_imageCache.cend() ? std::nullopt : std::optional<QImage>(*found);
}

QList<QUrl> RunArtworkFetcher::cachedURLs() const
{
    QList<QUrl> urls;
    urls.reserve(m_imageCacheOrder.size());
    for (const Address& address : m_imageCacheOrder)
        urls.append(address.url);
    return urls;
}

void RunArtworkFetcher::fetchArtwork(const QUrl& url, Completion completion)
{
    fetch(Address(url), std::move(completion));
}

void RunArtworkFetcher::fetch(const Address& address, Completion completion)
{
    if (const auto cached = m_imageCache.constFind(address); cached != m_imageCache.cend()) {
        if (completion)
            completion(*cached);
        return;
    }
    if (m_failedURLs.contains(address)) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    if (const auto waiting = m_fetchCallbacks.find(address); waiting != m_fetchCallbacks.end()) {
        if (completion)
            waiting->append(std::move(completion));
        return;
    }
    m_fetchCallbacks.insert(address, completion ? QList<Completion>{std::move(completion)} : QList<Completion>{});
    m_waitingDownloads.append(address);
    while (m_waitingDownloads.size() > MaxWaitingDownloads) {
        const QList<Completion> callbacks = m_fetchCallbacks.take(m_waitingDownloads.takeFirst());
        for (const auto& callback : callbacks)
            if (callback)
                callback(std::nullopt);
    }
    startDownloads();
}

void RunArtworkFetcher::startDownloads()
{
    while (m_activeDownloads < MaxConcurrentDownloads && !m_waitingDownloads.isEmpty())
        startDownload(m_waitingDownloads.takeFirst());
}

void RunArtworkFetcher::startDownload(const Address& address)
{
    ++m_activeDownloads;
    QNetworkRequest request(address.url);
#if QT_CONFIG(ssl)
    if (address.url.scheme() == QLatin1String("https")) {
        if (!m_sslConfiguration)
            m_sslConfiguration = QSslConfiguration::defaultConfiguration();
        request.setSslConfiguration(*m_sslConfiguration);
    }
#endif
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(TimeoutMs);
    QNetworkReply* reply = m_network.get(request);
    const QUuid generation = m_generation;
    const QUuid shareRun = m_shareRun ? m_shareRun() : QUuid();
    // An image larger than any artwork is cut off rather than read whole.
    auto oversize = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, oversize](qint64 received, qint64 total) {
        if (received > MaxImageBytes || total > MaxImageBytes) {
            *oversize = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, address, generation, shareRun, oversize] {
        reply->deleteLater();
        // The next download starts once this one's bytes are in, whichever
        // run it belonged to.
        --m_activeDownloads;
        startDownloads();
        // What came is read as it is: a buffer of the largest size for
        // every artwork would be mapped and unmapped each time.
        const QByteArray data
            = *oversize ? QByteArray() : reply->read(std::min(reply->bytesAvailable(), MaxImageBytes + 1));
        if (data.size() > MaxImageBytes) {
            finishFetch(address, generation, shareRun, {}, {});
            return;
        }
        // Decoding a large image takes its time: not on the GUI thread.
        QPointer<RunArtworkFetcher> self = this;
        QThreadPool::globalInstance()->start([self, address, generation, shareRun, data] {
            const QImage image = data.isEmpty() ? QImage() : QImage::fromData(data);
            QMetaObject::invokeMethod(
                self,
                [self, address, generation, shareRun, data, image] {
                    if (self)
                        self->finishFetch(address, generation, shareRun, data, image);
                },
                Qt::QueuedConnection);
        });
    });
}

void RunArtworkFetcher::finishFetch(
    const Address& address, const QUuid& generation, const QUuid& shareRun, const QByteArray& data, const QImage& image)
{
    // Begun before the current run started: dropped, waiting callers too.
    if (generation != m_generation)
        return;
    std::optional<QImage> result;
    if (!image.isNull()) {
        result = image;
        cacheImage(address, image);
        if (!data.isEmpty() && m_sharing)
            m_sharing->storeArtwork(data, address.url.toString(QUrl::FullyEncoded), shareRun);
    } else {
        // Asked again later in the run, a failed address answers at once.
        m_failedURLs.insert(address);
    }
    const QList<Completion> callbacks = m_fetchCallbacks.take(address);
    for (const auto& callback : callbacks)
        callback(result);
}

void RunArtworkFetcher::cacheImage(const Address& address, const QImage& image)
{
    if (!m_imageCache.contains(address))
        m_imageCacheOrder.append(address);
    m_imageCache.insert(address, image);
    while (m_imageCacheOrder.size() > CacheLimit)
        m_imageCache.remove(m_imageCacheOrder.takeFirst());
}

} // namespace sorvi
