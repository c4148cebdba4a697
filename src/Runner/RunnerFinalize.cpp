// The end of a run: lock, outcome, recovery, records, then completion.
#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Runner/Runner.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/PIDIncrementalState.h"
#include "Stores/RecentWriteStore.h"
#include "Stores/RuntimeIssueStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCollator>
#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace sorvi {

namespace {

// The values of a chain's table in ascending persistent-ID order.
template <typename Record> QList<Record> sortedByPersistentID(const QHash<QString, Record>& table)
{
    QList<Record> records = table.values();
    std::sort(records.begin(), records.end(),
        [](const Record& a, const Record& b) { return a.persistentID < b.persistentID; });
    return records;
}

} // namespace

Runner::StoredRunRecords Runner::storeRunRecords(RunRecords records)
{
    StoredRunRecords stored;
    // Issues.
    QSet<QString> cleared = records.resolvedIssueIDs;
    for (auto it = records.issues.cbegin(); it != records.issues.cend(); ++it)
        cleared.remove(it.key());
    if (!cleared.isEmpty()) {
        RuntimeIssueStore::removeIssues(cleared);
        DamageRepairReviewStore::removeRecords(cleared, DamageRepairReviewScope::repairWorkflow, 120);
        DamageRepairReviewStore::removeRecords(cleared, DamageRepairReviewScope::dryRunReview, 120);
        AppLog::write(QStringLiteral("[RuntimeIssue] Cleared %1 resolved runtime issue hints.").arg(cleared.size()));
    }
    stored.issues = records.issues.values();
    records.issues = {};
    if (!stored.issues.isEmpty()) {
        RuntimeIssueStore::record(stored.issues);
        AppLog::write(QStringLiteral("[RuntimeIssue] Stored %1 runtime issue hints.").arg(stored.issues.size()));
    }
    // Tracks gone from the library lose their stored issues and reviews.
    if (records.snapshot) {
        QSet<QString> keep = records.resolved;
        for (const auto& issue : std::as_const(stored.issues))
            keep.insert(issue.persistentID);
        const QSet<QString> removed = RuntimeIssueStore::pruneDeletedTracks(
            records.snapshot->first, records.snapshot->second, {}, records.pendingIssueIDs, keep);
        stored.issues.removeIf([&removed](const RuntimeIssueRecord& r) { return removed.contains(r.persistentID); });
    }
    // Dry-run changes, by album key, then title (both localised and without
    // regard to case), then persistent ID.
    stored.dryRuns = records.dryRuns.values();
    records.dryRuns = {};
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto albumKey = [](const DryRunResolveRecord& r) { return r.sortAlbum.isEmpty() ? r.album : r.sortAlbum; };
    std::sort(
        stored.dryRuns.begin(), stored.dryRuns.end(), [&](const DryRunResolveRecord& a, const DryRunResolveRecord& b) {
            if (const int c = collator.compare(albumKey(a), albumKey(b)))
                return c < 0;
            if (const int c = collator.compare(a.title, b.title))
                return c < 0;
            return a.persistentID < b.persistentID;
        });
    // Recent writes.
    if (records.writes) {
        const QList<RecentWriteRecord> writes = records.writes->values();
        RecentWriteStore::save(writes);
        AppLog::write(QStringLiteral("[RecentWrite] Stored %1 tracks from latest write run.").arg(writes.size()));
        stored.writeCount = int(writes.size());
    }
    return stored;
}

void Runner::finalizeRun(quint64 serial, int code, const RunConfig& config,
    const std::optional<std::pair<qint64, QStringList>>& snapshot, const QSet<QString>& pendingIssueIDs)
{
    if (serial == 0 || serial != m_processSerial)
        return;
    m_processSerial = 0;
    m_processPid = 0;
    PIDIncrementalState::markRunnerUsingStateFile(false);
    m_services.releaseMusicOperationLock(QStringLiteral("runner"));
    logOutcome(m_lastRunWasCancelled ? QStringLiteral("cancelled") : QStringLiteral("exited"), code);
    const RunTrigger trigger = m_currentRunTrigger;
    const bool firstRun = !m_hasCompletedFirstRun;
    // The recovery may install off the main thread and hand the failed run
    // back through resumeFinalization().
    m_deferredFinalization = [this, code, config, snapshot, pendingIssueIDs, trigger, firstRun] {
        finishFinalization(code, config, snapshot, pendingIssueIDs, trigger, firstRun);
    };
    if (!m_lastRunWasCancelled && code != 0 && dependencyRecovery().recoverAndRestart(code, trigger))
        return;
    resumeFinalization();
}

void Runner::resumeFinalization()
{
    if (auto rest = std::exchange(m_deferredFinalization, {}))
        rest();
}

