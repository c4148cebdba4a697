#pragma once

#include "Common/ScheduleSummaries.h"
#include "Common/ScheduleTypes.h"
#include "Common/SettingDefaults.h"
#include "Common/TimeZoneCatalogue.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

class SchedulerControls;

// The incremental-discovery status line and the note under it.
struct IncrementalDiscoveryStatus
{
    QString textKey;
    // Drawn in the secondary style (only while watching).
    bool secondary = false;
    std::optional<QString> noteKey;
    bool operator==(const IncrementalDiscoveryStatus&) const = default;
};

// The schedule as the schedule sheet and the settings window's schedule rows
// edit it: typed reads of the stored settings, the change handlers that keep
// the login item, the discovery mode and the scheduler in step, and which
// controls are usable. Every value lives in the defaults, so edits made
// elsewhere show at once. Main thread.
class ScheduleSettingsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool scheduleEnabled READ scheduleEnabled WRITE setScheduleEnabled NOTIFY changed)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY changed)
    Q_PROPERTY(qint64 intervalMinutes READ intervalMinutes WRITE setIntervalMinutes NOTIFY changed)
    Q_PROPERTY(qint64 hour READ hour WRITE setHour NOTIFY changed)
    Q_PROPERTY(qint64 minute READ minute WRITE setMinute NOTIFY changed)
    Q_PROPERTY(QString timeZoneID READ timeZoneID WRITE setTimeZoneID NOTIFY changed)
    Q_PROPERTY(bool applyChanges READ applyChanges WRITE setApplyChanges NOTIFY changed)
    Q_PROPERTY(bool incrementalDiscoveryActive READ isIncrementalDiscoveryActive NOTIFY changed)

public:
    // Registers (true) or removes (false) the login item.
    using LoginItemApply = std::function<void(bool enabled)>;

    ScheduleSettingsController(platform::UserDefaults& defaults, SchedulerControls& scheduler,
        LoginItemApply applyLoginItem, QObject* parent = nullptr);

    platform::UserDefaults& defaults() const { return m_defaults; }

    // Stored values, with the settings' defaults where nothing usable is stored.
    bool scheduleEnabled() const;
    bool launchAtLogin() const;
    // Trimmed and lower-cased; an unknown text is incremental discovery.
    ScheduleMode mode() const;
    qint64 intervalMinutes() const;
    // Exactly "daily" is daily, anything else weekly.
    ScheduleCustomRecurrence recurrence() const;
    QString weekdaysRaw() const;
    qint64 hour() const;
    qint64 minute() const;
    // Exactly "timeZone" is a chosen zone, anything else local time.
    ScheduleCustomTimeReference timeReference() const;
    QString timeZoneID() const;
    bool applyChanges() const;
    bool ignoreCache() const;

    // The region that filters the zone choices; not stored.
    ScheduleTimeZoneRegion timeZoneRegion() const { return m_region; }
    // The zone choices of the current region.
    const QList<TimeZoneOption>& timeZoneOptions() const;

    // The settings window's mode rows follow the stored texts compared
    // exactly: "incremental_discovery" and "interval" have their own rows,
    // any other text shows the custom rows; the weekday row shows only for
    // exactly "weekly".
    ScheduleMode sectionModeRows() const;
    bool sectionShowsWeekdays() const;

    bool isIncrementalDiscoveryActive() const;
    IncrementalDiscoveryStatus incrementalStatus() const;
    // The discovery section's footer, top to bottom.
    QStringList incrementalFooterKeys() const;
    // The next custom start, in the schedule's zone and locally.
    std::optional<ScheduleRunPreview> preview() const;

    // Every control but the schedule switch is usable only while the schedule
    // is on; reconnecting also needs incremental discovery.
    bool controlsEnabled() const { return scheduleEnabled(); }
    bool reconnectEnabled() const;

    // The user's changes. Each stores the value and runs its handler; a
    // value equal to the current one, or out of range, does nothing.
    void setScheduleEnabled(bool on);
    void setLaunchAtLogin(bool on);
    void setMode(ScheduleMode mode);
    void setIntervalMinutes(qint64 minutes);
    void setRecurrence(ScheduleCustomRecurrence recurrence);
    // The weekday menu stored a new list.
    void weekdaysChanged();
    void setHour(qint64 hour);
    void setMinute(qint64 minute);
    void setTimeReference(ScheduleCustomTimeReference reference);
    void setTimeZoneRegion(ScheduleTimeZoneRegion region);
    void setTimeZoneID(const QString& identifier);
    void setApplyChanges(bool on);
    void reconnect();

    // The editor came on screen: the region follows the stored zone, the
    // zone is kept inside it and the discovery mode is brought in step.
    // Until disappeared(), a change of the cache bypass re-arms the scheduler.
    void appeared();
    void disappeared();

    // Brings the stored discovery mode in step with the cache bypass and the
    // schedule.
    void refreshIncrementalDiscoveryMode();
    // The discovery mode's inputs changed: refresh, then re-arm.
    void discoveryInputsChanged();
    // Keeps the stored zone among the region's choices.
    void ensureTimeZoneInRegion();
    // The time-zone rows came on screen: the region follows the stored zone.
    void syncTimeZoneRegionFromZone();

signals:
    void changed();

private:
    void storedValueChanged(const QString& key);
    void setRegion(ScheduleTimeZoneRegion region);
    void applyLoginItem(bool enabled);

    platform::UserDefaults& m_defaults;
    SchedulerControls& m_scheduler;
    LoginItemApply m_applyLoginItem;
    ScheduleTimeZoneRegion m_region = ScheduleTimeZoneRegion::all;
    mutable std::optional<ScheduleTimeZoneRegion> m_optionsRegion;
    mutable QList<TimeZoneOption> m_options;
    bool m_shown = false;
};

// The interval choices of the settings window, which offers more than the
// home window's sheet.
const QList<ScheduleIntervalChoice>& settingsScheduleIntervalChoices();

// The index of the choice standing for the minutes; nothing when none does.
std::optional<qsizetype> intervalChoiceIndex(const QList<ScheduleIntervalChoice>& choices, qint64 minutes);
// A choice's text; a format text gets the minutes.
QString intervalChoiceTitle(const ScheduleIntervalChoice& choice);

} // namespace sorvi
