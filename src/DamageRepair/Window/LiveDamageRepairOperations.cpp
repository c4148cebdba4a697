/*
 * Carries out the writes a repair sheet asks for: applying repairs, restoring journal entries and
 * accepting current values. Each request is copied together with the services and handed to
 * runInBackground, with the sheet held by QPointer. The run writes through runMetadataWrite or
 * runMetadataRestore, brings the stores up to date through RepairRunBooks, and only then posts the
 * outcome to the sheet. A sheet that closes meanwhile misses its display updates, but the run goes
 * on and is still recorded.
 */
#include "DamageRepair/Window/LiveDamageRepairOperations.h"

#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "Common/PostToMain.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/RepairRunBooks.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/RegroupError.h"
#include "Runner/RunnerServices.h"
#include "Services/ExperienceUploader.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace sorvi {
namespace {

// These names go into the write options. UndoAction is also compared with a restore request's
// action to tell an undo from other restores.
const QString ApplyAction = QStringLiteral("damage_repair_apply");
const QString UndoAction = QStringLiteral("undo_last_write");
const QString AcceptCurrentAction = QStringLiteral("accept_current");

// The refusals of the Music app as the write script words them.
const QStringList RefusalMarkers{QStringLiteral("(-54)"), QStringLiteral("(-50)"),
    QStringLiteral("File permission error"), QStringLiteral("Parameter error")};

// defaultsOf, reportsOf and journalOf share one rule: a service that is set wins, and null falls
// back to the shared instance.
platform::UserDefaults& defaultsOf(const DamageRepairRunServices& services)
{
    return services.defaults ? *services.defaults : platform::UserDefaults::standard();
}

RunExperienceReports& reportsOf(const DamageRepairRunServices& services)
{
    return services.experience ? *services.experience : ExperienceUploader::shared();
}

WriteRollbackJournalStore& journalOf(const MetadataWriteServices& services)
{
    return services.journal ? *services.journal : WriteRollbackJournalStore::shared();
}

// The sheet's side of a run, on the main thread, unless the sheet is gone
// or its window closed meanwhile.
template <typename F> void toSheet(const QPointer<DamageRepairSheet>& sheet, F&& change)
{
    // isClosed is asked on the main thread right before the change, since the window may close
    // after the post. The change is moved into the posted closure and may run after the caller's
    // frame is gone, so it must capture values, not references to locals.
    postToMain(sheet, [change = std::forward<F>(change)](DamageRepairSheet& target) mutable {
        if (!target.isClosed())
            change(target);
    });
}

QString text(const QString& key, const QString& english, const QString& argument)
{
    return formatPlaceholders(localizedOr(key, english), {argument});
}

// The error as a value, for diagnostics: its kind as well as its text.
QString errorValueText(const std::exception& error)
{
    // An interrupted write is unwrapped by rethrowing its stored cause, which goes through this
    // function again: a tool timeout inside gives
    // MetadataWriteInterrupted(DirtyTrackToolError.timeout("...")). A cause not derived from
    // std::exception leaves the bare name.
    if (const auto* cut = dynamic_cast<const MetadataWriteInterrupted*>(&error)) {
        try {
            std::rethrow_exception(cut->cause());
        } catch (const std::exception& cause) {
            return QStringLiteral("MetadataWriteInterrupted(") + errorValueText(cause) + QLatin1Char(')');
        } catch (...) {
            return QStringLiteral("MetadataWriteInterrupted");
        }
    }
    if (const auto* regroup = dynamic_cast<const RegroupError*>(&error)) {
        return regroup->kind() == RegroupError::Kind::Busy
            ? QStringLiteral("RegroupError.busy")
            : QStringLiteral("RegroupError.message(\"%1\")").arg(regroup->errorDescription());
    }
    if (const auto* tool = dynamic_cast<const DirtyTrackToolError*>(&error)) {
        const char* kind = tool->kind() == DirtyTrackToolError::Kind::ScriptFailure ? "scriptFailure"
            : tool->kind() == DirtyTrackToolError::Kind::Timeout                    ? "timeout"
                                                                                    : "invalidOutput";
        return QStringLiteral("DirtyTrackToolError.%1(\"%2\")").arg(QLatin1String(kind), tool->message());
    }
    if (const auto* domain = dynamic_cast<const DomainError*>(&error)) {
        return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
            .arg(domain->domain())
            .arg(domain->code())
            .arg(domain->description());
    }
    return QString::fromUtf8(error.what());
}

QJsonArray jsonStrings(const QStringList& values) { return QJsonArray::fromStringList(values); }

// What the batches before a failure wrote is in the library and the
// journal: the stores learn of it as of a finished run.
const DirtyRepairReport* writtenBeforeFailure(const std::exception& error)
{
    // The pointer reaches into the exception, so it may be used only inside the catch block that
    // holds it. Null means the error carries no partial report.
    const auto* cut = dynamic_cast<const MetadataWriteInterrupted*>(&error);
    return cut ? &cut->partialReport() : nullptr;
}

// MARK: Apply

struct ApplyRun
{
    // The run keeps its own copies of the services, request and scope, so it needs neither the
    // sheet nor the request of the caller to stay alive.
    DamageRepairRunServices services;
    QPointer<DamageRepairSheet> sheet;
    DamageRepairApplyRequest request;
    // Taken from the sheet before the work is handed over, because the worker must not touch the
    // sheet.
    DamageRepairReviewScope scope;

