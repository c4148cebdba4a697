#pragma once

#include "Home/HomeRunEngine.h"

#include <memory>

namespace sorvi {

class Runner;

// Binds the home window and the menu-bar panel to the application's Runner.
class RunnerHomeEngine : public HomeRunEngine
{
    Q_OBJECT

public:
    explicit RunnerHomeEngine(Runner& runner, QObject* parent = nullptr);
    ~RunnerHomeEngine() override;

    bool isRunning() const override;
    bool isPaused() const override;
    bool isFinalizing() const override;
    RunnerStatus status() const override;
    RunTrigger activeRunTrigger() const override;
    int current() const override;
    int total() const override;
    double displayedCurrent() const override;
    std::optional<QString> remainingText() const override;
    std::optional<ArtworkItem> currentArtwork() const override;
    QString latestChinaAppleProxyHintReason() const override;
    QList<RuntimeIssueRecord> latestRunIssues() const override;
    QList<DryRunResolveRecord> latestDryRunResolves() const override;
    bool lastRunFoundNoLibraryAdditions() const override;
    bool lastRunWasApplyChanges() const override;
    bool lastRunWasCancelled() const override;
    std::optional<RunConfig> lastRunConfig() const override;
    bool hasCompletedShareReport() const override;
    int queuedDropCount() const override;
    std::optional<QString> dropQueueError() const override;
    std::optional<QString> startFailure() const override;
    QString statusText() const override;
    QString preparationStatusText() const override;
    QString preparationProgressText() const override;

    void run(const RunConfig& config, RunTrigger trigger) override;
    void enqueueDroppedRun(const RunConfig& config) override;
    void pause() override;
    void resume() override;
    void stop() override;

    void setWindowRenderActive(bool active) override;
    void setArtworkCarouselVisible(bool visible) override;
    ArtworkProvider& artworkProvider() override;

    void setRunCompletedHandler(RunCompletedHandler handler) override;
    void setFinalizeWritesHandler(FinalizeWritesHandler handler) override;

private:
    void noteChange();
    void readOutcomes(qsizetype appended);

    Runner& m_runner;
    std::unique_ptr<ArtworkProvider> m_artwork;
    QString m_lastHint;
    bool m_preparationNoteQueued = false;
    std::optional<QString> m_startFailure;
};

} // namespace sorvi
