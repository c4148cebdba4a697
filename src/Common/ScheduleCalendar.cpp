#include "Common/ScheduleCalendar.h"

#include <QFile>
#include <QSet>

#include <algorithm>

namespace sorvi {
namespace {

constexpr qint64 DaySeconds = 24 * 60 * 60;
constexpr qint64 MinimumIntervalMinutes = 5;
// Far beyond any choice the settings offer, and small enough that the moment
// stays representable.
constexpr qint64 MaximumIntervalMinutes = qint64(100) * 366 * 24 * 60;

QDateTime utcSeconds(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

std::optional<QDateTime> nextMatch(
    const QTimeZone& zone, const QDateTime& after, QTime time, std::optional<int> weekday)
{
    // Start a day early: after may already be on the next local day.
    const QDate first = after.toTimeZone(zone).date().addDays(-1);
    for (int offset = 0; offset <= 9; ++offset) {
        const QDate day = first.addDays(offset);
        if (weekday && weekdayFromQtDayOfWeek(day.dayOfWeek()) != *weekday)
            continue;
        const auto moment = resolveWallClock(zone, day, time);
        if (moment && *moment > after)
            return moment;
    }
    return std::nullopt;
}

} // namespace

std::optional<QDateTime> resolveWallClock(const QTimeZone& zone, QDate date, QTime time)
{
    if (!zone.isValid() || !date.isValid() || !time.isValid())
        return std::nullopt;
    // The wall-clock reading counted as if it were UTC.
    const qint64 wall = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();

    // Every offset in force near that reading; a reading exists under an
    // offset when the zone really has that offset at the implied moment.
    QSet<int> offsets;
    for (qint64 probe = wall - 2 * DaySeconds; probe <= wall + 2 * DaySeconds; probe += DaySeconds / 2)
        offsets.insert(zone.offsetFromUtc(utcSeconds(probe)));
    const auto transitions = zone.transitions(utcSeconds(wall - 2 * DaySeconds), utcSeconds(wall + 2 * DaySeconds));
    for (const auto& transition : transitions)
        offsets.insert(transition.offsetFromUtc);

    std::optional<qint64> earliest;
    for (int offset : offsets) {
        const qint64 candidate = wall - offset;
        if (zone.offsetFromUtc(utcSeconds(candidate)) == offset && (!earliest || candidate < *earliest))
            earliest = candidate;
    }
    if (earliest)
        return utcSeconds(*earliest);

    // Skipped by a change: the first moment after the gap, which is the
    // change itself.
    for (const auto& transition : transitions) {
        const qint64 at = transition.atUtc.toSecsSinceEpoch();
        const int before = zone.offsetFromUtc(utcSeconds(at - 1));
        if (at + before <= wall && wall < at + transition.offsetFromUtc)
            return utcSeconds(at);
    }
    return std::nullopt;
}

const QSet<QString>& knownTimeZoneNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> known;
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds())
            known.insert(QString::fromUtf8(id));
        // Qt lists only the zones of zone.tab; the database's index also names
        // the Etc/ zones and the links such as GMT.
        const QString folder = qEnvironmentVariableIsEmpty("TZDIR") ? QStringLiteral("/usr/share/zoneinfo")
                                                                    : qEnvironmentVariable("TZDIR");
        QFile index(folder + QStringLiteral("/tzdata.zi"));
        if (index.open(QIODevice::ReadOnly | QIODevice::Text)) {
            while (!index.atEnd()) {
                const QList<QByteArray> fields = index.readLine().simplified().split(' ');
                if (fields.size() >= 2 && fields[0] == "Z")
                    known.insert(QString::fromUtf8(fields[1]));
                else if (fields.size() >= 3 && fields[0] == "L")
                    known.insert(QString::fromUtf8(fields[2]));
            }
        }
        return known;
    }();
    return names;
}

std::optional<QTimeZone> knownTimeZone(const QString& identifier)
{
    // Qt takes a name up to an embedded NUL, resolves relative paths and
    // reads an empty name as the system zone, so the text itself must be a
    // known name before Qt is asked.
    if (!knownTimeZoneNames().contains(identifier))
        return std::nullopt;
    QTimeZone zone(identifier.toUtf8());
    if (!zone.isValid())
        return std::nullopt;
    return zone;
}

QTimeZone customScheduleTimeZone(ScheduleCustomTimeReference reference, const QString& zoneIdentifier)
{
    if (reference == ScheduleCustomTimeReference::timeZone) {
        if (auto zone = knownTimeZone(zoneIdentifier))
            return *zone;
    }
    return QTimeZone::systemTimeZone();
}

std::optional<QDateTime> nextCustomOccurrence(const QTimeZone& zone, const QDateTime& after,
    ScheduleCustomRecurrence recurrence, const QList<int>& weekdays, qint64 hour, qint64 minute)
{
    const QTime time(int(std::clamp<qint64>(hour, 0, 23)), int(std::clamp<qint64>(minute, 0, 59)), 0);
    if (recurrence == ScheduleCustomRecurrence::daily)
        return nextMatch(zone, after, time, std::nullopt);

    const QList<int> days = parseWeekdayList(encodeWeekdayList(weekdays), DefaultScheduleWeekday);
    std::optional<QDateTime> earliest;
    for (int day : days) {
        const auto found = nextMatch(zone, after, time, day);
        if (found && (!earliest || *found < *earliest))
            earliest = found;
    }
    return earliest;
}

std::optional<QDateTime> nextCustomRunDate(const ScheduleConfiguration& configuration, const QDateTime& after)
{
    switch (configuration.mode) {
    case ScheduleMode::incrementalDiscovery:
        return std::nullopt;
    case ScheduleMode::interval: {
        const qint64 minutes
            = std::clamp(configuration.intervalMinutes, MinimumIntervalMinutes, MaximumIntervalMinutes);
        return after.addSecs(minutes * 60);
    }
    case ScheduleMode::custom:
        break;
    }
    const QTimeZone zone = customScheduleTimeZone(configuration.customTimeReference, configuration.customTimeZoneID);
    return nextCustomOccurrence(zone, after, configuration.customRecurrence, configuration.customWeekdays,
        configuration.customHour, configuration.customMinute);
}

} // namespace sorvi
