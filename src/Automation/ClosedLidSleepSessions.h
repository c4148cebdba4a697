#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace sorvi {

class ClosedLidSleepNetworkGate;
class PowerHelperCalls;

// A new closed-lid sleep session ID: a random UUID in lower case.
QString newClosedLidSleepSessionID();

// Takes and clears an owner's session ID and has the helper stop that
// session (errors dropped); nothing when none is held. Returns at once.
void endClosedLidSleepSession(std::optional<QString>& sessionID, PowerHelperCalls& calls);
void endClosedLidSleepSession(std::optional<QString>& sessionID);

// Takes and clears an owner's network observer ID and removes it from the
// gate; nothing when none is held.
void removeClosedLidNetworkObserver(std::optional<QUuid>& observerID, ClosedLidSleepNetworkGate& gate);
void removeClosedLidNetworkObserver(std::optional<QUuid>& observerID);

} // namespace sorvi
