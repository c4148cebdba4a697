#pragma once

#include "Automation/ClosedLidSleepSessions.h"
#include "Common/SerialQueue.h"
#include "Runner/RunnerServices.h"

#include <QObject>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>

namespace sorvi {

namespace platform {
class PowerStatus;
class UserDefaults;
} // namespace platform
class ClosedLidSleepNetworkGate;
class PowerHelperCalls;

// A run's closed-lid sleep session under the closed-lid policy. The power
// readings are taken on a worker when the run starts, every 30 s, when the
// network gate changes and when the mode changes; progress publications
// decide from the last readings and never read anything themselves. The
// session binds the helper to the runner process. GUI thread.
class RunnerClosedLidSleep final : public QObject, public RunClosedLidSleep
{
    Q_OBJECT

public:
    struct Environment
    {
        platform::UserDefaults* defaults = nullptr; // the standard domain
        ClosedLidSleepNetworkGate* gate = nullptr; // the shared gate
        platform::PowerStatus* power = nullptr; // the system's
        PowerHelperCalls* helper = nullptr; // the shared calls
        std::function<std::optional<QString>()> readMarkerSessionID; // the helper client's
        int refreshIntervalMs = 30000;
    };

    // Over the application's own services.
    explicit RunnerClosedLidSleep(QObject* parent = nullptr);
    explicit RunnerClosedLidSleep(Environment environment, QObject* parent = nullptr);
    ~RunnerClosedLidSleep() override;

    void runStarted(qint64 runnerProcessID, std::function<void(const QString&)> output) override;
    void progressPublished(int total) override;
    void modeChanged() override;
    void runEnded() override;

    const std::optional<QString>& sessionID() const { return m_sessionID; }
    bool hasRefreshTimer() const { return m_refreshTimer.isActive(); }
    bool hasNetworkObserver() const { return m_networkObserverID.has_value(); }
    bool hasReadings() const { return m_readings.has_value(); }

private:
    using Readings = ClosedLidReadings;

    void refresh();
    void apply(quint64 generation, const Readings& readings);
    void decide(const Readings& readings);
    void begin(const Readings& readings);
    void disarm();
    void write(const QString& line);

    Environment m_env;
    bool m_active = false;
    qint64 m_processID = 0;
    int m_total = 0;
    std::function<void(const QString&)> m_output;
    bool m_skipLogged = false;
    quint64 m_generation = 0;
    std::optional<Readings> m_readings;
    std::optional<QString> m_sessionID;
    std::optional<QUuid> m_networkObserverID;
    QTimer m_refreshTimer;
    SerialQueue m_readingQueue{QStringLiteral("ink.talvo.sorvi.run-closed-lid-readings")};
};

} // namespace sorvi
