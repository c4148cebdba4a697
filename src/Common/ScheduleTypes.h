#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace sorvi {

enum class IncrementalDiscoveryMode; // RunOptionValues.h

// How automatic runs are triggered; stored in "scheduleMode" as the raw value.
enum class ScheduleMode {
    incrementalDiscovery,
    interval,
    custom,
};

// "scheduleCustomRecurrence".
enum class ScheduleCustomRecurrence {
    weekly,
    daily,
};

// "scheduleCustomTimeReference": wall-clock time in the current zone or in a
// chosen one.
enum class ScheduleCustomTimeReference {
    local,
    timeZone,
};

QString rawValue(ScheduleMode mode);
QString rawValue(ScheduleCustomRecurrence recurrence);
QString rawValue(ScheduleCustomTimeReference reference);

// Exact construction from a stored text: no trimming, letter case counts.
std::optional<ScheduleMode> scheduleModeFromRawValue(const QString& raw);
std::optional<ScheduleCustomRecurrence> scheduleCustomRecurrenceFromRawValue(const QString& raw);
std::optional<ScheduleCustomTimeReference> scheduleCustomTimeReferenceFromRawValue(const QString& raw);

// Every case in picker order.
const QList<ScheduleMode>& allScheduleModes();
const QList<ScheduleCustomRecurrence>& allScheduleCustomRecurrences();
const QList<ScheduleCustomTimeReference>& allScheduleCustomTimeReferences();

// Weekday numbers are the Gregorian calendar's: 1 = Sunday ... 7 = Saturday,
// whatever the locale. Qt counts 1 = Monday ... 7 = Sunday.
inline constexpr int DefaultScheduleWeekday = 6;
int weekdayFromQtDayOfWeek(int qtDayOfWeek);
int qtDayOfWeekFromWeekday(int weekday);

// Reads a stored weekday list ("2,4,6"; blanks, repeats, signs and junk
// tolerated): the numbers 1-7, ascending, unique. An empty result gives
// [fallback] when the fallback lies in 1-7.
QList<int> parseWeekdayList(const QString& text, std::optional<qint64> fallback = std::nullopt);

// The canonical stored text of a weekday list: valid days, ascending, unique,
// joined by ",". Nothing valid gives the empty text.
QString encodeWeekdayList(const QList<qint64>& weekdays);
QString encodeWeekdayList(const QList<int>& weekdays);

// The schedule settings as one value (filled from the defaults by the
// scheduler's loader).
struct ScheduleConfiguration
{
    bool enabled = false;
    ScheduleMode mode = ScheduleMode::incrementalDiscovery;
    IncrementalDiscoveryMode incrementalDiscoveryMode{}; // off
    qint64 intervalMinutes = 60;
    ScheduleCustomRecurrence customRecurrence = ScheduleCustomRecurrence::weekly;
    QList<int> customWeekdays{DefaultScheduleWeekday};
    qint64 customHour = 12;
    qint64 customMinute = 0;
    ScheduleCustomTimeReference customTimeReference = ScheduleCustomTimeReference::local;
    QString customTimeZoneID;

    bool operator==(const ScheduleConfiguration&) const = default;
};

// The identifier of the system time zone at its first use in this process;
// later changes of the system zone do not show here.
QString currentTimeZoneIdentifier();

} // namespace sorvi
