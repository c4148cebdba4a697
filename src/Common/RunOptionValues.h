#pragma once

#include "Common/ScheduleTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// "incrementalDiscoveryMode": whether runs find new tracks by persistent ID.
enum class IncrementalDiscoveryMode {
    off,
    persistentId,
};

QString rawValue(IncrementalDiscoveryMode mode);
std::optional<IncrementalDiscoveryMode> incrementalDiscoveryModeFromRawValue(const QString& raw);
const QList<IncrementalDiscoveryMode>& allIncrementalDiscoveryModes();

// "hanFamilyMode", handed to the runner as the raw text.
enum class HanFamilyMode {
    smart,
    cnFirst,
    twFirst,
    hkFirst,
    publication,
};

QString rawValue(HanFamilyMode mode);
std::optional<HanFamilyMode> hanFamilyModeFromRawValue(const QString& raw);
const QList<HanFamilyMode>& allHanFamilyModes();

// Whether incremental discovery applies: never while the cache is bypassed,
// always for an enabled incremental-discovery schedule, otherwise as the
// stored mode says (the legacy "date_added" counts as persistent ID).
bool incrementalDiscoveryEnabled(
    bool cacheBypassed, bool scheduleEnabled, ScheduleMode scheduleMode, const std::optional<QString>& storedMode);

// The stored Han-family raw value when it is exactly one, else "wikipedia".
QString storedHanFamilyModeRaw(const platform::UserDefaults& store);

// The eleven target-language codes in display order.
const QStringList& targetLanguageCodes();
// Trimmed, lower-cased code when it is a target code; nullopt otherwise.
std::optional<QString> normalizedTargetCode(const std::optional<QString>& code);
QString targetLanguageDisplayName(const QString& code);
// Localisation key of a target code's name; empty for unknown codes.
QString targetLanguageDisplayNameKey(const QString& code);

// Turns targetKey on when any legacy switch is on, then writes false to every
// legacy key that holds a value.
void foldLegacyToggles(platform::UserDefaults& store, const QString& targetKey, const QStringList& legacyKeys);
// The per-script Chinese switches folded into "fixHanFamily".
const QStringList& legacyHanToggleKeys();

// What an incremental schedule needs, written only where missing.
void ensureIncrementalScheduleDefaults(platform::UserDefaults& store);
void ensureIncrementalScheduleDefaults();

} // namespace sorvi
