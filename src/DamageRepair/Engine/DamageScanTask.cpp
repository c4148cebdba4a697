#include "DamageRepair/Engine/DamageScanTask.h"

#include "Common/PostToMain.h"

#include <QPointer>
#include <QThreadPool>

namespace sorvi {

DamageScanTask::DamageScanTask(Kind kind, DamageScanScriptRun run, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_run(std::move(run))
{ }

DamageScanTask::~DamageScanTask()
{
    // A window that closes takes its scan with it.
    if (m_cancellation && m_kind == Kind::window)
        m_cancellation->store(true);
}

bool DamageScanTask::start(bool deepHistoricalScan)
{
    if (m_inProgress)
        return false;
    const quint64 run = ++m_runNumber;
    m_cancellation = std::make_shared<std::atomic_bool>(false);
    m_inProgress = true;
    m_cancelled = false;
    m_failure.clear();
    emit inProgressChanged();

    QPointer<DamageScanTask> self(this);
    QThreadPool::globalInstance()->start(
        [self, run, kind = m_kind, cancellation = m_cancellation, scripts = m_run, deepHistoricalScan] {
            const auto report = [&](const DamageScanProgress& progress) {
                postToMain(self, [run, progress](DamageScanTask& task) { task.takeProgress(run, progress); });
            };
            std::optional<DamageScanResult> result;
            QString failure;
            bool cancelled = false;
            try {
                if (kind == Kind::window) {
                    result = scanLibraryDamageForWindow(deepHistoricalScan, cancellation, report, scripts);
                } else {
                    result = scanLibraryDamage(
                        deepHistoricalScan,
                        [&](qint64 completed, qint64 total, DamageScanPhase phase) {
                            report({phase, completed, total});
                        },
                        scripts);
                }
            } catch (const DamageScanCancelled& error) {
                cancelled = true;
                failure = QString::fromUtf8(error.what());
            } catch (const std::exception& error) {
                // Every error of the scan carries its description here.
                failure = QString::fromUtf8(error.what());
            }
            postToMain(self, [run, result = std::move(result), failure, cancelled](DamageScanTask& task) mutable {
                task.finish(run, std::move(result), failure, cancelled);
            });
        });
    return true;
}

void DamageScanTask::cancel()
{
    if (m_kind == Kind::window && m_cancellation)
        m_cancellation->store(true);
}

void DamageScanTask::takeProgress(quint64 run, const DamageScanProgress& progress)
{
    if (run != m_runNumber || !m_inProgress)
        return;
    m_phase = progress.phase;
    m_completed = progress.completed;
    m_total = progress.total;
    emit progressChanged();
}

void DamageScanTask::finish(quint64 run, std::optional<DamageScanResult> result, const QString& failure, bool cancelled)
{
    if (run != m_runNumber)
        return;
    if (result) {
        m_candidates = std::move(result->candidates);
        m_summary = std::move(result->summary);
    } else {
        m_failure = failure;
        m_cancelled = cancelled;
    }
    m_inProgress = false;
    emit inProgressChanged();
    emit finished(result.has_value());
}

} // namespace sorvi
