#pragma once

#include "Common/RunTrigger.h"
#include "Home/Visuals/ArtworkProvider.h"
#include "Runner/RunConfig.h"
#include "Runner/Runner.h"
#include "Stores/DryRunResolveRecord.h"
#include "Stores/RuntimeIssueRecord.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

// The run engine as the home window and the menu-bar panel see it: its
// published state, its actions and its two hooks. The application binds it to
// the Runner; tests script a fake through state sequences. Main thread only.
class HomeRunEngine : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    using RunCompletedHandler = std::function<void(int exitCode, RunTrigger trigger, bool firstRun)>;
    using FinalizeCompletion = std::function<void(std::optional<QString> error)>;
    using FinalizeWritesHandler = std::function<void(const QStringList& writtenIDs, FinalizeCompletion done)>;

    virtual bool isRunning() const = 0;
    virtual bool isPaused() const = 0;
    virtual bool isFinalizing() const = 0;
    virtual RunnerStatus status() const = 0;
    virtual RunTrigger activeRunTrigger() const = 0;
    virtual int current() const = 0;
    virtual int total() const = 0;
    // The smoothed count the progress line shows, and the remaining time.
    virtual double displayedCurrent() const = 0;
    virtual std::optional<QString> remainingText() const = 0;
    virtual std::optional<ArtworkItem> currentArtwork() const = 0;
    virtual QString latestChinaAppleProxyHintReason() const = 0;
    virtual QList<RuntimeIssueRecord> latestRunIssues() const = 0;
    virtual QList<DryRunResolveRecord> latestDryRunResolves() const = 0;
    virtual bool lastRunFoundNoLibraryAdditions() const = 0;
    virtual bool lastRunWasApplyChanges() const = 0;
    virtual bool lastRunWasCancelled() const = 0;
    virtual std::optional<RunConfig> lastRunConfig() const = 0;
    virtual bool hasCompletedShareReport() const = 0;
    virtual int queuedDropCount() const = 0;
    virtual std::optional<QString> dropQueueError() const = 0;
    // Why the last start did not launch (no runner script, no Python, a
    // regroup in the way…); none once a run is going.
    virtual std::optional<QString> startFailure() const = 0;

    virtual QString statusText() const = 0;
    virtual QString preparationStatusText() const = 0;
    virtual QString preparationProgressText() const = 0;

    virtual void run(const RunConfig& config, RunTrigger trigger) = 0;
    virtual void enqueueDroppedRun(const RunConfig& config) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;

    virtual void setWindowRenderActive(bool active) = 0;
    virtual void setArtworkCarouselVisible(bool visible) = 0;
    virtual ArtworkProvider& artworkProvider() = 0;

    virtual void setRunCompletedHandler(RunCompletedHandler handler) = 0;
    virtual void setFinalizeWritesHandler(FinalizeWritesHandler handler) = 0;

signals:
    void isRunningChanged(bool running);
    void statusChanged();
    void chinaHintChanged();
    // Any other published value (progress, flags, texts, artwork).
    void stateChanged();
};

} // namespace sorvi
