// From a configuration to a running child: refusals, resets, probes (off the
// GUI thread), the invocation, the Music lock and the launch.
#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "Common/ScriptLocator.h"
#include "Common/SettingDefaults.h"
#include "Runner/RunInvocation.h"
#include "Runner/Runner.h"
#include "Runner/RunnerOutputReader.h"
#include "Stores/PIDIncrementalState.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/RuntimeIssueStore.h"
#include "platform/BuildInfo.h"
#include "platform/TimerService.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <system_error>

namespace sorvi {

struct Runner::StartProbe
{
    PythonRuntimeStatus runtimeStatus;
    std::optional<PythonRuntimeResolution> runtime;
    std::optional<AppleDeveloperLaunchCredential> credential;
    QSet<QString> pendingIssueIDs;
};

namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

QString key(const char* name) { return QString::fromLatin1(name); }

} // namespace

void Runner::run(RunConfig config, RunTrigger trigger)
{
    if (config.allLibrary) {
        const QString token = defaults()
                                  .stringValue(QStringLiteral("pendingFullRescanAfterCacheClearToken"))
                                  .value_or(QString())
                                  .trimmed();
        if (!token.isEmpty()) {
            config.ignoreCache = true;
            config.incrementalDiscoveryMode = IncrementalDiscoveryMode::off;
            config.cacheClearFullRescanToken = token;
            AppLog::write(QStringLiteral("[ClearCache] Applying one-time full-library rescan with cache bypassed and "
                                         "incremental discovery disabled."));
        }
    }
    if (trigger == RunTrigger::manual && config.ignoreCache
        && defaults().boolValue(key(SettingKey::allowLegacyHistoryInputOnce))) {
        defaults().set(key(SettingKey::allowLegacyHistoryInputOnce), false);
        config.allowLegacyHistoryInput = true;
        AppLog::write(QStringLiteral("[Developer] Legacy history may supply lookup input for this run only."));
    }
    startRun(std::move(config), trigger, true, false);
}

void Runner::openRunLog()
{
    if (!boundBool(defaults(), key(SettingKey::enableLogging)))
        return;
    const QString runId = m_diagnosticRunID;
    m_logQueue.sync([this, runId] { m_runLog.start(runId); });
}

void Runner::closeRunLog()
{
    m_logQueue.sync([this] { m_runLog.finish(); });
}

void Runner::logOutcome(const QString& outcome, std::optional<int> exitCode)
{
    if (m_diagnosticRunEnded)
        return;
    m_diagnosticRunEnded = true;
    QJsonObject fields{{QStringLiteral("run_id"), m_diagnosticRunID}, {QStringLiteral("outcome"), outcome}};
    if (exitCode)
        fields.insert(QStringLiteral("exit_code"), *exitCode);
    AppLog::diagnostic(QStringLiteral("runner_end"), m_diagnosticRunID, fields);
    appendOutputLine(QStringLiteral("INFO: Runner outcome=") + outcome + QStringLiteral(", exit_code=")
        + (exitCode ? QString::number(*exitCode) : QStringLiteral("unknown")) + QStringLiteral(", run_id=")
        + m_diagnosticRunID);
}

void Runner::abandonStart(const QString& outcome)
{
    m_isStarting = false;
    logOutcome(outcome, std::nullopt);
    // A queued run that could not start ends its drop chain (a runtime
    // install continues it instead), once the caller's lines are out.
    if (m_dropChainActive && outcome != QStringLiteral("runtime_recovery_scheduled")
        && outcome != QStringLiteral("cancelled")) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_dropChainActive && !m_isStarting && m_processSerial == 0)
                    abandonDropChain();
            },
            Qt::QueuedConnection);
    }
    closeRunLog();
    if (outcome != QStringLiteral("runtime_recovery_scheduled"))
        emit startAbandoned();
}

