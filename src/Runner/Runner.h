#pragma once

#include "Common/RunTrigger.h"
#include "Common/SerialQueue.h"
#include "Runner/DroppedRunQueue.h"
#include "Runner/DryRunResolveTable.h"
#include "Runner/ParsedRunnerLine.h"
#include "Runner/RunConfig.h"
#include "Runner/RunLog.h"
#include "Runner/RunShareEvidence.h"
#include "Runner/RunnerLineBatch.h"
#include "Runner/RunnerOutputProtocol.h"
#include "Runner/RunnerServices.h"
#include "Stores/DryRunResolveRecord.h"
#include "Stores/RecentWriteRecord.h"
#include "Stores/RuntimeIssueRecord.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSemaphore;

namespace sorvi {

namespace platform {
class ChildProcess;
class TimerHandle;
} // namespace platform

class RunArtworkFetcher;
class RunnerOutputBacklog;
class RunnerOutputReader;

struct RunnerStatus
{
    enum class Kind { done, idle, running, paused, stopping };
    Kind kind = Kind::idle;
    int exitCode = 0; // only for done
    static RunnerStatus done(int code) { return {Kind::done, code}; }
    friend bool operator==(const RunnerStatus& a, const RunnerStatus& b)
    {
        return a.kind == b.kind && (a.kind != Kind::done || a.exitCode == b.exitCode);
    }
};

// The fast-changing progress the progress bar shows.
class RunnerProgressPresentation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double current READ current NOTIFY currentChanged)
    Q_PROPERTY(QString remainingText READ remainingText NOTIFY remainingTextChanged)
public:
    using QObject::QObject;
    double current() const { return m_current; }
    QString remainingText() const { return m_remainingText.value_or(QString()); }
    std::optional<QString> remainingTextValue() const { return m_remainingText; }
    void setCurrent(double value);
    void setRemainingText(const std::optional<QString>& text);
signals:
    void currentChanged();
    void remainingTextChanged();

private:
    double m_current = 0;
    std::optional<QString> m_remainingText;
};

