#include "Common/SettingDefaults.h"

#include "Common/ScheduleTypes.h"
#include "platform/UserDefaults.h"

#include <QHash>

namespace sorvi {
namespace {

using T = SettingType;

QList<SettingDefinition> buildDefinitions()
{
    namespace K = SettingKey;
    auto b = [](const char* key, bool value) { return SettingDefinition{QString::fromLatin1(key), T::Bool, value}; };
    auto i = [](const char* key, qint64 value) {
        return SettingDefinition{QString::fromLatin1(key), T::Int, QVariant(value)};
    };
    auto d = [](const char* key, double value) {
        return SettingDefinition{QString::fromLatin1(key), T::Double, value};
    };
    auto s = [](const char* key, const char* value) {
        return SettingDefinition{QString::fromLatin1(key), T::String, QString::fromLatin1(value)};
    };
    return {
        b(K::applyChanges, true),
        b(K::allLibrary, true),
        b(K::verbose, true),
        b(K::ignoreCache, false),
        b(K::noDelay, true),
        d(K::minDelay, 0.1),
        d(K::maxDelay, 0.4),
        b(K::autoThreads, true),
        i(K::threads, 4),
        s(K::langDetectMode, "auto"),
        b(K::hanFallbackScriptConversion, true),
        b(K::strictIdMatch, true),
        b(K::skipLocalUploadedTracks, true),
        b(K::forceTargetRegionEnabled, false),
        s(K::forceTargetRegionCode, "jp"),
        s(K::hanFamilyMode, "wikipedia"),
        b(K::enhancedMode, false),
        b(K::relaxTrackNumber, false),
        b(K::relaxDiscNumber, false),
        s(K::sortMetadataMode, "original_language"),
        b(K::fillMissingSortFields, false),
        b(K::enableLogging, true),
        b(K::albumProtectionEnabled, true),
        s(K::incrementalDiscoveryMode, "persistent_id"),
        b(K::experimentalTargetLanguages, true),
        b(K::experimentalAllLanguages, false),
        b(K::fixJapanese, true),
        // The views show Korean on; start-up stores it off on a new installation.
        b(K::fixKorean, true),
        b(K::fixHanFamily, true),
        b(K::fixZhHant, false),
        b(K::fixZhHantTW, false),
        b(K::fixZhHans, false),
        b(K::fixThai, false),
        b(K::fixEnglishUS, false),
        b(K::fixEnglishGB, false),
        b(K::fixGermanDE, false),
        b(K::fixFrenchFR, false),
        b(K::fixSpanishES, false),
        b(K::scheduleEnabled, false),
        s(K::scheduleMode, "incremental_discovery"),
        i(K::scheduleIntervalMinutes, 60),
        s(K::scheduleCustomRecurrence, "weekly"),
        s(K::scheduleCustomWeekdays, "6"),
        i(K::scheduleCustomWeekday, DefaultScheduleWeekday),
        i(K::scheduleCustomHour, 12),
        i(K::scheduleCustomMinute, 0),
        s(K::scheduleCustomTimeReference, "local"),
        // The value is filled in on each lookup: the zone read once per process.
        SettingDefinition{QString::fromLatin1(K::scheduleCustomTimeZoneID), T::String, QVariant()},
        b(K::scheduleApplyChanges, false),
        b(K::launchAtLogin, false),
        b(K::incrementalScheduleDefaultsMigrationV1, false),
        i(K::lastSeenBuildNumber, 0),
        b(K::pendingAutoRunOnboardingPrompt, false),
        b(K::autoRunOnboardingPromptCompleted, false),
        b(K::notificationPermissionRequested, false),
        b(K::environmentSetupComplete, false),
        b(K::originalLanguageSortMigrationV1, false),
        s(K::menuBarMode, "always"),
        b(K::hideDockIcon, false),
        s(K::languageCode, "system"),
        b(K::preventSleepWhileRunning, true),
        s(K::preventClosedLidSleepMode, "off"),
        i(K::suspiciousReviewThreshold, 60),
        b(K::damageRepairDeepHistoricalScan, false),
        s(K::vinylAppearance, "classic"),
        s(K::headerEmblemAppearance, "vinyl"),
        s(K::updateChannel, "stable"),
        b(K::autoCheckForUpdates, true),
        s(K::runSharePromptPolicy, "always"),
        b(K::allowLegacyHistoryInputOnce, false),
        b(K::showAdvancedSettings, false),
        b(K::forceTargetRegionConfirmationAcknowledged, false),
        b(K::pendingDamageRepairAutoOpen, false),
    };
}

const QHash<QString, qsizetype>& definitionIndex()
{
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> result;
        const auto& all = settingDefinitions();
        for (qsizetype position = 0; position < all.size(); ++position)
            result.insert(all[position].key, position);
        return result;
    }();
    return index;
}

QStringList keys(std::initializer_list<const char*> names)
{
    QStringList result;
    for (const char* name : names)
        result.append(QString::fromLatin1(name));
    return result;
}

} // namespace

const QList<SettingDefinition>& settingDefinitions()
{
    static const QList<SettingDefinition> definitions = buildDefinitions();
    return definitions;
}

