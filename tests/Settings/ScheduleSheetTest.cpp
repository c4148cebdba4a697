#include "Settings/Widgets/ScheduleSheet.h"
#include "FakeSchedulerControls.h"
#include "Settings/ScheduleSettingsController.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include "Common/Localization.h"
#include "Common/Widgets/ScheduleWeekdayMultiSelectMenu.h"
#include "Common/Widgets/SorviSlidingChoice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSet>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

class ScheduleSheetTest : public ::testing::Test
{
protected:
    void open()
    {
        // A sheet reopened in the test goes before the controller it shows.
        sheet.reset();
        controller = std::make_unique<ScheduleSettingsController>(
            store.defaults(), scheduler, [this](bool enabled) { loginItem.append(enabled); });
        sheet = std::make_unique<ScheduleSheet>(*controller, homeScheduleOptions());
        sheet->show();
        test::processEvents(10);
    }

    platform::UserDefaults& defaults() { return store.defaults(); }

    QList<QWidget*> dependentControls() const
    {
        return {sheet->launchAtLoginToggle(), sheet->modeChoice(), sheet->reconnectButton(), sheet->intervalPicker(),
            sheet->recurrenceChoice(), sheet->weekdayMenu(), sheet->hourPicker(), sheet->minutePicker(),
            sheet->referencePicker(), sheet->regionPicker(), sheet->zonePicker(), sheet->applyToggle()};
    }

    test::ScopedUserDefaults store;
    test::FakeSchedulerControls scheduler;
    QList<bool> loginItem;
    std::unique_ptr<ScheduleSettingsController> controller;
    std::unique_ptr<ScheduleSheet> sheet;
};

TEST_F(ScheduleSheetTest, WithTheScheduleOffOnlyItsSwitchIsUsable)
{
    open();
    EXPECT_EQ(sheet->minimumSize(), QSize(560, 440));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(sheet->scheduleToggle()->isEnabled());
    for (QWidget* control : dependentControls())
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_TRUE(sheet->modeChoice()->isVisible());
    EXPECT_TRUE(sheet->discoverySection()->isVisible());

    sheet->scheduleToggle()->click();

    EXPECT_TRUE(defaults().boolValue(QStringLiteral("scheduleEnabled")));
    EXPECT_TRUE(sheet->launchAtLoginToggle()->isChecked());
    EXPECT_EQ(loginItem, QList<bool>{true});
    EXPECT_EQ(scheduler.reschedules, 1);
    for (QWidget* control : dependentControls())
        EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
    // Discovery switched off by the cache bypass leaves nothing to reconnect.
    defaults().set(QStringLiteral("ignoreCache"), true);
    EXPECT_FALSE(sheet->reconnectButton()->isEnabled());
}

TEST_F(ScheduleSheetTest, EscapeClosesLikeTheCloseButton)
{
    const QList<std::pair<const char*, std::function<void(ScheduleSheet&)>>> ways{
        {"close button", [](ScheduleSheet& s) { s.closeButton()->click(); }},
        {"Escape",
            [](ScheduleSheet& s) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&s, &escape);
            }},
    };
    for (const auto& [name, close] : ways) {
        open();
        QList<int> results;
        QObject::connect(sheet.get(), &QDialog::finished, [&results](int result) { results.append(result); });
        close(*sheet);
        test::processEvents(10);
        EXPECT_EQ(results, QList<int>{QDialog::Rejected}) << name;
        EXPECT_FALSE(sheet->isVisible()) << name;
        // Once closed, the cache bypass no longer re-arms through the sheet.
        scheduler.reschedules = 0;
        defaults().set(QStringLiteral("ignoreCache"), !defaults().boolValue(QStringLiteral("ignoreCache")));
        EXPECT_EQ(scheduler.reschedules, 0) << name;
    }
}

