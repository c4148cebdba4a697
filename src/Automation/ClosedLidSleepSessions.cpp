#include "Automation/ClosedLidSleepSessions.h"

#include "Automation/ClosedLidSleepNetworkGate.h"
#include "Automation/PowerHelperCalls.h"
#include "Common/SerialQueue.h"
#include "platform/dbus/PowerStatus.h"

#include <QPointer>

namespace sorvi {

ClosedLidReadings readClosedLidReadings(ClosedLidSleepPreventionMode mode, bool portable,
    const ClosedLidSleepNetworkGate& gate, platform::PowerStatus& power,
    const std::function<std::optional<QString>()>& readMarkerSessionID)
{
    ClosedLidReadings readings;
    readings.mode = mode;
    readings.portable = portable;
    if (readings.portable) {
        readings.conditions = readClosedLidConditions(mode, gate, power);
        readings.marker = readMarkerSessionID();
        readings.sleepDisabled = power.lidSleepBlocked();
    }
    return readings;
}

void readClosedLidReadingsFor(QObject* owner, SerialQueue& queue, ClosedLidSleepPreventionMode mode,
    std::function<bool()> isPortable, ClosedLidSleepNetworkGate* gate, platform::PowerStatus* power,
    std::function<std::optional<QString>()> readMarkerSessionID, std::function<void(const ClosedLidReadings&)> apply)
{
    queue.async([guard = QPointer<QObject>(owner), mode, isPortable = std::move(isPortable), gate, power,
                    readMarker = std::move(readMarkerSessionID), apply = std::move(apply)] {
        const ClosedLidReadings readings = readClosedLidReadings(mode, isPortable(), *gate, *power, readMarker);
        QMetaObject::invokeMethod(
            guard,
            [guard, apply, readings] {
                if (guard)
                    apply(readings);
            },
            Qt::QueuedConnection);
    });
}

QString newClosedLidSleepSessionID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

void endClosedLidSleepSession(std::optional<QString>& sessionID, PowerHelperCalls& calls)
{
    if (!sessionID)
        return;
    const QString taken = *sessionID;
    sessionID.reset();
    calls.stop(taken);
}

void endClosedLidSleepSession(std::optional<QString>& sessionID)
{
    endClosedLidSleepSession(sessionID, PowerHelperCalls::shared());
}

void startClosedLidSleepSession(PowerHelperCalls& calls, qint64 processID, std::optional<QString>& sessionID,
    QObject* context, std::function<void()> onStarted, std::function<void(const QString&)> onFailed)
{
    const QString started = newClosedLidSleepSessionID();
    sessionID = started;
    calls.start(static_cast<qint32>(processID), started, context,
        [&sessionID, started, onStarted = std::move(onStarted), onFailed = std::move(onFailed)](
            const PowerHelperCalls::StartResult& result) {
            using Outcome = PowerHelperCalls::StartResult::Outcome;
            if (result.outcome == Outcome::started) {
                if (sessionID == started)
                    onStarted();
            } else if (result.outcome == Outcome::failed) {
                if (sessionID == started)
                    sessionID.reset();
                onFailed(result.error ? result.error->localizedDescription() : QString());
            }
        });
}

void removeClosedLidNetworkObserver(std::optional<QUuid>& observerID, ClosedLidSleepNetworkGate& gate)
{
    if (!observerID)
        return;
    const QUuid taken = *observerID;
    observerID.reset();
    gate.removeObserver(taken);
}

void observeClosedLidNetworkGate(
    std::optional<QUuid>& observerID, ClosedLidSleepNetworkGate& gate, QObject* owner, std::function<void()> refresh)
{
    if (observerID)
        return;
    observerID = gate.addObserver([guard = QPointer<QObject>(owner), refresh = std::move(refresh)](bool) {
        if (guard)
            refresh();
    });
}

void removeClosedLidNetworkObserver(std::optional<QUuid>& observerID)
{
    removeClosedLidNetworkObserver(observerID, ClosedLidSleepNetworkGate::shared());
}

} // namespace sorvi
