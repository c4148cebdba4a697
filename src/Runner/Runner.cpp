/*
 * Builds the runner with its services and reader thread, takes it down again, and holds the
 * setters and the progress path behind its published state. Progress enters at publishProgress,
 * which feeds the estimator and then either publishes at once or leaves the newest values to a
 * timer. Both ways end in publishProgressValues, which sets the total before the current count and
 * then refreshes the remaining time. Work for the main thread goes through postToMain, which drops
 * it once shutdown has begun.
 */
#include "Runner/Runner.h"

#include "Common/AppLog.h"
#include "Common/ScriptLocator.h"
#include "Common/SettingDefaults.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "Runner/RunArtworkFetcher.h"
#include "Runner/RunInvocation.h"
#include "Runner/RunNotificationCenter.h"
#include "Runner/RunRemainingTime.h"
#include "Runner/RunRuntimeRecovery.h"
#include "Runner/RunSleepGuard.h"
#include "Runner/RunnerOutputReader.h"
#include "Stores/PIDIncrementalState.h"
#include "platform/Clock.h"
#include "platform/DockTile.h"
#include "platform/Locations.h"
#include "platform/MusicAppMonitor.h"
#include "platform/TimerService.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <cmath>
#include <cstdio>
#include <utility>

namespace sorvi {
namespace {

// Stands in for a service that was left null: one static T per type, shared by all runners, so
// callers need no null check. T must be default constructible.
template <typename T> T& orDefault(T* installed)
{
    static T none;
    return installed ? *installed : none;
}

} // namespace

void RunnerProgressPresentation::setCurrent(double value)
{
    // NaN equals nothing, itself included, so setting one signals every time.
    if (value == m_current && !std::isnan(value) && !std::isnan(m_current))
        return;
    m_current = value;
    emit currentChanged();
}

void RunnerProgressPresentation::setRemainingText(const std::optional<QString>& text)
{
    if (text == m_remainingText)
        return;
    m_remainingText = text;
    emit remainingTextChanged();
}

Runner::Runner(QObject* parent)
    : Runner(RunnerServices{}, parent)
{ }

// Services given by the caller are used through plain pointers and stay the caller's; those
// created here are owned by the m_own members, with m_services pointing at them. Sharing and
// experience reports get no object here: their accessors fall back to orDefault.
Runner::Runner(RunnerServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_mainContext(new QObject(this))
    , m_currentAdvancedAt(platform::clock().now())
    , m_diagnosticRunID(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower())
{
    if (!m_services.estimation) {
        m_ownEstimation = std::make_unique<RunRemainingTime>(*this);
        m_services.estimation = m_ownEstimation.get();
    }
    if (!m_services.dependencyRecovery) {
        m_ownDependencyRecovery = std::make_unique<RunRuntimeRecovery>(*this);
        m_services.dependencyRecovery = m_ownDependencyRecovery.get();
    }
    if (!m_services.notifications) {
        m_ownNotifications = std::make_unique<RunNotificationCenter>(*this);
        m_services.notifications = m_ownNotifications.get();
    }
    if (!m_services.sleepPrevention) {
        m_ownSleepPrevention = std::make_unique<RunSleepGuard>(*this, m_services.closedLidSleep);
        m_services.sleepPrevention = m_ownSleepPrevention.get();
    }
    if (!m_services.artwork) {
        // The session is read through the runner at each call, so the fetcher sees the current one
        // and not the one at construction.
        m_ownArtwork
            = std::make_unique<RunArtworkFetcher>(m_services.sharing, [this] { return m_shareArtworkSession; });
        m_services.artwork = m_ownArtwork.get();
    }
    if (!m_services.runnerScriptPath)
        m_services.runnerScriptPath = [] { return ScriptLocator::runnerScriptURL(); };
    if (!m_services.hasPendingRegroupRecovery)
        m_services.hasPendingRegroupRecovery = [] { return false; };
    if (!m_services.tryAcquireMusicOperationLock)
        m_services.tryAcquireMusicOperationLock
            = [](const QString& owner) { return tryAcquireMusicOperationLock(owner); };
    if (!m_services.releaseMusicOperationLock)
        m_services.releaseMusicOperationLock = [](const QString& owner) { releaseMusicOperationLock(owner); };
    if (!m_services.temporaryDirectory)
        m_services.temporaryDirectory = [] { return platform::temporaryDirectory(); };
    if (!m_services.runInBackground)
        m_services.runInBackground
            = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
    if (!m_services.console)
        m_services.console = [](const QString& line) {
            const QByteArray bytes = line.toUtf8();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            std::fputc('\n', stdout);
        };

    m_outputBacklog = std::make_shared<RunnerOutputBacklog>(OutputBacklogLimitBytes);
    m_readerThread.setObjectName(QStringLiteral("SorviMusicGUI.Runner.OutputReader"));
    m_reader = new RunnerOutputReader(this);
    // The reader belongs to its thread from here on, so it is also deleted there, by deleteLater
    // when the thread finishes. The connection is made before the thread starts.
    m_reader->moveToThread(&m_readerThread);
    connect(&m_readerThread, &QThread::finished, m_reader, &QObject::deleteLater);
    m_readerThread.start();

    connect(&platform::musicAppMonitor(), &platform::MusicAppMonitor::musicAppTerminated, m_mainContext, [this] {
        if (!m_isRunning)
            return;
        appendOutputLine(QStringLiteral("INFO: Music.app exited; stopping the active run."));
        stop();
    });
}

// The shutdown flag goes up before anything else, so calls already posted to the main thread do
// nothing when they are delivered. The reader thread is waited for before the log, the launch
// files and the Music lock are dealt with.
Runner::~Runner()
{
    m_shuttingDown = true;
    QMetaObject::invokeMethod(
        m_reader, [reader = m_reader] { reader->shutDown(); }, Qt::QueuedConnection);
    m_readerThread.quit();
    // The exit handling may be waiting for the main thread; let it through.
    while (!m_readerThread.wait(10))
        QCoreApplication::sendPostedEvents(m_mainContext);
    m_logQueue.drain();
    if (m_processSerial != 0)
        PIDIncrementalState::markRunnerUsingStateFile(false);
    // A child that outlived the quit's stop was killed with its group: its
    // run still gets an outcome and its log a footer.
    if (m_processSerial != 0 && !m_diagnosticRunEnded) {
        // Marks the outcome as given, which keeps a run to a single one.
        m_diagnosticRunEnded = true;
        const QString outcome
            = QStringLiteral("INFO: Runner outcome=cancelled, exit_code=unknown, run_id=") + m_diagnosticRunID;
        AppLog::diagnostic(QStringLiteral("runner_end"), m_diagnosticRunID,
            {{QStringLiteral("run_id"), m_diagnosticRunID}, {QStringLiteral("outcome"), QStringLiteral("cancelled")}});
        // The run log is state of the log queue, so the line is written there and not on this
        // thread.
        m_logQueue.sync([this, outcome] { m_runLog.write(outcome); });
    }
    closeRunLog();
    removeFiles(m_pendingLaunchFiles);
    // Normally setRunning(false) gives the lock back; this covers a runner destroyed while a
    // launch or a run still stands.
    if (m_processSerial != 0 || m_isRunning)
        m_services.releaseMusicOperationLock(QStringLiteral("runner"));
}

void Runner::setOutputBacklogLimitBytes(qsizetype bytes) { m_outputBacklog->setLimit(bytes); }

qsizetype Runner::outputBacklogBytes() const { return m_outputBacklog->bytes(); }

RunEstimation& Runner::estimation() const { return orDefault(m_services.estimation); }
RunArtwork& Runner::artwork() const { return orDefault(m_services.artwork); }
RunSleepPrevention& Runner::sleepPrevention() const { return orDefault(m_services.sleepPrevention); }
RunDependencyRecovery& Runner::dependencyRecovery() const { return orDefault(m_services.dependencyRecovery); }
RunNotifications& Runner::notifications() const { return orDefault(m_services.notifications); }
RunSharing& Runner::sharing() const { return orDefault(m_services.sharing); }
RunExperienceReports& Runner::experienceReports() const { return orDefault(m_services.experienceReports); }

// The flag is checked when the work is posted and again when it is delivered, because shutdown can
// begin in between and the destructor itself delivers waiting calls.
void Runner::postToMain(std::function<void()> work)
{
    if (m_shuttingDown)
        return;
    QMetaObject::invokeMethod(
        m_mainContext,
        [this, work = std::move(work)] {
            if (!m_shuttingDown)
                work();
        },
        Qt::QueuedConnection);
}

// Passing false releases the Music lock even if the runner was not running, so a start that never
// got that far gives it back too. The signal comes last: listeners find the flag, the artwork and
// the lock already settled.
void Runner::setRunning(bool running)
{
    const bool changed = m_isRunning != running;
    m_isRunning = running;
    artwork().setRunning(m_isRunning, m_isPaused);
    // Whoever stops the runner running gives the Music lock back.
    if (!running)
        m_services.releaseMusicOperationLock(QStringLiteral("runner"));
    if (changed)
        emit isRunningChanged(running);
}

void Runner::setPaused(bool paused)
{
    const bool changed = m_isPaused != paused;
    m_isPaused = paused;
    artwork().setRunning(m_isRunning, m_isPaused);
    if (changed)
        emit isPausedChanged();
}

void Runner::setStatus(RunnerStatus status)
{
    // Exit codes count only between two done states, so done(0) to done(1) is a change.
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void Runner::setCurrent(int value)
{
    const bool changed = value != m_current;
    m_current = value;
    if (changed) {
        m_currentAdvancedAt = platform::clock().now();
        emit currentChanged();
    }
    // Called for an unchanged value too, which lets a later call draw what the tile's interval
    // skipped.
    updateDockTile();
}

void Runner::setTotal(int value)
{
    if (value == m_total)
        return;
    m_total = value;
    // The run's size known, its record tables take room for every track at
    // once: grown by doubling, each growth moves every record gathered so
    // far, within one turn. A dry run's sets room aside in its index only.
    if (m_isRunning && value > 0) {
        if (m_currentRunWasApplyChanges)
            m_recentWriteRecords.reserve(value);
        else
            m_dryRunResolveRecords.reserve(value);
    }
    emit totalChanged();
}

void Runner::setLastError(const std::optional<QString>& error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    emit lastErrorChanged();
}

// Clearing comes before the interval check, so a hidden icon or an ended run shows at once.
// Drawing is limited to once in 200 ms, and a clear counts as a draw: after one at 0 ms, progress
// at 150 ms is skipped and at 200 ms drawn.
void Runner::updateDockTile()
{
    auto& tile = platform::dockTile();
    const QDateTime now = platform::clock().now();
    auto clear = [&] {
        tile.clear();
        m_lastDockUpdateTime = now;
    };
    if (boundBool(platform::UserDefaults::standard(), QString::fromLatin1(SettingKey::hideDockIcon))) {
        clear();
        return;
    }
    if (!m_isRunning || m_total == 0) {
        clear();
        return;
    }
    if (m_lastDockUpdateTime && m_lastDockUpdateTime->msecsTo(now) < DockUpdateIntervalMs)
        return;
    m_lastDockUpdateTime = now;
    // The total is not 0 here. A count past the total, such as 12 of 10, is shown as full.
    tile.showProgress(std::clamp(m_progressPresentation.current() / double(m_total), 0.0, 1.0));
}

// Returns whether the total or the current count changed, and false when the values were held
// back. The estimator gets a sample from every call, held back or not; a forced call or a paused
// run skips the throttle.
bool Runner::publishProgress(int total, int current, bool force)
{
    const QDateTime now = platform::clock().now();
    const int shown = std::max(current, 0);
    const bool immediate = force || m_isPaused;
    estimation().recordProgress(current, total, immediate);
    if (immediate) {
        m_progressPresentation.setCurrent(shown);
    } else {
        // A bar ahead of the count moves back at once even if the rest is held: from 40 to 3
        // without waiting for the interval.
        if (m_progressPresentation.current() > shown)
            m_progressPresentation.setCurrent(shown);
        const qint64 sinceLast = m_lastUIProgressPublishAt ? m_lastUIProgressPublishAt->msecsTo(now) : -1;
        // The first publication is not held, nor is one that reaches a known total. With 20 ms
        // gone, 5 of 10 waits but 10 of 10 goes through; with no total yet, any count waits.
        if (m_lastUIProgressPublishAt && sinceLast < ProgressPublishIntervalMs && (total < 1 || current < total)) {
            // Held back, not dropped: when no later line comes (a long
            // track, a quiet stretch) the held values are published when
            // the interval is over.
            m_heldProgress = std::pair{total, current};
            // One timer serves a whole interval, and later values only replace the held pair. With
            // 20 ms gone it runs for 40 ms. A clock set back makes sinceLast negative, and taking
            // it as 0 keeps the wait at 60 ms at most.
            if (!m_heldProgressTimer)
                m_heldProgressTimer = platform::timerService().start(
                    ProgressPublishIntervalMs - std::max<qint64>(sinceLast, 0), 0, false, [this] {
                        const auto held = std::exchange(m_heldProgress, std::nullopt);
                        m_heldProgressTimer.reset();
                        if (held)
                            publishProgressValues(held->first, held->second, platform::clock().now());
                    });
            return false;
        }
    }
    return publishProgressValues(total, current, now);
}

// Held values and their timer are dropped first, since they are older than the ones given and
// would otherwise overwrite them later.
bool Runner::publishProgressValues(int total, int current, const QDateTime& now)
{
    m_heldProgress.reset();
    m_heldProgressTimer.reset();
    bool changed = false;
    // The total goes first, so whoever hears of the new count reads it against the right total.
    if (m_total != total) {
        setTotal(total);
        updateDockTile();
        changed = true;
    }
    // Passed on at each publication with a known total, changed or not.
    if (total > 0)
        sleepPrevention().progressPublished(total);
    if (m_current != current) {
        setCurrent(current);
        changed = true;
    }
    estimation().refreshRemainingTime();
    m_lastUIProgressPublishAt = now;
    return changed;
}

// Picks between the two counts kept under one key. The track count wins once a track is done;
// before that an unfinished catalog count is shown. With tracks at 0 of 200, a catalog at 3 of 8
// is shown, but at 8 of 8 the tracks are. A catalog count alone is shown even when finished, and
// with neither the result is empty.
std::optional<BatchResolveProgress> Runner::displayedBatchProgress(const QString& key) const
{
    const auto catalog = m_recentBatchProgress.constFind(key + QStringLiteral("|catalog"));
    const auto tracks = m_recentBatchProgress.constFind(key + QStringLiteral("|tracks"));
    const bool hasCatalog = catalog != m_recentBatchProgress.cend();
    if (tracks != m_recentBatchProgress.cend()) {
        if (tracks->done >= 1)
            return *tracks;
        if (hasCatalog && catalog->done < catalog->total)
            return *catalog;
        return *tracks;
    }
    return hasCatalog ? std::optional(*catalog) : std::nullopt;
}

} // namespace sorvi