TEST_F(ScheduleSheetTest, TheDiscoveryFooterEndsWithTheDiscoveryNoteInEveryStatus)
{
    defaults().set(QStringLiteral("scheduleEnabled"), true);
    open();
    const QString last = localizedString(QStringLiteral("settings_incremental_discovery_note"));
    ASSERT_NE(last, u"settings_incremental_discovery_note");
    for (LibraryWatcherStatus status : {LibraryWatcherStatus::watching, LibraryWatcherStatus::inactive,
             LibraryWatcherStatus::unavailable, LibraryWatcherStatus::accessDenied}) {
        scheduler.publish(status);
        const QStringList lines = sheet->incrementalFooterTexts();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), last) << int(status);
        EXPECT_EQ(sheet->incrementalStatusLabel()->text(), localizedString(controller->incrementalStatus().textKey));
    }
    defaults().set(QStringLiteral("ignoreCache"), true);
    const QStringList lines = sheet->incrementalFooterTexts();
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.last(), last);
}

TEST_F(ScheduleSheetTest, TheIntervalSectionFollowsTheLenientModeAndShowsNoPresetFor120)
{
    defaults().set(QStringLiteral("scheduleEnabled"), true);
    defaults().set(QStringLiteral("scheduleMode"), QStringLiteral("Interval "));
    defaults().set(QStringLiteral("scheduleIntervalMinutes"), 120);
    open();

    EXPECT_TRUE(sheet->intervalSection()->isVisible());
    EXPECT_FALSE(sheet->discoverySection()->isVisible());
    EXPECT_FALSE(sheet->customSection()->isVisible());
    QComboBox* picker = sheet->intervalPicker();
    ASSERT_EQ(picker->count(), 5);
    EXPECT_EQ(picker->currentIndex(), -1);

    const int sixHours = picker->findData(qint64(360));
    ASSERT_GE(sixHours, 0);
    picker->setCurrentIndex(sixHours);
    emit picker->activated(sixHours);

    EXPECT_EQ(defaults().storedInteger(QStringLiteral("scheduleIntervalMinutes")), 360);
    EXPECT_EQ(scheduler.reschedules, 1);
    // The mode text stays as stored until the user picks another mode.
    EXPECT_EQ(defaults().stringValue(QStringLiteral("scheduleMode")), u"Interval ");
}

using test::rendersContent;

TEST_F(ScheduleSheetTest, OpensACustomTimeZoneScheduleAtTheZonesRegion)
{
    defaults().set(QStringLiteral("scheduleEnabled"), true);
    defaults().set(QStringLiteral("scheduleMode"), QStringLiteral("custom"));
    defaults().set(QStringLiteral("scheduleCustomTimeReference"), QStringLiteral("timeZone"));
    defaults().set(QStringLiteral("scheduleCustomTimeZoneID"), QStringLiteral("Asia/Tokyo"));
    defaults().set(QStringLiteral("scheduleCustomHour"), 30);
    open();

    EXPECT_TRUE(sheet->customSection()->isVisible());
    EXPECT_TRUE(sheet->weekdayMenu()->isVisible());
    EXPECT_EQ(sheet->regionPicker()->currentData().toInt(), static_cast<int>(ScheduleTimeZoneRegion::asia));
    EXPECT_EQ(sheet->zonePicker()->currentData().toString(), u"Asia/Tokyo");
    EXPECT_EQ(sheet->hourPicker()->currentIndex(), -1);
    EXPECT_TRUE(rendersContent(*sheet, QStringLiteral("schedule_sheet_custom")));

    // Daily hides the day choice; local time hides the zone rows.
    sheet->recurrenceChoice()->select(static_cast<int>(ScheduleCustomRecurrence::daily));
    const int local = sheet->referencePicker()->findData(static_cast<int>(ScheduleCustomTimeReference::local));
    emit sheet->referencePicker()->activated(local);
    EXPECT_EQ(defaults().stringValue(QStringLiteral("scheduleCustomRecurrence")), u"daily");
    EXPECT_FALSE(sheet->weekdayMenu()->isVisible());
    EXPECT_FALSE(sheet->zonePicker()->isVisible());
    EXPECT_EQ(scheduler.reschedules, 2);
}

} // namespace
} // namespace sorvi