    const QList<DamageRepairCandidate>& items() const { return request.prepared.items; }

    bool enhancedMode() const
    {
        platform::UserDefaults& defaults = defaultsOf(services);
        const QString key = QStringLiteral("enhancedMode");
        // An unset key counts as off, whatever boolValue would give for it.
        return defaults.object(key).isValid() && defaults.boolValue(key);
    }

    // Consent and the mode are read again for every report: either may
    // change while a long write runs.
    void sendReport(const DamageRepairCandidate& candidate, const QString& outcome, const QString& stage,
        const QString& detail) const
    {
        RunExperienceReports& reports = reportsOf(services);
        if (!request.experienceRunToken || !reports.consentHolds() || !enhancedMode())
            return;
        // A candidate for which no diagnostics are built goes unreported.
        if (const auto report = buildApplyDiagnostics(candidate, request.strictIdMatch, outcome, stage, detail))
            reports.submit(*report, request.experienceRunToken);
    }

    void reportApplyProgress(qsizetype done, qsizetype total) const
    {
        // The text is put together on the worker and copied to the sheet. Without a translation,
        // 50 of 120 reads "Manual write in progress... (50/120)".
        const QString progress = formatPlaceholders(localizedOr(QStringLiteral("damage_repair_progress_format"),
                                                        QStringLiteral("Manual write in progress... (%1/%2)")),
            {QString::number(done), QString::number(total)});
        AppLog::write(QStringLiteral("[DamageRepair] Apply batch progress: %1/%2").arg(done).arg(total));
        toSheet(sheet, [progress](DamageRepairSheet& target) { target.showRepairProgress(progress); });
    }

    void applySelectedRepairs() const
    {
        // finish is inside the try as well: an exception from the re-read or the stores, after the
        // write itself is through, also ends in fail, so the sheet is still told that the run is
        // over.
        try {
            const DirtyRepairReport report = applyRepairsToMusic(
                items(), [this](qsizetype done, qsizetype total) { reportApplyProgress(done, total); }, services);
            finish(report);
        } catch (const std::exception& error) {
            fail(error);
        }
        // Runs after success and failure alike, once either path has submitted its reports under
        // this token.
        reportsOf(services).finishRun(request.experienceRunToken, services.experienceFinishDelaySeconds);
    }

    void fail(const std::exception& error) const
    {
        const QString description = errorDescription(error);
        const QString message = text(QStringLiteral("damage_repair_failed_format"),
            QStringLiteral("Could not apply the repairs: %1"), description);
        AppLog::diagnostic(QStringLiteral("repair_apply_end"), request.operationID,
            QJsonObject{{QStringLiteral("outcome"), QStringLiteral("error")},
                {QStringLiteral("error"), errorValueText(error)}});
        // Each item is reported with an unknown state, also those that a partial report lists as
        // written.
        for (const DamageRepairCandidate& item : items())
            sendReport(item, QStringLiteral("error"), QStringLiteral("manual_apply"),
                QStringLiteral("Operation interrupted; per-track write state unknown. ") + description);
        AppLog::write(message);
        if (const DirtyRepairReport* written = writtenBeforeFailure(error))
            RepairRunBooks::apply(*written, items(), enhancedMode(), scope, journalOf(services.write));
        toSheet(sheet, [message](DamageRepairSheet& target) { target.endRepairWithMessage(message); });
    }