void Runner::startRun(RunConfig config, RunTrigger trigger, bool resetRetryBudgets, bool continuingDropChain)
{
    settlePendingCompletion();
    if (m_processSerial != 0 || m_isStarting || (m_isRunning && !continuingDropChain))
        return;
    // A stop of an earlier run must not cancel this one (a runtime install
    // it schedules would otherwise never start it).
    m_lastRunWasCancelled = false;
    if (resetRetryBudgets) {
        dependencyRecovery().resetBudgets();
        if (!continuingDropChain) {
            m_shareArtworkSession = sharing().beginRun();
            m_shareEvidence = {};
            m_shareRunAppliedChanges = false;
        }
    }
    m_shareRunAppliedChanges = m_shareRunAppliedChanges || config.applyChanges;
    m_completedShareReport.reset();
    m_lastRunConfig = config;
    m_currentRunTrigger = trigger;
    m_activeRunTrigger = trigger;

    closeRunLog();
    m_diagnosticRunID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    m_diagnosticRunEnded = false;
    openRunLog();

    const bool logging = boundBool(defaults(), key(SettingKey::enableLogging));
    AppLog::diagnostic(QStringLiteral("runner_start"), m_diagnosticRunID,
        {{QStringLiteral("run_id"), m_diagnosticRunID},
            {QStringLiteral("log_file"), QFileInfo(RunLog::fileURL(m_diagnosticRunID)).fileName()},
            {QStringLiteral("logging_enabled"), logging},
            {QStringLiteral("mode"), config.applyChanges ? QStringLiteral("apply") : QStringLiteral("dry_run")},
            {QStringLiteral("trigger"),
                trigger == RunTrigger::scheduled ? QStringLiteral("scheduled") : QStringLiteral("manual")}});

    const QString script = m_services.runnerScriptPath();
    if (script.isEmpty()) {
        appendOutputLine(localizedString(QStringLiteral("error_script_not_found")));
        logOutcome(QStringLiteral("script_missing"), std::nullopt);
        closeRunLog();
        emit startAbandoned();
        return;
    }

    // Runtime probes, the credential (keychain, signing, perhaps an alert)
    // and the store read may all block: they run on a worker, and the start
    // goes on on the main thread with their answers.
    m_isStarting = true;
    const quint64 attempt = ++m_startAttempt;
    RunnerPrerequisites* prerequisites
        = m_services.prerequisites ? m_services.prerequisites : &RunnerPrerequisites::shared();
    const bool enhanced = config.enhancedMode;
    const bool interactive = trigger == RunTrigger::manual;
    QPointer<QObject> context = m_mainContext;
    QThreadPool::globalInstance()->start([this, context, attempt, prerequisites, enhanced, interactive] {
        StartProbe probe;
        probe.runtimeStatus = prerequisites->pythonRuntimeStatus();
        probe.runtime = probe.runtimeStatus.usable();
        if (!probe.runtime)
            probe.runtime = probe.runtimeStatus.managed;
        if (probe.runtime && enhanced)
            probe.credential = prerequisites->launchCredential(interactive);
        if (probe.runtime)
            probe.pendingIssueIDs = pendingIssuePersistentIDs();
        // The runner may be gone by now: the answer goes through the
        // application object and is checked on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, context, attempt, probe] {
                if (context && !m_shuttingDown)
                    continueStart(attempt, probe);
            },
            Qt::QueuedConnection);
    });
}

