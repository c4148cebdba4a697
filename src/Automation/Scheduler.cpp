#include "Automation/Scheduler.h"

#include "Automation/LibraryChangeMonitor.h"
#include "Automation/LibraryWatcherClosedLidSleep.h"
#include "Automation/ScheduleConfigurationLoader.h"
#include "Common/AppLog.h"
#include "Common/RunOptionValues.h"
#include "Common/ScheduleCalendar.h"
#include "Common/SettingDefaults.h"
#include "platform/Clock.h"
#include "platform/Locations.h"
#include "platform/MediaLibraryAuthorization.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <thread>

namespace sorvi {
namespace {

QDateTime now() { return platform::clock().now(); }

QString musicFolder() { return platform::homeDirectory() + QStringLiteral("/Music"); }

} // namespace

Scheduler::Scheduler(AutomaticRunHost* host, SchedulerEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_defaults(environment.defaults ? environment.defaults : &platform::UserDefaults::standard())
    , m_authorization(environment.authorization
              ? environment.authorization
              : std::make_shared<platform::FolderMediaLibraryAuthorization>(musicFolder()))
    , m_readLibrary(
          environment.readLibrary ? environment.readLibrary : [] { return ScriptLocator::countLibraryTracks(false); })
    , m_libraryChangeMonitor(
          environment.makeMonitor ? environment.makeMonitor() : std::make_unique<LibraryChangeMonitor>())
{
    LibraryWatcherClosedLidSleep::Environment closedLid;
    closedLid.defaults = m_defaults;
    closedLid.loadSchedule = [defaults = m_defaults] { return loadScheduleConfiguration(*defaults); };
    m_closedLidSleep = std::make_unique<LibraryWatcherClosedLidSleep>(closedLid);

    if (host) {
        connect(host, &AutomaticRunHost::isRunningChanged, this, &Scheduler::followHostRunning, Qt::QueuedConnection);
        connect(host, &AutomaticRunHost::runRefused, this, &Scheduler::handleRunRefused, Qt::QueuedConnection);
        // The running state is delivered once right after subscribing.
        m_lastHostRunning = host->isRunning();
        QMetaObject::invokeMethod(
            this, [this, running = m_lastHostRunning] { handleRunnerRunningChange(running); }, Qt::QueuedConnection);
    }
    // A custom time is a wall-clock time: a new time zone or a set clock
    // moves the next occurrence.
    connect(&platform::SystemTimeEvents::instance(), &platform::SystemTimeEvents::changed, this, [this] {
        const ScheduleConfiguration configuration = loadConfiguration();
        if (configuration.enabled && configuration.mode == ScheduleMode::custom) {
            m_timer.reset();
            scheduleNextCustomRun(now());
        }
    });
}

Scheduler::~Scheduler() = default;

ScheduleConfiguration Scheduler::loadConfiguration() const { return loadScheduleConfiguration(*m_defaults); }

bool Scheduler::asksForWatcher() const { return asksForPersistentIDDiscovery(loadConfiguration()); }

bool Scheduler::enhancedMode() const { return m_defaults->boolValue(QLatin1String(SettingKey::enhancedMode)); }

void Scheduler::setLibraryWatcherStatus(LibraryWatcherStatus status)
{
    if (status == m_libraryWatcherStatus)
        return;
    m_libraryWatcherStatus = status;
    emit libraryWatcherStatusChanged(status);
}

std::unique_ptr<platform::TimerHandle> Scheduler::after(qint64 delayMs, std::function<void()> work)
{
    return platform::timerService().start(
        delayMs, 0, false, [self = QPointer<Scheduler>(this), work = std::move(work)] {
            if (self)
                work();
        });
}

void Scheduler::reschedule()
{
    m_timer.reset();
    m_pidRetryTimer.reset();
    stopLibraryWatcher();
    m_pendingIncrementalRun = false;
    m_pendingPIDRetryRun = false;
    m_checkIncrementalBacklogWhenWatcherStarts = false;

    const ScheduleConfiguration configuration = loadConfiguration();
    if (!configuration.enabled)
        return;
    switch (configuration.mode) {
    case ScheduleMode::interval: {
        const qint64 periodMs = std::max<qint64>(configuration.intervalMinutes, 5) * 60 * 1000;
        const qint64 toleranceMs = std::min<qint64>(periodMs / 10, 300 * 1000);
        m_timer = platform::timerService().start(periodMs, toleranceMs, true, [self = QPointer<Scheduler>(this)] {
            if (self)
                self->startAutomaticRun();
        });
        break;
    }
    case ScheduleMode::custom:
        scheduleNextCustomRun(now());
        break;
    case ScheduleMode::incrementalDiscovery:
        if (configuration.incrementalDiscoveryMode == IncrementalDiscoveryMode::persistentId) {
            m_checkIncrementalBacklogWhenWatcherStarts = true;
            schedulePIDRetryCheck();
            startLibraryWatcherIfAuthorized();
        } else {
            setLibraryWatcherStatus(LibraryWatcherStatus::inactive);
        }
        break;
    }
}

void Scheduler::scheduleNextCustomRun(const QDateTime& afterDate)
{
    const ScheduleConfiguration configuration = loadConfiguration();
    if (!configuration.enabled || configuration.mode != ScheduleMode::custom)
        return;
    const std::optional<QDateTime> occurrence = nextCustomRunDate(configuration, afterDate);
    if (!occurrence)
        return;
    const qint64 delayMs = std::max<qint64>(now().msecsTo(*occurrence), 1000);
    const qint64 toleranceMs = std::clamp<qint64>(delayMs / 20, 15 * 1000, 300 * 1000);
    m_timer = platform::timerService().start(delayMs, toleranceMs, false, [self = QPointer<Scheduler>(this)] {
        if (!self)
            return;
        self->startAutomaticRun();
        // One second on, so the occurrence that just fired is not chosen again.
        self->scheduleNextCustomRun(now().addSecs(1));
    });
}

void Scheduler::tearDownActiveWatcher()
{
    if (!m_libraryWatcherActive)
        return;
    m_libraryWatcherActive = false;
    m_closedLidSleep->watcherStoppedWatching();
    m_libraryChangeMonitor->stop();
}

void Scheduler::stopLibraryWatcher()
{
    m_libraryWatcherResumeWorkItem.reset();
    tearDownActiveWatcher();
}

void Scheduler::restartLibraryWatcher()
{
    m_libraryWatcherResumeWorkItem.reset();
    if (asksForWatcher()) {
        m_pendingIncrementalRun = false;
        tearDownActiveWatcher();
        startLibraryWatcherIfAuthorized();
        return;
    }
    stopLibraryWatcher();
    setLibraryWatcherStatus(LibraryWatcherStatus::inactive);
}

void Scheduler::startAutomaticRun()
{
    AutomaticRunHost* host = m_host.data();
    if (!host || host->isRunning())
        return;
    if (host->lastRunWasCancelled() && !host->isMusicAppRunning()) {
        AppLog::write(
            QStringLiteral("[Scheduler] Deferring automatic run after cancellation while Music.app is closed."));
        return;
    }
    // Posted, so the timer or preflight that asked has returned first.
    QMetaObject::invokeMethod(
        host,
        [guarded = QPointer<AutomaticRunHost>(host)] {
            if (guarded)
                guarded->runScheduled();
        },
        Qt::QueuedConnection);
}

void Scheduler::startLibraryWatcherIfAuthorized()
{
    m_libraryWatcherResumeWorkItem.reset();
    if (m_libraryWatcherActive || m_libraryWatcherAuthorizationInFlight)
        return;
    m_libraryWatcherAuthorizationInFlight = true;

    using Status = platform::MediaLibraryAuthorization::Status;
    const Status status = m_authorization->status();
    if (status != Status::notDetermined) {
        QMetaObject::invokeMethod(
            this,
            [this, status] {
                finishAuthorization(status == Status::authorized, platform::authorizationStatusText(status));
            },
            Qt::QueuedConnection);
        return;
    }
    m_authorization->requestAuthorization([self = QPointer<Scheduler>(this)](Status answer) {
        // The answer may come on any thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, answer] {
                if (self)
                    self->finishAuthorization(answer == Status::authorized, platform::authorizationStatusText(answer));
            },
            Qt::QueuedConnection);
    });
}

