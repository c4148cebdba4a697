// Runs started by drops: the queue of a drop chain and album-drop captures.
#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "MusicAutomation/MusicSelectionBasket.h"
#include "Runner/Runner.h"
#include "platform/ChildProcess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <csignal>

namespace sorvi {
namespace {

QString upperID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Includes the bar, so mid() with its length leaves just the JSON list.
const QString capturePrefix = QStringLiteral("ALBUM_DROP_PIDS|");

// The first "ALBUM_DROP_PIDS|" line's list; none when it is not a JSON
// list of texts.
std::optional<QStringList> capturedIDs(const QString& output)
{
    for (const QString& line : output.split(u'\n')) {
        // Other lines around the list are skipped, but the first marked line decides: if it is
        // malformed, a good one after it is not tried.
        if (!line.startsWith(capturePrefix))
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(capturePrefix.size()).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            return std::nullopt;
        QStringList ids;
        for (const QJsonValue& value : document.array()) {
            // One entry that is not a text refuses the whole list. An empty array gives an empty
            // list, which finishAlbumDropCapture() treats as a failure as well.
            if (!value.isString())
                return std::nullopt;
            ids.append(value.toString());
        }
        return ids;
    }
    return std::nullopt;
}

} // namespace

// Mirrors the size of m_droppedRuns.entries; it must be called after each change to the entries,
// since startNextDroppedRun() decides by this count.
void Runner::setQueuedDropCount(int count)
{
    if (m_queuedDropCount == count)
        return;
    m_queuedDropCount = count;
    emit queuedDropCountChanged();
}

// The error outlives the failed drop: enqueueDroppedRun() clears it when it opens a chain, and
// startNextDroppedRun() turns it into exit code 1.
void Runner::setDropQueueError(const std::optional<QString>& error)
{
    if (m_dropQueueError == error)
        return;
    m_dropQueueError = error;
    emit dropQueueErrorChanged();
}

void Runner::enqueueDroppedRun(const RunConfig& dropped)
{
    // Comes before the checks, so that they read the state it leaves behind.
    settlePendingCompletion();
    // A drop that arrives now is discarded: no entry, no error.
    if (m_status.kind == RunnerStatus::Kind::stopping || dependencyRecovery().isRecoveringPythonRuntime())
        return;
    const RunConfig config
        = m_isRunning && m_lastRunConfig ? DroppedRunQueue::copyConfig(dropped, *m_lastRunConfig) : dropped;
    if (!m_dropChainActive) {
        // A chain opened during a run includes that run, so the share session and evidence already
        // gathered must survive. They start afresh only from idle.
        if (!m_isRunning) {
            m_shareArtworkSession = sharing().beginRun();
            m_shareEvidence = {};
            m_shareRunAppliedChanges = false;
            m_completedShareReport.reset();
        }
        m_droppedRuns = {};
        m_dropChainProcessedCount = 0;
        m_dropChainWriteCount = 0;
        m_dropChainIssues.clear();
        m_dropChainResolves.clear();
        m_dropChainWrites.clear();
        setDropQueueError(std::nullopt);
        m_dropChainActive = true;
        if (m_isRunning && m_lastRunConfig)
            m_droppedRuns.uppercasedPIDs(m_lastRunConfig->inputPersistentIDs);
    }
    const QUuid id = QUuid::createUuid();
    // The last value marks the entry as ready. A native album drop starts as not ready, since its
    // IDs come later through updateEntry().
    m_droppedRuns.entries.append({id, config, !config.inputNativeAlbumDrop});
    setQueuedDropCount(int(m_droppedRuns.entries.size()));

    // From here m_isRunning is true without a child process; startNextDroppedRun() therefore tests
    // m_processSerial and m_isStarting instead.
    if (!m_isRunning) {
        // The chain shows as running before its first run starts.
        m_lastRunConfig = config;
        m_lastRunWasCancelled = false;
        setRunning(true);
        setPaused(false);
        setStatus({RunnerStatus::Kind::running, 0});
        m_preparationState = RunnerPreparationState::preparing;
        emit preparationChanged();
        setCurrent(0);
        setTotal(0);
        updateDockTile();
    }
    AppLog::write(QStringLiteral("[DropQueue] Added drop %1; pending=%2").arg(upperID(id)).arg(m_queuedDropCount));
    if (config.inputNativeAlbumDrop)
        launchAlbumDropCapture(id, config.nativeDropGeneration);
    startNextDroppedRun();
}

// Moves the chain one step on: start the next ready run, wait for a capture, hand over the stored
// completion, or end the chain. It does not poll, so whatever lifts a blocking condition has to
// call it again, as resume() does after a pause.
void Runner::startNextDroppedRun()
{
    settlePendingCompletion();
    if (!m_dropChainActive || m_processSerial != 0 || m_isStarting || m_isPaused || m_isFinalizing
        || m_status.kind == RunnerStatus::Kind::stopping)
        return;
    const std::optional<RunConfig> next = m_droppedRuns.takeNextReadyRun();
    setQueuedDropCount(int(m_droppedRuns.entries.size()));
    if (next) {
        // Another run follows, so the completion kept back from the previous one is dropped
        // without being called.
        m_deferredDropCompletion = nullptr;
        startRun(*next, RunTrigger::manual, true, true);
        // A start that ended before launching (missing script, runtime or
        // credential) leaves nothing to wait for.
        if (m_processSerial == 0 && !m_isStarting)
            abandonDropChain();
        return;
    }
    if (m_queuedDropCount != 0)
        return; // a capture holds the head of the queue
    if (m_deferredDropCompletion) {
        // The member is emptied before the call, so a completion that leads back here cannot run a
        // second time.
        auto completion = std::move(m_deferredDropCompletion);
        m_deferredDropCompletion = nullptr;
        completion();
        return;
    }
    if (!m_dropCaptureProcesses.isEmpty())
        return;
    // Reached when no run left a completion, for example when the sole drop's capture failed: the
    // recorded error then gives 1, otherwise 0.
    const int code = m_dropQueueError ? 1 : 0;
    setRunning(false);
    setStatus(RunnerStatus::done(code));
    // Cleared before the callback, so a drop added from inside it opens a new chain.
    m_dropChainActive = false;
    if (onRunCompleted)
        onRunCompleted(code, RunTrigger::manual, !m_hasCompletedFirstRun);
}

void Runner::abandonDropChain()
{
    // Read first: cancelDropQueue(true) clears the flag, and the callback would then be skipped.
    const bool wasActive = m_dropChainActive;
    cancelDropQueue(true);
    m_deferredDropCompletion = nullptr;
    setRunning(false);
    setStatus(RunnerStatus::done(1));
    if (wasActive && onRunCompleted)
        onRunCompleted(1, m_currentRunTrigger, !m_hasCompletedFirstRun);
}

// Empties the queue and stops the captures, not a running run. With endChain false the chain stays
// active and can take further drops.
void Runner::cancelDropQueue(bool endChain)
{
    // A null entry is a capture whose interpreter is still being looked up; there is no process to
    // stop yet.
    for (platform::ChildProcess* process : std::as_const(m_dropCaptureProcesses)) {
        if (process && process->isRunning())
            process->stopGroup({{SIGTERM, 500}});
    }
    // Also disowns late results: the lookup and finishAlbumDropCapture() both give up when their
    // entry is gone.
    m_dropCaptureProcesses.clear();
    m_droppedRuns = {};
    setQueuedDropCount(0);
    if (endChain)
        m_dropChainActive = false;
}

// Reports a cancelled chain with code 130 when no child is there to report it. The queue and
// m_dropChainActive are left alone; those belong to cancelDropQueue().
void Runner::stopBetweenDroppedRuns()
{
    m_lastRunWasCancelled = true;
    // A pause left set would keep startNextDroppedRun() from starting anything later.
    setPaused(false);
    m_deferredDropCompletion = nullptr;
    setRunning(false);
    setStatus(RunnerStatus::done(130));
    estimation().stopRemainingTimeTimer();
    estimation().stopProgressDisplayTimer();
    closeRunLog();
    if (onRunCompleted)
        onRunCompleted(130, m_currentRunTrigger, !m_hasCompletedFirstRun);
}

void Runner::launchAlbumDropCapture(const QUuid& entryID, std::optional<int> generation)
{
    // Registered at once: the chain waits for it while the interpreter is
    // looked up off the GUI thread.
    m_dropCaptureProcesses.insert(entryID, nullptr);
    const QString script = m_services.runnerScriptPath();
    RunnerPrerequisites* prerequisites
        = m_services.prerequisites ? m_services.prerequisites : &RunnerPrerequisites::shared();
    // The lookup may outlast this object, so the queued call tests context before it reads a
    // member.
    QPointer<QObject> context = m_mainContext;
    QThreadPool::globalInstance()->start([this, context, entryID, generation, script, prerequisites] {
        const auto runtime = prerequisites->pythonRuntimeStatus().usable();
        // Takes the script's folder: "/a/b/run.py" gives "/a/b/" and so
        // "/a/b/runner_lifecycle.py".
        const QString supervisor = script.isEmpty()
            ? QString()
            : script.section(QLatin1Char('/'), 0, -2, QString::SectionIncludeTrailingSep)
                + QStringLiteral("runner_lifecycle.py");
        // Posted to the application object, which brings the result back to the GUI thread, where
        // the queue is handled.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, context, entryID, generation, script, supervisor, runtime] {
                if (!context || m_shuttingDown || !m_dropCaptureProcesses.contains(entryID))
                    return;
                if (!runtime || runtime->path.isEmpty() || script.isEmpty() || !QFileInfo::exists(supervisor)) {
                    // Removed before the failure is reported, because startNextDroppedRun() keeps
                    // the chain open while a capture is registered.
                    m_dropCaptureProcesses.remove(entryID);
                    failAlbumDropCapture(entryID, localizedString(QStringLiteral("error_python_not_found")));
                    return;
                }
                // The interpreter runs the supervisor, which receives this application's process
                // ID, then the script and the script's own options.
                QStringList arguments{supervisor, QString::number(QCoreApplication::applicationPid()), script,
                    QStringLiteral("--tool-native-album-drop-json")};
                if (generation)
                    arguments << QStringLiteral("--expected-music-drag-generation") << QString::number(*generation);
                startAlbumDropCapture(entryID, runtime->path, arguments);
            },
            Qt::QueuedConnection);
    });
}

