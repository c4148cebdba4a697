#pragma once

#include "Runner/ProgressETAEstimator.h"
#include "Runner/RunnerServices.h"

#include <QTimer>

#include <optional>

namespace sorvi {

class Runner;

// The runner's remaining time and smoothed count: the estimator with its
// stored history, the minute text, the once-a-second refresh and the
// ten-a-second display tick. Main thread; times come from platform::clock().
class RunRemainingTime final : public RunEstimation
{
public:
    static constexpr int RefreshIntervalMs = 1000;
    static constexpr int DisplayTickIntervalMs = 100;
    static constexpr double SampleIntervalSeconds = 5;

    explicit RunRemainingTime(Runner& runner);

    void beginRun(const RunConfig& config, const QString& runnerScriptPath) override;
    void noteStartupEstimate(double seconds) override;
    void noteWrite() override;
    void recordProgress(int current, int total, bool immediate) override;
    void refreshRemainingTime() override;
    void startTimers() override;
    void stopRemainingTimeTimer() override;
    void stopProgressDisplayTimer() override;
    void settleDisplay(int count) override;
    void saveHistory() override;
    void paused() override;
    void resumed() override;

    void tickProgressDisplay(bool force);

    // "Sorvi.ETA.v2.<fingerprint>.<fourteen options joined with |>".
    static QString historyKey(const RunConfig& config, const QString& fingerprint);
    // SHA-256 of the script in lower-case hex; a fresh UUID when unreadable.
    static QString scriptFingerprint(const QString& path);
    // The sample line of verbose run logs, with a fixed decimal point.
    static QString sampleLine(
        double elapsed, int completed, int total, double remaining, int writes, const QString& display);

    const ProgressETAEstimator& estimator() const { return m_estimator; }
    std::optional<double> estimatedTimeRemaining() const { return m_estimatedTimeRemaining; }
    const QString& historyKeyOfRun() const { return m_historyKey; }
    bool timersActive() const { return m_refreshTimer.isActive() || m_displayTimer.isActive(); }

private:
    double now() const;

    Runner& m_runner;
    ProgressETAEstimator m_estimator;
    QString m_historyKey;
    double m_runStartedAt = 0;
    std::optional<double> m_pausedAt;
    double m_lastSampleAt = 0;
    RemainingTimeDisplayBucket m_bucket;
    ProgressDisplaySmoother m_smoother;
    std::optional<double> m_estimatedTimeRemaining;
    QTimer m_refreshTimer;
    QTimer m_displayTimer;
};

} // namespace sorvi