void Runner::finishFinalization(int code, const RunConfig& config,
    const std::optional<std::pair<qint64, QStringList>>& snapshot, const QSet<QString>& pendingIssueIDs,
    RunTrigger trigger, bool firstRun)
{

    auto& store = platform::UserDefaults::standard();
    const QString markerKey = QStringLiteral("pendingFullRescanAfterCacheClearToken");
    if (code == 0 && config.cacheClearFullRescanToken
        && store.stringValue(markerKey) == std::optional<QString>(*config.cacheClearFullRescanToken)) {
        store.remove(markerKey);
        AppLog::write(QStringLiteral("[ClearCache] One-time full-library rescan completed; pending marker consumed."));
    }

    QSet<QString> resolved = m_resolvedRuntimeIssuePIDs;
    for (auto it = m_recentWriteRecords.cbegin(); it != m_recentWriteRecords.cend(); ++it)
        resolved.insert(it.key());
    // A drop chain regroups and remembers what all of its runs wrote.
    if (m_dropChainActive) {
        for (auto it = m_recentWriteRecords.cbegin(); it != m_recentWriteRecords.cend(); ++it)
            m_dropChainWrites.insert(it.key(), it.value());
    }
    QStringList finalizationIDs;
    for (const RecentWriteRecord& record : m_dropChainActive ? m_dropChainWrites : m_recentWriteRecords) {
        if (record.regroupBefore && record.regroupAfter && *record.regroupBefore != *record.regroupAfter)
            finalizationIDs.append(record.persistentID);
    }

    // The records go to the stores and are sorted off the GUI thread: a
    // long run's are many. The run stays running meanwhile; the rest of
    // its finalisation follows when they are back.
    RunRecords records;
    records.issues = std::exchange(m_runIssueRecords, {});
    records.resolvedIssueIDs = std::exchange(m_resolvedRuntimeIssuePIDs, {});
    records.dryRuns = std::exchange(m_dryRunResolveRecords, {});
    // The records keep the texts they share.
    m_runTexts.clear();
    if (m_currentRunWasApplyChanges)
        records.writes = std::exchange(m_recentWriteRecords, {});
    records.snapshot = snapshot;
    records.pendingIssueIDs = pendingIssueIDs;
    records.resolved = resolved;
    QPointer<Runner> self(this);
    auto finish = [self, code, config, trigger, firstRun, resolved, finalizationIDs](StoredRunRecords stored) {
        if (self)
            self->finishWithStoredRecords(
                code, config, trigger, firstRun, resolved, finalizationIDs, std::move(stored));
    };
    m_services.runInBackground([records = std::move(records), finish = std::move(finish)]() mutable {
        auto stored = std::make_shared<StoredRunRecords>(storeRunRecords(std::move(records)));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [stored, finish] { finish(std::move(*stored)); }, Qt::QueuedConnection);
    });
}

void Runner::finishWithStoredRecords(int code, const RunConfig& config, RunTrigger trigger, bool firstRun,
    const QSet<QString>& resolved, const QStringList& finalizationIDs, StoredRunRecords stored)
{
    const QList<RuntimeIssueRecord>& issues = stored.issues;
    const QList<DryRunResolveRecord>& dryRuns = stored.dryRuns;
    m_lastCompletedRunWriteCount = stored.writeCount;
    if (m_dropChainActive) {
        for (const QString& id : resolved)
            m_dropChainIssues.remove(id);
        for (const auto& issue : issues)
            m_dropChainIssues.insert(issue.persistentID, issue);
        for (const auto& record : dryRuns)
            m_dropChainResolves.insert(record.persistentID, record);
        m_latestRunIssues = sortedByPersistentID(m_dropChainIssues);
        m_latestDryRunResolves = sortedByPersistentID(m_dropChainResolves);
        if (config.applyChanges)
            RecentWriteStore::save(m_dropChainWrites.values());
    } else {
        m_latestRunIssues = issues;
        m_latestDryRunResolves = dryRuns;
    }
    m_lastRunFoundNoLibraryAdditions = code == 0 && m_currentRunFoundNoLibraryAdditions;
    if (m_lastRunConfig && !m_lastRunConfig->applyChanges)
        appendOutputLine(localizedPlural(QStringLiteral("log_info_dry_run_review_candidates_format"), dryRuns.size()));
    m_lastRunWasApplyChanges = m_currentRunWasApplyChanges;
    m_currentRunWasApplyChanges = false;
    emit resultsChanged();
    if (code == 0)
        estimation().saveHistory();
    estimation().stopRemainingTimeTimer();

    auto completion = [this, trigger, firstRun](int finalCode) { completeRun(finalCode, trigger, firstRun); };
    if (m_dropChainActive) {
        // The chain's totals; what it has run is not run again.
        m_dropChainProcessedCount += code != 0 ? m_current : m_total;
        QStringList handled(resolved.begin(), resolved.end());
        for (const auto& record : dryRuns)
            handled.append(record.persistentID);
        m_droppedRuns.uppercasedPIDs(handled);
        m_dropChainWriteCount += m_lastCompletedRunWriteCount;
        m_lastCompletedRunWriteCount = m_dropChainWriteCount;
        if (code == 0 && !m_droppedRuns.entries.isEmpty() && !m_lastRunWasCancelled) {
            // The chain goes on; its end completes this run.
            m_deferredDropCompletion = [this, code, finalizationIDs, completion] {
                finalizeWritesThenComplete(code, finalizationIDs, completion);
            };
            closeRunLog();
            setCurrent(0);
            setTotal(0);
            updateDockTile();
            m_preparationState = RunnerPreparationState::preparing;
            emit preparationChanged();
            startNextDroppedRun();
            return;
        }
    }
    if (code != 0)
        completeRun(code, trigger, firstRun);
    else
        finalizeWritesThenComplete(code, finalizationIDs, completion);
}