void Runner::startAlbumDropCapture(const QUuid& entryID, const QString& program, const QStringList& arguments)
{
    platform::ChildProcessSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SORVIM_RUN_TIMEOUT"), QStringLiteral("45"));
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("SORVIM_DISABLE_ARTIST_TABLE_AUTO_UPDATE"), QStringLiteral("1"));
    spec.environment = environment;
    spec.mergeChannels = true;

    auto* process = new platform::ChildProcess(this);
    // Shared, because the handlers below use both values after this method has returned.
    auto output = std::make_shared<QByteArray>();
    auto timedOut = std::make_shared<bool>(false);
    // Only the head of the output is read (the first list line); the rest
    // is drained and dropped, so a flooding capture cannot grow memory.
    auto keep = [output](const QByteArray& bytes) {
        // With a limit of 100 and 90 bytes held, a chunk of 30 adds 10 and later chunks add
        // nothing.
        output->append(bytes.left(std::max<qsizetype>(AlbumDropCaptureOutputLimitBytes - output->size(), 0)));
    };
    connect(process, &platform::ChildProcess::readyReadStandardOutput, process,
        [process, keep] { keep(process->readAllStandardOutput()); });
    // A capture that hangs would hold the whole queue: it gets a time limit.
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        // The flag is set before the kill, so the finished handler can tell a timeout from a
        // crash.
        process->killGroup();
    });
    connect(process, &platform::ChildProcess::finished, this,
        [this, process, output, keep, timedOut, entryID](int exitCode, bool crashed, int signal) {
            // Picks up bytes that no read signal has delivered yet; the list may be among them.
            keep(process->readAllStandardOutput());
            // Decoded once at the end, so a character split between two chunks stays whole.
            QString text = QString::fromUtf8(*output);
            if (*timedOut)
                text += QStringLiteral("\nThe album capture did not finish within %1 seconds and was stopped.")
                            .arg(m_albumDropCaptureTimeLimitMs / 1000);
            // A timeout gives -1, so the capture fails even if its list was already printed. A
            // crash by signal 9 gives 137.
            const int status = *timedOut ? -1 : (crashed ? 128 + signal : exitCode);
            finishAlbumDropCapture(entryID, process, status, capturedIDs(text), text);
            process->deleteLater();
        });
    // Replaces the null placeholder before the start, as finishAlbumDropCapture() accepts a result
    // only from the registered process.
    m_dropCaptureProcesses.insert(entryID, process);
    if (!process->start(spec)) {
        const QString error = process->errorString();
        m_dropCaptureProcesses.remove(entryID);
        process->deleteLater();
        failAlbumDropCapture(entryID, error);
        return;
    }
    limit->start(m_albumDropCaptureTimeLimitMs);
}