void Runner::continueStart(quint64 attempt, const StartProbe& probe)
{
    if (attempt != m_startAttempt || !m_isStarting || !m_lastRunConfig)
        return;
    // A paused chain launches nothing until it is resumed (a signal sent
    // before the runner installed its handlers would end it).
    if (m_isPaused) {
        m_heldLaunch = [this, attempt, probe] { continueStart(attempt, probe); };
        return;
    }
    const RunConfig config = *m_lastRunConfig;
    const RunTrigger trigger = m_currentRunTrigger;
    const QString script = m_services.runnerScriptPath();

    if (!probe.runtime) {
        if (dependencyRecovery().scheduleManagedRuntimeRecovery(trigger, probe.runtimeStatus)) {
            abandonStart(QStringLiteral("runtime_recovery_scheduled"));
        } else {
            appendOutputLine(localizedString(QStringLiteral("error_python_not_found")));
            abandonStart(QStringLiteral("python_missing"));
        }
        return;
    }
    std::optional<QString> token;
    if (config.enhancedMode && probe.credential) {
        if (probe.credential->kind == AppleDeveloperLaunchCredential::Kind::Stop) {
            setLastError(probe.credential->message);
            appendOutputLine(QStringLiteral("ERROR: ") + probe.credential->message);
            setRunning(false);
            abandonStart(QStringLiteral("apple_credential_unavailable"));
            return;
        }
        if (probe.credential->note)
            appendOutputLine(QStringLiteral("WARN: ") + *probe.credential->note);
        token = probe.credential->token;
    }

    estimation().stopRemainingTimeTimer();
    estimation().stopProgressDisplayTimer();
    estimation().beginRun(config, script);
    resetRunState(config);

    const QVariant shortVersion = platform::infoValue(QString::fromLatin1(platform::InfoKey::ShortVersion));
    const QVariant build = platform::infoValue(QString::fromLatin1(platform::InfoKey::Version));
    auto text = [](const QVariant& value) {
        return value.isValid() && !value.toString().isEmpty() ? value.toString() : QStringLiteral("unknown");
    };
    appendOutputLine(
        localizedString(QStringLiteral("log_info_gui_version_format")).arg(text(shortVersion), text(build)));
    appendOutputLine(
        localizedString(QStringLiteral("log_info_gui_runner_python_format")).arg(probe.runtime->description()));
    appendOutputLine(localizedString(QStringLiteral("log_info_gui_runner_script_format")).arg(script));

    const bool logging = boundBool(defaults(), key(SettingKey::enableLogging));
    // The runner is told to write reports only when they can be taken.
    const bool wantsExperienceReports = config.enhancedMode && experienceReports().consentHolds();
    RunInvocationContext context;
    context.interpreterPath = probe.runtime->path;
    context.runnerScriptPath = script;
    context.applicationPid = QCoreApplication::applicationPid();
    context.runId = m_diagnosticRunID;
    if (logging)
        context.runSummaryPath = RunLog::summaryFileURL(m_diagnosticRunID);
    context.uiLanguage = contentLanguageCode(appLanguageFromCode(storedLanguageCode()));
    context.producerVersion = currentProducerVersion();
    context.producerBuild = currentBuildNumber();
    context.serviceBaseURL
        = defaults().stringValue(key(ServiceBaseURLSettingKey)).value_or(QString::fromLatin1(DefaultServiceBaseURL));
    context.developerToken = token;
    context.experienceReports = wantsExperienceReports;
    context.temporaryDirectory = m_services.temporaryDirectory();
    context.writePrivateFile = m_services.writePrivateFile;
    RunInvocationResult built = buildRunInvocation(config, context);
    if (!built.invocation) {
        // Nothing was launched: the start ends here with its outcome and the
        // log closed, so every run ID still gets exactly one outcome.
        appendOutputLine(built.errorLine);
        abandonStart(QStringLiteral("launch_failed"));
        return;
    }
    RunInvocation& invocation = *built.invocation;

    sleepPrevention().endActivity();

    bool blocked = m_services.hasPendingRegroupRecovery();
    std::optional<QString> lockError;
    if (!blocked) {
        try {
            blocked = !m_services.tryAcquireMusicOperationLock(QStringLiteral("runner"));
        } catch (const DomainError& error) {
            lockError = error.description();
        } catch (const std::exception& error) {
            lockError = QString::fromLocal8Bit(error.what());
        }
    }
    if (blocked) {
        removeFiles(invocation.temporaryFiles);
        abandonStart(QStringLiteral("blocked_by_regroup"));
        appendOutputLine(localizedStringWithDefault(QStringLiteral("regroup_busy"), std::nullopt,
            QStringLiteral("Music is being updated, or a regroup needs recovery. Finish regrouping before starting "
                           "a run.")));
        return;
    }

    if (!lockError) {
        m_experienceRunToken = experienceReports().beginRun(config.enhancedMode);
        if (!m_experienceRunToken)
            invocation.environment.remove(QStringLiteral("SORVI_EXPERIENCE_REPORTS"));
    }

    RunnerLaunchRequest request;
    request.serial = ++m_nextSerial;
    request.program = invocation.program;
    request.arguments = invocation.arguments;
    request.environment = invocation.environment;
    request.temporaryFiles = invocation.temporaryFiles;
    request.snapshotPath = invocation.snapshotPath;
    request.config = config;
    request.pendingIssueIDs = probe.pendingIssueIDs;
    request.experienceToken = m_experienceRunToken;

    // From here until the child has ended the incremental state file is the
    // runner's; the library watcher's check no longer writes it.
    PIDIncrementalState::markRunnerUsingStateFile(true);
    m_pendingLaunchFiles = request.temporaryFiles;
    m_processSerial = request.serial;
    if (lockError) {
        launchFailed(request.serial, *lockError);
        return;
    }
    QMetaObject::invokeMethod(
        m_reader, [reader = m_reader, request] { reader->launch(request); }, Qt::QueuedConnection);
}

void Runner::launchFailed(quint64 serial, const QString& error)
{
    if (serial != m_processSerial)
        return;
    const QStringList files = std::exchange(m_pendingLaunchFiles, {});
    m_processSerial = 0;
    PIDIncrementalState::markRunnerUsingStateFile(false);
    m_processPid = 0;
    experienceReports().endRun(m_experienceRunToken);
    m_services.releaseMusicOperationLock(QStringLiteral("runner"));
    removeFiles(files);
    sleepPrevention().endActivity();
    sleepPrevention().endClosedLid();
    estimation().stopRemainingTimeTimer();
    estimation().stopProgressDisplayTimer();
    appendOutputLine(localizedString(QStringLiteral("log_error_failed_to_start_process_format")).arg(error));
    // A stop sent while it was launched has nothing left to wait for.
    if (m_status.kind == RunnerStatus::Kind::stopping)
        setStatus(RunnerStatus::done(1));
    abandonStart(QStringLiteral("launch_failed"));
}