std::optional<SettingDefinition> settingDefinition(const QString& key)
{
    const auto it = definitionIndex().constFind(key);
    if (it == definitionIndex().constEnd())
        return std::nullopt;
    SettingDefinition definition = settingDefinitions().at(*it);
    if (key == QLatin1String(SettingKey::scheduleCustomTimeZoneID))
        definition.defaultValue = currentTimeZoneIdentifier();
    return definition;
}

QVariant settingDefault(const QString& key)
{
    const auto definition = settingDefinition(key);
    return definition ? definition->defaultValue : QVariant();
}

bool boundBool(const platform::UserDefaults& defaults, const QString& key)
{
    if (const auto stored = defaults.storedBool(key))
        return *stored;
    return settingDefault(key).toBool();
}

qint64 boundInteger(const platform::UserDefaults& defaults, const QString& key)
{
    if (const auto stored = defaults.storedInteger(key))
        return *stored;
    return settingDefault(key).toLongLong();
}

double boundDouble(const platform::UserDefaults& defaults, const QString& key)
{
    if (const auto stored = defaults.storedDouble(key))
        return *stored;
    // A whole number stored for a decimal setting still reads as that number.
    if (const auto stored = defaults.storedInteger(key))
        return double(*stored);
    return settingDefault(key).toDouble();
}

QString boundString(const platform::UserDefaults& defaults, const QString& key)
{
    const QVariant stored = defaults.object(key);
    if (stored.metaType().id() == QMetaType::QString)
        return stored.toString();
    return settingDefault(key).toString();
}

namespace {

// The runs of keys both option panes bind in the same order.
const QStringList& sharedRunOptionKeys()
{
    namespace K = SettingKey;
    static const QStringList order = keys({K::applyChanges, K::allLibrary, K::verbose, K::ignoreCache, K::noDelay,
        K::minDelay, K::maxDelay, K::autoThreads, K::threads, K::langDetectMode, K::hanFallbackScriptConversion});
    return order;
}

const QStringList& sharedLanguageSwitchKeys()
{
    namespace K = SettingKey;
    static const QStringList order
        = keys({K::fixJapanese, K::fixKorean, K::fixHanFamily, K::fixZhHant, K::fixZhHantTW, K::fixZhHans, K::fixThai,
            K::fixEnglishUS, K::fixEnglishGB, K::fixGermanDE, K::fixFrenchFR, K::fixSpanishES, K::enhancedMode});
    return order;
}

const QStringList& sharedMatchingKeys()
{
    namespace K = SettingKey;
    static const QStringList order = keys({K::relaxTrackNumber, K::relaxDiscNumber, K::sortMetadataMode,
        K::fillMissingSortFields, K::incrementalDiscoveryMode});
    return order;
}

} // namespace

const QStringList& homeWindowBoundSettingKeys()
{
    namespace K = SettingKey;
    static const QStringList order = sharedRunOptionKeys()
        + keys({K::strictIdMatch, K::skipLocalUploadedTracks, K::forceTargetRegionEnabled, K::forceTargetRegionCode,
            K::hanFamilyMode})
        + sharedLanguageSwitchKeys() + sharedMatchingKeys()
        + keys({
            K::scheduleEnabled,
            K::scheduleMode,
            K::scheduleIntervalMinutes,
            K::scheduleCustomRecurrence,
            K::scheduleCustomWeekdays,
            K::scheduleCustomHour,
            K::scheduleCustomMinute,
            K::scheduleCustomTimeReference,
            K::scheduleCustomTimeZoneID,
            K::scheduleApplyChanges,
            K::launchAtLogin,
            K::pendingAutoRunOnboardingPrompt,
            K::autoRunOnboardingPromptCompleted,
            K::menuBarMode,
            K::hideDockIcon,
            K::suspiciousReviewThreshold,
        });
    return order;
}

const QStringList& menuBarPopoverBoundSettingKeys()
{
    namespace K = SettingKey;
    static const QStringList order = sharedRunOptionKeys()
        + keys({K::hanFamilyMode, K::forceTargetRegionEnabled, K::forceTargetRegionCode}) + sharedLanguageSwitchKeys()
        + keys({K::strictIdMatch, K::skipLocalUploadedTracks}) + sharedMatchingKeys();
    return order;
}

const QList<ScheduleIntervalChoice>& scheduleIntervalChoices()
{
    static const QList<ScheduleIntervalChoice> choices{
        {10, QStringLiteral("schedule_interval_10m")},
        {30, QStringLiteral("schedule_interval_30m")},
        {60, QStringLiteral("schedule_interval_1h")},
        {360, QStringLiteral("schedule_interval_6h")},
        {1440, QStringLiteral("schedule_interval_1d")},
    };
    return choices;
}

const QStringList& firstLaunchOffLanguageSwitchKeys()
{
    namespace K = SettingKey;
    static const QStringList order = keys({K::fixKorean, K::fixZhHant, K::fixZhHantTW, K::fixZhHans, K::fixThai,
        K::fixEnglishUS, K::fixEnglishGB, K::fixGermanDE, K::fixFrenchFR, K::fixSpanishES});
    return order;
}

} // namespace sorvi
