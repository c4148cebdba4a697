#include "Automation/ScheduleConfigurationLoader.h"

#include "Common/RunOptionValues.h"
#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"

namespace sorvi {

ScheduleMode storedScheduleMode(const platform::UserDefaults& store)
{
    const QString raw = store.stringValue(QLatin1String(SettingKey::scheduleMode)).value_or(QString());
    return scheduleModeFromRawValue(raw.trimmed().toLower()).value_or(ScheduleMode::incrementalDiscovery);
}

ScheduleConfiguration loadScheduleConfiguration(const platform::UserDefaults& store)
{
    ScheduleConfiguration configuration;
    configuration.enabled = store.boolValue(QLatin1String(SettingKey::scheduleEnabled));
    configuration.mode = storedScheduleMode(store);

    const bool cacheBypassed = store.storedBool(QLatin1String(SettingKey::ignoreCache)).value_or(false);
    const bool discovery = incrementalDiscoveryEnabled(cacheBypassed, configuration.enabled, configuration.mode,
        store.stringValue(QLatin1String(SettingKey::incrementalDiscoveryMode)));
    configuration.incrementalDiscoveryMode
        = discovery ? IncrementalDiscoveryMode::persistentId : IncrementalDiscoveryMode::off;

    configuration.intervalMinutes
        = store.storedInteger(QLatin1String(SettingKey::scheduleIntervalMinutes)).value_or(60);
    configuration.customRecurrence
        = store.stringValue(QLatin1String(SettingKey::scheduleCustomRecurrence)) == QLatin1String("daily")
        ? ScheduleCustomRecurrence::daily
        : ScheduleCustomRecurrence::weekly;
    const qint64 fallbackWeekday
        = store.storedInteger(QLatin1String(SettingKey::scheduleCustomWeekday)).value_or(DefaultScheduleWeekday);
    configuration.customWeekdays = parseWeekdayList(
        store.stringValue(QLatin1String(SettingKey::scheduleCustomWeekdays)).value_or(QString()), fallbackWeekday);
    configuration.customHour = store.storedInteger(QLatin1String(SettingKey::scheduleCustomHour)).value_or(12);
    configuration.customMinute = store.storedInteger(QLatin1String(SettingKey::scheduleCustomMinute)).value_or(0);
    configuration.customTimeReference
        = store.stringValue(QLatin1String(SettingKey::scheduleCustomTimeReference)) == QLatin1String("timeZone")
        ? ScheduleCustomTimeReference::timeZone
        : ScheduleCustomTimeReference::local;
    configuration.customTimeZoneID
        = store.stringValue(QLatin1String(SettingKey::scheduleCustomTimeZoneID)).value_or(currentTimeZoneIdentifier());
    return configuration;
}

bool asksForPersistentIDDiscovery(const ScheduleConfiguration& configuration)
{
    return configuration.enabled && configuration.mode == ScheduleMode::incrementalDiscovery
        && configuration.incrementalDiscoveryMode == IncrementalDiscoveryMode::persistentId;
}

} // namespace sorvi
