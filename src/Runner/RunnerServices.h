#pragma once

#include "Common/RunTrigger.h"
#include "Prerequisites/RunnerPrerequisites.h"
#include "Runner/RunConfig.h"
#include "Runner/RunShareEvidence.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace sorvi {

// What the run engine asks of neighbours that grow separately: remaining-time
// estimation, artwork, sleep prevention, dependency recovery, notifications,
// sharing and experience reports. Each default does nothing, so a run works
// end to end before the real ones are installed. All members are called on
// the main thread unless they say otherwise.

class RunEstimation
{
public:
    virtual ~RunEstimation() = default;
    // Run start: reset the estimator and its presentation, load the history
    // of runs like this one.
    virtual void beginRun(const RunConfig&, const QString& /*runnerScriptPath*/) { }
    virtual void noteStartupEstimate(double /*seconds*/) { }
    virtual void noteWrite() { }
    // Every progress publication feeds the estimator and the smoothed count;
    // immediate moves the shown count at once.
    virtual void recordProgress(int /*current*/, int /*total*/, bool /*immediate*/) { }
    virtual void refreshRemainingTime() { }
    virtual void startTimers() { }
    virtual void stopRemainingTimeTimer() { }
    virtual void stopProgressDisplayTimer() { }
    // Completion: the shown count settles on count and the remaining time is
    // cleared.
    virtual void settleDisplay(int /*count*/) { }
    virtual void saveHistory() { }
    // Pause freezes the shown count and stops the timers; resume moves the
    // estimator's times over the paused stretch and restarts them.
    virtual void paused() { }
    virtual void resumed() { }
};

class RunArtwork
{
public:
    virtual ~RunArtwork() = default;
    virtual void beginRun() { }
    virtual void setRunning(bool /*running*/, bool /*paused*/) { }
    // An "ARTWORK|" or "PRELOAD|" line to fetch and show.
    virtual void handleLine(const QString& /*line*/, bool /*preload*/) { }
    // The home window's visibility (nothing is presented while hidden).
    virtual void setVisible(bool /*visible*/) { }
};

class RunSleepPrevention
{
public:
    virtual ~RunSleepPrevention() = default;
    virtual void beginActivity() { }
    virtual void endActivity() { }
    // The closed-lid session, its refresh timer and network observer.
    virtual void beginClosedLidMonitoring() { }
    virtual void progressPublished(int /*total*/) { }
    virtual void endClosedLid() { }
};

// The closed-lid sleep session of a run, kept in line with the closed-lid
// mode, the power state and the network while the run lasts. The
// application fills it from the closed-lid policy and the power helper
// client; without one a run has no closed-lid prevention. Main thread;
// nothing here may wait.
class RunClosedLidSleep
{
public:
    virtual ~RunClosedLidSleep() = default;
    // After a launch: the 30 s re-evaluation and the network observer when
    // wanted. output writes a line into the run's output.
    virtual void runStarted(qint64 /*runnerProcessID*/, std::function<void(const QString&)> /*output*/) { }
    // A progress publication with a known total: begins the session when
    // the last readings want one (never reads anything itself).
    virtual void progressPublished(int /*total*/) { }
    // The user changed the closed-lid mode.
    virtual void modeChanged() { }
    // Ends the session, the timer and the observer.
    virtual void runEnded() { }
};

class RunDependencyRecovery
{
public:
    virtual ~RunDependencyRecovery() = default;
    virtual void resetBudgets() { }
    // The launch found no usable runtime: true when an install was scheduled.
    virtual bool scheduleManagedRuntimeRecovery(RunTrigger, const PythonRuntimeStatus&) { return false; }
    // Finalisation of a failed run: true when the recovery takes the run
    // over. It then restarts the run, or, when it cannot, has the runner
    // finish the failed run (Runner::resumeFinalization).
    virtual bool recoverAndRestart(int /*exitCode*/, RunTrigger) { return false; }
    // An install of the recovery is under way (no child exists meanwhile).
    virtual bool isRecovering() const { return false; }
    // The managed Python runtime is being installed for a run.
    virtual bool isRecoveringPythonRuntime() const { return false; }
    // After completion (the language detector check).
    virtual void runCompleted() { }
};

class RunNotifications
{
public:
    virtual ~RunNotifications() = default;
    virtual void resetRun() { }
    virtual void notifyRunFinished(int /*exitCode*/) { }
    virtual void noteNetworkIssue(const QString& /*message*/, bool /*force*/) { }
};

class RunSharing
{
public:
    virtual ~RunSharing() = default;
    virtual QUuid beginRun() { return QUuid::createUuid(); }
    virtual void endRun(const QUuid&) { }
    // The bytes of an artwork fetched during the run, for the poster.
    virtual void storeArtwork(const QByteArray& /*data*/, const QString& /*url*/, const QUuid& /*run*/) { }
    // The share report of a finished run; its ID, or nothing when none.
    virtual std::optional<QUuid> makeReport(bool /*applied*/, const QDateTime&, const RunShareEvidence&)
    {
        return std::nullopt;
    }
};

// Opt-in experience reports. submit() and finishRun() are called on the
// output reader's thread; the rest on the main thread.
class RunExperienceReports
{
public:
    virtual ~RunExperienceReports() = default;
    virtual bool consentHolds() { return false; }
    // Before every launch, with the run's enhanced flag: the run's token,
    // or none when its reports are not wanted.
    virtual std::optional<QUuid> beginRun(bool /*enhanced*/) { return std::nullopt; }
    virtual void submit(const QString& /*json*/, const std::optional<QUuid>& /*token*/) { }
    virtual void endRun(const std::optional<QUuid>&) { }
    virtual void finishRun(const std::optional<QUuid>&, double /*delaySeconds*/) { }
};

// Everything the runner reaches outside itself. Unset members use the
// application's real services.
struct RunnerServices
{
    RunEstimation* estimation = nullptr;
    RunArtwork* artwork = nullptr;
    RunSleepPrevention* sleepPrevention = nullptr;
    RunClosedLidSleep* closedLidSleep = nullptr; // none: no closed-lid prevention
    RunDependencyRecovery* dependencyRecovery = nullptr;
    RunNotifications* notifications = nullptr;
    RunSharing* sharing = nullptr;
    RunExperienceReports* experienceReports = nullptr;
    RunnerPrerequisites* prerequisites = nullptr;
    std::function<QString()> runnerScriptPath;
    std::function<bool()> hasPendingRegroupRecovery;
    std::function<bool(const QString&)> tryAcquireMusicOperationLock;
    std::function<void(const QString&)> releaseMusicOperationLock;
    std::function<bool(const QString&, const QByteArray&, QString*)> writePrivateFile;
    std::function<QString()> temporaryDirectory;
    // The console echo of runner lines; standard output by default.
    std::function<void(const QString&)> console;
    // Work of a run's end that need not hold the GUI thread up (its records
    // to the stores); the shared thread pool by default.
    std::function<void(std::function<void()>)> runInBackground;
};

// Key of the vendor service's base URL handed to enhanced runs.
inline constexpr auto ServiceBaseURLSettingKey = "serviceBaseURL";
inline constexpr auto DefaultServiceBaseURL = "https://api.sorvi.invalid";

} // namespace sorvi
