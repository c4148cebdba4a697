#include "Runner/RunnerStatusTexts.h"

#include "Common/Localization.h"
#include "Runner/Runner.h"
#include "platform/Clock.h"

#include <cmath>

namespace sorvi {

namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

QString text(const char* key, const char* fallback)
{
    return localizedStringWithDefault(QString::fromLatin1(key), std::nullopt, QString::fromUtf8(fallback));
}

// Formats take %1, %2... (positional, like the tables' "%1$d") and numbers are
// written in plain digits whatever the locale.
QString counts(const QString& format, qint64 a, qint64 b) { return format.arg(QString::number(a), QString::number(b)); }

} // namespace

RunnerTextState RunnerTextState::of(const Runner& runner)
{
    RunnerTextState s;
    s.isRunning = runner.isRunning();
    s.isFinalizing = runner.isFinalizing();
    const RunnerStatus status = runner.status();
    switch (status.kind) {
    case RunnerStatus::Kind::done:
        s.status = Status::done;
        break;
    case RunnerStatus::Kind::idle:
        s.status = Status::idle;
        break;
    case RunnerStatus::Kind::running:
        s.status = Status::running;
        break;
    case RunnerStatus::Kind::paused:
        s.status = Status::paused;
        break;
    case RunnerStatus::Kind::stopping:
        s.status = Status::stopping;
        break;
    }
    s.exitCode = status.exitCode;
    s.stoppedByUser = runner.lastRunWasCancelled();
    s.current = runner.current();
    s.currentAdvancedAt = runner.currentAdvancedAt();
    s.lastError = runner.lastError();
    s.preparationState = runner.preparationState();
    s.libraryPreparationProgress = runner.libraryPreparationProgress();
    s.batchResolveProgress = runner.batchResolveProgress();
    s.networkWaitUntil = runner.networkWaitUntil();
    s.lastRunConfig = runner.lastRunConfig();
    s.now = platform::clock().now();
    return s;
}

QString formatBatchElapsed(qint64 seconds)
{
    const qint64 s = std::max<qint64>(seconds, 0);
    const QString h = text("duration_hours_abbreviated_format", "%1h");
    const QString m = text("duration_minutes_abbreviated_format", "%1m");
    const QString sec = text("duration_seconds_abbreviated_format", "%1s");
    // Only leading zero units are dropped: an hour is "1h 0m".
    if (s >= 3600)
        return h.arg(QString::number(s / 3600)) + QLatin1Char(' ') + m.arg(QString::number((s % 3600) / 60));
    if (s >= 60)
        return m.arg(QString::number(s / 60)) + QLatin1Char(' ') + sec.arg(QString::number(s % 60));
    return sec.arg(QString::number(s));
}

QString runnerStatusText(const RunnerTextState& state)
{
    using Status = RunnerTextState::Status;
    if (state.isFinalizing)
        return text("regroup_running");
    switch (state.status) {
    case Status::idle:
        return text("status_idle");
    case Status::paused:
        return text("status_paused");
    case Status::stopping:
        return text("status_stopping");
    case Status::done: {
        // The exit code of a stopped runner is only its answer to the signal.
        if (state.stoppedByUser)
            return text("status_stopped", "Stopped");
        const QString s = text("status_done_format").arg(QString::number(state.exitCode));
        if (state.exitCode != 0 && state.lastError)
            return s + QStringLiteral(": ") + *state.lastError;
        return s;
    }
    case Status::running:
        break;
    }
    if (state.current == 0 && state.preparationState == RunnerPreparationState::waitingForMusicSync)
        return text("status_waiting_music_sync", "Waiting for Music/iTunes library sync…");
    if (state.current <= 0)
        return text("status_running");
    // A count that has stood still for 20 s says what the batch is doing.
    if (state.currentAdvancedAt.isValid() && state.currentAdvancedAt.msecsTo(state.now) >= 20000) {
        if (const auto detail = runnerBatchProgressDetailText(state))
            return text("status_running") + QStringLiteral(" · ") + *detail;
    }
    return text("status_running");
}

bool runnerIsCheckingForNewTracks(const RunnerTextState& state)
{
    using Phase = LibraryPreparationProgress::Phase;
    return state.isRunning && state.preparationState == RunnerPreparationState::preparing && state.lastRunConfig
        && state.lastRunConfig->allLibrary
        && state.lastRunConfig->incrementalDiscoveryMode == IncrementalDiscoveryMode::persistentId
        && (!state.libraryPreparationProgress || state.libraryPreparationProgress->phase == Phase::snapshot
            || state.libraryPreparationProgress->phase == Phase::verify_snapshot);
}

