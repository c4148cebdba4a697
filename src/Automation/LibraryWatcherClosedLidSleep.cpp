#include "Automation/LibraryWatcherClosedLidSleep.h"

#include "Automation/ClosedLidSleepNetworkGate.h"
#include "Automation/ClosedLidSleepSessions.h"
#include "Automation/PowerHelperCalls.h"
#include "Automation/SorviPowerHelperClient.h"
#include "Common/AppLog.h"
#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/PowerStatus.h"

#include <QCoreApplication>

namespace sorvi {

namespace {
const QString Tag = QStringLiteral("[PowerHelper] ");
const QString SkipPrefix = Tag + QStringLiteral("Incremental watcher skipped closed-lid sleep prevention because ");
} // namespace

LibraryWatcherClosedLidSleep::LibraryWatcherClosedLidSleep(Environment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    if (!m_env.defaults)
        m_env.defaults = &platform::UserDefaults::standard();
    if (!m_env.gate)
        m_env.gate = &ClosedLidSleepNetworkGate::shared();
    if (!m_env.isPortableMachine) {
        // The system's answer is read once per process; a given power
        // status answers for itself.
        if (m_env.power)
            m_env.isPortableMachine = [power = m_env.power] { return power->isPortableMachine(); };
        else
            m_env.isPortableMachine = [] { return sorvi::isPortableMachine(); };
    }
    if (!m_env.power)
        m_env.power = &platform::powerStatus();
    if (!m_env.helper)
        m_env.helper = &PowerHelperCalls::shared();
    if (!m_env.readMarkerSessionID)
        m_env.readMarkerSessionID = [] { return SorviPowerHelperClient::readMarkerSessionID(); };
    if (!m_env.log)
        m_env.log = [](const QString& line) { AppLog::write(line); };
    if (m_env.processID <= 0)
        m_env.processID = QCoreApplication::applicationPid();
    m_refreshTimer.setInterval(m_env.refreshIntervalMs);
    m_refreshTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, &LibraryWatcherClosedLidSleep::refresh);
    // A change of the mode in the settings applies to the watcher at once.
    connect(m_env.defaults, &platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(SettingKey::preventClosedLidSleepMode) && m_watching)
            refresh();
    });
}

LibraryWatcherClosedLidSleep::~LibraryWatcherClosedLidSleep()
{
    m_watching = false;
    disarm();
    endClosedLidSleepSession(m_sessionID, *m_env.helper);
    // Readings under way finish here; their results are dropped with this
    // object's pending events.
    m_readings.drain();
}

void LibraryWatcherClosedLidSleep::watcherStartedWatching()
{
    m_watching = true;
    m_skipLogged = false;
    refresh();
}

void LibraryWatcherClosedLidSleep::watcherStoppedWatching()
{
    m_watching = false;
    ++m_generation;
    disarm();
    endClosedLidSleepSession(m_sessionID, *m_env.helper);
}

void LibraryWatcherClosedLidSleep::refresh()
{
    const ClosedLidSleepPreventionMode mode = storedClosedLidSleepMode(*m_env.defaults);
    const quint64 generation = ++m_generation;
    if (mode == ClosedLidSleepPreventionMode::off || !m_watching) {
        disarm();
        endClosedLidSleepSession(m_sessionID, *m_env.helper);
        return;
    }
    ++m_pending;
    // Everything that may wait (bus calls, the marker file) is read on the
    // worker; the answer comes back to this thread.
    readClosedLidReadingsFor(this, m_readings, mode, m_env.isPortableMachine, m_env.gate, m_env.power,
        m_env.readMarkerSessionID, [this, generation](const Readings& readings) { apply(generation, readings); });
}

void LibraryWatcherClosedLidSleep::apply(quint64 generation, const Readings& readings)
{
    --m_pending;
    // A newer refresh or a stop came in meanwhile.
    if (generation != m_generation || !m_watching)
        return;
    if (!readings.portable)
        return;
    startRefreshTimer();
    observeNetworkGate();
    const ClosedLidDecision decision = decideClosedLidSleepPrevention(readings.mode, readings.conditions);
    if (applyClosedLidDecision(decision, true, m_skipLogged, [this](ClosedLidSkipReason reason) { logSkip(reason); }))
        begin(readings);
    else
        endClosedLidSleepSession(m_sessionID, *m_env.helper);
}

void LibraryWatcherClosedLidSleep::startRefreshTimer()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void LibraryWatcherClosedLidSleep::observeNetworkGate()
{
    observeClosedLidNetworkGate(m_networkObserverID, *m_env.gate, this, [this] { refresh(); });
}

void LibraryWatcherClosedLidSleep::begin(const Readings& readings)
{
    if (m_sessionID)
        return;
    const ScheduleConfiguration schedule = m_env.loadSchedule ? m_env.loadSchedule() : ScheduleConfiguration{};
    if (!schedule.enabled || schedule.mode != ScheduleMode::incrementalDiscovery
        || schedule.incrementalDiscoveryMode != IncrementalDiscoveryMode::persistentId)
        return;
    if (!readings.sleepDisabled) {
        m_env.log(Tag
            + QStringLiteral("Incremental watcher skipped closed-lid sleep prevention because SleepDisabled could "
                             "not be verified."));
        return;
    }
    if (*readings.sleepDisabled && !readings.marker) {
        m_env.log(Tag
            + QStringLiteral("SleepDisabled is already active outside Sorvi. Incremental watcher will leave "
                             "lid-close behavior unchanged."));
        return;
    }
    startClosedLidSleepSession(
        *m_env.helper, m_env.processID, m_sessionID, this,
        [this] {
            m_env.log(Tag + QStringLiteral("Closed-lid sleep prevention is active for the incremental watcher."));
        },
        [this](const QString& error) {
            m_env.log(Tag
                + QStringLiteral("Incremental watcher couldn't enable closed-lid sleep prevention. Watcher will "
                                 "continue without it. ")
                + error);
        });
}

void LibraryWatcherClosedLidSleep::disarm()
{
    m_refreshTimer.stop();
    removeClosedLidNetworkObserver(m_networkObserverID, *m_env.gate);
}

void LibraryWatcherClosedLidSleep::logSkip(ClosedLidSkipReason reason)
{
    switch (reason) {
    case ClosedLidSkipReason::noNetwork:
        m_env.log(SkipPrefix + QStringLiteral("there has been no network connection for at least 10 minutes."));
        return;
    case ClosedLidSkipReason::notOnPowerAdapter:
        m_env.log(SkipPrefix + QStringLiteral("the Mac is not currently using a power adapter."));
        return;
    case ClosedLidSkipReason::lowPowerModeOnOrUnknown:
        m_env.log(SkipPrefix + QStringLiteral("system Low Power Mode is enabled or could not be verified."));
        return;
    }
}

} // namespace sorvi