void Scheduler::finishAuthorization(bool authorized, const QString& statusText)
{
    m_libraryWatcherAuthorizationInFlight = false;
    if (!asksForWatcher()) {
        setLibraryWatcherStatus(LibraryWatcherStatus::inactive);
        return;
    }
    if (!authorized) {
        setLibraryWatcherStatus(LibraryWatcherStatus::accessDenied);
        AppLog::write(QStringLiteral("[LibraryChangeMonitor] Incremental discovery watcher needs Media & Apple Music "
                                     "access. Authorization status: ")
            + statusText + QLatin1Char('.'));
        return;
    }
    if (m_libraryWatcherActive)
        return;
    m_libraryWatcherActive = true;
    const QPointer<Scheduler> self(this);
    m_libraryChangeMonitor->start(
        [self](LibraryWatcherStatus status) {
            if (self)
                self->handleLibraryWatcherStatus(status);
        },
        [self](const QString& path) {
            if (self)
                self->libraryDidChange(path);
        });
}

void Scheduler::handleLibraryWatcherStatus(LibraryWatcherStatus status)
{
    setLibraryWatcherStatus(status);
    if (status != LibraryWatcherStatus::watching) {
        m_closedLidSleep->watcherStoppedWatching();
        return;
    }
    m_closedLidSleep->watcherStartedWatching();
    if (m_checkIncrementalBacklogWhenWatcherStarts) {
        m_checkIncrementalBacklogWhenWatcherStarts = false;
        handleLibraryChange();
    }
}

