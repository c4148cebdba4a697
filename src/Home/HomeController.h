#pragma once

#include "Home/HomeServices.h"
#include "MusicAutomation/MusicTrackDropPayload.h"
#include "Runner/RunConfig.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace sorvi {

namespace platform {
class UserDefaults;
}
class HomeRunEngine;

// The state and handlers of one home window, without widgets: run actions,
// run start and end reactions with the post-run prompts, the review openers,
// the onboarding prompt, alerts and window visibility. The window's widgets
// read its flags and call its handlers. Main thread only.
class HomeController : public QObject
{
    Q_OBJECT

public:
    HomeController(HomeRunEngine& engine, platform::UserDefaults& defaults, HomeSelection& selection,
        ReviewWindowCoordinator& coordinator, HomeServices services, QObject* parent = nullptr);
    ~HomeController() override;

    HomeRunEngine& engine() const { return m_engine; }
    platform::UserDefaults& defaults() const { return m_defaults; }
    const HomeServices& services() const { return m_services; }
    HomeSelection& selection() const { return m_selection; }

    // Derived values.
    bool isPreparing() const;
    bool isUpToDate() const;
    bool isBusy() const;
    QString statusText() const;
    // The dropped-run line; empty while no dropped run waits.
    QString dropQueueText() const;
    // Why the last start launched nothing; empty once a run is going.
    QString startFailureText() const;

    // Run configuration of every run started here.
    RunConfig makeRunConfig(std::optional<bool> allLibrary = std::nullopt, const RunConfigInputs& inputs = {}) const;

    // Run actions.
    void startManualRun();
    void togglePause();
    void stop();
    void handleTrackDrop(const MusicTrackDropPayload& drop);
    void runFromNoSelectionAlert();
    void setApplyChanges(bool on);
    void setAllLibrary(bool on);

    // Window life: appearance, visibility, close.
    void handleAppear();
    void handleWindowVisibilityChange(const QVariantMap& info);
    // The window is gone: late answers are dropped from here on.
    void windowClosed();
    bool isClosed() const { return m_closed; }
    void setStageBlockHeight(double height);
    double stageBlockHeight() const { return m_stageBlockHeight; }

    // Run reactions (the application-lifetime hooks forward to these).
    void handleRunCompleted(int exitCode, RunTrigger trigger);

    // Toolbar actions.
    void triggerQuickRegroup();
    void openHelp();
    void openSettings();

    // Openers.
    void openMetadataRepair();
    void openModificationHistory();
    // Each answers whether its window is showing; one that cannot be shown
    // clears its flag.
    bool presentModificationHistoryWindow();
    bool presentSuspiciousReviewWindow();
    bool presentDryRunReviewWindow();

    // Onboarding.
    void presentPendingAutoRunOnboarding();
    void enableAutomaticRuns();
    void completeAutoRunOnboarding();
    bool onboardingArmed() const;

    // Prompts and alerts: the views clear their flag when they close.
    enum class Prompt {
        scheduleSheet,
        setupSheet,
        autoRunOnboarding,
        chinaAppleProxy,
        parserStructure,
        persistentStoreVersion,
        noSelection,
        trackDropSelection,
    };
    bool isShown(Prompt prompt) const;
    void setShown(Prompt prompt, bool shown);
    QString chinaAppleProxyAlertMessage() const { return m_chinaAppleProxyAlertMessage; }
    QString parserStructureAlertMessage() const { return m_parserStructureAlertMessage; }
    QString persistentStoreVersionAlertMessage() const { return m_persistentStoreVersionAlertMessage; }
    void handlePersistentStoreVersionMismatch(const QVariant& message);
    bool canPresentRemoteNotice() const;

    // View state read by the views and tests.
    bool didAppear() const { return m_didAppear; }
    bool windowRenderActive() const { return m_windowRenderActive; }
    bool isMusicTrackDropTargeted() const { return m_isMusicTrackDropTargeted; }
    void setMusicTrackDropTargeted(bool targeted);
    // The drop target takes drops in every status but stopping.
    bool isMusicTrackDropEnabled() const;
    bool collectedApplyRunActive() const { return m_collectedApplyRunActive; }
    std::optional<bool> pendingAllLibraryRestore() const { return m_pendingAllLibraryRestore; }
    bool pendingAutoRunOnboardingAfterPostRunUI() const { return m_pendingAutoRunOnboardingAfterPostRunUI; }
    bool didShowChinaAppleProxyAlertThisRun() const { return m_didShowChinaAppleProxyAlertThisRun; }
    bool showRunSuspiciousReviewWindow() const { return m_showRunSuspiciousReviewWindow; }
    bool showDryRunReviewWindow() const { return m_showDryRunReviewWindow; }
    bool showModificationHistoryWindow() const { return m_showModificationHistoryWindow; }
    bool modificationHistoryLoadInProgress() const { return m_modificationHistoryLoadInProgress; }
    const PostRunReviewState& suspiciousReview() const { return m_suspicious; }
    const PostRunReviewState& dryRunReview() const { return m_dryRun; }
    const QList<DamageRepairCandidate>& modificationHistoryCandidates() const { return m_history; }

