#pragma once

#include "DamageRepair/Engine/LibraryDamageScan.h"

#include <QObject>

#include <optional>

namespace sorvi {

// One library damage scan at a time, run on the shared worker pool, with
// its state for the views. The settings window's scan cannot be cancelled
// and must report even when the view that started it is gone, so its task
// belongs to an object that outlives the view; a repair window's task is
// cancellable and goes with its window. Lives on the main thread, where
// results and progress come back; they are dropped when the task is gone or
// the run they belong to is over.
class DamageScanTask : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool inProgress READ inProgress NOTIFY inProgressChanged)
    Q_PROPERTY(qint64 completed READ completed NOTIFY progressChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY progressChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY finished)
    Q_PROPERTY(QString failure READ failure NOTIFY finished)

public:
    enum class Kind { settings, window };

    explicit DamageScanTask(Kind kind, DamageScanScriptRun run = {}, QObject* parent = nullptr);
    ~DamageScanTask() override;

    Kind kind() const { return m_kind; }
    bool inProgress() const { return m_inProgress; }
    DamageScanPhase phase() const { return m_phase; }
    // For the analyzing phase both are the track count.
    qint64 completed() const { return m_completed; }
    qint64 total() const { return m_total; }
    const QList<DamageRepairCandidate>& candidates() const { return m_candidates; }
    const QString& summary() const { return m_summary; }
    // The error's description when the last scan failed, else empty.
    const QString& failure() const { return m_failure; }
    bool wasCancelled() const { return m_cancelled; }

    // Starts a scan; false (and nothing happens) while one runs.
    bool start(bool deepHistoricalScan);
    // A window's scan stops at its next cancellation point; a settings scan
    // runs to its end.
    void cancel();

signals:
    void inProgressChanged();
    void progressChanged();
    void finished(bool succeeded);

private:
    void takeProgress(quint64 run, const DamageScanProgress& progress);
    void finish(quint64 run, std::optional<DamageScanResult> result, const QString& failure, bool cancelled);

    Kind m_kind;
    DamageScanScriptRun m_run;
    quint64 m_runNumber = 0;
    DamageScanCancellation m_cancellation;
    bool m_inProgress = false;
    DamageScanPhase m_phase = DamageScanPhase::reading;
    qint64 m_completed = 0;
    qint64 m_total = 0;
    QList<DamageRepairCandidate> m_candidates;
    QString m_summary;
    QString m_failure;
    bool m_cancelled = false;
};

} // namespace sorvi
