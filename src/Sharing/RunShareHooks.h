#pragma once

#include "Runner/RunnerServices.h"
#include "Sharing/RunShareReport.h"

#include <QMutex>

#include <optional>

namespace sorvi {

class ShareRunArtworkCache;

// The run engine's share hooks: the run's artwork goes to the per-run
// artwork cache and a finished run's evidence becomes its share report,
// kept here for the share prompt.
class RunShareHooks final : public RunSharing
{
public:
    explicit RunShareHooks(ShareRunArtworkCache& cache);
    // Over the shared artwork cache.
    static RunShareHooks& shared();

    QUuid beginRun() override;
    void endRun(const QUuid& run) override;
    void storeArtwork(const QByteArray& data, const QString& url, const QUuid& run) override;
    std::optional<QUuid> makeReport(bool applied, const QDateTime& completedAt, const RunShareEvidence&) override;

    // The report of the latest finished run, when it had one.
    std::optional<RunShareReport> completedReport() const;

private:
    ShareRunArtworkCache& m_cache;
    mutable QMutex m_mutex;
    std::optional<RunShareReport> m_report;
};

} // namespace sorvi
