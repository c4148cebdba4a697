#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace sorvi {

// "preventClosedLidSleepMode": when a run keeps the Mac awake with the lid
// closed. Stored only by its raw value, which is the case name.
enum class ClosedLidSleepPreventionMode {
    off,
    powerAdapterOnly,
    always,
    followLowPowerMode,
};

inline QString rawValue(ClosedLidSleepPreventionMode mode)
{
    switch (mode) {
    case ClosedLidSleepPreventionMode::off:
        return QStringLiteral("off");
    case ClosedLidSleepPreventionMode::powerAdapterOnly:
        return QStringLiteral("powerAdapterOnly");
    case ClosedLidSleepPreventionMode::always:
        return QStringLiteral("always");
    case ClosedLidSleepPreventionMode::followLowPowerMode:
        return QStringLiteral("followLowPowerMode");
    }
    return {};
}

inline const QList<ClosedLidSleepPreventionMode>& allClosedLidSleepPreventionModes()
{
    static const QList<ClosedLidSleepPreventionMode> all{ClosedLidSleepPreventionMode::off,
        ClosedLidSleepPreventionMode::powerAdapterOnly, ClosedLidSleepPreventionMode::always,
        ClosedLidSleepPreventionMode::followLowPowerMode};
    return all;
}

// Exact match of a raw value, else nullopt.
inline std::optional<ClosedLidSleepPreventionMode> closedLidSleepPreventionModeFromRawValue(const QString& raw)
{
    for (ClosedLidSleepPreventionMode mode : allClosedLidSleepPreventionModes()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

} // namespace sorvi