    void finish(const DirtyRepairReport& report) const
    {
        // repairedPIDs alone decides what counts as written; an item missing from it is unresolved
        // even if report.failures does not mention it.
        const QSet<QString> written(report.repairedPIDs.cbegin(), report.repairedPIDs.cend());
        QStringList unresolved;
        for (const DamageRepairCandidate& item : items()) {
            if (!written.contains(item.persistentID))
                unresolved.append(item.persistentID);
        }
        AppLog::diagnostic(QStringLiteral("repair_apply_end"), request.operationID,
            QJsonObject{{QStringLiteral("outcome"),
                            report.repairedPIDs.size() == items().size() ? QStringLiteral("complete")
                                                                         : QStringLiteral("partial")},
                {QStringLiteral("repaired_pids"), jsonStrings(report.repairedPIDs)},
                {QStringLiteral("unresolved_pids"), jsonStrings(unresolved)},
                {QStringLiteral("summary"), report.summary}});
        AppLog::write(QStringLiteral("Damage repair: ") + report.summary);

        for (const DamageRepairCandidate& item : items()) {
            if (written.contains(item.persistentID))
                continue;
            // The first failure with the track's ID supplies stage and message. With items A, B
            // and C, A repaired and one failure for B, B is sent with that failure's own stage and
            // C with the general wording below.
            const auto failure = std::find_if(report.failures.cbegin(), report.failures.cend(),
                [&](const RepairFailureDiagnostic& f) { return f.pid == item.persistentID; });
            if (failure != report.failures.cend())
                sendReport(item, QStringLiteral("write_failed"), failure->stage, failure->message);
            else
                sendReport(item, QStringLiteral("write_failed"), QStringLiteral("manual_apply"),
                    QStringLiteral("Manual apply did not confirm a successful write; rollback state unknown."));
        }
        // Of the written tracks only those that still need a manual review send a report.
        for (const DamageRepairCandidate& item : items()) {
            if (written.contains(item.persistentID) && RepairRunBooks::needsManualReview(item))
                sendReport(item, QStringLiteral("manual_review"), QStringLiteral("manual_apply"),
                    RepairRunBooks::manualReviewReason(item).value_or(QString()));
        }
        // This goes by the failures, not the items: a track with two failures is logged twice, and
        // an unresolved track without one does not appear here.
        for (const RepairFailureDiagnostic& failure : report.failures) {
            AppLog::diagnostic(QStringLiteral("repair_track_failed"), request.operationID,
                QJsonObject{{QStringLiteral("pid"), failure.pid}, {QStringLiteral("stage"), failure.stage},
                    {QStringLiteral("error"), failure.message}, {QStringLiteral("rollback_state"), "unknown"}});
        }

        // The library is asked again only when something stayed unwritten. The records serve both
        // the description of refused writes and the sheet.
        const QHash<QString, DamageTrackRecord> reread = unresolved.isEmpty()
            ? QHash<QString, DamageTrackRecord>()
            : rereadFailedAfterApply(unresolved, services.reread);
        // A failure counts as refused when its message contains one of the RefusalMarkers,
        // whatever its stage, so any text with "(-54)" in it qualifies.
        QSet<QString> refusedIDs;
        for (const RepairFailureDiagnostic& failure : report.failures) {
            if (std::any_of(RefusalMarkers.cbegin(), RefusalMarkers.cend(),
                    [&](const QString& marker) { return failure.message.contains(marker); }))
                refusedIDs.insert(failure.pid);
        }
        // Selected by track, not by message: if a track has one refused failure and one of another
        // kind, both end up in this list.
        QList<RepairFailureDiagnostic> refusedFailures;
        for (const RepairFailureDiagnostic& failure : report.failures) {
            if (refusedIDs.contains(failure.pid))
                refusedFailures.append(failure);
        }
        describeRefusedWrites(refusedFailures, reread, request.operationID, services.refused);

        RepairRunBooks::apply(report, items(), enhancedMode(), scope, journalOf(services.write));
        const QString refusal = localizedOr(QStringLiteral("damage_music_refused_write"),
            QStringLiteral("Music refused to change this track. Check in Music whether it is greyed out, or whether "
                           "its file is locked or read-only."));
        toSheet(sheet,
            [report, suppressed = request.prepared.suppressedAlbumLevelTrackCount, refusedIDs, reread, refusal](
                DamageRepairSheet& target) { target.finishApply(report, suppressed, refusedIDs, reread, refusal); });
    }
};

// MARK: Restore and undo

void runRestoreBatches(const DamageRepairRunServices& services, const QPointer<DamageRepairSheet>& sheet,
    const DamageRepairRestoreRequest& request)
{
    // An undo differs from other restores in two ways: each entry first goes through
    // snapshotFieldDifferences, and verifyExpected is on. Any other action passes the journal
    // entries as they are, without that check.
    const bool undo = request.action == UndoAction;
    QList<WriteRollbackJournalEntry> items;
    items.reserve(request.entries.size());
    for (const WriteRollbackJournalEntry& entry : request.entries)
        items.append(undo ? snapshotFieldDifferences(entry) : entry);
    MetadataWriteOptions options;
    options.verifyExpected = undo;
    options.action = request.action;
    // The write calls this while it runs, so it logs at once but leaves the sheet's counter to the
    // main thread. Sheet, prefix and label are captured by value because the options store the
    // function.
    options.progress
        = [sheet, prefix = request.logPrefix, label = request.progressLabel](qsizetype done, qsizetype total) {
              AppLog::write(prefix + QStringLiteral(" batch progress: %1/%2").arg(done).arg(total));
              toSheet(sheet, [label, done, total](DamageRepairSheet& target) {
                  target.showCountedProgress(label, int(done), int(total));
              });
          };
    WriteRollbackJournalStore& journal = journalOf(services.write);
    try {
        const DirtyRepairReport report = runMetadataRestore(items, options, services.write);
        AppLog::write(request.logPrefix + QStringLiteral(": ") + report.summary);
        RepairRunBooks::restore(report, request.action, request.reviewScopes, journal);
        toSheet(sheet, [report, history = request.historyChanged](DamageRepairSheet& target) {
            target.finishRestore(report, history);
        });
    } catch (const std::exception& error) {
        const QString message = text(QStringLiteral("damage_restore_failed_format"),
            QStringLiteral("Restore failed: %1"), errorDescription(error));
        AppLog::write(request.logPrefix + QStringLiteral(": ") + message);
        // The sheet shows a failure, yet the tracks restored before the cut have changed, and the
        // journal must learn of them.
        if (const DirtyRepairReport* written = writtenBeforeFailure(error))
            RepairRunBooks::restore(*written, request.action, request.reviewScopes, journal);
        toSheet(sheet, [message](DamageRepairSheet& target) { target.endRepairWithMessage(message); });
    }
}

// MARK: Accept Current

void runAcceptCurrent(const DamageRepairRunServices& services, const QPointer<DamageRepairSheet>& sheet,
    const DamageRepairAcceptCurrentRequest& request, DamageRepairReviewScope scope)
{
    // Only the sheet hears of this progress; unlike the apply and restore runs, nothing is logged
    // per batch.
    const auto progress = [sheet, label = request.progressLabel](qsizetype done, qsizetype total) {
        toSheet(sheet, [label, done, total](DamageRepairSheet& target) {
            target.showCountedProgress(label, int(done), int(total));
        });
    };
    try {
        const DirtyRepairReport report = acceptCurrentValues(request.persistentIDs, progress, services.write);
        AppLog::write(QStringLiteral("[AcceptCurrent] ") + report.summary);
        RepairRunBooks::acceptCurrent(report, scope);
        // The requested IDs go along as a copy, since the request lives no longer than the
        // worker's closure.
        toSheet(sheet, [report, requested = request.persistentIDs](DamageRepairSheet& target) {
            target.finishAcceptCurrent(report, requested);
        });
    } catch (const std::exception& error) {
        const QString message = text(QStringLiteral("damage_accept_current_failed_format"),
            QStringLiteral("Could not record current values: %1"), errorDescription(error));
        AppLog::write(QStringLiteral("[AcceptCurrent] ") + message);
        if (const DirtyRepairReport* written = writtenBeforeFailure(error))
            RepairRunBooks::acceptCurrent(*written, scope);
        toSheet(sheet, [message](DamageRepairSheet& target) { target.endRepairWithMessage(message); });
    }
}

} // namespace

