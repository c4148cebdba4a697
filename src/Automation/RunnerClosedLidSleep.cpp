#include "Automation/RunnerClosedLidSleep.h"

#include "Automation/ClosedLidSleepNetworkGate.h"
#include "Automation/ClosedLidSleepSessions.h"
#include "Automation/PowerHelperCalls.h"
#include "Automation/SorviPowerHelperClient.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/PowerStatus.h"

namespace sorvi {

RunnerClosedLidSleep::RunnerClosedLidSleep(QObject* parent)
    : RunnerClosedLidSleep(Environment{}, parent)
{ }

RunnerClosedLidSleep::RunnerClosedLidSleep(Environment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    if (!m_env.defaults)
        m_env.defaults = &platform::UserDefaults::standard();
    if (!m_env.gate)
        m_env.gate = &ClosedLidSleepNetworkGate::shared();
    if (!m_env.power)
        m_env.power = &platform::powerStatus();
    if (!m_env.helper)
        m_env.helper = &PowerHelperCalls::shared();
    if (!m_env.readMarkerSessionID)
        m_env.readMarkerSessionID = [] { return SorviPowerHelperClient::readMarkerSessionID(); };
    m_refreshTimer.setInterval(m_env.refreshIntervalMs);
    m_refreshTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, &RunnerClosedLidSleep::refresh);
    // A change of the mode in the settings applies to the running run at once.
    connect(m_env.defaults, &platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String("preventClosedLidSleepMode") && m_active)
            refresh();
    });
}

RunnerClosedLidSleep::~RunnerClosedLidSleep()
{
    runEnded();
    m_readingQueue.drain();
}

void RunnerClosedLidSleep::write(const QString& line)
{
    if (m_output)
        m_output(line);
}

void RunnerClosedLidSleep::runStarted(qint64 runnerProcessID, std::function<void(const QString&)> output)
{
    m_active = true;
    m_processID = runnerProcessID;
    m_total = 0;
    m_output = std::move(output);
    m_skipLogged = false;
    m_readings.reset();
    refresh();
}

void RunnerClosedLidSleep::progressPublished(int total)
{
    m_total = total;
    // Decided from the last readings: a publication never waits for one.
    if (m_active && total >= 1 && !m_sessionID && m_readings)
        decide(*m_readings);
}

void RunnerClosedLidSleep::modeChanged() { refresh(); }

void RunnerClosedLidSleep::runEnded()
{
    m_active = false;
    ++m_generation;
    m_readings.reset();
    disarm();
    endClosedLidSleepSession(m_sessionID, *m_env.helper);
}

void RunnerClosedLidSleep::refresh()
{
    const ClosedLidSleepPreventionMode mode = storedClosedLidSleepMode(*m_env.defaults);
    const quint64 generation = ++m_generation;
    if (mode == ClosedLidSleepPreventionMode::off || !m_active) {
        disarm();
        m_readings.reset();
        endClosedLidSleepSession(m_sessionID, *m_env.helper);
        return;
    }
    readClosedLidReadingsFor(
        this, m_readingQueue, mode, [power = m_env.power] { return power->isPortableMachine(); }, m_env.gate,
        m_env.power, m_env.readMarkerSessionID,
        [this, generation](const Readings& readings) { apply(generation, readings); });
}

void RunnerClosedLidSleep::apply(quint64 generation, const Readings& readings)
{
    if (generation != m_generation || !m_active || !readings.portable)
        return;
    m_readings = readings;
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
    observeClosedLidNetworkGate(m_networkObserverID, *m_env.gate, this, [this] { refresh(); });
    decide(readings);
}

void RunnerClosedLidSleep::decide(const Readings& readings)
{
    const ClosedLidDecision decision = decideClosedLidSleepPrevention(readings.mode, readings.conditions);
    const bool prevent = applyClosedLidDecision(decision, true, m_skipLogged, [this](ClosedLidSkipReason reason) {
        switch (reason) {
        case ClosedLidSkipReason::noNetwork:
            write(QStringLiteral("INFO: Closed-lid sleep prevention skipped because there has been no network "
                                 "connection for at least 10 minutes."));
            return;
        case ClosedLidSkipReason::notOnPowerAdapter:
            write(QStringLiteral("INFO: Closed-lid sleep prevention skipped because the Mac is not currently using a "
                                 "power adapter."));
            return;
        case ClosedLidSkipReason::lowPowerModeOnOrUnknown:
            write(QStringLiteral("INFO: Closed-lid sleep prevention skipped because system Low Power Mode is "
                                 "enabled or could not be verified."));
            return;
        }
    });
    if (prevent)
        begin(readings);
    else
        endClosedLidSleepSession(m_sessionID, *m_env.helper);
}

void RunnerClosedLidSleep::begin(const Readings& readings)
{
    if (!m_active || m_total < 1 || m_sessionID || m_processID < 1)
        return;
    if (!readings.sleepDisabled) {
        write(QStringLiteral("WARNING: Sorvi couldn't verify the current SleepDisabled state, so closed-lid sleep "
                             "prevention was skipped for this run."));
        return;
    }
    if (*readings.sleepDisabled && (!readings.marker || readings.marker->isEmpty())) {
        write(QStringLiteral("INFO: SleepDisabled is already active outside Sorvi. Sorvi will leave the current "
                             "lid-close behavior unchanged."));
        return;
    }
    startClosedLidSleepSession(
        *m_env.helper, m_processID, m_sessionID, this,
        [this] { write(QStringLiteral("INFO: Closed-lid sleep prevention is active for this run.")); },
        [this](const QString& error) {
            write(QStringLiteral("WARNING: Sorvi couldn't enable closed-lid sleep prevention. Task will continue "
                                 "without it. ")
                + error);
        });
}

void RunnerClosedLidSleep::disarm()
{
    m_refreshTimer.stop();
    removeClosedLidNetworkObserver(m_networkObserverID, *m_env.gate);
}

} // namespace sorvi
