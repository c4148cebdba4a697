#include "Common/ScheduleCalendar.h"

#include "ScopedSystemZone.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

using namespace sorvi;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

QDateTime at(const char* zone, int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(zone));
}

ScheduleConfiguration custom(
    ScheduleCustomRecurrence recurrence, QList<int> weekdays, qint64 hour, qint64 minute, const char* zone)
{
    ScheduleConfiguration configuration;
    configuration.mode = ScheduleMode::custom;
    configuration.customRecurrence = recurrence;
    configuration.customWeekdays = std::move(weekdays);
    configuration.customHour = hour;
    configuration.customMinute = minute;
    configuration.customTimeReference = ScheduleCustomTimeReference::timeZone;
    configuration.customTimeZoneID = QString::fromLatin1(zone);
    return configuration;
}

struct DaylightCase
{
    const char* name;
    const char* zone;
    ScheduleCustomRecurrence recurrence;
    QList<int> weekdays;
    int hour;
    int minute;
    QDateTime after;
    QDateTime expected;
};

TEST(NextCustomRunDate, DaylightSavingChangesFollowTheNextTimeAndFirstTimeRules)
{
    const auto daily = ScheduleCustomRecurrence::daily;
    const auto weekly = ScheduleCustomRecurrence::weekly;
    const std::vector<DaylightCase> cases{
        // Spring forward 02:00 -> 03:00: the skipped 02:30 runs at 03:00, the next night at 02:30 again.
        {"New York gap", "America/New_York", daily, {}, 2, 30, utc(2026, 3, 7, 17, 0), utc(2026, 3, 8, 7, 0)},
        {"New York after gap", "America/New_York", daily, {}, 2, 30, utc(2026, 3, 8, 7, 0), utc(2026, 3, 9, 6, 30)},
        {"New York gap weekly Sunday", "America/New_York", weekly, {1}, 2, 0, utc(2026, 3, 7, 17, 0),
            utc(2026, 3, 8, 7, 0)},
        // Fall back 02:00 -> 01:00: 01:30 runs once, at the first (daylight) 01:30.
        {"New York repeat", "America/New_York", daily, {}, 1, 30, utc(2026, 10, 31, 16, 0), utc(2026, 11, 1, 5, 30)},
        {"New York repeat not twice", "America/New_York", daily, {}, 1, 30, utc(2026, 11, 1, 5, 30),
            utc(2026, 11, 2, 6, 30)},
        {"Berlin gap", "Europe/Berlin", daily, {}, 2, 30, utc(2026, 3, 28, 12, 0), utc(2026, 3, 29, 1, 0)},
        {"Berlin repeat", "Europe/Berlin", daily, {}, 2, 30, utc(2026, 10, 24, 12, 0), utc(2026, 10, 25, 0, 30)},
        {"Berlin between the two repeats", "Europe/Berlin", daily, {}, 2, 30, utc(2026, 10, 25, 1, 0),
            utc(2026, 10, 26, 1, 30)},
        // Lord Howe moves by half an hour: 02:00 -> 02:30 in October, 02:00 -> 01:30 in April.
        {"Lord Howe gap", "Australia/Lord_Howe", daily, {}, 2, 15, utc(2026, 10, 3, 0, 0), utc(2026, 10, 3, 15, 30)},
        {"Lord Howe slot just after gap", "Australia/Lord_Howe", daily, {}, 2, 30, utc(2026, 10, 3, 0, 0),
            utc(2026, 10, 3, 15, 30)},
        {"Lord Howe repeat", "Australia/Lord_Howe", daily, {}, 1, 45, utc(2026, 4, 4, 0, 0), utc(2026, 4, 4, 14, 45)},
        {"Lord Howe repeat not twice", "Australia/Lord_Howe", daily, {}, 1, 45, utc(2026, 4, 4, 14, 45),
            utc(2026, 4, 5, 15, 15)},
        {"Tokyo has no changes", "Asia/Tokyo", daily, {}, 2, 30, utc(2026, 3, 7, 17, 0), utc(2026, 3, 7, 17, 30)},
    };
    for (const DaylightCase& c : cases) {
        const auto result = nextCustomRunDate(custom(c.recurrence, c.weekdays, c.hour, c.minute, c.zone), c.after);
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->toUTC(), c.expected)
            << c.name << ": got " << result->toUTC().toString(Qt::ISODate).toStdString();
    }
}

struct SlotCase
{
    const char* name;
    ScheduleConfiguration configuration;
    QDateTime after;
    QDateTime expected;
};

