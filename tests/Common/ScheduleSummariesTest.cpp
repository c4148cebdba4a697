#include "Common/ScheduleSummaries.h"
#include "Common/Localization.h"
#include "Common/TimeZoneCatalogue.h"

#include "ScopedSystemZone.h"
#include "support/TestSupport.h"

#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <vector>

using namespace sorvi;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); }

QStringList identifiers(const QList<TimeZoneOption>& options)
{
    QStringList result;
    for (const TimeZoneOption& option : options)
        result.append(option.identifier);
    return result;
}

QString labelOf(const QList<TimeZoneOption>& options, const QString& identifier)
{
    for (const TimeZoneOption& option : options) {
        if (option.identifier == identifier)
            return option.label;
    }
    return {};
}

TEST(TimeZoneCatalogue, OffsetLabels)
{
    const std::vector<std::pair<int, QString>> cases{
        {-12600, "UTC-03:30"},
        {0, "UTC+00:00"},
        {-30, "UTC+00:00"},
        {-59, "UTC+00:00"},
        {-60, "UTC-00:01"},
        {32400, "UTC+09:00"},
        {37800, "UTC+10:30"},
        {20700, "UTC+05:45"},
        {-36000, "UTC-10:00"},
    };
    for (const auto& [offset, expected] : cases)
        EXPECT_EQ(utcOffsetLabel(offset), expected) << offset;
}

TEST(TimeZoneCatalogue, ComesFromTheSystemDatabaseWithFeaturedZonesFirstAndOnce)
{
    ScopedSystemZone zone("Asia/Tokyo");
    const QDateTime january = utc(2026, 1, 15, 12, 0);
    const auto all = timeZonePickerCatalogue(ScheduleTimeZoneRegion::all, january);
    const QStringList ids = identifiers(all);
    EXPECT_EQ(ids.first(), "Asia/Tokyo");
    EXPECT_EQ(ids.count("Asia/Tokyo"), 1);
    // The current zone is featured already, so Tokyo's second place is dropped.
    EXPECT_EQ(ids.mid(0, 8),
        (QStringList{"Asia/Tokyo", "America/New_York", "America/Los_Angeles", "Europe/London", "Europe/Berlin",
            "Asia/Seoul", "Asia/Shanghai", "Australia/Sydney"}));
    EXPECT_EQ(QSet<QString>(ids.cbegin(), ids.cend()).size(), ids.size()) << "no repeats";
    for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
        if (!id.startsWith("UTC+") && !id.startsWith("UTC-")) {
            EXPECT_TRUE(ids.contains(QString::fromUtf8(id))) << id.constData();
        }
    }
    QStringList rest = ids.mid(8);
    QStringList sorted = rest;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(rest, sorted);

    EXPECT_EQ(labelOf(all, "Asia/Tokyo"), "Asia/Tokyo (UTC+09:00)");
    EXPECT_EQ(labelOf(all, "America/New_York"), "America/New_York (UTC-05:00)");
    EXPECT_EQ(labelOf(all, "Asia/Kolkata"), "Asia/Kolkata (UTC+05:30)");
    const auto july = timeZonePickerCatalogue(ScheduleTimeZoneRegion::americas, utc(2026, 7, 15, 12, 0));
    EXPECT_EQ(labelOf(july, "America/New_York"), "America/New_York (UTC-04:00)") << "offset of the moment";
}

TEST(TimeZoneCatalogue, RegionsFilterFeaturedZonesLikeAllOthers)
{
    ScopedSystemZone zone("America/New_York");
    const QDateTime now = utc(2026, 1, 15, 12, 0);
    for (ScheduleTimeZoneRegion region : allScheduleTimeZoneRegions()) {
        for (const QString& id : identifiers(timeZonePickerCatalogue(region, now)))
            EXPECT_TRUE(timeZoneBelongsToRegion(id, region))
                << rawValue(region).toStdString() << " " << id.toStdString();
    }

    const QStringList utcZones = identifiers(timeZonePickerCatalogue(ScheduleTimeZoneRegion::utc, now));
    EXPECT_TRUE(utcZones.contains("UTC"));
    EXPECT_TRUE(utcZones.contains("Etc/GMT+5"));
    EXPECT_TRUE(utcZones.contains("GMT"));
    EXPECT_FALSE(utcZones.contains("Europe/London"));

    const QStringList oceania = identifiers(timeZonePickerCatalogue(ScheduleTimeZoneRegion::oceania, now));
    ASSERT_FALSE(oceania.isEmpty());
    EXPECT_EQ(oceania.first(), "Australia/Sydney");
    EXPECT_TRUE(oceania.contains("Pacific/Auckland"));
    EXPECT_TRUE(oceania.contains("Australia/Lord_Howe"));
    EXPECT_EQ(oceania.count("Australia/Sydney"), 1);
    QStringList sorted = oceania.mid(1);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(oceania.mid(1), sorted);
}