void Runner::finalizeWritesThenComplete(int code, const QStringList& ids, std::function<void(int)> completion)
{
    if (code == 0 && m_lastRunWasApplyChanges && !ids.isEmpty() && finalizeWrites) {
        m_isFinalizing = true;
        emit isFinalizingChanged();
        setPaused(false);
        m_progressPresentation.setRemainingText(std::nullopt);
        AppLog::diagnostic(QStringLiteral("run_finalization_start"), m_diagnosticRunID,
            {{QStringLiteral("run_id"), m_diagnosticRunID}, {QStringLiteral("tracks"), ids.size()}});
        QPointer<QObject> context = m_mainContext;
        finalizeWrites(ids, [this, context, completion](std::optional<QString> error) {
            // Any thread; the runner is checked on the main thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, context, error, completion] {
                    if (context)
                        albumFinalizationDidFinish(error, completion);
                },
                Qt::QueuedConnection);
        });
        return;
    }
    completion(code);
}

void Runner::albumFinalizationDidFinish(const std::optional<QString>& error, std::function<void(int)> completion)
{
    if (!m_isFinalizing)
        return;
    m_isFinalizing = false;
    emit isFinalizingChanged();
    int code = 0;
    if (error) {
        setLastError(*error);
        appendOutputLine(QStringLiteral("ERROR: Album finalization failed: ") + *error);
        code = 1;
    }
    AppLog::diagnostic(QStringLiteral("run_finalization_end"), m_diagnosticRunID,
        {{QStringLiteral("run_id"), m_diagnosticRunID}, {QStringLiteral("exit_code"), code}});
    // Tracks dropped meanwhile run before the chain completes.
    if (code == 0 && !m_droppedRuns.entries.isEmpty()) {
        startNextDroppedRun();
        return;
    }
    completion(code);
}

void Runner::completeRun(int code, RunTrigger trigger, bool firstRun)
{
    // A chain that lost an album it could not capture did not succeed.
    if (code == 0 && m_dropChainActive && m_dropQueueError)
        code = 1;
    appendOutputLine(QStringLiteral("INFO: Run exited with code %1; automation children cleaned up.").arg(code));
    // At a long run's end the log queue is still writing output: the footer
    // goes behind it, and the run is done (and announced) once it is written.
    const quint64 serial = ++m_pendingCompletionSerial;
    m_pendingCompletion = [this, code, trigger, firstRun] { finishRunCompletion(code, trigger, firstRun); };
    m_logQueue.async([this, serial] {
        m_runLog.finish();
        postToMain([this, serial] {
            if (serial == m_pendingCompletionSerial)
                if (auto completion = std::exchange(m_pendingCompletion, {}))
                    completion();
        });
    });
}

void Runner::settlePendingCompletion()
{
    if (!m_pendingCompletion)
        return;
    m_logQueue.drain();
    std::exchange(m_pendingCompletion, {})();
}

void Runner::finishRunCompletion(int code, RunTrigger trigger, bool firstRun)
{
    sleepPrevention().endActivity();
    sleepPrevention().endClosedLid();
    if (code == 0 && m_dropChainActive) {
        setTotal(m_dropChainProcessedCount);
        updateDockTile();
        setCurrent(m_dropChainProcessedCount);
    }
    cancelDropQueue(true);
    // A run that ended while paused leaves no pause behind for the next one.
    setPaused(false);
    setRunning(false);
    setStatus(RunnerStatus::done(code));
    if (code == 0 && m_total >= 1) {
        publishProgress(m_total, m_total, true);
        estimation().settleDisplay(m_total);
    } else {
        estimation().settleDisplay(std::max(m_current, 0));
    }
    estimation().stopProgressDisplayTimer();
    m_progressPresentation.setRemainingText(std::nullopt);
    updateDockTile();
    notifications().notifyRunFinished(code);
    if (code == 0)
        m_hasCompletedFirstRun = true;
    m_completedShareReport.reset();
    if (code == 0 && !m_lastRunWasCancelled && !m_dropQueueError)
        m_completedShareReport
            = sharing().makeReport(m_shareRunAppliedChanges, platform::clock().now(), m_shareEvidence);
    if (!m_completedShareReport)
        sharing().endRun(m_shareArtworkSession);
    if (onRunCompleted)
        onRunCompleted(code, trigger, firstRun);
    emit runCompleted(code);
    dependencyRecovery().runCompleted();
}

} // namespace sorvi
