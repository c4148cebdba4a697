#include "Automation/ClosedLidSleepNetworkGate.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QPointer>

namespace sorvi {

namespace {
QMutex sharedMutex;
ClosedLidSleepNetworkGate* sharedOverride = nullptr;
} // namespace

ClosedLidSleepNetworkGate::ClosedLidSleepNetworkGate(MonitorFactory factory, int graceMs, QObject* parent)
    : QObject(parent)
    , m_factory(factory ? std::move(factory)
                        : MonitorFactory([] { return std::make_unique<platform::SystemNetworkPathMonitor>(); }))
    , m_graceMs(graceMs)
{
    m_offlineTimer.setSingleShot(true);
}

ClosedLidSleepNetworkGate::~ClosedLidSleepNetworkGate() = default;

ClosedLidSleepNetworkGate& ClosedLidSleepNetworkGate::shared()
{
    QMutexLocker lock(&sharedMutex);
    if (sharedOverride)
        return *sharedOverride;
    static ClosedLidSleepNetworkGate* gate = [] {
        auto* created = new ClosedLidSleepNetworkGate;
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return *gate;
}

void ClosedLidSleepNetworkGate::setShared(ClosedLidSleepNetworkGate* gate)
{
    QMutexLocker lock(&sharedMutex);
    sharedOverride = gate;
}

QUuid ClosedLidSleepNetworkGate::addObserver(Observer observer)
{
    const QUuid id = QUuid::createUuid();
    m_observers.insert(id, std::move(observer));
    startMonitoring();
    const bool available = networkAvailable();
    QMetaObject::invokeMethod(
        this, [this, id, available] { deliver(id, available); }, Qt::QueuedConnection);
    return id;
}

void ClosedLidSleepNetworkGate::removeObserver(const QUuid& id)
{
    m_observers.remove(id);
    if (m_observers.isEmpty())
        stopMonitoring();
}

bool ClosedLidSleepNetworkGate::networkAvailable() const
{
    QMutexLocker lock(&m_availableMutex);
    return m_available;
}

void ClosedLidSleepNetworkGate::startMonitoring()
{
    if (m_monitor)
        return;
    const quint64 generation = ++m_generation;
    m_monitor = m_factory();
    connect(m_monitor.get(), &platform::NetworkPathMonitor::pathChanged, this,
        [this, generation](bool satisfied) { handlePath(satisfied, generation); });
    {
        QMutexLocker lock(&m_availableMutex);
        m_available = true;
    }
    m_offlineStartedAt.reset();
    m_offlineTimer.stop();
    m_offlineTimer.disconnect();
    m_monitor->start();
}

void ClosedLidSleepNetworkGate::stopMonitoring()
{
    ++m_generation;
    m_offlineTimer.stop();
    m_offlineTimer.disconnect();
    m_offlineStartedAt.reset();
    {
        QMutexLocker lock(&m_availableMutex);
        m_available = true;
    }
    if (m_monitor) {
        m_monitor->stop();
        m_monitor.reset();
    }
}

void ClosedLidSleepNetworkGate::handlePath(bool satisfied, quint64 generation)
{
    if (generation != m_generation)
        return;
    if (satisfied) {
        m_offlineTimer.stop();
        m_offlineStartedAt.reset();
        setAvailability(true);
        return;
    }
    if (!m_offlineStartedAt) {
        m_offlineStartedAt = platform::clock().now();
        m_offlineTimer.disconnect();
        connect(&m_offlineTimer, &QTimer::timeout, this, [this, generation] { handleTimeout(generation); });
        m_offlineTimer.start(m_graceMs);
        return;
    }
    if (m_offlineStartedAt->msecsTo(platform::clock().now()) >= m_graceMs)
        setAvailability(false);
}

void ClosedLidSleepNetworkGate::handleTimeout(quint64 generation)
{
    if (generation == m_generation && m_offlineStartedAt)
        setAvailability(false);
}

void ClosedLidSleepNetworkGate::setAvailability(bool available)
{
    {
        QMutexLocker lock(&m_availableMutex);
        if (m_available == available)
            return;
        m_available = available;
    }
    for (const QUuid& id : m_observers.keys())
        QMetaObject::invokeMethod(
            this, [this, id, available] { deliver(id, available); }, Qt::QueuedConnection);
}

void ClosedLidSleepNetworkGate::deliver(const QUuid& id, bool available)
{
    // An observer removed meanwhile hears nothing more.
    const Observer observer = m_observers.value(id);
    if (observer)
        observer(available);
}

} // namespace sorvi