void Runner::finishAlbumDropCapture(const QUuid& entryID, platform::ChildProcess* process, int status,
    const std::optional<QStringList>& persistentIDs, const QString& output)
{
    const auto registered = m_dropCaptureProcesses.constFind(entryID);
    // Cancelled meanwhile (or replaced): the late result changes nothing.
    if (registered == m_dropCaptureProcesses.cend() || *registered != process)
        return;
    m_dropCaptureProcesses.remove(entryID);
    // Only real persistent IDs reach the runner's input.
    const QStringList valid = persistentIDs ? validPersistentIDs(*persistentIDs) : QStringList();
    // updateEntry() is reached only with a clean exit and at least one valid ID; if it returns
    // false, the capture counts as failed too.
    if (status == 0 && !valid.isEmpty() && m_droppedRuns.updateEntry(entryID, valid)) {
        AppLog::write(
            QStringLiteral("[DropQueue] Captured album %1: %2 immutable PIDs").arg(upperID(entryID)).arg(valid.size()));
        startNextDroppedRun();
        return;
    }
    failAlbumDropCapture(entryID, output.trimmed());
}

// Drops the one entry and lets the rest of the queue go on. Callers take the capture out of
// m_dropCaptureProcesses first.
void Runner::failAlbumDropCapture(const QUuid& entryID, const QString& detail)
{
    m_droppedRuns.removeEntry(entryID);
    setQueuedDropCount(int(m_droppedRuns.entries.size()));
    setDropQueueError(localizedString(QStringLiteral("drop_queue_capture_failed")));
    appendOutputLine(QStringLiteral("ERROR: Drop queue could not capture album: ") + detail);
    startNextDroppedRun();
}

} // namespace sorvi
