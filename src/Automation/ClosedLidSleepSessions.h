#pragma once

#include "Automation/ClosedLidSleepPolicy.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QObject;

namespace sorvi {

class SerialQueue;
class ClosedLidSleepNetworkGate;
class PowerHelperCalls;

// What an owner of a session reads for a mode: whether the machine has a lid
// and, only when it has, the conditions, the helper's marker and the lid
// switch.
struct ClosedLidReadings
{
    ClosedLidSleepPreventionMode mode = ClosedLidSleepPreventionMode::off;
    bool portable = false;
    ClosedLidConditions conditions;
    std::optional<QString> marker;
    std::optional<bool> sleepDisabled;
};

// Blocks for the readings' time limits: call off the GUI thread.
ClosedLidReadings readClosedLidReadings(ClosedLidSleepPreventionMode mode, bool portable,
    const ClosedLidSleepNetworkGate& gate, platform::PowerStatus& power,
    const std::function<std::optional<QString>()>& readMarkerSessionID);

// Takes the readings on the queue's worker (everything that may wait: bus
// calls, the marker file) and hands them to apply on the owner's thread,
// unless the owner is gone by then.
void readClosedLidReadingsFor(QObject* owner, SerialQueue& queue, ClosedLidSleepPreventionMode mode,
    std::function<bool()> isPortable, ClosedLidSleepNetworkGate* gate, platform::PowerStatus* power,
    std::function<std::optional<QString>()> readMarkerSessionID, std::function<void(const ClosedLidReadings&)> apply);

// A new closed-lid sleep session ID: a random UUID in lower case.
QString newClosedLidSleepSessionID();

// Takes and clears an owner's session ID and has the helper stop that
// session (errors dropped); nothing when none is held. Returns at once.
void endClosedLidSleepSession(std::optional<QString>& sessionID, PowerHelperCalls& calls);
void endClosedLidSleepSession(std::optional<QString>& sessionID);

// Has the helper start a session for the process under a new ID, held in the
// owner's sessionID at once (context owns it). When the helper has started
// it, onStarted runs while the ID is still held; when it failed, a held ID is
// dropped and onFailed gets the error's description.
void startClosedLidSleepSession(PowerHelperCalls& calls, qint64 processID, std::optional<QString>& sessionID,
    QObject* context, std::function<void()> onStarted, std::function<void(const QString&)> onFailed);

// Takes and clears an owner's network observer ID and removes it from the
// gate; nothing when none is held.
void removeClosedLidNetworkObserver(std::optional<QUuid>& observerID, ClosedLidSleepNetworkGate& gate);

// Has the gate call refresh (while the owner lives) on each change; nothing
// when the owner already observes it.
void observeClosedLidNetworkGate(
    std::optional<QUuid>& observerID, ClosedLidSleepNetworkGate& gate, QObject* owner, std::function<void()> refresh);
void removeClosedLidNetworkObserver(std::optional<QUuid>& observerID);

} // namespace sorvi