    // The record's edge for a stage of width w and height h.
    static double recordSize(double width, double height);

    static constexpr int OnboardingDelayMs = 300;

signals:
    // Any flag or text the views show changed.
    void changed();

private:
    void handleRunningChange(bool running);
    void handleRunStatusChange();
    void handleChinaAppleProxyHintChange();
    void handleSettingChanged(const QString& key);
    void setFlag(bool& flag, bool value);
    void log(const QString& line) const;
    void later(int ms, std::function<void()> work);
    HomeReviewSession reviewSession(const QString& kind);
    bool presentReview(const QString& kind);
    // The end of a run as its completion read it.
    struct RunEnd
    {
        RunTrigger trigger = RunTrigger::manual;
        bool succeeded = false;
        bool wrote = false;
        bool allLibrary = false;
        bool foundNoLibraryAdditions = false;
        bool cancelled = false;
        bool shareReport = false;
    };
    // What is looked through after a run, off the GUI thread.
    struct RunEndInput
    {
        QList<RuntimeIssueRecord> issues;
        std::optional<QList<DryRunResolveRecord>> dryRunRecords; // a dry run's
        bool askChinaHint = false;
        bool liveChinaHint = false;
        QStringList languages;
    };
    struct PreparedReviews
    {
        bool chinaHint = false;
        QString chinaMessage;
        bool pageAlert = false;
        QString pageMessage;
        bool detectedInChina = false;
        std::optional<PostRunReviewState> suspicious;
        std::optional<PostRunReviewState> dryRun;
        // The reviews' row and album regions, read from their codes.
        InitialLookupRegions suspiciousRegions;
        InitialLookupRegions dryRunRegions;
        bool openSuspicious = false;
        bool openDryRun = false;
    };
    // Steps 3 to 7 of the end of a run up to the prompts: hints, alerts and
    // the reviews prepared in their order. Any thread.
    static PreparedReviews lookThroughRunEnd(const RunEnd& end, const RunEndInput& input,
        const HomeServices::SuspiciousReviewPreparation& suspicious,
        const HomeServices::DryRunReviewPreparation& dryRun);
    void finishRunCompletion(const RunEnd& end, const PreparedReviews& prepared);

    HomeRunEngine& m_engine;
    platform::UserDefaults& m_defaults;
    HomeSelection& m_selection;
    ReviewWindowCoordinator& m_coordinator;
    HomeServices m_services;

    bool m_closed = false;
    bool m_didAppear = false;
    bool m_windowRenderActive = false;
    double m_stageBlockHeight = 0;
    bool m_isMusicTrackDropTargeted = false;
    bool m_collectedApplyRunActive = false;
    std::optional<bool> m_pendingAllLibraryRestore;

    bool m_showScheduleSheet = false;
    bool m_showSetupSheet = false;
    bool m_showAutoRunOnboardingAlert = false;
    bool m_showChinaAppleProxyAlert = false;
    bool m_showParserStructureAlert = false;
    bool m_showPersistentStoreVersionAlert = false;
    bool m_showNoSelectionAlert = false;
    bool m_showTrackDropSelectionAlert = false;
    QString m_chinaAppleProxyAlertMessage;
    QString m_parserStructureAlertMessage;
    QString m_persistentStoreVersionAlertMessage;
    bool m_didShowChinaAppleProxyAlertThisRun = false;
    bool m_pendingAutoRunOnboardingAfterPostRunUI = false;

    bool m_showRunSuspiciousReviewWindow = false;
    bool m_showDryRunReviewWindow = false;
    bool m_showModificationHistoryWindow = false;
    bool m_modificationHistoryLoadInProgress = false;
    PostRunReviewState m_suspicious;
    PostRunReviewState m_dryRun;
    InitialLookupRegions m_suspiciousRegions;
    InitialLookupRegions m_dryRunRegions;
    QList<DamageRepairCandidate> m_history;
};

} // namespace sorvi