TEST(TimeZoneCatalogue, RegionRules)
{
    const std::vector<std::pair<QString, ScheduleTimeZoneRegion>> cases{
        {"America/Argentina/Buenos_Aires", ScheduleTimeZoneRegion::americas},
        {"Pacific/Auckland", ScheduleTimeZoneRegion::oceania},
        {"Australia/Perth", ScheduleTimeZoneRegion::oceania},
        {"Etc/GMT-14", ScheduleTimeZoneRegion::utc},
        {"GMT0", ScheduleTimeZoneRegion::utc},
        {"UTC", ScheduleTimeZoneRegion::utc},
        {"Antarctica/Troll", ScheduleTimeZoneRegion::all},
        {"america/New_York", ScheduleTimeZoneRegion::all},
        {"Indian/Maldives", ScheduleTimeZoneRegion::indian},
    };
    for (const auto& [id, region] : cases)
        EXPECT_EQ(timeZoneRegion(id), region) << id.toStdString();
    for (ScheduleTimeZoneRegion region : allScheduleTimeZoneRegions())
        EXPECT_EQ(scheduleTimeZoneRegionFromRawValue(rawValue(region)), region);
    EXPECT_FALSE(scheduleTimeZoneRegionFromRawValue("Europe").has_value());
}

TEST(WeekdayOptions, FollowTheLocalesFirstDayWithSundayAsOne)
{
    const auto us = weekdayOptions(QLocale(QStringLiteral("en_US")));
    ASSERT_EQ(us.size(), 7);
    EXPECT_EQ(us.first(), (WeekdayOption{1, "Sunday"}));
    EXPECT_EQ(us.last(), (WeekdayOption{7, "Saturday"}));

    const auto german = weekdayOptions(QLocale(QStringLiteral("de_DE")));
    QList<int> order;
    for (const WeekdayOption& option : german)
        order.append(option.weekday);
    EXPECT_EQ(order, (QList<int>{2, 3, 4, 5, 6, 7, 1}));
    EXPECT_EQ(german.first().name, "Montag");
    EXPECT_EQ(german.last().name, "Sonntag");

    const auto shortUS = shortWeekdayOptions(QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(shortUS.at(5), (WeekdayOption{6, "Fri"}));
}

TEST(WeekdaySummary, AllDaysShortNamesOrCount)
{
    const QLocale us(QStringLiteral("en_US"));
    EXPECT_EQ(weekdaySummary("1,2,3,4,5,6,7", 6, us), localizedString("schedule_custom_weekday_summary_all"));
    EXPECT_NE(weekdaySummary("1,2,3,4,5,6,7", 6, us), "schedule_custom_weekday_summary_all");
    EXPECT_EQ(weekdaySummary("4,2", 6, us), "Mon, Wed");
    EXPECT_EQ(weekdaySummary("2,3,4,5", 6, us), "4 days");
    EXPECT_TRUE(weekdaySummary("2,3,4,5", 6, us).contains(QLatin1Char('4')));
    EXPECT_EQ(weekdaySummary("", 6, us), "Fri");
    EXPECT_EQ(weekdaySummary("", std::nullopt, us), "");
    // Monday-first locales put Sunday last.
    const QLocale german(QStringLiteral("de_DE"));
    const auto names = shortWeekdayOptions(german);
    EXPECT_EQ(weekdaySummary("1,2", 6, german), names.first().name + ", " + names.last().name);
}

TEST(WeekdayToggle, LastChosenDayStaysOn)
{
    struct Case
    {
        QString text;
        int weekday;
        bool on;
        QString expected;
    };
    const std::vector<Case> cases{
        {"6", 6, false, "6"},
        {"2,6", 6, false, "2"},
        {"2,6", 3, true, "2,3,6"},
        {"2,6", 2, true, "2,6"},
        {"2, 6,6", 4, false, "2,6"},
        {"", 3, true, "3"},
        {"x", 6, false, ""},
        {"7,1", 1, false, "7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toggleWeekday(c.text, c.weekday, c.on), c.expected)
            << c.text.toStdString() << " " << c.weekday << " " << c.on;

    EXPECT_TRUE(isWeekdaySelected("", 6));
    EXPECT_TRUE(isWeekdaySelected("0,9", 6));
    EXPECT_FALSE(isWeekdaySelected("2", 6));
    EXPECT_TRUE(isWeekdaySelected(" 2 ,7", 7));
}

TEST(ScheduleDateText, FollowsTheLocaleAndZone)
{
    const QDateTime date = utc(2026, 3, 6, 0, 30); // Friday 09:30 in Tokyo, Thursday 19:30 in New York
    const QString tokyo = formatScheduleDate(date, QTimeZone("Asia/Tokyo"), QLocale(QStringLiteral("en_US")));
    EXPECT_TRUE(tokyo.contains("Fri")) << tokyo.toStdString();
    EXPECT_TRUE(tokyo.contains("Mar 6")) << tokyo.toStdString();
    EXPECT_TRUE(tokyo.contains("09:30")) << tokyo.toStdString();
    const QString newYork = formatScheduleDate(date, QTimeZone("America/New_York"), QLocale(QStringLiteral("en_US")));
    EXPECT_TRUE(newYork.contains("Thu")) << newYork.toStdString();
    EXPECT_TRUE(newYork.contains("19:30")) << newYork.toStdString();
    EXPECT_TRUE(newYork.contains("EST")) << newYork.toStdString();
    const QString german = formatScheduleDate(date, QTimeZone("Asia/Tokyo"), QLocale(QStringLiteral("de_DE")));
    EXPECT_TRUE(german.contains("Fr")) << german.toStdString();
    EXPECT_TRUE(german.contains(QString::fromUtf8("6. März"))) << german.toStdString();
}

TEST(ScheduleRunPreviewText, ShowsLocalTimeOnlyForAnotherZone)
{
    ScopedSystemZone zone("Europe/Berlin");
    const QLocale us(QStringLiteral("en_US"));
    const QDateTime now = utc(2026, 3, 4, 12, 0); // Wednesday
    const auto chosen = scheduleSummaryText("weekly", {6}, 9, 30, "timeZone", "America/New_York", now, us);
    ASSERT_TRUE(chosen.has_value());
    const QDateTime next = QDateTime(QDate(2026, 3, 6), QTime(9, 30), QTimeZone("America/New_York"));
    EXPECT_EQ(chosen->zoneText, formatScheduleDate(next, QTimeZone("America/New_York"), us));
    EXPECT_EQ(chosen->localText, formatScheduleDate(next, QTimeZone("Europe/Berlin"), us));
    EXPECT_TRUE(chosen->localText->contains("15:30")) << chosen->localText->toStdString();

    const auto local = scheduleSummaryText("daily", {}, 9, 30, "local", "America/New_York", now, us);
    ASSERT_TRUE(local.has_value());
    EXPECT_FALSE(local->localText.has_value());
    EXPECT_TRUE(local->zoneText.contains("Thu")) << local->zoneText.toStdString();

    // A reference other than the exact "timeZone" means local time.
    const auto misspelled = scheduleSummaryText("daily", {}, 9, 30, "timezone", "America/New_York", now, us);
    ASSERT_TRUE(misspelled.has_value());
    EXPECT_FALSE(misspelled->localText.has_value());
}

TEST(ScheduleDisplayLocale, FollowsTheChosenUILanguage)
{
    sorvi::test::ScopedUserDefaults defaults;
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("de"));
    EXPECT_EQ(scheduleDisplayLocale().language(), QLocale::German);
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("system"));
    EXPECT_EQ(scheduleDisplayLocale(), QLocale::system());
}

} // namespace
