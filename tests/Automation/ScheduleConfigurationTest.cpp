/*
 * Checks how stored settings become a ScheduleConfiguration. Each test hands a map of keys and
 * values to loadWith, which writes them to a store of its own and runs the loader on it, so a test
 * states just the settings it cares about and the rest take their defaults. The cases cover
 * defaults, loose and exact text matching, the weekday list with its fallback, and the discovery
 * mode, which is derived from several settings together.
 */
#include "Automation/ScheduleConfigurationLoader.h"
#include "Common/RunOptionValues.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

// The store is local to the call, so cases run in a loop do not see each other's settings: the
// last weekday case still gets the default after earlier ones stored a list.
ScheduleConfiguration loadWith(const QVariantMap& stored)
{
    test::ScopedUserDefaults defaults;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        defaults->set(it.key(), it.value());
    return loadScheduleConfiguration(defaults.defaults());
}

} // namespace

TEST(ScheduleConfiguration, AbsentSettingsTakeTheDefaults)
{
    const ScheduleConfiguration configuration = loadWith({});
    EXPECT_FALSE(configuration.enabled);
    EXPECT_EQ(configuration.mode, ScheduleMode::incrementalDiscovery);
    // Off although the schedule mode is incremental discovery, because the schedule itself is
    // disabled; enabling it changes the result, as the discovery test below shows.
    EXPECT_EQ(configuration.incrementalDiscoveryMode, IncrementalDiscoveryMode::off);
    EXPECT_EQ(configuration.intervalMinutes, 60);
    EXPECT_EQ(configuration.customRecurrence, ScheduleCustomRecurrence::weekly);
    EXPECT_EQ(configuration.customWeekdays, QList<int>{6});
    EXPECT_EQ(configuration.customHour, 12);
    EXPECT_EQ(configuration.customMinute, 0);
    EXPECT_EQ(configuration.customTimeReference, ScheduleCustomTimeReference::local);
    // Compared with the current zone instead of a fixed name, so the test holds on a machine in
    // any zone.
    EXPECT_EQ(configuration.customTimeZoneID, currentTimeZoneIdentifier());
}

TEST(ScheduleConfiguration, StoredTextsAreReadAsEachSettingAllows)
{
    // The mode is matched loosely, the recurrence and the reference exactly.
    const ScheduleConfiguration configuration = loadWith({
        {QStringLiteral("scheduleMode"), QStringLiteral("  Interval\n")},
        {QStringLiteral("scheduleCustomRecurrence"), QStringLiteral("Daily")},
        {QStringLiteral("scheduleCustomTimeReference"), QStringLiteral("timezone")},
        {QStringLiteral("scheduleIntervalMinutes"), QStringLiteral("15")},
        {QStringLiteral("scheduleCustomHour"), qint64(25)},
        {QStringLiteral("scheduleCustomMinute"), qint64(-5)},
    });
    // Surrounding white space and case are ignored here, whereas "Daily" and "timezone" below miss
    // the exact spelling and fall back to the defaults.
    EXPECT_EQ(configuration.mode, ScheduleMode::interval);
    EXPECT_EQ(configuration.customRecurrence, ScheduleCustomRecurrence::weekly);
    EXPECT_EQ(configuration.customTimeReference, ScheduleCustomTimeReference::local);
    // A number stored as text is no number; stored values are not clamped.
    EXPECT_EQ(configuration.intervalMinutes, 60);
    EXPECT_EQ(configuration.customHour, 25);
    EXPECT_EQ(configuration.customMinute, -5);
}

TEST(ScheduleConfiguration, WeekdayListsFallBackToTheSingleWeekday)
{
    struct Case
    {
        QVariant list;
        QVariant fallback;
        QList<int> expected;
    };
    // In the first list 7 and 2 are kept, the second 2 is a duplicate, "x" is no number and 9 is
    // no weekday, so the sorted result is {2, 7}. A list with no usable entry gives way to the
    // single weekday, here 3. With neither setting stored the result is the default, 6.
    const Case cases[] = {
        {QStringLiteral("7, 2,2 ,x,9"), QVariant(), {2, 7}},
        {QStringLiteral("x"), qint64(3), {3}},
        {QStringLiteral(""), qint64(0), {}},
        {QVariant(), QVariant(), {6}},
    };
    for (const Case& c : cases) {
        QVariantMap stored;
        // An invalid QVariant stands for a key that is not stored at all, which the loader treats
        // differently from a stored but unusable value.
        if (c.list.isValid())
            stored.insert(QStringLiteral("scheduleCustomWeekdays"), c.list);
        if (c.fallback.isValid())
            stored.insert(QStringLiteral("scheduleCustomWeekday"), c.fallback);
        EXPECT_EQ(loadWith(stored).customWeekdays, c.expected) << c.list.toString().toStdString();
    }
}

TEST(ScheduleConfiguration, DiscoveryModeFollowsTheCacheAndTheSchedule)
{
    struct Case
    {
        const char* name;
        QVariantMap stored;
        IncrementalDiscoveryMode expected;
    };
    // An enabled incremental schedule turns discovery on without a stored mode, and ignoreCache
    // overrules that. With the schedule off the stored mode decides: " Date_Added " is trimmed,
    // lowercased and read as persistentId. An interval schedule does not turn discovery on by
    // itself.
    const Case cases[] = {
        {"incremental schedule", {{QStringLiteral("scheduleEnabled"), true}}, IncrementalDiscoveryMode::persistentId},
        {"cache bypassed", {{QStringLiteral("scheduleEnabled"), true}, {QStringLiteral("ignoreCache"), true}},
            IncrementalDiscoveryMode::off},
        {"legacy value with the schedule off",
            {{QStringLiteral("incrementalDiscoveryMode"), QStringLiteral(" Date_Added ")}},
            IncrementalDiscoveryMode::persistentId},
        {"interval schedule and no stored mode",
            {{QStringLiteral("scheduleEnabled"), true}, {QStringLiteral("scheduleMode"), QStringLiteral("interval")}},
            IncrementalDiscoveryMode::off},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadWith(c.stored).incrementalDiscoveryMode, c.expected) << c.name;
}