const QStringList& DamageRepairApply::fieldsToApply()
{
    // The write is handed just these fields, so a repair to a field missing here is not passed on
    // as one to apply. The list is built at the first call, and C++ guards that initialization
    // when several threads arrive together.
    static const QStringList fields{QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
        QStringLiteral("album_artist"), QStringLiteral("composer"), QStringLiteral("sort_name"),
        QStringLiteral("sort_artist"), QStringLiteral("sort_album"), QStringLiteral("sort_album_artist"),
        QStringLiteral("sort_composer"), QStringLiteral("work"), QStringLiteral("movement"),
        QStringLiteral("movement_number"), QStringLiteral("movement_count")};
    return fields;
}

// Builds the write batch for candidates start up to, not including, end. Records are read ahead in
// chunks that need not match the batches: with a chunk size of 100 and batches of 40, the first
// call reads 0 to 99, the second reads nothing, and the third, for 80 to 119, reads 100 to 199.
// Everything before cursor has been read into recordCache, so the caller must keep the two
// together and pass both again at the next call.
MetadataWriteBatch verifyPreview(qsizetype start, qsizetype end, qsizetype& cursor, qsizetype chunkSize,
    const QList<DamageRepairCandidate>& candidates, QHash<QString, DamageTrackRecord>& recordCache,
    const SortMetadataSettings& sortSettings, const MusicScriptRun& reread)
{
    // A step of 0 or less would leave the cursor in place and the loop would not end, so at least
    // one track is read each time.
    const qsizetype step = std::max<qsizetype>(1, chunkSize);
    while (cursor < end) {
        const qsizetype chunkEnd = std::min(cursor + step, candidates.size());
        QStringList ids;
        for (qsizetype i = cursor; i < chunkEnd; ++i)
            ids.append(candidates[i].persistentID);
        for (DamageTrackRecord& record : fetchCurrentTrackRecords(ids, {}, reread))
            recordCache.insert(record.pid, std::move(record));
        // Moved only after the records are cached: if the fetch throws, the chunk still counts as
        // unread.
        cursor = chunkEnd;
        // Needed when end lies past the list: with 30 candidates and end at 50 the cursor stops at
        // 30, and the loop condition alone would stay true.
        if (chunkEnd >= candidates.size())
            break;
    }
    MetadataWriteBatch batch;
    const bool originalLanguageSort = sortSettings.mode == SortMetadataMode::OriginalLanguage;
    for (qsizetype i = start; i < end && i < candidates.size(); ++i) {
        const DamageRepairCandidate& candidate = candidates[i];
        // A track the re-read did not return is passed on as nullopt, which leaves the decision to
        // checkPreviewUnchanged.
        const auto cached = recordCache.constFind(candidate.persistentID);
        const std::optional<DamageTrackRecord> record
            = cached == recordCache.cend() ? std::nullopt : std::optional<DamageTrackRecord>(*cached);
        // A refusal takes out only its own candidate and is kept as a failure of stage
        // preview_check. A range of 40 with 2 refusals gives 38 items and 2 refused.
        try {
            batch.items.append(checkPreviewUnchanged(candidate, record, originalLanguageSort));
        } catch (const std::exception& refusal) {
            batch.refused.append({candidate.persistentID, QStringLiteral("preview_check"), errorDescription(refusal)});
        }
    }
    return batch;
}