void Runner::launchSucceeded(quint64 serial, qint64 pid)
{
    if (serial != m_processSerial)
        return;
    m_pendingLaunchFiles.clear();
    m_isStarting = false;
    m_processPid = pid;
    setRunning(true);
    // A stop or pause made while the child was launched already reached it.
    if (m_status.kind != RunnerStatus::Kind::stopping)
        setStatus({m_isPaused ? RunnerStatus::Kind::paused : RunnerStatus::Kind::running, 0});
    estimation().startTimers();
    if (m_isRunning)
        sleepPrevention().beginActivity();
    sleepPrevention().beginClosedLidMonitoring();
}

void Runner::resetRunState(const RunConfig& config)
{
    setLastError(std::nullopt);
    setCurrent(0);
    setTotal(0);
    updateDockTile();
    m_progressPresentation.setCurrent(0);
    m_lastRunFoundNoLibraryAdditions = false;
    m_currentRunFoundNoLibraryAdditions = false;
    artwork().beginRun();
    m_progressPresentation.setRemainingText(std::nullopt);
    m_processedCount = 0;
    m_logQueue.sync([this] {
        m_pendingLines.clear();
        m_flushScheduled = false;
    });
    clearLineApplicationQueue();
    releaseDrainWaiters();
    notifications().resetRun();
    m_runIssueRecords.clear();
    m_resolvedRuntimeIssuePIDs.clear();
    m_dryRunResolveRecords.clear();
    m_runTexts.clear();
    m_recentWriteRecords.clear();
    m_lastCompletedRunWriteCount = 0;
    m_latestRunIssues.clear();
    m_latestDryRunResolves.clear();
    m_latestChinaAppleProxyHintReason.clear();
    m_currentRunWasApplyChanges = config.applyChanges;
    m_preparationState = RunnerPreparationState::preparing;
    m_libraryPreparationProgress.reset();
    m_batchResolveProgress.reset();
    m_networkWaitUntil.reset();
    m_activeBatchKey.reset();
    m_recentBatchProgress.clear();
    m_lastRunWasCancelled = false;
    m_experienceRunToken.reset();
    updateDockTile();
    m_lastUIProgressPublishAt.reset();
    m_heldProgress.reset();
    m_heldProgressTimer.reset();
    emit resultsChanged();
    emit preparationChanged();
}

void Runner::stop()
{
    if (m_isFinalizing)
        return;
    settlePendingCompletion();
    experienceReports().endRun(m_experienceRunToken);
    if (m_processSerial == 0 && dependencyRecovery().isRecovering()) {
        // No child while an install runs: the run it would start again is
        // called off (a failed run then finishes as stopped), and so are the
        // dropped runs behind it.
        cancelDropQueue(false);
        m_lastRunWasCancelled = true;
        if (m_isRunning) {
            setPaused(false);
            setStatus({RunnerStatus::Kind::stopping, 0});
        }
        return;
    }
    const bool chainWasActive = m_dropChainActive;
    // A child still being launched counts: the reader stops it right after
    // its launch, so it never runs without the Music lock.
    const bool hasChild = m_processSerial != 0;
    cancelDropQueue(!hasChild);
    if (!hasChild) {
        if (chainWasActive) {
            // Between two dropped runs: a queued run still starting is
            // called off.
            m_heldLaunch = nullptr;
            if (m_isStarting) {
                ++m_startAttempt;
                abandonStart(QStringLiteral("cancelled"));
            }
            stopBetweenDroppedRuns();
        }
        return;
    }
    setStatus({RunnerStatus::Kind::stopping, 0});
    setPaused(false);
    appendOutputLine(QStringLiteral("INFO: Stopping run and Music.app automation children..."));
    // Only a child still running is cancelled: one that has already exited
    // finishes with its own outcome.
    QMetaObject::invokeMethod(
        m_reader, [reader = m_reader, serial = m_processSerial] { reader->stop(serial); }, Qt::QueuedConnection);
}

void Runner::stopTookEffect(quint64 serial)
{
    if (serial == m_processSerial)
        m_lastRunWasCancelled = true;
}

} // namespace sorvi