void Scheduler::refreshLibraryWatcherClosedLidSleepPrevention() { m_closedLidSleep->refresh(); }

void Scheduler::libraryDidChange(const QString& path)
{
    if (!asksForWatcher() || !m_host)
        return;
    AppLog::write(QStringLiteral("[LibraryChangeMonitor] Music library changed: ") + path);
    if (m_host->isRunning())
        m_pendingIncrementalRun = true;
    else
        handleLibraryChange();
}

void Scheduler::handleLibraryChange()
{
    if (!asksForWatcher())
        return;
    if (m_incrementalPreflightInFlight) {
        m_pendingIncrementalRun = true;
        return;
    }
    m_incrementalPreflightInFlight = true;

    PIDIncrementalPreflightInputs inputs;
    AutomaticRunHost* host = m_host.data();
    const bool musicRunning = host && host->isMusicAppRunning();
    inputs.isMusicAppRunning = [musicRunning] { return musicRunning; };
    inputs.readLibrary = m_readLibrary;
    inputs.stateFile = pidIncrementalStateFileURL(enhancedMode());
    inputs.now = now();
    // A thread of its own: the library read can take minutes and must not
    // hold up the application's exit.
    std::thread([self = QPointer<Scheduler>(this), inputs] {
        const PIDIncrementalWatcherDecision decision = pidIncrementalPreflight(inputs);
        QMetaObject::invokeMethod(
            self.data(),
            [self, decision] {
                if (self)
                    self->finishIncrementalPreflight(decision);
            },
            Qt::QueuedConnection);
    }).detach();
}

void Scheduler::finishIncrementalPreflight(const PIDIncrementalWatcherDecision& decision)
{
    m_incrementalPreflightInFlight = false;
    if (!asksForWatcher())
        return;
    AutomaticRunHost* host = m_host.data();
    if (decision.kind == PIDIncrementalWatcherDecision::Kind::skip) {
        AppLog::write(decision.message);
        if (m_pendingIncrementalRun) {
            m_pendingIncrementalRun = false;
            if (host && !host->isRunning())
                handleLibraryChange();
            return;
        }
        schedulePIDRetryCheck();
        startLibraryWatcherIfAuthorized();
        return;
    }
    if (host && host->isRunning()) {
        m_pendingIncrementalRun = true;
        return;
    }
    m_pendingIncrementalRun = false;
    startAutomaticRun();
}

