/*
 * Replaces the run engine and the basket so that a test can script what the controller reads from
 * them. The getters return public fields as they stand. A test can assign those fields directly,
 * which emits nothing, or use the script steps, which also emit the matching signals. Calls coming
 * in are logged in actions and runs, and the completion handler handed over is kept for finish to
 * call.
 */
#pragma once

#include "Home/HomeController.h"
#include "Home/HomeRunEngine.h"

#include <QStringList>

namespace sorvi::test {

// A run engine whose published state a test scripts step by step; every
// action is recorded in order.
class FakeHomeRunEngine : public HomeRunEngine
{
    Q_OBJECT

public:
    // Has no cached image and drops each fetch without calling its callback, so no artwork ever
    // arrives.
    struct NoImages : ArtworkProvider
    {
        std::optional<QImage> cachedImage(const QUrl&) const override { return std::nullopt; }
        void fetchArtwork(const QUrl&, std::function<void(const QImage&)>) override { }
    };

    bool running = false, paused = false, finalizing = false;
    RunnerStatus runStatus;
    RunTrigger trigger = RunTrigger::manual;
    int currentCount = 0, totalCount = 0;
    double shownCurrent = 0;
    std::optional<QString> remaining;
    QString hint;
    QList<RuntimeIssueRecord> issues;
    QList<DryRunResolveRecord> resolves;
    bool foundNoAdditions = false, wasApply = false, wasCancelled = false, shareReport = false;
    std::optional<RunConfig> lastConfig;
    int queuedDrops = 0;
    std::optional<QString> dropError;
    std::optional<QString> failedStart;
    QString engineStatusText = QStringLiteral("engine status");
    // Set to false, run and enqueueDroppedRun are still recorded but the engine stays idle, as
    // when a start launches nothing.
    bool startsOnRun = true;
    bool renderActive = false;
    // Empty until the controller reports a value, which lets a test tell "hidden" from "never
    // told".
    std::optional<bool> carouselVisible;
    QStringList actions;
    QList<RunConfig> runs;
    RunCompletedHandler completed;
    FinalizeWritesHandler finalize;
    NoImages images;

    bool isRunning() const override { return running; }
    bool isPaused() const override { return paused; }
    bool isFinalizing() const override { return finalizing; }
    RunnerStatus status() const override { return runStatus; }
    RunTrigger activeRunTrigger() const override { return trigger; }
    int current() const override { return currentCount; }
    int total() const override { return totalCount; }
    double displayedCurrent() const override { return shownCurrent; }
    std::optional<QString> remainingText() const override { return remaining; }
    std::optional<ArtworkItem> currentArtwork() const override { return std::nullopt; }
    QString latestChinaAppleProxyHintReason() const override { return hint; }
    QList<RuntimeIssueRecord> latestRunIssues() const override { return issues; }
    QList<DryRunResolveRecord> latestDryRunResolves() const override { return resolves; }
    bool lastRunFoundNoLibraryAdditions() const override { return foundNoAdditions; }
    bool lastRunWasApplyChanges() const override { return wasApply; }
    bool lastRunWasCancelled() const override { return wasCancelled; }
    std::optional<RunConfig> lastRunConfig() const override { return lastConfig; }
    bool hasCompletedShareReport() const override { return shareReport; }
    int queuedDropCount() const override { return queuedDrops; }
    std::optional<QString> dropQueueError() const override { return dropError; }
    std::optional<QString> startFailure() const override { return failedStart; }
    QString statusText() const override { return engineStatusText; }
    QString preparationStatusText() const override { return QStringLiteral("Preparing 3 of 10"); }
    QString preparationProgressText() const override { return QStringLiteral("3/10"); }

    void run(const RunConfig& config, RunTrigger t) override
    {
        // Recorded before the running check, so a request made during a run shows up in actions
        // and runs but leaves the state alone.
        actions << QStringLiteral("run");
        runs << config;
        if (startsOnRun && !running) {
            // Trigger and configuration are set before any signal, so a slot that asks for them
            // sees those of the new run. The running signals go out while the status is still the
            // old one.
            trigger = t;
            lastConfig = config;
            setRunning(true);
            setStatus({RunnerStatus::Kind::running});
        }
    }
    void enqueueDroppedRun(const RunConfig& config) override
    {
        actions << QStringLiteral("enqueueDrop");
        runs << config;
        // Unlike run, this changes neither the trigger nor the status. A test that depends on
        // either has to set it itself.
        if (startsOnRun && !running) {
            lastConfig = config;
            setRunning(true);
        }
    }
    void pause() override { actions << QStringLiteral("pause"); }
    void resume() override { actions << QStringLiteral("resume"); }
    void stop() override { actions << QStringLiteral("stop"); }
    void setWindowRenderActive(bool active) override { renderActive = active; }
    void setArtworkCarouselVisible(bool visible) override { carouselVisible = visible; }
    ArtworkProvider& artworkProvider() override { return images; }
    void setRunCompletedHandler(RunCompletedHandler handler) override { completed = std::move(handler); }
    void setFinalizeWritesHandler(FinalizeWritesHandler handler) override { finalize = std::move(handler); }

    // Script steps.
    void setRunning(bool value)
    {
        // The field changes first, because a directly connected slot reads it back through
        // isRunning.
        running = value;
        emit isRunningChanged(value);
        emit stateChanged();
    }
    void setStatus(RunnerStatus value)
    {
        runStatus = value;
        emit statusChanged();
    }
    void setHint(const QString& value)
    {
        hint = value;
        emit chinaHintChanged();
    }
    // The end of a run as the engine publishes it: done, not running, then
    // the completion hook.
    void finish(int code, bool firstRun = false)
    {
        // Slots of statusChanged therefore see the finished status while isRunning is still true.
        // Code that acts on the end of a run has to cope with that moment.
        setStatus(RunnerStatus::done(code));
        setRunning(false);
        // No handler may have been set, and calling an empty std::function would throw.
        if (completed)
            completed(code, trigger, firstRun);
    }
};

// A basket the tests fill.
class FakeSelection : public HomeSelection
{
public:
    QStringList ids;
    // Optional and not owned. When it points to a test's event list, stopCollecting is ordered
    // among the other events there; when null, nothing is recorded.
    QStringList* events = nullptr;
    bool hasGroups() const override { return !ids.isEmpty(); }
    QStringList allPersistentIDs() const override { return ids; }
    void stopCollecting() override
    {
        if (events)
            *events << QStringLiteral("stopCollecting");
    }
    void clearGroups() override { ids.clear(); }
};

} // namespace sorvi::test
