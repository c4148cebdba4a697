#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// Keys of the application's standard defaults domain.
namespace SettingKey {
// Run options
inline constexpr auto applyChanges = "applyChanges";
inline constexpr auto allLibrary = "allLibrary";
inline constexpr auto verbose = "verbose";
inline constexpr auto ignoreCache = "ignoreCache";
inline constexpr auto noDelay = "noDelay";
inline constexpr auto minDelay = "minDelay";
inline constexpr auto maxDelay = "maxDelay";
inline constexpr auto autoThreads = "autoThreads";
inline constexpr auto threads = "threads";
inline constexpr auto langDetectMode = "langDetectMode";
inline constexpr auto hanFallbackScriptConversion = "hanFallbackScriptConversion";
inline constexpr auto strictIdMatch = "strictIdMatch";
inline constexpr auto skipLocalUploadedTracks = "skipLocalUploadedTracks";
inline constexpr auto forceTargetRegionEnabled = "forceTargetRegionEnabled";
inline constexpr auto forceTargetRegionCode = "forceTargetRegionCode";
inline constexpr auto hanFamilyMode = "hanFamilyMode";
inline constexpr auto enhancedMode = "enhancedMode";
inline constexpr auto relaxTrackNumber = "relaxTrackNumber";
inline constexpr auto relaxDiscNumber = "relaxDiscNumber";
inline constexpr auto sortMetadataMode = "sortMetadataMode";
inline constexpr auto fillMissingSortFields = "fillMissingSortFields";
inline constexpr auto enableLogging = "enableLogging";
inline constexpr auto albumProtectionEnabled = "albumProtectionEnabled";
inline constexpr auto incrementalDiscoveryMode = "incrementalDiscoveryMode";
inline constexpr auto incrementalDiscoveryModeBeforeIgnoreCache = "incrementalDiscoveryModeBeforeIgnoreCache";
// Target-language switches
inline constexpr auto experimentalTargetLanguages = "experimentalTargetLanguages";
inline constexpr auto experimentalAllLanguages = "experimentalAllLanguages";
inline constexpr auto fixJapanese = "fixJapanese";
inline constexpr auto fixKorean = "fixKorean";
inline constexpr auto fixHanFamily = "fixHanFamily";
inline constexpr auto fixZhHant = "fixZhHant";
inline constexpr auto fixZhHantTW = "fixZhHantTW";
inline constexpr auto fixZhHans = "fixZhHans";
inline constexpr auto fixThai = "fixThai";
inline constexpr auto fixEnglishUS = "fixEnglishUS";
inline constexpr auto fixEnglishGB = "fixEnglishGB";
inline constexpr auto fixGermanDE = "fixGermanDE";
inline constexpr auto fixFrenchFR = "fixFrenchFR";
inline constexpr auto fixSpanishES = "fixSpanishES";
// Schedule and login item
inline constexpr auto scheduleEnabled = "scheduleEnabled";
inline constexpr auto scheduleMode = "scheduleMode";
inline constexpr auto scheduleIntervalMinutes = "scheduleIntervalMinutes";
inline constexpr auto scheduleCustomRecurrence = "scheduleCustomRecurrence";
inline constexpr auto scheduleCustomWeekdays = "scheduleCustomWeekdays";
inline constexpr auto scheduleCustomWeekday = "scheduleCustomWeekday";
inline constexpr auto scheduleCustomHour = "scheduleCustomHour";
inline constexpr auto scheduleCustomMinute = "scheduleCustomMinute";
inline constexpr auto scheduleCustomTimeReference = "scheduleCustomTimeReference";
inline constexpr auto scheduleCustomTimeZoneID = "scheduleCustomTimeZoneID";
inline constexpr auto scheduleApplyChanges = "scheduleApplyChanges";
inline constexpr auto launchAtLogin = "launchAtLogin";
inline constexpr auto incrementalScheduleDefaultsMigrationV1 = "incrementalScheduleDefaultsMigrationV1";
// Onboarding, notifications, setup
inline constexpr auto lastSeenBuildNumber = "lastSeenBuildNumber";
inline constexpr auto pendingAutoRunOnboardingPrompt = "pendingAutoRunOnboardingPrompt";
inline constexpr auto autoRunOnboardingPromptCompleted = "autoRunOnboardingPromptCompleted";
inline constexpr auto notificationPermissionRequested = "notificationPermissionRequested";
inline constexpr auto environmentSetupComplete = "sorvi_environment_setup_complete";
inline constexpr auto originalLanguageSortMigrationV1 = "originalLanguageSortMigrationV1";
// Shell, power and review
inline constexpr auto menuBarMode = "menuBarMode";
inline constexpr auto hideDockIcon = "hideDockIcon";
inline constexpr auto languageCode = "languageCode";
inline constexpr auto preventSleepWhileRunning = "preventSleepWhileRunning";
inline constexpr auto preventClosedLidSleepMode = "preventClosedLidSleepMode";
inline constexpr auto suspiciousReviewThreshold = "suspiciousReviewThreshold";
inline constexpr auto damageRepairDeepHistoricalScan = "damageRepairDeepHistoricalScan";
inline constexpr auto vinylAppearance = "vinylAppearance";
inline constexpr auto headerEmblemAppearance = "headerEmblemAppearance";
inline constexpr auto updateChannel = "updateChannel";
inline constexpr auto autoCheckForUpdates = "autoCheckForUpdates";
inline constexpr auto runSharePromptPolicy = "runSharePromptPolicy";
inline constexpr auto allowLegacyHistoryInputOnce = "allowLegacyHistoryInputOnce";
// Settings window
inline constexpr auto showAdvancedSettings = "showAdvancedSettings";
inline constexpr auto forceTargetRegionConfirmationAcknowledged = "forceTargetRegionConfirmationAcknowledged";
inline constexpr auto pendingDamageRepairAutoOpen = "pendingDamageRepairAutoOpen";
// Written by the home window, consumed by the settings window; no default.
inline constexpr auto pendingSettingsQuickAction = "pendingSettingsQuickAction";
// Legacy keys, read by start-up only
inline constexpr auto menuBarVisible = "menuBarVisible";
inline constexpr auto preventClosedLidSleepWhileRunning = "preventClosedLidSleepWhileRunning";
} // namespace SettingKey