void Scheduler::schedulePIDRetryCheck()
{
    m_pidRetryTimer.reset();
    if (!asksForWatcher())
        return;
    const auto state = PIDIncrementalState::decodePayload(pidIncrementalStateFileURL(enhancedMode()));
    if (!state)
        return;
    const std::optional<QDateTime> due = earliestPIDRetryDate(*state);
    if (!due)
        return;
    const QDateTime current = now();
    const PIDRetryTimerPlan plan = planPIDRetryTimer(*due, current, m_lastPIDRetryAutoRunAt);
    m_pidRetryTimer
        = platform::timerService().start(plan.delayMs, plan.toleranceMs, false, [self = QPointer<Scheduler>(this)] {
              if (self)
                  self->runDuePIDRetries();
          });
    AppLog::write(QStringLiteral("[PIDRetry] Next automatic retry check scheduled for ")
        + internetDateTime(current.addMSecs(plan.delayMs)) + QLatin1Char('.'));
}

void Scheduler::runDuePIDRetries() { runDuePIDRetriesNow(); }

bool Scheduler::runDuePIDRetriesNow()
{
    m_pidRetryTimer.reset();
    if (!asksForWatcher())
        return false;
    const auto state = PIDIncrementalState::decodePayload(pidIncrementalStateFileURL(enhancedMode()));
    const std::optional<QDateTime> due = state ? earliestPIDRetryDate(*state) : std::nullopt;
    if (!due || *due > now()) {
        schedulePIDRetryCheck();
        return false;
    }
    AutomaticRunHost* host = m_host.data();
    if (!host)
        return false;
    if (host->isRunning()) {
        m_pendingPIDRetryRun = true;
        return false;
    }
    m_pendingPIDRetryRun = false;
    m_lastPIDRetryAutoRunAt = now();
    AppLog::write(QStringLiteral("[PIDRetry] Running the due retry queue; library-change runs remain new-PID-only."));
    startAutomaticRun();
    return true;
}

void Scheduler::followHostRunning(bool running)
{
    if (running == m_lastHostRunning)
        return;
    m_lastHostRunning = running;
    handleRunnerRunningChange(running);
}

// A run the engine refused never turned the runner on, so no run end will
// bring back what asking for it switched off: a replay leaves the watcher
// off and a retry has dropped its timer.
void Scheduler::handleRunRefused()
{
    if (!asksForWatcher() || !m_host || m_host->isRunning())
        return;
    schedulePIDRetryCheck();
    startLibraryWatcherIfAuthorized();
}

void Scheduler::handleRunnerRunningChange(bool running)
{
    if (!asksForWatcher()) {
        stopLibraryWatcher();
        m_pendingIncrementalRun = false;
        m_pendingPIDRetryRun = false;
        m_pidRetryTimer.reset();
        setLibraryWatcherStatus(LibraryWatcherStatus::inactive);
        return;
    }
    if (running) {
        stopLibraryWatcher();
        m_pendingIncrementalRun = false;
        m_pidRetryTimer.reset();
        return;
    }

    m_libraryWatcherResumeWorkItem.reset();
    AutomaticRunHost* host = m_host.data();
    if (host && host->lastRunWasCancelled()) {
        m_pendingIncrementalRun = false;
        m_pendingPIDRetryRun = false;
        m_checkIncrementalBacklogWhenWatcherStarts = false;
    }
    schedulePIDRetryCheck();

    // A replay that ends without starting a run resumes the watcher, so
    // the library is never left unwatched until some later run ends.
    if (m_pendingPIDRetryRun) {
        m_pendingPIDRetryRun = false;
        m_deferredReplay = after(DeferredReplayDelayMs, [this] {
            if (!runDuePIDRetriesNow() && m_host && !m_host->isRunning() && asksForWatcher())
                startLibraryWatcherIfAuthorized();
        });
        return;
    }
    if (m_pendingIncrementalRun) {
        m_pendingIncrementalRun = false;
        m_deferredReplay = after(DeferredReplayDelayMs, [this] {
            if (!asksForWatcher() || !m_host || m_host->isRunning())
                return;
            handleLibraryChange();
        });
        return;
    }
    m_libraryWatcherResumeWorkItem = after(LibraryWatcherResumeDelayMs, [this] {
        if (asksForWatcher())
            startLibraryWatcherIfAuthorized();
    });
}

} // namespace sorvi
