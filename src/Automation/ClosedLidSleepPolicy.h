#pragma once

#include "Common/ClosedLidSleepPreventionMode.h"

#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

namespace platform {
class PowerStatus;
class UserDefaults;
} // namespace platform
class ClosedLidSleepNetworkGate;

// The label of a mode in the UI language.
QString localizedTitle(ClosedLidSleepPreventionMode mode);

// The stored "preventClosedLidSleepMode"; absent or unknown reads as off.
ClosedLidSleepPreventionMode storedClosedLidSleepMode(const platform::UserDefaults& defaults);

// Whether the machine has a lid at all; read once per process (the first
// call may wait for a short bus call: not on the GUI thread).
bool isPortableMachine();

// The power readings of the shared power status (nullopt: unknown). They
// block for a short time limit: call off the GUI thread.
std::optional<bool> powerSourceState(); // true on the power adapter
std::optional<bool> lowPowerModeState();
std::optional<bool> sleepDisabledState(); // the lid switch is blocked

// Why prevention is not wanted although the mode asks for it.
enum class ClosedLidSkipReason {
    noNetwork,
    notOnPowerAdapter,
    lowPowerModeOnOrUnknown,
};

// What the decision looks at besides the mode.
struct ClosedLidConditions
{
    bool networkAvailable = true;
    std::optional<bool> onPowerAdapter;
    std::optional<bool> lowPowerModeEnabled;
};

// Reads what the mode needs: the gate's availability, and the power source
// or Low Power Mode only for the modes that look at them. Blocks for the
// readings' time limits: call off the GUI thread.
ClosedLidConditions readClosedLidConditions(
    ClosedLidSleepPreventionMode mode, const ClosedLidSleepNetworkGate& gate, platform::PowerStatus& power);

// Whether prevention is wanted; when not, why (no reason for the mode off,
// which is never reported).
struct ClosedLidDecision
{
    bool prevent = false;
    std::optional<ClosedLidSkipReason> skipReason;
};
ClosedLidDecision decideClosedLidSleepPrevention(
    ClosedLidSleepPreventionMode mode, const ClosedLidConditions& conditions);

// Applies a decision for one owner that keeps a skip-logged flag: a yes
// clears the flag; a skip is reported through logSkip once per streak of
// skips (when logSkips is on). Returns decision.prevent.
bool applyClosedLidDecision(const ClosedLidDecision& decision, bool logSkips, bool& skipLogged,
    const std::function<void(ClosedLidSkipReason)>& logSkip);

} // namespace sorvi
