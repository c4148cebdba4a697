#pragma once

#include "Common/RunTrigger.h"
#include "DamageRepair/Engine/PostRunReview.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "DamageRepair/Window/DamageRepairSheetTypes.h"
#include "Stores/DamageRepairReviewRecord.h"
#include "Stores/DryRunResolveRecord.h"
#include "Stores/RuntimeIssueRecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi {

class SchedulerControls;

// The collected selection of the home window as its actions need it. The
// window binds it to its own selection collector.
class HomeSelection
{
public:
    virtual ~HomeSelection() = default;
    virtual bool hasGroups() const = 0;
    virtual QStringList allPersistentIDs() const = 0;
    // Stops live polling; the basket stays.
    virtual void stopCollecting() = 0;
    // Empties the basket's groups.
    virtual void clearGroups() = 0;
};

// What one review window of the home window is opened with.
struct HomeReviewSession
{
    enum class Mode { repair, restoreOnly, modificationHistory };
    QString key;
    QString windowIdentifier;
    bool autoStartLookup = false;
    DamageRepairReviewScope persistenceScope = DamageRepairReviewScope::repairWorkflow;
    Mode mode = Mode::repair;
    std::optional<QString> initialLookupRegionCode;
    InitialLookupRegions initialLookupRegions;
    std::function<void()> onModificationHistoryChanged;
    QList<DamageRepairCandidate> candidates;
    bool isLoading = false;
    // Called once with the candidates that remain when the window completes.
    std::function<void(const QList<DamageRepairCandidate>&)> completion;
};

// The coordinator of the repair windows, as far as the home window uses it:
// a key is either registered (open) or not.
class ReviewWindowCoordinator
{
public:
    virtual ~ReviewWindowCoordinator() = default;
    virtual bool isOpen(const QString& key) const = 0;
    // Refreshes an open window's candidates and loading state and brings it
    // forward; the rest of its session stays.
    virtual void refresh(const QString& key, const QList<DamageRepairCandidate>& candidates, bool isLoading) = 0;
    // Creates, registers and shows a new window; false when none can be
    // shown, and then nothing is registered.
    virtual bool open(const HomeReviewSession& session) = 0;
    virtual void openMetadataRepair() = 0;
};

// Everything the home window reaches outside itself. Unset members do
// nothing (or answer the neutral value) so tests set only what they watch.
struct HomeServices
{
    // Tracks selected in the Music app; -1 when the question fails.
    std::function<int()> musicSelectionCount;
    std::function<void()> showMainWindow;
    std::function<void()> showSettingsWindow;
    std::function<void(const QString& anchor)> openHelpAnchor;
    std::function<void(bool enabled)> applyLoginItem;
    std::function<void()> reschedule;
    // The scheduler as the schedule sheet edits it; none: the sheet cannot
    // be shown and the settings window stands in.
    SchedulerControls* scheduler = nullptr;
    std::function<void()> startQuickRegroup;
    // Runs on a worker thread; throws on a failed Music app read.
    std::function<QList<DamageRepairCandidate>()> loadModificationHistory;
    std::function<void()> clearPendingHistoryReviews;
    using SuspiciousReviewPreparation = std::function<bool(
        const QList<RuntimeIssueRecord>&, RunTrigger, const QStringList& languages, PostRunReviewState*)>;
    using DryRunReviewPreparation = std::function<bool(
        const QList<DryRunResolveRecord>&, RunTrigger, const QStringList& languages, PostRunReviewState*)>;
    SuspiciousReviewPreparation prepareSuspiciousReview;
    DryRunReviewPreparation prepareDryRunReview;
    // Runs the post-run review preparations off the GUI thread, one at a
    // time in the order given. Unset: at once, on the calling thread.
    std::function<void(std::function<void()>)> runInBackground;
    std::function<void(bool)> setShareDetectedInChina;
    std::function<void(bool isManual, bool activate)> runShareDidFinish;
    std::function<void()> endShareArtworkRun;
    std::function<std::optional<int>()> dragPasteboardChangeCount;
    std::function<bool()> isSetupComplete;
    // Runs on a worker thread (it starts Python).
    std::function<bool()> checkEnvironment;
    // Runs work once the window's first frame is out (at once when unset),
    // dropped when context is gone.
    std::function<void(QObject* context, std::function<void()> work)> afterFirstFrame;
    std::function<void(bool hide)> applyDockIconPolicy;
    std::function<void(const QString&)> log;
    // Deferred work: after ms milliseconds on the main thread, dropped when
    // context is gone. Unset: a single-shot timer.
    std::function<void(int ms, QObject* context, std::function<void()> work)> schedule;
};

// The application's real services.
HomeServices liveHomeServices();

} // namespace sorvi
