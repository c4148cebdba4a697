#include "Sharing/ShareRunArtworkCache.h"

#include "Sharing/RunShareReport.h"
#include "Sharing/ShareChartIndex.h"

#include <QMutexLocker>

namespace sorvi {

ShareRunArtworkCache::ShareRunArtworkCache(QString popularityIndexPath)
    : m_popularityIndexPath(std::move(popularityIndexPath))
{ }

ShareRunArtworkCache& ShareRunArtworkCache::shared()
{
    static ShareRunArtworkCache cache(shippedChartIndexPath());
    return cache;
}

QUuid ShareRunArtworkCache::beginRun()
{
    QMutexLocker lock(&m_lock);
    clearLocked();
    return m_current;
}

void ShareRunArtworkCache::store(const QByteArray& data, const QString& url, const QUuid& run)
{
    if (data.size() > MaxImageBytes)
        return;
    const auto key = normalizedArtworkURL(url);
    if (!key)
        return;
    QMutexLocker lock(&m_lock);
    if (run != m_current)
        return;
    if (const auto replaced = m_images.constFind(*key); replaced != m_images.cend())
        m_byteCount -= replaced->size();
    m_images.insert(*key, data);
    m_order.removeAll(*key);
    m_order.append(*key);
    m_byteCount += data.size();

    while (m_byteCount > MaxTotalBytes || m_order.size() > MaxImages) {
        const QHash<QString, qint64>& popularity = popularityLocked();
        qsizetype victim = 0;
        if (!popularity.isEmpty()) {
            // Unranked artwork goes first, then the least popular; oldest
            // first among equals.
            qsizetype unranked = -1;
            for (qsizetype i = 0; i < m_order.size() && unranked < 0; ++i) {
                if (!popularity.contains(m_order[i]))
                    unranked = i;
            }
            if (unranked >= 0) {
                victim = unranked;
            } else {
                for (qsizetype i = 1; i < m_order.size(); ++i) {
                    if (popularity.value(m_order[i]) > popularity.value(m_order[victim]))
                        victim = i;
                }
            }
        }
        const QString key = m_order.takeAt(victim);
        m_byteCount -= m_images.take(key).size();
    }
}

std::optional<QByteArray> ShareRunArtworkCache::take(const QString& url)
{
    const auto key = normalizedArtworkURL(url);
    if (!key)
        return std::nullopt;
    QMutexLocker lock(&m_lock);
    const auto found = m_images.find(*key);
    if (found == m_images.end())
        return std::nullopt;
    const QByteArray data = *found;
    m_images.erase(found);
    m_order.removeAll(*key);
    m_byteCount -= data.size();
    return data;
}

void ShareRunArtworkCache::endRun(const QUuid& run)
{
    QMutexLocker lock(&m_lock);
    if (run == m_current)
        clearLocked();
}

QUuid ShareRunArtworkCache::current() const
{
    QMutexLocker lock(&m_lock);
    return m_current;
}

QStringList ShareRunArtworkCache::keys() const
{
    QMutexLocker lock(&m_lock);
    return m_order;
}

qint64 ShareRunArtworkCache::byteCount() const
{
    QMutexLocker lock(&m_lock);
    return m_byteCount;
}

void ShareRunArtworkCache::clearLocked()
{
    m_current = QUuid::createUuid();
    m_images.clear();
    m_order.clear();
    m_byteCount = 0;
}

const QHash<QString, qint64>& ShareRunArtworkCache::popularityLocked()
{
    if (m_popularity)
        return *m_popularity;
    QHash<QString, qint64> scores;
    if (const auto index = readShippedChartIndex(m_popularityIndexPath)) {
        for (const ShareChartIndex::Entry& entry : index->entries) {
            // Charting now always beats having charted once.
            const qint64 score = entry.currentRank ? *entry.currentRank : entry.bestRank + 1000;
            for (const ShareChartIndex::Placement& placement : entry.placements) {
                const auto key = placement.artworkURL ? normalizedArtworkURL(*placement.artworkURL) : std::nullopt;
                if (!key)
                    continue;
                const auto known = scores.constFind(*key);
                if (known == scores.cend() || score < *known)
                    scores.insert(*key, score);
            }
        }
    }
    m_popularity = std::move(scores);
    return *m_popularity;
}

} // namespace sorvi
