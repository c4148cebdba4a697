#include "Runner/RunRemainingTime.h"

#include "Runner/Runner.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUuid>

#include <cmath>

namespace sorvi {

namespace {
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

RunRemainingTime::RunRemainingTime(Runner& runner)
    : m_runner(runner)
{
    m_refreshTimer.setInterval(RefreshIntervalMs);
    m_displayTimer.setInterval(DisplayTickIntervalMs);
    m_displayTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_refreshTimer, &QTimer::timeout, &m_refreshTimer, [this] { refreshRemainingTime(); });
    QObject::connect(&m_displayTimer, &QTimer::timeout, &m_displayTimer, [this] { tickProgressDisplay(false); });
}

double RunRemainingTime::now() const { return referenceSeconds(platform::clock().now()); }

QString RunRemainingTime::historyKey(const RunConfig& c, const QString& fingerprint)
{
    const QStringList fields{flag(c.allLibrary), flag(c.applyChanges),
        c.ignoreCache ? QStringLiteral("true") : flag(c.clearCache), flag(c.enhancedMode),
        c.languages.join(QLatin1Char(',')), flag(c.noDelay), QString::number(c.threads), flag(c.strictIdMatch),
        flag(c.skipLocalUploadedTracks), c.sortMetadataMode, c.forceTargetRegionCode.value_or(QString()),
        c.hanFamilyMode, QString::number(c.searchLimit), QString::number(c.searchExpandLimit)};
    return QStringLiteral("Sorvi.ETA.v2.") + fingerprint + QLatin1Char('.') + fields.join(QLatin1Char('|'));
}

QString RunRemainingTime::scriptFingerprint(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return QString::fromLatin1(hash.result().toHex());
}

QString RunRemainingTime::sampleLine(
    double elapsed, int completed, int total, double remaining, int writes, const QString& display)
{
    // asprintf formats like C in the "C" locale, whatever the user's locale.
    return QString::asprintf("ETA_SAMPLE|elapsed=%.1f|completed=%d|total=%d|remaining=%.1f|writes=%d|display=", elapsed,
               completed, total, remaining, writes)
        + display;
}

void RunRemainingTime::beginRun(const RunConfig& config, const QString& runnerScriptPath)
{
    stopRemainingTimeTimer();
    stopProgressDisplayTimer();
    const double t = now();
    m_estimator.reset(t);
    m_runStartedAt = t;
    m_lastSampleAt = 0;
    m_historyKey = historyKey(config, scriptFingerprint(runnerScriptPath));
    if (const auto data = platform::UserDefaults::standard().dataValue(m_historyKey)) {
        if (const auto profiles = ProgressETAProfile::decodeList(*data))
            m_estimator.loadHistory(*profiles);
    }
    m_bucket = {};
    m_pausedAt.reset();
    m_smoother = {0, 0, t};
    m_estimatedTimeRemaining.reset();
}

void RunRemainingTime::noteStartupEstimate(double seconds)
{
    if (std::isfinite(seconds) && seconds > 0)
        m_estimator.startupEstimatedTotalSeconds = seconds;
}

void RunRemainingTime::noteWrite() { ++m_estimator.writes; }

void RunRemainingTime::recordProgress(int current, int total, bool immediate)
{
    const double t = now();
    m_estimator.record(current, total, t);
    const int c = std::max(current, 0);
    m_smoother.target = c;
    if (immediate || m_smoother.displayed > c) {
        m_smoother.displayed = c;
        m_smoother.lastTickAt = t;
    }
}

void RunRemainingTime::refreshRemainingTime()
{
    auto& presentation = m_runner.progressPresentation();
    if (!m_runner.isRunning() || m_runner.total() <= 0) {
        m_estimatedTimeRemaining.reset();
        presentation.setRemainingText(std::nullopt);
        return;
    }
    const double t = now();
    const std::optional<double> estimate = m_estimator.estimateRemaining(t);
    m_estimatedTimeRemaining = estimate;
    presentation.setRemainingText(m_bucket.update(estimate));

    const auto config = m_runner.lastRunConfig();
    if (!config || !config->verbose || !estimate || t - m_lastSampleAt < SampleIntervalSeconds)
        return;
    m_lastSampleAt = t;
    m_runner.writeRunLogLine(sampleLine(t - m_runStartedAt, m_runner.current(), m_runner.total(), *estimate,
        m_estimator.writes, presentation.remainingText()));
}

void RunRemainingTime::tickProgressDisplay(bool force)
{
    const double t = now();
    m_smoother.tick(t, m_runner.total(), m_estimator.observedRate(t), force);
    auto& presentation = m_runner.progressPresentation();
    if (!force && std::abs(m_smoother.displayed - presentation.current()) < 0.001)
        return;
    presentation.setCurrent(m_smoother.displayed);
    m_runner.updateDockTile();
}

void RunRemainingTime::startTimers()
{
    m_refreshTimer.start();
    m_displayTimer.start();
}

void RunRemainingTime::stopRemainingTimeTimer() { m_refreshTimer.stop(); }

void RunRemainingTime::stopProgressDisplayTimer() { m_displayTimer.stop(); }

void RunRemainingTime::settleDisplay(int count)
{
    m_smoother.target = count;
    m_smoother.displayed = count;
    m_smoother.lastTickAt = now();
    tickProgressDisplay(true);
    stopProgressDisplayTimer();
    m_estimatedTimeRemaining.reset();
    m_runner.progressPresentation().setRemainingText(std::nullopt);
    m_bucket = {};
}

void RunRemainingTime::saveHistory()
{
    const ProgressETAEstimator copy = m_estimator;
    const auto profile = copy.completedProfile(now());
    if (!profile)
        return;
    auto& defaults = platform::UserDefaults::standard();
    std::optional<QList<ProgressETAProfile>> stored;
    if (const auto data = defaults.dataValue(m_historyKey))
        stored = ProgressETAProfile::decodeList(*data);
    // At a run's end on the GUI thread: the file's sync may take long.
    defaults.set(m_historyKey, ProgressETAProfile::encodeList(ProgressETAEstimator::appendedHistory(stored, *profile)),
        platform::UserDefaults::Save::inBackground);
}

void RunRemainingTime::paused()
{
    m_pausedAt = now();
    stopProgressDisplayTimer();
    stopRemainingTimeTimer();
    const int c = std::max(m_runner.current(), 0);
    m_smoother.target = c;
    m_smoother.displayed = c;
    m_smoother.lastTickAt = *m_pausedAt;
    tickProgressDisplay(true);
}

void RunRemainingTime::resumed()
{
    if (m_pausedAt) {
        m_estimator.shiftForPause(*m_pausedAt, now());
        m_pausedAt.reset();
    }
    startTimers();
}

} // namespace sorvi
