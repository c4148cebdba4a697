#include "Automation/ClosedLidSleepSessions.h"

#include "Automation/ClosedLidSleepNetworkGate.h"
#include "Automation/PowerHelperCalls.h"

namespace sorvi {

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

void removeClosedLidNetworkObserver(std::optional<QUuid>& observerID, ClosedLidSleepNetworkGate& gate)
{
    if (!observerID)
        return;
    const QUuid taken = *observerID;
    observerID.reset();
    gate.removeObserver(taken);
}

void removeClosedLidNetworkObserver(std::optional<QUuid>& observerID)
{
    removeClosedLidNetworkObserver(observerID, ClosedLidSleepNetworkGate::shared());
}

} // namespace sorvi