std::optional<QString> runnerLibraryPreparationText(const RunnerTextState& state)
{
    using Phase = LibraryPreparationProgress::Phase;
    if (state.preparationState != RunnerPreparationState::preparing || !state.libraryPreparationProgress)
        return std::nullopt;
    const auto& p = *state.libraryPreparationProgress;
    switch (p.phase) {
    case Phase::snapshot:
        if (p.total == 0)
            return text("status_preparing");
        return counts(text("progress_reading_ids_format", "Reading library IDs: %1/%2"), p.completed, p.total);
    case Phase::verify_snapshot:
        if (p.total == 0)
            return text("status_preparing");
        return counts(text("progress_verifying_ids_format", "Verifying library IDs: %1/%2"), p.completed, p.total);
    case Phase::tracks:
        return counts(text("progress_reading_library_format", "Reading library: %1/%2"), p.completed, p.total);
    case Phase::albums:
        return text("progress_finding_siblings", "Finding tracks from the same albums…");
    case Phase::siblings:
        return counts(text("progress_reading_siblings_format", "Reading album tracks: %1/%2"), p.completed, p.total);
    case Phase::ready:
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

std::optional<BatchResolveProgress> unfinishedBatch(const RunnerTextState& state)
{
    const auto& p = state.batchResolveProgress;
    if (!p || (p->stage == BatchResolveProgress::Stage::tracks && p->done >= p->total))
        return std::nullopt;
    return p;
}

} // namespace

std::optional<QString> runnerBatchProgressDetailText(const RunnerTextState& state)
{
    const auto p = unfinishedBatch(state);
    if (!p)
        return std::nullopt;
    const QString elapsed = formatBatchElapsed(p->elapsedSeconds);
    QString detail = p->stage == BatchResolveProgress::Stage::tracks
        ? localizedPlural(QStringLiteral("batch_progress_tracks_format"), p->total, {localizedCount(p->done), elapsed})
        : localizedPlural(QStringLiteral("batch_progress_catalog_format"), p->total, {elapsed});
    if (state.networkWaitUntil) {
        const double seconds = double(state.now.msecsTo(*state.networkWaitUntil)) / 1000.0;
        if (seconds >= 1.0)
            detail += QStringLiteral(" · ")
                + text("network_wait_itunes_format", "iTunes rate limit, resuming in %1 s")
                      .arg(QString::number(qint64(std::ceil(seconds))));
    }
    return detail;
}

std::optional<QString> runnerBatchProgressCompactText(const RunnerTextState& state)
{
    const auto p = unfinishedBatch(state);
    if (!p)
        return std::nullopt;
    if (p->stage == BatchResolveProgress::Stage::tracks)
        return counts(text("batch_progress_compact_format", "Resolving batch %1/%2"), p->done, p->total);
    return text("batch_progress_compact_catalog_format", "Resolving batch · %1")
        .arg(formatBatchElapsed(p->elapsedSeconds));
}

QString runnerPreparationStatusText(const RunnerTextState& state)
{
    if (runnerIsCheckingForNewTracks(state))
        return text("progress_checking_new_tracks", "Checking for new tracks…");
    if (const auto library = runnerLibraryPreparationText(state))
        return *library;
    switch (state.preparationState) {
    case RunnerPreparationState::preparing:
        return text("status_preparing");
    case RunnerPreparationState::waitingForMusicSync:
        return text("status_waiting_music_sync", "Waiting for Music/iTunes library sync…");
    case RunnerPreparationState::resolvingCatalogBatch: {
        const QString b = text("status_resolving_catalog_batch", "Resolving the current batch through the backend…");
        const auto detail = runnerBatchProgressDetailText(state);
        return detail ? b + QLatin1Char(' ') + *detail : b;
    }
    }
    return text("status_preparing");
}

QString runnerPreparationProgressText(const RunnerTextState& state)
{
    if (runnerIsCheckingForNewTracks(state))
        return text("progress_checking_new_tracks", "Checking for new tracks…");
    if (const auto library = runnerLibraryPreparationText(state))
        return *library;
    switch (state.preparationState) {
    case RunnerPreparationState::preparing:
        return text("progress_preparing");
    case RunnerPreparationState::waitingForMusicSync:
        return text("progress_waiting_music_sync", "Waiting for sync");
    case RunnerPreparationState::resolvingCatalogBatch:
        if (const auto compact = runnerBatchProgressCompactText(state))
            return *compact;
        return text("progress_resolving_catalog_batch", "Resolving batch");
    }
    return text("progress_preparing");
}

} // namespace sorvi
