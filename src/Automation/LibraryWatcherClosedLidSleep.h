#pragma once

#include "Automation/ClosedLidSleepSessions.h"
#include "Common/RunOptionValues.h"
#include "Common/ScheduleTypes.h"
#include "Common/SerialQueue.h"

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

// The library watcher's closed-lid sleep session: while the watcher watches,
// keeps one session bound to the application's own process in line with the
// closed-lid mode, the power state and the network. It re-evaluates every
// 30 s, when the network gate changes and when refresh() is called. The
// readings are taken on a worker; the decision and the session live on the
// owner's (GUI) thread.
//
// The watcher calls watcherStartedWatching() each time it reports that it
// watches and watcherStoppedWatching() when it stops, reconnects or reports
// anything else. A change of the stored closed-lid mode refreshes it by
// itself.
class LibraryWatcherClosedLidSleep : public QObject
{
    Q_OBJECT

public:
    struct Environment
    {
        // The scheduler's loader of the stored schedule (required).
        std::function<ScheduleConfiguration()> loadSchedule;
        platform::UserDefaults* defaults = nullptr; // the standard domain
        ClosedLidSleepNetworkGate* gate = nullptr; // the shared gate
        platform::PowerStatus* power = nullptr; // the system's
        PowerHelperCalls* helper = nullptr; // the shared calls
        std::function<bool()> isPortableMachine; // the cached system answer
        std::function<std::optional<QString>()> readMarkerSessionID; // the helper client's
        std::function<void(const QString&)> log; // the app log
        qint64 processID = 0; // the application's own
        int refreshIntervalMs = 30000;
    };

    explicit LibraryWatcherClosedLidSleep(Environment environment, QObject* parent = nullptr);
    // Ends the session and drops the timer and the observer.
    ~LibraryWatcherClosedLidSleep() override;

    void watcherStartedWatching();
    void watcherStoppedWatching();
    void refresh();

    const std::optional<QString>& sessionID() const { return m_sessionID; }
    bool hasRefreshTimer() const { return m_refreshTimer.isActive(); }
    bool hasNetworkObserver() const { return m_networkObserverID.has_value(); }
    // Re-evaluations whose readings have not come back yet.
    int pendingEvaluations() const { return m_pending; }

private:
    using Readings = ClosedLidReadings;

    void apply(quint64 generation, const Readings& readings);
    void startRefreshTimer();
    void observeNetworkGate();
    void begin(const Readings& readings);
    void disarm();
    void logSkip(ClosedLidSkipReason reason);

    Environment m_env;
    bool m_watching = false;
    bool m_skipLogged = false;
    quint64 m_generation = 0;
    int m_pending = 0;
    std::optional<QString> m_sessionID;
    std::optional<QUuid> m_networkObserverID;
    QTimer m_refreshTimer;
    SerialQueue m_readings{QStringLiteral("ink.talvo.sorvi.closed-lid-readings")};
};

} // namespace sorvi
