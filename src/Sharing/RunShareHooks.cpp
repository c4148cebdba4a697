#include "Sharing/RunShareHooks.h"

#include "Sharing/ShareRunArtworkCache.h"

#include <QMutexLocker>

namespace sorvi {

RunShareHooks::RunShareHooks(ShareRunArtworkCache& cache)
    : m_cache(cache)
{ }

RunShareHooks& RunShareHooks::shared()
{
    static RunShareHooks hooks(ShareRunArtworkCache::shared());
    return hooks;
}

QUuid RunShareHooks::beginRun() { return m_cache.beginRun(); }

void RunShareHooks::endRun(const QUuid& run) { m_cache.endRun(run); }

void RunShareHooks::storeArtwork(const QByteArray& data, const QString& url, const QUuid& run)
{
    m_cache.store(data, url, run);
}

std::optional<QUuid> RunShareHooks::makeReport(
    bool applied, const QDateTime& completedAt, const RunShareEvidence& evidence)
{
    const RunShareReport report = makeRunShareReport(applied, completedAt, evidence.changes, evidence.artworkByNames);
    QMutexLocker lock(&m_mutex);
    m_report = report;
    return report.id;
}

std::optional<RunShareReport> RunShareHooks::completedReport() const
{
    QMutexLocker lock(&m_mutex);
    return m_report;
}

} // namespace sorvi