// The run engine's long-lived state object: starts the runner child, reads
// its output into published state, records and the run log, and finishes
// every run with exactly one outcome. Lives on the main thread; output is
// read on a reader thread and written to the run log on the log queue.
class Runner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isFinalizing READ isFinalizing NOTIFY isFinalizingChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(int current READ current NOTIFY currentChanged)
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    explicit Runner(QObject* parent = nullptr);
    Runner(RunnerServices services, QObject* parent = nullptr);
    ~Runner() override;

    // Published state (main thread).
    bool isRunning() const { return m_isRunning; }
    bool isFinalizing() const { return m_isFinalizing; }
    bool isPaused() const { return m_isPaused; }
    RunnerStatus status() const { return m_status; }
    int current() const { return m_current; }
    // When current last changed (status texts read how long it has stood).
    QDateTime currentAdvancedAt() const { return m_currentAdvancedAt; }
    int total() const { return m_total; }
    std::optional<QString> lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    RunnerProgressPresentation& progressPresentation() { return m_progressPresentation; }
    const QList<RuntimeIssueRecord>& latestRunIssues() const { return m_latestRunIssues; }
    const QList<DryRunResolveRecord>& latestDryRunResolves() const { return m_latestDryRunResolves; }
    QString latestChinaAppleProxyHintReason() const { return m_latestChinaAppleProxyHintReason; }
    RunTrigger activeRunTrigger() const { return m_activeRunTrigger; }
    bool lastRunFoundNoLibraryAdditions() const { return m_lastRunFoundNoLibraryAdditions; }
    bool lastRunWasApplyChanges() const { return m_lastRunWasApplyChanges; }
    RunnerPreparationState preparationState() const { return m_preparationState; }
    std::optional<LibraryPreparationProgress> libraryPreparationProgress() const
    {
        return m_libraryPreparationProgress;
    }
    std::optional<BatchResolveProgress> batchResolveProgress() const { return m_batchResolveProgress; }
    std::optional<QDateTime> networkWaitUntil() const { return m_networkWaitUntil; }
    std::optional<QString> activeBatchKey() const { return m_activeBatchKey; }
    const QHash<QString, BatchResolveProgress>& recentBatchProgress() const { return m_recentBatchProgress; }
    // The newest lines handled since start-up, at most OutputLineLimit.
    QStringList outputLines() const
    {
        return m_outputLines.size() > OutputLineLimit ? m_outputLines.mid(m_outputLines.size() - OutputLineLimit)
                                                      : m_outputLines;
    }
    // The newest count of them (fewer when there are not as many).
    QStringList newestOutputLines(qsizetype count) const
    {
        return m_outputLines.mid(
            std::max<qsizetype>(0, m_outputLines.size() - std::min<qsizetype>(count, OutputLineLimit)));
    }
    int processedCount() const { return m_processedCount; }
    bool currentRunFoundNoLibraryAdditions() const { return m_currentRunFoundNoLibraryAdditions; }
    int lastCompletedRunWriteCount() const { return m_lastCompletedRunWriteCount; }
    bool hasCompletedFirstRun() const { return m_hasCompletedFirstRun; }
    std::optional<RunConfig> lastRunConfig() const { return m_lastRunConfig; }
    QString diagnosticRunID() const { return m_diagnosticRunID; }
    std::optional<QUuid> completedShareReport() const { return m_completedShareReport; }
    const RunShareEvidence& shareEvidence() const { return m_shareEvidence; }
    bool lastRunWasCancelled() const { return m_lastRunWasCancelled; }
    const QHash<QString, RuntimeIssueRecord>& runIssueRecords() const { return m_runIssueRecords; }
    const QSet<QString>& resolvedRuntimeIssuePIDs() const { return m_resolvedRuntimeIssuePIDs; }
    const DryRunResolveTable& dryRunResolveRecords() const { return m_dryRunResolveRecords; }
    const QHash<QString, RecentWriteRecord>& recentWriteRecords() const { return m_recentWriteRecords; }
    // The process-group ID of the running child; 0 when none.
    qint64 processID() const { return m_processPid; }

    // Hooks of the home window.
    std::function<void(int exitCode, RunTrigger trigger, bool firstRun)> onRunCompleted;
    std::function<void(const QStringList&, std::function<void(std::optional<QString> error)>)> finalizeWrites;

    // Entry of manual and scheduled runs: applies the one-time requests,
    // then starts.
    void run(RunConfig config, RunTrigger trigger);
    void startRun(RunConfig config, RunTrigger trigger, bool resetRetryBudgets, bool continuingDropChain);
    // Interrupts the child's group, escalating to SIGTERM and SIGKILL.
    void stop();
    // The application quits: the run is stopped as by stop() and waited for
    // (at most limitMs), so it ends with its outcome, its log footer and its
    // files removed; no after-run hook is called any more.
    static constexpr int QuitStopLimitMs = 3000;
    void stopForQuit(int limitMs = QuitStopLimitMs);
    // SIGUSR1 and SIGUSR2 to the child's group; the remaining time stands
    // still meanwhile.
    void pause();
    void resume();
    // The home window's visibility: artwork is presented only while shown.
    void setArtworkCarouselVisible(bool visible);
    // Whether the home window can be seen now; kept by the home window.
    bool windowRenderActive() const { return m_windowRenderActive; }
    void setWindowRenderActive(bool active) { m_windowRenderActive = active; }
    // The run's artwork and what is shown now (nullptr when the runner was
    // given an artwork service of its own).
    RunArtworkFetcher* artworkFetcher() const { return m_ownArtwork.get(); }
    // Finishes a failed run whose dependency recovery could not restart it.
    void resumeFinalization();

    // Output intake: any thread.
    void appendOutputLine(const QString& line, const std::optional<QUuid>& experienceToken = std::nullopt);
    // The lines of one read, in order.
    void appendOutputLines(const QStringList& lines, const std::optional<QUuid>& experienceToken = std::nullopt);
    // A line of a read as its UTF-8 bytes: where it stands in the read's,
    // and its size.
    using OutputLineSpan = std::pair<qsizetype, qsizetype>;
    // The lines of one read as bytes; each is decoded (lossy UTF-8) as it is
    // read, and kept as bytes until it is applied. gathered, when not null,
    // is the first line, gathered over earlier reads.
    void appendOutputBytes(const QByteArray& bytes, const std::vector<OutputLineSpan>& lines,
        const QByteArray& gathered = {}, const std::optional<QUuid>& experienceToken = std::nullopt);
    // Applies every line received so far before returning (main thread or
    // the exit handling's thread). From the log queue it only hands them on.
    // From the exit handling the main thread applies them in slices of
    // drainSliceMs, turning its event loop between slices.
    void flushOutputNow(const std::optional<QString>& finalLine = std::nullopt);

    // Line protocol (main thread): the lines are parsed, then applied.
    void applyOutputLine(const QStringList& chunk);
    void applyParsedLines(const QList<ParsedRunnerLine>& chunk);
    bool publishProgress(int total, int current, bool force);
    // Steps of a publication that is not held back (no estimator sample).
    bool publishProgressValues(int total, int current, const QDateTime& now);
    std::optional<BatchResolveProgress> displayedBatchProgress(const QString& key) const;
    void updateDockTile();

    // The collections a run filled, taken from the runner at its end.
    struct RunRecords
    {
        QHash<QString, RuntimeIssueRecord> issues;
        QSet<QString> resolvedIssueIDs;
        DryRunResolveTable dryRuns;
        std::optional<QHash<QString, RecentWriteRecord>> writes; // a write run's
        // The library snapshot, the tracks that had stored issues at launch
        // and those resolved or written: what pruning deleted tracks reads.
        std::optional<std::pair<qint64, QStringList>> snapshot;
        QSet<QString> pendingIssueIDs;
        QSet<QString> resolved;
    };
    struct StoredRunRecords
    {
        QList<RuntimeIssueRecord> issues; // those still in the library
        QList<DryRunResolveRecord> dryRuns; // in review order
        int writeCount = 0;
    };
    // Run records to their stores, in finalisation order: issues (with the
    // deleted tracks pruned), dry-run changes sorted, recent writes. Any
    // thread.
    static StoredRunRecords storeRunRecords(RunRecords records);

    void logOutcome(const QString& outcome, std::optional<int> exitCode);

    // Dropped runs (RunnerDropQueue.cpp): queued one after another as one
    // drop chain; album drops first capture their tracks.
    void enqueueDroppedRun(const RunConfig& config);
    void startNextDroppedRun();
    void abandonDropChain();
    void cancelDropQueue(bool endChain);
    int queuedDropCount() const { return m_queuedDropCount; }
    std::optional<QString> dropQueueError() const { return m_dropQueueError; }
    bool dropChainActive() const { return m_dropChainActive; }
    const DroppedRunQueue& droppedRuns() const { return m_droppedRuns; }
    // A capture still running after this long is taken as hung and killed.
    static constexpr int AlbumDropCaptureTimeLimitMs = 120000;
    // What is kept of a capture's output (its answer is one line near the top).
    static constexpr qsizetype AlbumDropCaptureOutputLimitBytes = 1 << 20;
    void setAlbumDropCaptureTimeLimitMs(int milliseconds) { m_albumDropCaptureTimeLimitMs = milliseconds; }

    // The longest the main thread applies lines in one turn of its loop.
    static constexpr int DrainSliceMs = 10;
    void setDrainSliceMs(int milliseconds) { m_drainSliceMs = milliseconds; }
    // Output read from the child and not yet applied: above this much the
    // child's output is not read until half of it was applied.
    static constexpr qsizetype OutputBacklogLimitBytes = 8 << 20;
    void setOutputBacklogLimitBytes(qsizetype bytes);
    qsizetype outputBacklogBytes() const;

    static constexpr int OutputLineLimit = 5000;
    static constexpr int LineApplicationChunkSize = 8;
    static constexpr int FlushIntervalMs = 120;
    static constexpr int ProgressPublishIntervalMs = 60;
    static constexpr int DockUpdateIntervalMs = 200;

