#include "Settings/ScheduleSettingsController.h"

#include "Common/Localization.h"
#include "Common/RunOptionValues.h"
#include "Common/SettingNormalizers.h"
#include "Settings/SchedulerControls.h"
#include "platform/UserDefaults.h"

#include <QSet>

namespace sorvi {
namespace {

namespace K = SettingKey;

QString key(const char* name) { return QString::fromLatin1(name); }

// The keys whose change redraws the editor.
const QSet<QString>& shownKeys()
{
    static const QSet<QString> keys{key(K::scheduleEnabled), key(K::launchAtLogin), key(K::scheduleMode),
        key(K::scheduleIntervalMinutes), key(K::scheduleCustomRecurrence), key(K::scheduleCustomWeekdays),
        key(K::scheduleCustomHour), key(K::scheduleCustomMinute), key(K::scheduleCustomTimeReference),
        key(K::scheduleCustomTimeZoneID), key(K::scheduleApplyChanges), key(K::incrementalDiscoveryMode),
        key(K::ignoreCache)};
    return keys;
}

} // namespace

ScheduleSettingsController::ScheduleSettingsController(
    platform::UserDefaults& defaults, SchedulerControls& scheduler, LoginItemApply applyLoginItem, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_scheduler(scheduler)
    , m_applyLoginItem(std::move(applyLoginItem))
{
    connect(&m_defaults, &platform::UserDefaults::valueChanged, this, &ScheduleSettingsController::storedValueChanged);
    connect(&m_scheduler, &SchedulerControls::libraryWatcherStatusChanged, this, &ScheduleSettingsController::changed);
}

bool ScheduleSettingsController::scheduleEnabled() const { return boundBool(m_defaults, key(K::scheduleEnabled)); }

bool ScheduleSettingsController::launchAtLogin() const { return boundBool(m_defaults, key(K::launchAtLogin)); }

ScheduleMode ScheduleSettingsController::mode() const { return lenientScheduleMode(m_defaults); }

qint64 ScheduleSettingsController::intervalMinutes() const
{
    return boundInteger(m_defaults, key(K::scheduleIntervalMinutes));
}

ScheduleCustomRecurrence ScheduleSettingsController::recurrence() const
{
    return boundString(m_defaults, key(K::scheduleCustomRecurrence)) == rawValue(ScheduleCustomRecurrence::daily)
        ? ScheduleCustomRecurrence::daily
        : ScheduleCustomRecurrence::weekly;
}

QString ScheduleSettingsController::weekdaysRaw() const
{
    return boundString(m_defaults, key(K::scheduleCustomWeekdays));
}

qint64 ScheduleSettingsController::hour() const { return boundInteger(m_defaults, key(K::scheduleCustomHour)); }

qint64 ScheduleSettingsController::minute() const { return boundInteger(m_defaults, key(K::scheduleCustomMinute)); }

ScheduleCustomTimeReference ScheduleSettingsController::timeReference() const
{
    return boundString(m_defaults, key(K::scheduleCustomTimeReference))
            == rawValue(ScheduleCustomTimeReference::timeZone)
        ? ScheduleCustomTimeReference::timeZone
        : ScheduleCustomTimeReference::local;
}

QString ScheduleSettingsController::timeZoneID() const
{
    return boundString(m_defaults, key(K::scheduleCustomTimeZoneID));
}

bool ScheduleSettingsController::applyChanges() const { return boundBool(m_defaults, key(K::scheduleApplyChanges)); }

bool ScheduleSettingsController::ignoreCache() const { return boundBool(m_defaults, key(K::ignoreCache)); }

const QList<TimeZoneOption>& ScheduleSettingsController::timeZoneOptions() const
{
    // The full catalogue labels every zone of the system; build it once per region.
    if (m_optionsRegion != m_region) {
        m_options = timeZonePickerCatalogue(m_region);
        m_optionsRegion = m_region;
    }
    return m_options;
}

ScheduleMode ScheduleSettingsController::sectionModeRows() const
{
    const QString stored = boundString(m_defaults, key(K::scheduleMode));
    if (stored == rawValue(ScheduleMode::incrementalDiscovery))
        return ScheduleMode::incrementalDiscovery;
    if (stored == rawValue(ScheduleMode::interval))
        return ScheduleMode::interval;
    return ScheduleMode::custom;
}

bool ScheduleSettingsController::sectionShowsWeekdays() const
{
    return boundString(m_defaults, key(K::scheduleCustomRecurrence)) == rawValue(ScheduleCustomRecurrence::weekly);
}

bool ScheduleSettingsController::isIncrementalDiscoveryActive() const
{
    return incrementalDiscoveryEnabled(
        ignoreCache(), scheduleEnabled(), mode(), boundString(m_defaults, key(K::incrementalDiscoveryMode)));
}

IncrementalDiscoveryStatus ScheduleSettingsController::incrementalStatus() const
{
    if (!isIncrementalDiscoveryActive())
        return {QStringLiteral("schedule_incremental_status_disabled"), false,
            QStringLiteral("schedule_incremental_off_note")};
    switch (m_scheduler.libraryWatcherStatus()) {
    case LibraryWatcherStatus::watching:
        return {QStringLiteral("schedule_incremental_status_active"), true, std::nullopt};
    case LibraryWatcherStatus::inactive:
        return {QStringLiteral("schedule_incremental_status_inactive"), false, std::nullopt};
    case LibraryWatcherStatus::unavailable:
        return {QStringLiteral("schedule_incremental_status_unavailable"), false,
            QStringLiteral("schedule_incremental_unavailable_note")};
    case LibraryWatcherStatus::accessDenied:
        return {QStringLiteral("schedule_incremental_status_access_denied"), false,
            QStringLiteral("schedule_incremental_access_note")};
    }
    return {QStringLiteral("schedule_incremental_status_inactive"), false, std::nullopt};
}

QStringList ScheduleSettingsController::incrementalFooterKeys() const
{
    QStringList keys{QStringLiteral("schedule_incremental_note")};
    if (const std::optional<QString> note = incrementalStatus().noteKey)
        keys << *note;
    keys << QStringLiteral("settings_incremental_discovery_note");
    return keys;
}

std::optional<ScheduleRunPreview> ScheduleSettingsController::preview() const
{
    return scheduleSummaryText(boundString(m_defaults, key(K::scheduleCustomRecurrence)),
        parseWeekdayList(weekdaysRaw(), DefaultScheduleWeekday), hour(), minute(),
        boundString(m_defaults, key(K::scheduleCustomTimeReference)), timeZoneID());
}

bool ScheduleSettingsController::reconnectEnabled() const
{
    return scheduleEnabled() && isIncrementalDiscoveryActive();
}

void ScheduleSettingsController::setScheduleEnabled(bool on)
{
    if (on == scheduleEnabled())
        return;
    m_defaults.set(key(K::scheduleEnabled), on);
    if (on) {
        // A schedule is useless unless the application is running to keep it.
        if (!launchAtLogin())
            m_defaults.set(key(K::launchAtLogin), true);
        applyLoginItem(launchAtLogin());
        ensureIncrementalScheduleDefaults(m_defaults);
    } else {
        // The user's login choice stays for the next time the schedule is on.
        applyLoginItem(false);
    }
    refreshIncrementalDiscoveryMode();
    m_scheduler.reschedule();
}

void ScheduleSettingsController::setLaunchAtLogin(bool on)
{
    if (on == launchAtLogin())
        return;
    m_defaults.set(key(K::launchAtLogin), on);
    applyLoginItem(on && scheduleEnabled());
}

void ScheduleSettingsController::setMode(ScheduleMode mode)
{
    // A loosely written stored text ("Interval ") is replaced by the exact one.
    if (boundString(m_defaults, key(K::scheduleMode)) == rawValue(mode))
        return;
    m_defaults.set(key(K::scheduleMode), rawValue(mode));
    discoveryInputsChanged();
}

void ScheduleSettingsController::setIntervalMinutes(qint64 minutes)
{
    if (minutes <= 0 || minutes == intervalMinutes())
        return;
    m_defaults.set(key(K::scheduleIntervalMinutes), minutes);
    m_scheduler.reschedule();
}

void ScheduleSettingsController::setRecurrence(ScheduleCustomRecurrence recurrence)
{
    if (recurrence == this->recurrence())
        return;
    m_defaults.set(key(K::scheduleCustomRecurrence), rawValue(recurrence));
    m_scheduler.reschedule();
}

void ScheduleSettingsController::weekdaysChanged() { m_scheduler.reschedule(); }

void ScheduleSettingsController::setHour(qint64 hour)
{
    if (hour < 0 || hour > 23 || hour == this->hour())
        return;
    m_defaults.set(key(K::scheduleCustomHour), hour);
    m_scheduler.reschedule();
}

void ScheduleSettingsController::setMinute(qint64 minute)
{
    if (minute < 0 || minute > 59 || minute == this->minute())
        return;
    m_defaults.set(key(K::scheduleCustomMinute), minute);
    m_scheduler.reschedule();
}

void ScheduleSettingsController::setTimeReference(ScheduleCustomTimeReference reference)
{
    if (reference == timeReference())
        return;
    m_defaults.set(key(K::scheduleCustomTimeReference), rawValue(reference));
    if (reference == ScheduleCustomTimeReference::timeZone)
        syncTimeZoneRegionFromZone();
    m_scheduler.reschedule();
}

void ScheduleSettingsController::setTimeZoneRegion(ScheduleTimeZoneRegion region)
{
    if (region == m_region)
        return;
    setRegion(region);
    ensureTimeZoneInRegion();
}

void ScheduleSettingsController::setTimeZoneID(const QString& identifier)
{
    if (identifier.isEmpty() || identifier == timeZoneID())
        return;
    m_defaults.set(key(K::scheduleCustomTimeZoneID), identifier);
    m_scheduler.reschedule();
}

void ScheduleSettingsController::setApplyChanges(bool on)
{
    // Read when an automatic run is built; nothing to re-arm.
    if (on != applyChanges())
        m_defaults.set(key(K::scheduleApplyChanges), on);
}

void ScheduleSettingsController::reconnect() { m_scheduler.restartLibraryWatcher(); }

void ScheduleSettingsController::appeared()
{
    m_shown = true;
    syncTimeZoneRegionFromZone();
    refreshIncrementalDiscoveryMode();
}

void ScheduleSettingsController::disappeared() { m_shown = false; }

void ScheduleSettingsController::refreshIncrementalDiscoveryMode()
{
    // The sync writes only what differs; the defaults announce it.
    syncIncrementalDiscoveryWithIgnoreCache(m_defaults);
}

void ScheduleSettingsController::discoveryInputsChanged()
{
    refreshIncrementalDiscoveryMode();
    m_scheduler.reschedule();
}

void ScheduleSettingsController::ensureTimeZoneInRegion()
{
    const QList<TimeZoneOption>& options = timeZoneOptions();
    if (options.isEmpty())
        return;
    const QString stored = timeZoneID();
    for (const TimeZoneOption& option : options) {
        if (option.identifier == stored)
            return;
    }
    setTimeZoneID(options.first().identifier);
}

void ScheduleSettingsController::syncTimeZoneRegionFromZone()
{
    setRegion(sorvi::timeZoneRegion(timeZoneID()));
    ensureTimeZoneInRegion();
}

void ScheduleSettingsController::storedValueChanged(const QString& changedKey)
{
    if (!shownKeys().contains(changedKey))
        return;
    emit changed();
    // The cache bypass is switched in the settings window while this editor
    // may be open.
    if (m_shown && changedKey == QLatin1String(K::ignoreCache))
        discoveryInputsChanged();
}

void ScheduleSettingsController::setRegion(ScheduleTimeZoneRegion region)
{
    if (region == m_region)
        return;
    m_region = region;
    emit changed();
}

void ScheduleSettingsController::applyLoginItem(bool enabled)
{
    if (m_applyLoginItem)
        m_applyLoginItem(enabled);
}

const QList<ScheduleIntervalChoice>& settingsScheduleIntervalChoices()
{
    static const QList<ScheduleIntervalChoice> choices{
        {10, QStringLiteral("schedule_interval_10m")},
        {30, QStringLiteral("schedule_interval_30m")},
        {60, QStringLiteral("schedule_interval_1h")},
        {120, QStringLiteral("schedule_interval_format")},
        {360, QStringLiteral("schedule_interval_6h")},
        {720, QStringLiteral("schedule_interval_format")},
        {1440, QStringLiteral("schedule_interval_1d")},
    };
    return choices;
}

std::optional<qsizetype> intervalChoiceIndex(const QList<ScheduleIntervalChoice>& choices, qint64 minutes)
{
    for (qsizetype index = 0; index < choices.size(); ++index) {
        if (choices.at(index).minutes == minutes)
            return index;
    }
    return std::nullopt;
}

QString intervalChoiceTitle(const ScheduleIntervalChoice& choice)
{
    // The counted title is a plural text; the others are fixed.
    if (choice.labelKey == QLatin1String("schedule_interval_format"))
        return localizedPlural(choice.labelKey, choice.minutes);
    return localizedString(choice.labelKey);
}

} // namespace sorvi
