#include "Common/ScheduleTypes.h"

#include <QDate>

#include <gtest/gtest.h>

#include <vector>

using namespace sorvi;

namespace {

struct ParseCase
{
    QString text;
    std::optional<qint64> fallback;
    QList<int> expected;
};

TEST(WeekdayList, ParsingToleratesBlanksRepeatsSignsAndJunk)
{
    const std::vector<ParseCase> cases{
        {"2, 4 ,6", std::nullopt, {2, 4, 6}},
        {"6,2,6", std::nullopt, {2, 6}},
        {"+3", std::nullopt, {3}},
        {" 7 ,\n1,,", std::nullopt, {1, 7}},
        {"0,8,x", 6, {6}},
        {"0,8,x", std::nullopt, {}},
        {"2;4", 6, {6}},
        {"", 9, {}},
        {"", 0, {}},
        {"-1,3", 5, {3}},
        {"3.0", std::nullopt, {}},
        {"99999999999999999999,2", std::nullopt, {2}},
        {"", 1, {1}},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(parseWeekdayList(c.text, c.fallback), c.expected) << c.text.toStdString();
}

TEST(WeekdayList, EncodingWritesTheCanonicalText)
{
    const std::vector<std::pair<QList<qint64>, QString>> cases{
        {{6}, "6"},
        {{7, 2, 2}, "2,7"},
        {{0}, ""},
        {{}, ""},
        {{8, 3, 3, 1}, "1,3"},
        {{9, 6}, "6"},
    };
    for (const auto& [days, expected] : cases)
        EXPECT_EQ(encodeWeekdayList(days), expected) << expected.toStdString();
}

TEST(WeekdayNumbers, SundayIsOneWhateverQtCounts)
{
    // 2026-03-01 is a Sunday; Qt calls it day 7.
    for (int offset = 0; offset < 7; ++offset) {
        const QDate day = QDate(2026, 3, 1).addDays(offset);
        EXPECT_EQ(weekdayFromQtDayOfWeek(day.dayOfWeek()), offset + 1) << day.toString().toStdString();
        EXPECT_EQ(qtDayOfWeekFromWeekday(offset + 1), day.dayOfWeek());
    }
}

TEST(ScheduleEnumerations, RawValuesAreExact)
{
    for (ScheduleMode mode : allScheduleModes())
        EXPECT_EQ(scheduleModeFromRawValue(rawValue(mode)), mode);
    EXPECT_EQ(scheduleModeFromRawValue("incremental_discovery"), ScheduleMode::incrementalDiscovery);
    EXPECT_FALSE(scheduleModeFromRawValue(" Custom ").has_value());
    EXPECT_FALSE(scheduleModeFromRawValue("Interval").has_value());
    EXPECT_EQ(scheduleCustomRecurrenceFromRawValue("daily"), ScheduleCustomRecurrence::daily);
    EXPECT_FALSE(scheduleCustomRecurrenceFromRawValue("Daily").has_value());
    EXPECT_EQ(scheduleCustomTimeReferenceFromRawValue("timeZone"), ScheduleCustomTimeReference::timeZone);
    EXPECT_FALSE(scheduleCustomTimeReferenceFromRawValue("timezone").has_value());
    EXPECT_EQ(allScheduleModes().first(), ScheduleMode::incrementalDiscovery);
    EXPECT_EQ(allScheduleCustomRecurrences().first(), ScheduleCustomRecurrence::weekly);
}

} // namespace
