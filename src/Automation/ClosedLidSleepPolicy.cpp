#include "Automation/ClosedLidSleepPolicy.h"

#include "Automation/ClosedLidSleepNetworkGate.h"
#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"
#include "platform/dbus/PowerStatus.h"

namespace sorvi {

QString localizedTitle(ClosedLidSleepPreventionMode mode)
{
    const auto label = [](const char* key, const char* english) {
        return localizedStringWithDefault(QString::fromLatin1(key), std::nullopt, QString::fromLatin1(english));
    };
    switch (mode) {
    case ClosedLidSleepPreventionMode::off:
        return label("closed_lid_sleep_mode_off", "Off");
    case ClosedLidSleepPreventionMode::powerAdapterOnly:
        return label("closed_lid_sleep_mode_power_adapter", "Only on power adapter");
    case ClosedLidSleepPreventionMode::always:
        return label("closed_lid_sleep_mode_always", "Always");
    case ClosedLidSleepPreventionMode::followLowPowerMode:
        return label("closed_lid_sleep_mode_follow_low_power_mode", "Follow Low Power Mode");
    }
    return {};
}

ClosedLidSleepPreventionMode storedClosedLidSleepMode(const platform::UserDefaults& defaults)
{
    const std::optional<QString> stored
        = defaults.stringValue(QString::fromLatin1(SettingKey::preventClosedLidSleepMode));
    if (!stored)
        return ClosedLidSleepPreventionMode::off;
    return closedLidSleepPreventionModeFromRawValue(*stored).value_or(ClosedLidSleepPreventionMode::off);
}

bool isPortableMachine()
{
    static const bool portable = platform::powerStatus().isPortableMachine();
    return portable;
}

std::optional<bool> powerSourceState() { return platform::powerStatus().onPowerAdapter(); }
std::optional<bool> lowPowerModeState() { return platform::powerStatus().lowPowerModeEnabled(); }
std::optional<bool> sleepDisabledState() { return platform::powerStatus().lidSleepBlocked(); }

ClosedLidConditions readClosedLidConditions(
    ClosedLidSleepPreventionMode mode, const ClosedLidSleepNetworkGate& gate, platform::PowerStatus& power)
{
    ClosedLidConditions conditions;
    conditions.networkAvailable = gate.networkAvailable();
    if (mode == ClosedLidSleepPreventionMode::powerAdapterOnly)
        conditions.onPowerAdapter = power.onPowerAdapter();
    if (mode == ClosedLidSleepPreventionMode::followLowPowerMode)
        conditions.lowPowerModeEnabled = power.lowPowerModeEnabled();
    return conditions;
}

ClosedLidDecision decideClosedLidSleepPrevention(
    ClosedLidSleepPreventionMode mode, const ClosedLidConditions& conditions)
{
    if (mode == ClosedLidSleepPreventionMode::off)
        return {};
    if (!conditions.networkAvailable)
        return {false, ClosedLidSkipReason::noNetwork};
    switch (mode) {
    case ClosedLidSleepPreventionMode::powerAdapterOnly:
        if (conditions.onPowerAdapter != true)
            return {false, ClosedLidSkipReason::notOnPowerAdapter};
        break;
    case ClosedLidSleepPreventionMode::followLowPowerMode:
        if (conditions.lowPowerModeEnabled != false)
            return {false, ClosedLidSkipReason::lowPowerModeOnOrUnknown};
        break;
    case ClosedLidSleepPreventionMode::always:
    case ClosedLidSleepPreventionMode::off:
        break;
    }
    return {true, std::nullopt};
}

bool applyClosedLidDecision(const ClosedLidDecision& decision, bool logSkips, bool& skipLogged,
    const std::function<void(ClosedLidSkipReason)>& logSkip)
{
    if (decision.prevent) {
        skipLogged = false;
        return true;
    }
    if (decision.skipReason && logSkips && !skipLogged) {
        if (logSkip)
            logSkip(*decision.skipReason);
        skipLogged = true;
    }
    return false;
}

} // namespace sorvi