DirtyRepairReport applyRepairsToMusic(const QList<DamageRepairCandidate>& candidates, const WriteProgress& progress,
    const DamageRepairRunServices& services)
{
    // Read once per run, so a setting changed during a long write does not make later batches
    // follow another rule than earlier ones.
    const SortMetadataSettings sortSettings = resolveSortMetadataSettings(defaultsOf(services));
    MetadataWriteOptions options;
    options.fieldsToApply = DamageRepairApply::fieldsToApply();
    options.verifyExpected = true;
    options.action = ApplyAction;
    options.progress = progress;
    // The callback refers to both, so records read ahead for one batch are still there for the
    // next. They start empty in each run, and no record of an earlier run is reused.
    qsizetype cursor = 0;
    QHash<QString, DamageTrackRecord> cache;
    // The write gets a count and a callback instead of a list: a range is re-read and checked when
    // the write asks for it.
    return runMetadataWrite(
        candidates.size(), options,
        [&](qsizetype start, qsizetype end) {
            return verifyPreview(start, end, cursor, DamageRepairApply::PreviewChunkSize, candidates, cache,
                sortSettings, services.reread);
        },
        services.write);
}

WriteRollbackJournalEntry placeholderJournalEntry(const QString& persistentID)
{
    // runMetadataRestore takes journal entries, but accepting current values has no old values to
    // give, so the entry carries just the track ID.
    WriteRollbackJournalEntry entry;
    entry.persistentID = persistentID;
    entry.timestamp = 0;
    return entry;
}

