#pragma once

#include "Common/ScheduleTypes.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace sorvi {

// A weekday (1 = Sunday ... 7 = Saturday) with its name in a locale.
struct WeekdayOption
{
    int weekday = 0;
    QString name;
    bool operator==(const WeekdayOption&) const = default;
};

// The locale of schedule texts: the UI language chosen in the settings, or
// the system locale when it follows the system.
QLocale scheduleDisplayLocale();

// The seven weekdays starting at the locale's first day of the week, with
// full or short (stand-alone) names.
QList<WeekdayOption> weekdayOptions(const QLocale& locale);
QList<WeekdayOption> shortWeekdayOptions(const QLocale& locale);

// "Every day", up to three short names joined by ", ", or "<n> days".
QString weekdaySummary(const QString& text, std::optional<qint64> fallback, const QLocale& locale);

// Whether a day is chosen; an empty or unusable list counts as Friday.
bool isWeekdaySelected(const QString& text, int weekday);

// The stored text after switching one day; the last chosen day stays on.
QString toggleWeekday(const QString& text, int weekday, bool on);

// The date in zone, as the locale writes weekday, month, day, 24-hour time
// and zone name ("EEE MMM d HH:mm zzz" as a template).
QString formatScheduleDate(const QDateTime& date, const QTimeZone& zone, const QLocale& locale);

// The next run of a custom schedule in its own zone, and in the system zone
// when that is another one.
struct ScheduleRunPreview
{
    QString zoneText;
    std::optional<QString> localText;
    bool operator==(const ScheduleRunPreview&) const = default;
};

std::optional<ScheduleRunPreview> scheduleSummaryText(const QString& recurrence, const QList<int>& weekdays,
    qint64 hour, qint64 minute, const QString& reference, const QString& zoneIdentifier);
std::optional<ScheduleRunPreview> scheduleSummaryText(const QString& recurrence, const QList<int>& weekdays,
    qint64 hour, qint64 minute, const QString& reference, const QString& zoneIdentifier, const QDateTime& now,
    const QLocale& locale);

} // namespace sorvi
