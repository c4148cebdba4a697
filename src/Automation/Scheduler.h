#pragma once

#include "Automation/AutomaticRunHost.h"
#include "Automation/LibraryWatcherStatus.h"
#include "Automation/PIDIncrementalPreflight.h"
#include "Common/ScheduleTypes.h"
#include "platform/TimerService.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace sorvi::platform {
class MediaLibraryAuthorization;
class UserDefaults;
} // namespace sorvi::platform

namespace sorvi {

class LibraryChangeMonitor;
class LibraryWatcherClosedLidSleep;

// Where the scheduler's outside world comes from; every member has a real
// default.
struct SchedulerEnvironment
{
    // The standard defaults when null.
    platform::UserDefaults* defaults = nullptr;
    // The music folders' monitor (platform::musicLibraryFolders) when empty.
    std::function<std::unique_ptr<LibraryChangeMonitor>()> makeMonitor;
    // Readability of ~/Music when null.
    std::shared_ptr<platform::MediaLibraryAuthorization> authorization;
    // The lenient library read of the track-count script when empty.
    std::function<LibraryTrackCount()> readLibrary;
};

// Starts runs without the user pressing Run: an interval timer, a timer
// re-armed for every custom daily or weekly time, or a watcher on the music
// library that starts a run when new tracks appear. Everything happens on
// the thread that owns it except the persistent-ID check, which runs on a
// worker thread.
class Scheduler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        sorvi::LibraryWatcherStatus libraryWatcherStatus READ libraryWatcherStatus NOTIFY libraryWatcherStatusChanged)

public:
    static constexpr qint64 LibraryWatcherResumeDelayMs = 12000;
    static constexpr qint64 DeferredReplayDelayMs = 4000;

    explicit Scheduler(AutomaticRunHost* host, SchedulerEnvironment environment = {}, QObject* parent = nullptr);
    ~Scheduler() override;

    AutomaticRunHost* host() const { return m_host.data(); }
    LibraryWatcherStatus libraryWatcherStatus() const { return m_libraryWatcherStatus; }
    bool pendingIncrementalRun() const { return m_pendingIncrementalRun; }
    bool pendingPIDRetryRun() const { return m_pendingPIDRetryRun; }
    bool libraryWatcherActive() const { return m_libraryWatcherActive; }
    bool incrementalPreflightInFlight() const { return m_incrementalPreflightInFlight; }

    // Throws away every timer and the watcher and arms them again from the
    // stored settings.
    void reschedule();
    void scheduleNextCustomRun(const QDateTime& after);
    void stopLibraryWatcher();
    // The reconnect action: the watcher is torn down and started again with
    // a fresh authorisation check.
    void restartLibraryWatcher();
    void startAutomaticRun();

    void startLibraryWatcherIfAuthorized();
    void handleLibraryChange();
    void schedulePIDRetryCheck();
    void runDuePIDRetries();
    // The settings window changed the closed-lid mode.
    void refreshLibraryWatcherClosedLidSleepPrevention();

signals:
    void libraryWatcherStatusChanged(sorvi::LibraryWatcherStatus status);

private:
    ScheduleConfiguration loadConfiguration() const;
    bool asksForWatcher() const;
    bool enhancedMode() const;
    void setLibraryWatcherStatus(LibraryWatcherStatus status);
    void tearDownActiveWatcher();
    void finishAuthorization(bool authorized, const QString& statusText);
    void handleLibraryWatcherStatus(LibraryWatcherStatus status);
    void libraryDidChange(const QString& path);
    void finishIncrementalPreflight(const PIDIncrementalWatcherDecision& decision);
    void handleRunnerRunningChange(bool running);
    void handleRunRefused();
    void followHostRunning(bool running);
    // Whether a scheduled run was asked for.
    bool runDuePIDRetriesNow();
    std::unique_ptr<platform::TimerHandle> after(qint64 delayMs, std::function<void()> work);

    QPointer<AutomaticRunHost> m_host;
    platform::UserDefaults* m_defaults;
    std::shared_ptr<platform::MediaLibraryAuthorization> m_authorization;
    std::function<LibraryTrackCount()> m_readLibrary;
    std::unique_ptr<LibraryChangeMonitor> m_libraryChangeMonitor;
    std::unique_ptr<LibraryWatcherClosedLidSleep> m_closedLidSleep;

    std::unique_ptr<platform::TimerHandle> m_timer;
    std::unique_ptr<platform::TimerHandle> m_pidRetryTimer;
    std::unique_ptr<platform::TimerHandle> m_libraryWatcherResumeWorkItem;
    std::unique_ptr<platform::TimerHandle> m_deferredReplay;
    bool m_lastHostRunning = false;
    bool m_pendingIncrementalRun = false;
    bool m_pendingPIDRetryRun = false;
    bool m_incrementalPreflightInFlight = false;
    bool m_checkIncrementalBacklogWhenWatcherStarts = false;
    std::optional<QDateTime> m_lastPIDRetryAutoRunAt;
    bool m_libraryWatcherActive = false;
    bool m_libraryWatcherAuthorizationInFlight = false;
    LibraryWatcherStatus m_libraryWatcherStatus = LibraryWatcherStatus::inactive;
};

} // namespace sorvi
