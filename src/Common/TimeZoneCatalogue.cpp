/*
 * Builds the list of time zones offered for a schedule, grouped by region and labelled with their
 * UTC offset. Regions are decided purely from the identifier's text, while offsets come from the
 * zone's rules at a given moment. The picker joins the featured names with the sorted system
 * names, drops repeats, filters by region and then labels what is left. Nothing is cached except
 * the region list and a pattern, so each call sees the current system zone.
 */
#include "Common/TimeZoneCatalogue.h"

#include "Common/ScheduleCalendar.h"
#include "platform/Clock.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

namespace sorvi {

QString rawValue(ScheduleTimeZoneRegion region)
{
    switch (region) {
    case ScheduleTimeZoneRegion::all:
        return QStringLiteral("all");
    case ScheduleTimeZoneRegion::americas:
        return QStringLiteral("americas");
    case ScheduleTimeZoneRegion::europe:
        return QStringLiteral("europe");
    case ScheduleTimeZoneRegion::asia:
        return QStringLiteral("asia");
    case ScheduleTimeZoneRegion::africa:
        return QStringLiteral("africa");
    case ScheduleTimeZoneRegion::oceania:
        return QStringLiteral("oceania");
    case ScheduleTimeZoneRegion::atlantic:
        return QStringLiteral("atlantic");
    case ScheduleTimeZoneRegion::indian:
        return QStringLiteral("indian");
    case ScheduleTimeZoneRegion::utc:
        return QStringLiteral("utc");
    }
    // Reached only by a value outside the enumeration. The switch has no default label, which lets
    // compilers warn when a new region is not handled.
    return {};
}

const QList<ScheduleTimeZoneRegion>& allScheduleTimeZoneRegions()
{
    using R = ScheduleTimeZoneRegion;
    // Both lookups below walk this list, so a region left out of it could be neither parsed from
    // its text nor found for an identifier.
    static const QList<R> all{
        R::all, R::americas, R::europe, R::asia, R::africa, R::oceania, R::atlantic, R::indian, R::utc};
    return all;
}

std::optional<ScheduleTimeZoneRegion> scheduleTimeZoneRegionFromRawValue(const QString& raw)
{
    for (ScheduleTimeZoneRegion region : allScheduleTimeZoneRegions()) {
        if (rawValue(region) == raw)
            return region;
    }
    return std::nullopt;
}

bool timeZoneBelongsToRegion(const QString& identifier, ScheduleTimeZoneRegion region)
{
    auto starts = [&](const char* prefix) { return identifier.startsWith(QLatin1String(prefix)); };
    switch (region) {
    case ScheduleTimeZoneRegion::all:
        return true;
    case ScheduleTimeZoneRegion::americas:
        return starts("America/");
    case ScheduleTimeZoneRegion::europe:
        return starts("Europe/");
    case ScheduleTimeZoneRegion::asia:
        return starts("Asia/");
    case ScheduleTimeZoneRegion::africa:
        return starts("Africa/");
    case ScheduleTimeZoneRegion::oceania:
        return starts("Australia/") || starts("Pacific/");
    case ScheduleTimeZoneRegion::atlantic:
        return starts("Atlantic/");
    case ScheduleTimeZoneRegion::indian:
        return starts("Indian/");
    case ScheduleTimeZoneRegion::utc:
        // "UTC" must match in full, so "UTC+05:00" is not included, whereas "GMT" is a prefix and
        // also takes names such as "GMT0".
        return identifier == u"UTC" || starts("Etc/") || starts("GMT");
    }
    return false;
}

ScheduleTimeZoneRegion timeZoneRegion(const QString& identifier)
{
    for (ScheduleTimeZoneRegion region : allScheduleTimeZoneRegions()) {
        // The entry for all comes first in the list and accepts everything, so without this test
        // it would be the answer for every identifier.
        if (region != ScheduleTimeZoneRegion::all && timeZoneBelongsToRegion(identifier, region))
            return region;
    }
    // Names without a listed prefix, such as "Japan", end up here.
    return ScheduleTimeZoneRegion::all;
}

QString utcOffsetLabel(int offsetSeconds)
{
    // Offsets from -59 to -1 round to zero minutes, and this bound keeps them from reading
    // "-00:00".
    const bool negative = offsetSeconds < -59;
    // Dividing by -60 makes the minutes positive, so the quotient and remainder below format
    // cleanly: -12600 gives 210, which is 3 and 30, hence "UTC-03:30".
    const int minutes = negative ? offsetSeconds / -60 : offsetSeconds / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(negative ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QStringList systemTimeZoneIdentifiers()
{
    // The set removes duplicates but has no fixed order, hence the sort below.
    QSet<QString> ids;
    // Qt's own offset zones ("UTC+05:00") are not tz database names.
    static const QRegularExpression qtOffsetZone(QStringLiteral("^UTC[+-]\\d\\d:\\d\\d$"));
    for (const QString& name : knownTimeZoneNames()) {
        if (!qtOffsetZone.match(name).hasMatch() && knownTimeZone(name))
            ids.insert(name);
    }
    QStringList sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end(),
        [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return sorted;
}

QStringList featuredTimeZoneIdentifiers()
{
    // The system zone may equal one of the fixed names, so this list can hold a duplicate; the
    // picker removes it.
    return {
        QString::fromUtf8(QTimeZone::systemTimeZoneId()),
        QStringLiteral("America/New_York"),
        QStringLiteral("America/Los_Angeles"),
        QStringLiteral("Europe/London"),
        QStringLiteral("Europe/Berlin"),
        QStringLiteral("Asia/Tokyo"),
        QStringLiteral("Asia/Seoul"),
        QStringLiteral("Asia/Shanghai"),
        QStringLiteral("Australia/Sydney"),
    };
}

QList<TimeZoneOption> timeZonePickerCatalogue(ScheduleTimeZoneRegion region)
{
    return timeZonePickerCatalogue(region, platform::clock().now());
}

QList<TimeZoneOption> timeZonePickerCatalogue(ScheduleTimeZoneRegion region, const QDateTime& now)
{
    const QStringList known = systemTimeZoneIdentifiers();
    QList<TimeZoneOption> options;
    QSet<QString> seen;

    // The first occurrence wins, so a featured zone keeps its place at the top and is skipped when
    // the sorted names reach it.
    for (const QString& identifier : featuredTimeZoneIdentifiers() + known) {
        if (seen.contains(identifier))
            continue;
        seen.insert(identifier);
        if (!timeZoneBelongsToRegion(identifier, region))
            continue;
        const auto zone = knownTimeZone(identifier);
        // Featured names have not been checked beforehand. One that does not resolve is still
        // offered, with its bare name as the label.
        if (!zone) {
            options.append({identifier, identifier});
            continue;
        }
        // The offset depends on the moment because of daylight saving: Europe/Berlin gives 3600 in
        // winter, shown as "UTC+01:00", and 7200 in summer, shown as "UTC+02:00".
        const int offset = zone->offsetFromUtc(now);
        options.append({identifier, identifier + QStringLiteral(" (") + utcOffsetLabel(offset) + QLatin1Char(')')});
    }
    return options;
}

} // namespace sorvi
