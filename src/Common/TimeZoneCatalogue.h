#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace sorvi {

// The regions by which the time zones of a custom schedule are offered.
enum class ScheduleTimeZoneRegion {
    all,
    americas,
    europe,
    asia,
    africa,
    oceania,
    atlantic,
    indian,
    utc,
};

QString rawValue(ScheduleTimeZoneRegion region);
std::optional<ScheduleTimeZoneRegion> scheduleTimeZoneRegionFromRawValue(const QString& raw);
const QList<ScheduleTimeZoneRegion>& allScheduleTimeZoneRegions();

// Exact, case-sensitive prefix rules; every identifier belongs to all.
bool timeZoneBelongsToRegion(const QString& identifier, ScheduleTimeZoneRegion region);
// The first specific region an identifier belongs to, else all (to open the
// picker on the stored zone's region).
ScheduleTimeZoneRegion timeZoneRegion(const QString& identifier);

struct TimeZoneOption
{
    QString identifier;
    QString label;
    bool operator==(const TimeZoneOption&) const = default;
};

// "UTC+09:00", "UTC-03:30"; offsets above -60 s read as "+".
QString utcOffsetLabel(int offsetSeconds);

// Every zone name of the system tz database, ascending by character code.
QStringList systemTimeZoneIdentifiers();

// The zones offered first: the system zone of the moment, then eight fixed ones.
QStringList featuredTimeZoneIdentifiers();

// Featured zones, then every zone of the system tz database in ascending
// order, each once, filtered by region and labelled with the offset at `now`.
QList<TimeZoneOption> timeZonePickerCatalogue(ScheduleTimeZoneRegion region);
QList<TimeZoneOption> timeZonePickerCatalogue(ScheduleTimeZoneRegion region, const QDateTime& now);

} // namespace sorvi