TEST(NextCustomRunDate, CustomSlotsAreStrictlyLaterAndNormalised)
{
    const auto daily = ScheduleCustomRecurrence::daily;
    const auto weekly = ScheduleCustomRecurrence::weekly;
    const char* tokyo = "Asia/Tokyo";
    // 2026-03-04 is a Wednesday, 2026-03-06 a Friday.
    const std::vector<SlotCase> cases{
        {"a second before", custom(daily, {}, 12, 0, tokyo), at(tokyo, 2026, 3, 4, 11, 59, 59),
            at(tokyo, 2026, 3, 4, 12, 0)},
        {"exactly on the slot", custom(daily, {}, 12, 0, tokyo), at(tokyo, 2026, 3, 4, 12, 0),
            at(tokyo, 2026, 3, 5, 12, 0)},
        {"a millisecond before", custom(daily, {}, 12, 0, tokyo), at(tokyo, 2026, 3, 4, 12, 0).addMSecs(-1),
            at(tokyo, 2026, 3, 4, 12, 0)},
        {"Monday and Friday from Wednesday", custom(weekly, {2, 6}, 9, 30, tokyo), at(tokyo, 2026, 3, 4, 8, 0),
            at(tokyo, 2026, 3, 6, 9, 30)},
        {"Monday and Friday from Friday's slot", custom(weekly, {2, 6}, 9, 30, tokyo), at(tokyo, 2026, 3, 6, 9, 30),
            at(tokyo, 2026, 3, 9, 9, 30)},
        {"no weekdays means Friday", custom(weekly, {}, 9, 30, tokyo), at(tokyo, 2026, 3, 2, 8, 0),
            at(tokyo, 2026, 3, 6, 9, 30)},
        {"invalid weekdays mean Friday", custom(weekly, {0, 9}, 9, 30, tokyo), at(tokyo, 2026, 3, 6, 10, 0),
            at(tokyo, 2026, 3, 13, 9, 30)},
        {"Saturday before Sunday", custom(weekly, {7, 1, 7}, 9, 30, tokyo), at(tokyo, 2026, 3, 4, 8, 0),
            at(tokyo, 2026, 3, 7, 9, 30)},
        {"Sunday after Saturday's slot", custom(weekly, {7, 1, 7}, 9, 30, tokyo), at(tokyo, 2026, 3, 7, 9, 30),
            at(tokyo, 2026, 3, 8, 9, 30)},
        {"hour and minute clamped high", custom(daily, {}, 24, 75, tokyo), at(tokyo, 2026, 3, 4, 8, 0),
            at(tokyo, 2026, 3, 4, 23, 59)},
        {"hour clamped low", custom(daily, {}, -1, 20, tokyo), at(tokyo, 2026, 3, 4, 8, 0),
            at(tokyo, 2026, 3, 5, 0, 20)},
        {"zone outside zone.tab", custom(daily, {}, 9, 0, "Etc/GMT-9"), utc(2026, 3, 4, 23, 30), utc(2026, 3, 5, 0, 0)},
        {"after given in another zone", custom(daily, {}, 9, 0, tokyo), utc(2026, 3, 4, 23, 30),
            at(tokyo, 2026, 3, 5, 9, 0)},
    };
    for (const SlotCase& c : cases) {
        const auto result = nextCustomRunDate(c.configuration, c.after);
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->toUTC(), c.expected.toUTC()) << c.name;
    }
}

TEST(NextCustomRunDate, IntervalAndIncrementalModes)
{
    const QDateTime after = utc(2026, 3, 4, 10, 0);
    ScheduleConfiguration configuration;
    configuration.mode = ScheduleMode::interval;
    for (const auto& [minutes, expected] : std::vector<std::pair<qint64, qint64>>{{1, 5}, {0, 5}, {-10, 5}, {6, 6}}) {
        configuration.intervalMinutes = minutes;
        EXPECT_EQ(nextCustomRunDate(configuration, after), after.addSecs(expected * 60)) << minutes;
    }
    configuration.intervalMinutes = std::numeric_limits<qint64>::max();
    const auto far = nextCustomRunDate(configuration, after);
    ASSERT_TRUE(far && far->isValid());
    EXPECT_GT(*far, after.addYears(50));

    configuration = custom(ScheduleCustomRecurrence::daily, {}, 12, 0, "Asia/Tokyo");
    configuration.mode = ScheduleMode::incrementalDiscovery;
    EXPECT_FALSE(nextCustomRunDate(configuration, after).has_value());
}

TEST(NextCustomRunDate, LocalReferenceAndUnknownZonesUseTheSystemZoneOfTheMoment)
{
    ScopedSystemZone zone("America/New_York");
    ASSERT_EQ(QTimeZone::systemTimeZoneId(), QByteArray("America/New_York"));
    const QDateTime after = utc(2026, 3, 4, 12, 0); // 07:00 in New York, 21:00 in Tokyo
    const QDateTime newYorkNine = at("America/New_York", 2026, 3, 4, 9, 0);

    auto configuration = custom(ScheduleCustomRecurrence::daily, {}, 9, 0, "Asia/Tokyo");
    EXPECT_EQ(nextCustomRunDate(configuration, after)->toUTC(), at("Asia/Tokyo", 2026, 3, 5, 9, 0).toUTC());
    configuration.customTimeReference = ScheduleCustomTimeReference::local;
    EXPECT_EQ(nextCustomRunDate(configuration, after)->toUTC(), newYorkNine.toUTC());
    configuration.customTimeReference = ScheduleCustomTimeReference::timeZone;
    // Texts that only start with, or resolve to, a known name are unknown too.
    const QString unknownZones[] = {QStringLiteral("Mars/Olympus_Mons"), QString(),
        QStringLiteral("Asia/Tokyo") + QChar(0) + QStringLiteral("xyz"), QStringLiteral("Asia/../Asia/Tokyo"),
        QStringLiteral("../zoneinfo/Asia/Tokyo"), QStringLiteral("Asia//Tokyo"), QStringLiteral("asia/tokyo"),
        QStringLiteral(" Asia/Tokyo")};
    for (const QString& unknown : unknownZones) {
        configuration.customTimeZoneID = unknown;
        EXPECT_EQ(nextCustomRunDate(configuration, after)->toUTC(), newYorkNine.toUTC()) << unknown.toStdString();
        EXPECT_FALSE(knownTimeZone(unknown).has_value()) << unknown.toStdString();
    }
    for (const char* known : {"Asia/Tokyo", "GMT", "Etc/GMT+5", "UTC", "US/Eastern"}) {
        const auto zone = knownTimeZone(QString::fromLatin1(known));
        ASSERT_TRUE(zone.has_value()) << known;
        EXPECT_EQ(zone->id(), QByteArray(known));
    }
}

} // namespace
