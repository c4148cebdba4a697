#pragma once

#include "Common/ScheduleTypes.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

#include <optional>

namespace sorvi {

// When the next automatic run of a schedule falls, strictly after `after`:
// none for incremental discovery, max(interval, 5 min) later for an interval
// schedule, the next matching wall-clock slot for a custom one.
std::optional<QDateTime> nextCustomRunDate(const ScheduleConfiguration& configuration, const QDateTime& after);

// The zone of a name the system knows exactly (no trimming, letter case
// counts), or nullopt for any other text.
std::optional<QTimeZone> knownTimeZone(const QString& identifier);

// Every zone name the system knows: Qt's list and the tz database's index
// (its zones and links). Read once per process.
const QSet<QString>& knownTimeZoneNames();

// The zone a custom time refers to: the chosen zone when the reference is
// "time zone" and the zone is known, else the system zone of this moment.
QTimeZone customScheduleTimeZone(ScheduleCustomTimeReference reference, const QString& zoneIdentifier);

// The next custom slot in zone after `after`; the hour is clamped to 0-23,
// the minute to 0-59, and a weekly list is normalised (empty or invalid: [6]).
std::optional<QDateTime> nextCustomOccurrence(const QTimeZone& zone, const QDateTime& after,
    ScheduleCustomRecurrence recurrence, const QList<int>& weekdays, qint64 hour, qint64 minute);

// The moment a wall-clock time of a day stands for in zone: the earlier one
// when the clocks are set back over it, the end of the gap when they skip it.
std::optional<QDateTime> resolveWallClock(const QTimeZone& zone, QDate date, QTime time);

} // namespace sorvi
