#include "Automation/PIDIncrementalPreflight.h"

#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/UniqueStrings.h"
#include "Stores/PersistentStoreVersion.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace sorvi {
namespace {

const QString tag = QStringLiteral("[LibraryChangeMonitor] ");

// Writes unless a run has started meanwhile (the runner owns the file then);
// a failure is logged with the given prefix.
void saveState(const PIDIncrementalStatePayload& payload, const QString& file, const QString& failurePrefix)
{
    std::lock_guard guard(PIDIncrementalState::stateFileMutex());
    if (PIDIncrementalState::runnerUsingStateFile()) {
        AppLog::write(tag + QStringLiteral("A run started during the PID check; its state write was left to the run."));
        return;
    }
    try {
        PIDIncrementalState::save(payload, file);
    } catch (const DomainError& error) {
        AppLog::write(tag + failurePrefix + error.description());
    }
}

} // namespace

PIDIncrementalWatcherDecision pidIncrementalPreflight(const PIDIncrementalPreflightInputs& inputs)
{
    if (!inputs.isMusicAppRunning())
        return PIDIncrementalWatcherDecision::skip(
            tag + QStringLiteral("Music.app is closed; deferring the background PID check."));

    const QString readFailure = tag
        + QStringLiteral("PID incremental preflight failed; skipping auto run because no new PID could be confirmed. ");
    QStringList current;
    try {
        current = normalizedUniqueStrings(inputs.readLibrary().persistentIDs);
    } catch (const DomainError& error) {
        return PIDIncrementalWatcherDecision::skip(readFailure + error.description());
    }
    if (current.isEmpty())
        return PIDIncrementalWatcherDecision::skip(readFailure + QStringLiteral("The library read listed no tracks."));

    const QString observedAt = internetDateTime(inputs.now);
    const auto stored = PIDIncrementalState::decodePayload(inputs.stateFile);
    if (!stored) {
        PIDIncrementalStatePayload baseline;
        baseline.version = PIDIncrementalState::CurrentVersion;
        baseline.producerVersion = currentProducerVersion();
        baseline.producerBuild = currentBuildNumber();
        baseline.knownPIDs = current;
        baseline.lastObservedAt = observedAt;
        saveState(baseline, inputs.stateFile, QStringLiteral("Failed to initialize PID incremental baseline: "));
        return PIDIncrementalWatcherDecision::skip(
            tag + QStringLiteral("Initialized the PID baseline without starting an auto run."));
    }

    const QSet<QString> known(stored->knownPIDs.cbegin(), stored->knownPIDs.cend());
    const bool anyNew
        = std::any_of(current.cbegin(), current.cend(), [&](const QString& id) { return !known.contains(id); });
    if (anyNew)
        return PIDIncrementalWatcherDecision::run();

    const QSet<QString> present(current.cbegin(), current.cend());
    PIDIncrementalStatePayload refreshed = *stored;
    refreshed.knownPIDs = current;
    refreshed.pendingPIDs.clear();
    refreshed.retryStates.clear();
    for (const QString& id : stored->pendingPIDs) {
        if (!present.contains(id))
            continue;
        refreshed.pendingPIDs.append(id);
        refreshed.retryStates.insert(id, stored->retryStates.value(id, PIDIncrementalRetryState::migration()));
    }
    refreshed.lastObservedAt = observedAt;
    saveState(refreshed, inputs.stateFile,
        QStringLiteral("Failed to refresh PID incremental state after a no-new-PID check: "));
    return PIDIncrementalWatcherDecision::skip(tag
        + QStringLiteral("Skipping incremental auto run because the PID diff contains no new tracks; retained ")
        + QString::number(refreshed.pendingPIDs.size()) + QStringLiteral(" pending track(s)."));
}

std::optional<QDateTime> earliestPIDRetryDate(const PIDIncrementalStatePayload& payload)
{
    std::optional<QDateTime> earliest;
    const QDateTime distantPast = QDateTime::fromSecsSinceEpoch(-62135596800LL, Qt::UTC);
    for (const QString& id : payload.pendingPIDs) {
        QDateTime due = distantPast;
        const auto state = payload.retryStates.constFind(id);
        if (state != payload.retryStates.cend()) {
            if (const std::optional<QDateTime> parsed = parseInternetDateTime(state->nextRetryAt.trimmed()))
                due = *parsed;
        }
        if (!earliest || due < *earliest)
            earliest = due;
    }
    return earliest;
}

PIDRetryTimerPlan planPIDRetryTimer(
    const QDateTime& due, const QDateTime& now, const std::optional<QDateTime>& lastRetryRunAt)
{
    constexpr qint64 minimumGapMs = 300 * 1000;
    qint64 delay = std::max<qint64>(now.msecsTo(due), 1000);
    if (lastRetryRunAt)
        delay = std::max(delay, minimumGapMs - lastRetryRunAt->msecsTo(now));
    delay = std::max<qint64>(delay, 1000);
    const qint64 tolerance = std::clamp<qint64>(delay / 20, 5000, 300 * 1000);
    return {delay, tolerance};
}

QString internetDateTime(const QDateTime& moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseInternetDateTime(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace sorvi
