#include "Common/ScheduleTypes.h"

#include "Common/DecimalInteger.h"

#include <QStringList>
#include <QTimeZone>

#include <algorithm>

namespace sorvi {
namespace {

template <typename Enum> std::optional<Enum> fromRaw(const QList<Enum>& all, const QString& raw)
{
    for (Enum value : all) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace

QString rawValue(ScheduleMode mode)
{
    switch (mode) {
    case ScheduleMode::incrementalDiscovery:
        return QStringLiteral("incremental_discovery");
    case ScheduleMode::interval:
        return QStringLiteral("interval");
    case ScheduleMode::custom:
        return QStringLiteral("custom");
    }
    return {};
}

QString rawValue(ScheduleCustomRecurrence recurrence)
{
    return recurrence == ScheduleCustomRecurrence::daily ? QStringLiteral("daily") : QStringLiteral("weekly");
}

QString rawValue(ScheduleCustomTimeReference reference)
{
    return reference == ScheduleCustomTimeReference::timeZone ? QStringLiteral("timeZone") : QStringLiteral("local");
}

const QList<ScheduleMode>& allScheduleModes()
{
    static const QList<ScheduleMode> all{
        ScheduleMode::incrementalDiscovery, ScheduleMode::interval, ScheduleMode::custom};
    return all;
}

const QList<ScheduleCustomRecurrence>& allScheduleCustomRecurrences()
{
    static const QList<ScheduleCustomRecurrence> all{ScheduleCustomRecurrence::weekly, ScheduleCustomRecurrence::daily};
    return all;
}

const QList<ScheduleCustomTimeReference>& allScheduleCustomTimeReferences()
{
    static const QList<ScheduleCustomTimeReference> all{
        ScheduleCustomTimeReference::local, ScheduleCustomTimeReference::timeZone};
    return all;
}

std::optional<ScheduleMode> scheduleModeFromRawValue(const QString& raw) { return fromRaw(allScheduleModes(), raw); }

std::optional<ScheduleCustomRecurrence> scheduleCustomRecurrenceFromRawValue(const QString& raw)
{
    return fromRaw(allScheduleCustomRecurrences(), raw);
}

std::optional<ScheduleCustomTimeReference> scheduleCustomTimeReferenceFromRawValue(const QString& raw)
{
    return fromRaw(allScheduleCustomTimeReferences(), raw);
}

int weekdayFromQtDayOfWeek(int qtDayOfWeek) { return qtDayOfWeek % 7 + 1; }

int qtDayOfWeekFromWeekday(int weekday) { return weekday == 1 ? 7 : weekday - 1; }

QList<int> parseWeekdayList(const QString& text, std::optional<qint64> fallback)
{
    QList<int> days;
    const QStringList pieces = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            continue;
        const auto number = parseDecimalInteger(trimmed);
        if (number && *number >= 1 && *number <= 7 && !days.contains(int(*number)))
            days.append(int(*number));
    }
    std::sort(days.begin(), days.end());
    if (days.isEmpty() && fallback && *fallback >= 1 && *fallback <= 7)
        days.append(int(*fallback));
    return days;
}

QString encodeWeekdayList(const QList<qint64>& weekdays)
{
    QStringList written;
    for (qint64 day : weekdays)
        written.append(QString::number(day));
    QStringList canonical;
    for (int day : parseWeekdayList(written.join(QLatin1Char(','))))
        canonical.append(QString::number(day));
    return canonical.join(QLatin1Char(','));
}

QString encodeWeekdayList(const QList<int>& weekdays)
{
    return encodeWeekdayList(QList<qint64>(weekdays.cbegin(), weekdays.cend()));
}

QString currentTimeZoneIdentifier()
{
    // Thread-safe one-time initialisation.
    static const QString identifier = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    return identifier;
}

} // namespace sorvi