enum class SettingType { Bool, Int, Double, String };

// One setting as every view binds it: its type and the value read while
// nothing of that type is stored.
struct SettingDefinition
{
    QString key;
    SettingType type = SettingType::Bool;
    QVariant defaultValue;
};

// Every setting with a default, in no particular order.
const QList<SettingDefinition>& settingDefinitions();
std::optional<SettingDefinition> settingDefinition(const QString& key);

// The default of a key; invalid for keys without one. "scheduleCustomTimeZoneID"
// defaults to the zone read once per process.
QVariant settingDefault(const QString& key);

// The value a view reads: the stored value when it has the bound type, else
// the table's default (false / 0 / empty for a key outside the table).
bool boundBool(const platform::UserDefaults& defaults, const QString& key);
qint64 boundInteger(const platform::UserDefaults& defaults, const QString& key);
double boundDouble(const platform::UserDefaults& defaults, const QString& key);
QString boundString(const platform::UserDefaults& defaults, const QString& key);

// Keys bound by the home window and by the menu-bar popover, in the order in
// which each view declares them.
const QStringList& homeWindowBoundSettingKeys();
const QStringList& menuBarPopoverBoundSettingKeys();

// The interval choices the home window hands to the schedule sheet.
struct ScheduleIntervalChoice
{
    qint64 minutes = 0;
    QString labelKey;
};
const QList<ScheduleIntervalChoice>& scheduleIntervalChoices();

// The target-language switches start-up writes false where absent and resets
// while the first-run setup is incomplete, in that order.
const QStringList& firstLaunchOffLanguageSwitchKeys();

} // namespace sorvi