DirtyRepairReport acceptCurrentValues(
    const QStringList& persistentIDs, const WriteProgress& progress, const MetadataWriteServices& services)
{
    // Accepting goes through the restore path, with acceptCurrent set to mark it. There is one
    // entry per ID in the given order, and repeated IDs are kept.
    QList<WriteRollbackJournalEntry> items;
    items.reserve(persistentIDs.size());
    for (const QString& id : persistentIDs)
        items.append(placeholderJournalEntry(id));
    MetadataWriteOptions options;
    options.action = AcceptCurrentAction;
    options.acceptCurrent = true;
    options.progress = progress;
    return runMetadataRestore(items, options, services);
}

LiveDamageRepairOperations::LiveDamageRepairOperations(DamageRepairRunServices services)
    : m_services(std::move(services))
{
    // A runner given in the services is kept; otherwise the work goes to Qt's global thread pool,
    // off the main thread.
    if (!m_services.runInBackground)
        m_services.runInBackground
            = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
}

LiveDamageRepairOperations& LiveDamageRepairOperations::shared()
{
    // Built at the first call with default services, so it uses the shared stores and the thread
    // pool.
    static LiveDamageRepairOperations operations;
    return operations;
}

// Call on the main thread, as the sheet is read here. With the default runner this returns before
// the work is done; the outcome arrives through finishApply or endRepairWithMessage, unless the
// sheet has closed.
void LiveDamageRepairOperations::apply(DamageRepairSheet& sheet, const DamageRepairApplyRequest& request)
{
    m_services.runInBackground([run = ApplyRun{m_services, QPointer<DamageRepairSheet>(&sheet), request,
                                    sheet.persistenceScope()}] { run.applySelectedRepairs(); });
}

void LiveDamageRepairOperations::restore(DamageRepairSheet& sheet, const DamageRepairRestoreRequest& request)
{
    // The services are copied into the closure, not reached through this, so the work does not
    // depend on the operations object. The outcome comes back through finishRestore or
    // endRepairWithMessage.
    m_services.runInBackground([services = m_services, target = QPointer<DamageRepairSheet>(&sheet), request] {
        runRestoreBatches(services, target, request);
    });
}

void LiveDamageRepairOperations::acceptCurrent(
    DamageRepairSheet& sheet, const DamageRepairAcceptCurrentRequest& request)
{
    // The scope is read while the closure is built, still on the calling thread; the worker gets
    // only the value.
    m_services.runInBackground(
        [services = m_services, target = QPointer<DamageRepairSheet>(&sheet), request,
            scope = sheet.persistenceScope()] { runAcceptCurrent(services, target, request, scope); });
}

} // namespace sorvi
