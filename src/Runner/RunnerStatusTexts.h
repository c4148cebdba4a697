#pragma once

#include "Runner/RunConfig.h"
#include "Runner/RunnerOutputProtocol.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace sorvi {

class Runner;
struct RunnerStatus;

// What the status and preparation texts read of the runner, taken at one
// moment, so the texts are plain functions of it.
struct RunnerTextState
{
    bool isRunning = false;
    bool isFinalizing = false;
    enum class Status { done, idle, running, paused, stopping } status = Status::idle;
    int exitCode = 0; // with done
    bool stoppedByUser = false; // with done: the user stopped the run
    int current = 0;
    QDateTime currentAdvancedAt;
    std::optional<QString> lastError;
    RunnerPreparationState preparationState = RunnerPreparationState::preparing;
    std::optional<LibraryPreparationProgress> libraryPreparationProgress;
    std::optional<BatchResolveProgress> batchResolveProgress;
    std::optional<QDateTime> networkWaitUntil;
    std::optional<RunConfig> lastRunConfig;
    QDateTime now;

    // The runner's state now (platform::clock()).
    static RunnerTextState of(const Runner& runner);
};

// A short duration for the batch texts: minutes and seconds below an hour,
// hours and minutes from an hour on, leading zero units dropped.
QString formatBatchElapsed(qint64 seconds);

// The one-line status of the home window and the menu-bar popover.
QString runnerStatusText(const RunnerTextState& state);
QString runnerPreparationStatusText(const RunnerTextState& state);
QString runnerPreparationProgressText(const RunnerTextState& state);
bool runnerIsCheckingForNewTracks(const RunnerTextState& state);
std::optional<QString> runnerLibraryPreparationText(const RunnerTextState& state);
std::optional<QString> runnerBatchProgressDetailText(const RunnerTextState& state);
std::optional<QString> runnerBatchProgressCompactText(const RunnerTextState& state);

} // namespace sorvi