signals:
    void isRunningChanged(bool isRunning);
    void isFinalizingChanged();
    void isPausedChanged();
    void statusChanged();
    void currentChanged();
    void totalChanged();
    void lastErrorChanged();
    void resultsChanged(); // latest issues, dry-run resolves, flags of the last run
    void preparationChanged(); // preparation state and progress, batch progress, network wait
    void runCompleted(int exitCode);
    // A start ended without a run (refused, failed to launch, its runtime
    // install failed); isRunning never turned on.
    void startAbandoned();
    void queuedDropCountChanged();
    void dropQueueErrorChanged();
    // A batch of lines joined outputLines (views append them).
    void outputLinesAppended(qsizetype count);

private:
    friend class RunnerOutputReader;
    friend class RunRemainingTime;
    friend class RunRuntimeRecovery;
    friend class RunNotificationCenter;
    struct StartProbe;

    // A body line of the run log only (not output, not the console).
    void writeRunLogLine(const QString& line);

    RunEstimation& estimation() const;
    RunArtwork& artwork() const;
    RunSleepPrevention& sleepPrevention() const;
    RunDependencyRecovery& dependencyRecovery() const;
    RunNotifications& notifications() const;
    RunSharing& sharing() const;
    RunExperienceReports& experienceReports() const;
    RunnerOutputBacklog& outputBacklog() const { return *m_outputBacklog; }

    void setRunning(bool running);
    void setPaused(bool paused);
    void setStatus(RunnerStatus status);
    void setCurrent(int value);
    void setTotal(int value);
    void setLastError(const std::optional<QString>& error);

    // Start (continues off the GUI thread for the probes).
    void continueStart(quint64 attempt, const StartProbe& probe);
    void abandonStart(const QString& outcome);
    void launchSucceeded(quint64 serial, qint64 pid);
    void launchFailed(quint64 serial, const QString& error);
    // The reader signalled a still-running child of the launch to stop.
    void stopTookEffect(quint64 serial);
    void resetRunState(const RunConfig& config);
    void openRunLog();
    void closeRunLog();

    // Intake.
    // The lines of a read as they go to the log queue, handed on whole:
    // diagnostics (for the run log only) stand before the line at their
    // place.
    struct LineBatch
    {
        RunnerLineBatch lines;
        QList<std::pair<qsizetype, QString>> diagnostics;
    };
    // Lines in order, as the batches of the reads they came in.
    using LineBatches = QList<RunnerLineBatch>;
    struct ImmediateLine
    {
        std::optional<std::pair<int, int>> counters;
        std::optional<double> estimate;
        bool written = false;
    };
    // The intake of a read's lines into batch: line(i) is the text of the
    // i-th of count, unless quick(i) parsed it without; keep(i, parsed,
    // line, batch) appends it (line: null where quick parsed it).
    template <typename Quick, typename Line, typename Keep>
    void intakeLines(RunnerLineBatch batch, qsizetype count, Quick&& quick, Line&& line, Keep&& keep,
        const std::optional<QUuid>& experienceToken);
    void enqueueOutputLines(LineBatch batch); // log queue
    void requestFlush(); // main
    void flushPendingLines(); // log queue
    void chunkLines(LineBatches lines); // main
    std::optional<QList<ParsedRunnerLine>> takeNextLineChunk(); // main
    void clearLineApplicationQueue(); // main
    void releaseSpentLineBatches(); // main
    void applyNextLineChunk(); // main
    void releaseDrainWaiters(); // main
    void applyImmediate(std::optional<std::pair<int, int>> counters, std::optional<double> estimate, bool written);
    void postToMain(std::function<void()> work);

    // Protocol helpers.
    void recordRuntimeIssue(RuntimeIssueRecord record);
    // A long run's records repeat their artists, albums, genres and states
    // thousands of times: each text is stored once for the run.
    void shareRunText(QString& text);
    void shareRunTexts(RuntimeIssueRecord& record);
    void shareRunTexts(DryRunResolveRecord& record);
    void recordRecentWrite(const RecentWriteRecord& record);
    // An event payload line applied; false when its payload does not decode.
    bool applyEventPayload(const ParsedRunnerLine& line);
    void applyTextLine(const ParsedRunnerLine& line, std::optional<std::pair<int, int>>& counters,
        std::optional<std::pair<int, int>>& batch, int& artworkCount);

    // Exit and finalisation.
    void finalizeRun(quint64 serial, int code, const RunConfig& config,
        const std::optional<std::pair<qint64, QStringList>>& snapshot, const QSet<QString>& pendingIssueIDs);
    void finishFinalization(int code, const RunConfig& config,
        const std::optional<std::pair<qint64, QStringList>>& snapshot, const QSet<QString>& pendingIssueIDs,
        RunTrigger trigger, bool firstRun);
    void finishWithStoredRecords(int code, const RunConfig& config, RunTrigger trigger, bool firstRun,
        const QSet<QString>& resolved, const QStringList& finalizationIDs, StoredRunRecords stored);
    void finalizeWritesThenComplete(int code, const QStringList& ids, std::function<void(int)> completion);
    void albumFinalizationDidFinish(const std::optional<QString>& error, std::function<void(int)> completion);
    // The run's end: its footer is written behind the output still queued
    // for the log, and the run finishes on the main thread once it is on
    // disk, so the GUI thread never waits for the log's backlog.
    void completeRun(int code, RunTrigger trigger, bool firstRun);
    void finishRunCompletion(int code, RunTrigger trigger, bool firstRun);
    // A completion still waiting for its log finishes now (the log is
    // waited for): whatever starts, stops or queues a run sees it done.
    void settlePendingCompletion();

    // Drop chain.
    void setQueuedDropCount(int count);
    void setDropQueueError(const std::optional<QString>& error);
    void stopBetweenDroppedRuns();
    void launchAlbumDropCapture(const QUuid& entryID, std::optional<int> generation);
    void startAlbumDropCapture(const QUuid& entryID, const QString& program, const QStringList& arguments);
    void finishAlbumDropCapture(const QUuid& entryID, platform::ChildProcess* process, int status,
        const std::optional<QStringList>& persistentIDs, const QString& output);
    void failAlbumDropCapture(const QUuid& entryID, const QString& detail);

    RunnerServices m_services;
    // The real services where none was given.
    std::unique_ptr<RunEstimation> m_ownEstimation;
    std::unique_ptr<RunDependencyRecovery> m_ownDependencyRecovery;
    std::unique_ptr<RunNotifications> m_ownNotifications;
    std::unique_ptr<RunSleepPrevention> m_ownSleepPrevention;
    std::unique_ptr<RunArtworkFetcher> m_ownArtwork;
    // The rest of a failed run's finalisation while its recovery decides.
    std::function<void()> m_deferredFinalization;
    // A completion waiting for the log queue to write the footer, and which
    // one it is (a settled one's queued call must not run a later one).
    std::function<void()> m_pendingCompletion;
    quint64 m_pendingCompletionSerial = 0;
    QObject* m_mainContext = nullptr;
    SerialQueue m_logQueue{QStringLiteral("SorviMusicGUI.Runner.LogQueue")};
    QThread m_readerThread;
    RunnerOutputReader* m_reader = nullptr;
    // Shared with the holds of the batches still waiting.
    std::shared_ptr<RunnerOutputBacklog> m_outputBacklog;
    std::atomic<bool> m_shuttingDown{false};

    // Log queue state.
    RunLog m_runLog;
    LineBatches m_pendingLines;
    bool m_flushScheduled = false;

    // Main-thread state.
    // Flushed lists of lines in order, each applied in chunks of eight: the
    // head list, and the batch and line of it that come next.
    QList<LineBatches> m_lineApplicationQueue;
    qsizetype m_lineApplicationQueueHead = 0;
    qsizetype m_lineApplicationBatch = 0;
    qsizetype m_lineApplicationOffset = 0;
    bool m_isApplyingLineChunk = false;
    // Applied batches wait here to be freed on m_releaseQueue: giving back
    // their blocks (unmapping them) held the GUI thread up in long bursts.
    LineBatches m_spentLineBatches;
    QList<LineBatches> m_spentLineLists;
    SerialQueue m_releaseQueue{QStringLiteral("SorviMusicGUI.Runner.ReleaseQueue")};
    // Final flushes waiting for the queue to empty.
    QList<std::shared_ptr<QSemaphore>> m_drainWaiters;
    int m_drainSliceMs = DrainSliceMs;

    bool m_isRunning = false;
    bool m_isFinalizing = false;
    bool m_isPaused = false;
    RunnerStatus m_status;
    int m_current = 0;
    QDateTime m_currentAdvancedAt;
    int m_total = 0;
    std::optional<QString> m_lastError;
    RunnerProgressPresentation m_progressPresentation;
    QList<RuntimeIssueRecord> m_latestRunIssues;
    QList<DryRunResolveRecord> m_latestDryRunResolves;
    QString m_latestChinaAppleProxyHintReason;
    RunTrigger m_activeRunTrigger = RunTrigger::manual;
    RunTrigger m_currentRunTrigger = RunTrigger::manual;
    bool m_lastRunFoundNoLibraryAdditions = false;
    bool m_currentRunFoundNoLibraryAdditions = false;
    bool m_lastRunWasApplyChanges = false;
    bool m_currentRunWasApplyChanges = false;
    RunnerPreparationState m_preparationState = RunnerPreparationState::preparing;
    std::optional<LibraryPreparationProgress> m_libraryPreparationProgress;
    std::optional<BatchResolveProgress> m_batchResolveProgress;
    std::optional<QDateTime> m_networkWaitUntil;
    std::optional<QString> m_activeBatchKey;
    QHash<QString, BatchResolveProgress> m_recentBatchProgress;
    // Holds up to twice the limit and is trimmed in one go, so heavy output
    // does not shift the whole list for every chunk.
    QStringList m_outputLines;
    int m_processedCount = 0;
    bool m_hasCompletedFirstRun = false;
    std::optional<RunConfig> m_lastRunConfig;
    QString m_diagnosticRunID;
    bool m_diagnosticRunEnded = false;
    std::optional<QDateTime> m_lastDockUpdateTime;
    std::optional<QDateTime> m_lastUIProgressPublishAt;
    // The newest progress the throttle held back, published when it ends.
    std::optional<std::pair<int, int>> m_heldProgress;
    std::unique_ptr<platform::TimerHandle> m_heldProgressTimer;

    QHash<QString, RuntimeIssueRecord> m_runIssueRecords;
    QSet<QString> m_resolvedRuntimeIssuePIDs;
    DryRunResolveTable m_dryRunResolveRecords;
    QSet<QString> m_runTexts;
    QHash<QString, RecentWriteRecord> m_recentWriteRecords;
    RunShareEvidence m_shareEvidence;
    QUuid m_shareArtworkSession;
    bool m_shareRunAppliedChanges = false;
    std::optional<QUuid> m_completedShareReport;
    int m_lastCompletedRunWriteCount = 0;
    bool m_lastRunWasCancelled = false;
    bool m_windowRenderActive = false;
    std::optional<QString> m_dropQueueError;
    DroppedRunQueue m_droppedRuns;
    bool m_dropChainActive = false;
    // Entry ID to its capture child (null while the interpreter is looked up).
    QHash<QUuid, platform::ChildProcess*> m_dropCaptureProcesses;
    std::function<void()> m_deferredDropCompletion;
    int m_queuedDropCount = 0;
    int m_dropChainProcessedCount = 0;
    int m_dropChainWriteCount = 0;
    // What the runs of a drop chain found and wrote, by persistent ID.
    QHash<QString, RuntimeIssueRecord> m_dropChainIssues;
    QHash<QString, DryRunResolveRecord> m_dropChainResolves;
    QHash<QString, RecentWriteRecord> m_dropChainWrites;
    int m_albumDropCaptureTimeLimitMs = AlbumDropCaptureTimeLimitMs;
    std::optional<QUuid> m_experienceRunToken;

    // The child of the current run: a serial per launch (0: none).
    quint64 m_processSerial = 0;
    quint64 m_nextSerial = 0;
    qint64 m_processPid = 0;
    quint64 m_startAttempt = 0;
    bool m_isStarting = false;
    // A start that reached its launch while paused waits for resume.
    std::function<void()> m_heldLaunch;
    // Input files of a launch not yet confirmed by the reader.
    QStringList m_pendingLaunchFiles;
};

} // namespace sorvi
