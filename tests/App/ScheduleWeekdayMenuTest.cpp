/*
 * Drives the weekday menu of the custom schedule against scoped settings and checks that the
 * stored comma list and the check marks follow each other. The fixture stores English and the days
 * 2 and 4 before a test body runs, so a test starts from that list or replaces it. Tests find a
 * day's action by its number, trigger it, then compare the setting, the mark and the callback
 * count.
 */
#include "Common/Widgets/ScheduleWeekdayMultiSelectMenu.h"
#include "support/TestSupport.h"

#include <QAction>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

class WeekdayMenu : public ::testing::Test
{
protected:
    WeekdayMenu()
    {
        defaults->set(QStringLiteral("languageCode"), QStringLiteral("en"));
        defaults->set(QStringLiteral("scheduleCustomWeekdays"), QStringLiteral("2,4"));
    }

    QAction* item(ScheduleWeekdayMultiSelectMenu& menu, int weekday)
    {
        // The number in the action's data identifies a day; its position depends on the order of
        // the week.
        for (QAction* action : menu.weekdayActions()) {
            if (action->data().toInt() == weekday)
                return action;
        }
        // Callers use the result unchecked, so they ask for 1 to 7 only.
        return nullptr;
    }

    test::ScopedUserDefaults defaults;
    int changes = 0;
};

} // namespace

TEST_F(WeekdayMenu, ListsTheWeekInLocaleOrderWithStoredDaysOn)
{
    ScheduleWeekdayMultiSelectMenu menu(defaults.defaults(), false, 220, [this] { ++changes; });
    QList<int> order;
    QList<int> checked;
    for (QAction* action : menu.weekdayActions()) {
        order.append(action->data().toInt());
        if (action->isChecked())
            checked.append(action->data().toInt());
    }
    EXPECT_EQ(order, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(checked, (QList<int>{2, 4}));
    EXPECT_EQ(menu.width(), 220);
    EXPECT_TRUE(menu.isEnabled());
}

TEST_F(WeekdayMenu, SwitchingADayWritesTheListThenReports)
{
    ScheduleWeekdayMultiSelectMenu menu(defaults.defaults(), false, std::nullopt, [this] {
        // The new list is stored before the change is reported.
        EXPECT_EQ(defaults->stringValue(QStringLiteral("scheduleCustomWeekdays")), QStringLiteral("2,4,7"));
        ++changes;
    });
    // Day 7 joins the stored 2,4. The count of 1 proves that the callback, with the check inside
    // it, really ran.
    item(menu, 7)->trigger();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(item(menu, 7)->isChecked());
}

TEST_F(WeekdayMenu, TheLastChosenDayCannotBeSwitchedOff)
{
    defaults->set(QStringLiteral("scheduleCustomWeekdays"), QStringLiteral("4"));
    ScheduleWeekdayMultiSelectMenu menu(defaults.defaults(), false, std::nullopt, [this] { ++changes; });
    item(menu, 4)->trigger();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("scheduleCustomWeekdays")), QStringLiteral("4"));
    EXPECT_TRUE(item(menu, 4)->isChecked());
}

TEST_F(WeekdayMenu, FollowsChangesMadeElsewhereAndCanBeDisabled)
{
    ScheduleWeekdayMultiSelectMenu menu(defaults.defaults(), true);
    EXPECT_FALSE(menu.isEnabled());
    defaults->set(QStringLiteral("scheduleCustomWeekdays"), QStringLiteral("1"));
    // Lets pending events run before the marks are read, so a change notice delivered through the
    // event loop can reach the menu.
    test::processEvents(20);
    EXPECT_TRUE(item(menu, 1)->isChecked());
    EXPECT_FALSE(item(menu, 2)->isChecked());
}
