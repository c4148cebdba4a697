#include "Sharing/ShareArtworkStore.h"

#include "Sharing/CappedDownload.h"
#include "Sharing/RunShareReport.h"
#include "Sharing/ShareRunArtworkCache.h"

#include <QMutexLocker>
#include <QPromise>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace sorvi {

ShareArtworkStore::ShareArtworkStore(Environment environment)
    : m_environment(std::move(environment))
{ }

ShareArtworkStore& ShareArtworkStore::shared()
{
    static ShareArtworkStore store(Environment{&ShareRunArtworkCache::shared(), 6000, std::nullopt});
    return store;
}

QFuture<std::optional<QByteArray>> ShareArtworkStore::image(const QString& url)
{
    return QtConcurrent::run(&m_pool, [this, url](QPromise<std::optional<QByteArray>>& promise) {
        promise.addResult(imageNow(url, [&promise] { return promise.isCanceled(); }));
    });
}

void ShareArtworkStore::reset()
{
    QMutexLocker lock(&m_mutex);
    m_generation = QUuid::createUuid();
    m_images.clear();
}

QString ShareArtworkStore::filledTemplate(const QString& url)
{
    QString filled = url;
    filled.replace(QLatin1String("{w}"), QLatin1String("300"));
    filled.replace(QLatin1String("{h}"), QLatin1String("300"));
    filled.replace(QLatin1String("{f}"), QLatin1String("jpg"));
    filled.replace(QLatin1String("{c}"), QLatin1String("bb"));
    return filled;
}

std::optional<QByteArray> ShareArtworkStore::imageNow(const QString& url, const std::function<bool()>& cancelled)
{
    QUuid generation;
    {
        QMutexLocker lock(&m_mutex);
        if (const auto kept = m_images.constFind(url); kept != m_images.cend())
            return *kept;
        if (m_environment.runCache) {
            if (auto taken = m_environment.runCache->take(url)) {
                m_images.insert(url, *taken);
                return taken;
            }
        }
        generation = m_generation;
    }
    const QUrl address(filledTemplate(url), QUrl::StrictMode);
    if (!address.isValid() || !isCatalogArtworkURL(address))
        return std::nullopt;
    const auto answer = downloadCapped(address, m_environment.timeoutMs, MaxImageBytes, m_environment.ssl);
    // A redirect may not leave the catalogue host.
    if (!answer || answer->status != 200 || !answer->finalUrl.isValid() || !isCatalogArtworkURL(answer->finalUrl))
        return std::nullopt;
    QMutexLocker lock(&m_mutex);
    if (m_images.size() > MemoryLimit)
        m_images.clear();
    // A download begun before a reset belongs to a closed panel.
    if (generation == m_generation && !cancelled())
        m_images.insert(url, answer->body);
    return answer->body;
}

} // namespace sorvi
