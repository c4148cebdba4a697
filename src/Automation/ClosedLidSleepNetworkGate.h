#pragma once

#include "platform/dbus/NetworkPathMonitor.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace sorvi {

// Reports the network as unavailable once the machine has had no usable
// network path for the grace time (600 s), and as available again at the
// first usable path. It watches the network only while it has observers.
// Lives on the GUI thread; networkAvailable() may be read from any thread;
// observers are called on the GUI thread.
class ClosedLidSleepNetworkGate : public QObject
{
    Q_OBJECT

public:
    using MonitorFactory = std::function<std::unique_ptr<platform::NetworkPathMonitor>()>;
    using Observer = std::function<void(bool available)>;
    static constexpr int OfflineGraceMs = 600 * 1000;

    explicit ClosedLidSleepNetworkGate(
        MonitorFactory factory = {}, int graceMs = OfflineGraceMs, QObject* parent = nullptr);
    ~ClosedLidSleepNetworkGate() override;

    // The process-wide gate (created on first use, on the GUI thread), or
    // the one a test installed (nullptr restores).
    static ClosedLidSleepNetworkGate& shared();
    static void setShared(ClosedLidSleepNetworkGate* gate);

    // Registers the observer, starts watching, and calls it soon after with
    // the current availability.
    QUuid addObserver(Observer observer);
    // Stops watching when the last observer goes; availability reads true
    // again.
    void removeObserver(const QUuid& id);

    bool networkAvailable() const;
    quint64 monitorGeneration() const { return m_generation; }
    bool isMonitoring() const { return m_monitor != nullptr; }

private:
    void startMonitoring();
    void stopMonitoring();
    void handlePath(bool satisfied, quint64 generation);
    void handleTimeout(quint64 generation);
    void setAvailability(bool available);
    void deliver(const QUuid& id, bool available);

    MonitorFactory m_factory;
    int m_graceMs;
    std::unique_ptr<platform::NetworkPathMonitor> m_monitor;
    quint64 m_generation = 0;
    QTimer m_offlineTimer;
    std::optional<QDateTime> m_offlineStartedAt;
    mutable QMutex m_availableMutex;
    bool m_available = true;
    QHash<QUuid, Observer> m_observers;
};

} // namespace sorvi
