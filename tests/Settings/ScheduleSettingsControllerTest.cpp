#include "Settings/ScheduleSettingsController.h"
#include "FakeSchedulerControls.h"
#include "support/TestSupport.h"

#include "Common/Localization.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorvi {
namespace {

class ScheduleSettingsControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        controller = std::make_unique<ScheduleSettingsController>(
            store.defaults(), scheduler, [this](bool enabled) { loginItem.append(enabled); });
    }

    platform::UserDefaults& defaults() { return store.defaults(); }
    QString stored(const QString& key) { return defaults().stringValue(key).value_or(QStringLiteral("<absent>")); }

    test::ScopedUserDefaults store;
    test::FakeSchedulerControls scheduler;
    QList<bool> loginItem;
    std::unique_ptr<ScheduleSettingsController> controller;
};

TEST_F(ScheduleSettingsControllerTest, ReadsStoredTextsAsTypedChoices)
{
    struct Case
    {
        std::optional<QString> text;
        ScheduleMode mode;
        ScheduleCustomRecurrence recurrence;
        ScheduleCustomTimeReference reference;
    };
    using M = ScheduleMode;
    using R = ScheduleCustomRecurrence;
    using T = ScheduleCustomTimeReference;
    // The same text is stored under all three keys; each key reads it its own way.
    const QList<Case> cases{
        {std::nullopt, M::incrementalDiscovery, R::weekly, T::local},
        {QStringLiteral("interval"), M::interval, R::weekly, T::local},
        {QStringLiteral("Interval "), M::interval, R::weekly, T::local},
        {QStringLiteral(" CUSTOM"), M::custom, R::weekly, T::local},
        {QStringLiteral("hourly"), M::incrementalDiscovery, R::weekly, T::local},
        {QStringLiteral("daily"), M::incrementalDiscovery, R::daily, T::local},
        {QStringLiteral("Daily"), M::incrementalDiscovery, R::weekly, T::local},
        {QStringLiteral("timeZone"), M::incrementalDiscovery, R::weekly, T::timeZone},
        {QStringLiteral("timezone"), M::incrementalDiscovery, R::weekly, T::local},
    };
    for (const Case& c : cases) {
        const QVariant value = c.text ? QVariant(*c.text) : QVariant();
        for (const char* key : {"scheduleMode", "scheduleCustomRecurrence", "scheduleCustomTimeReference"})
            defaults().set(QString::fromLatin1(key), value);
        const QString name = c.text.value_or(QStringLiteral("<absent>"));
        EXPECT_EQ(controller->mode(), c.mode) << name.toStdString();
        EXPECT_EQ(controller->recurrence(), c.recurrence) << name.toStdString();
        EXPECT_EQ(controller->timeReference(), c.reference) << name.toStdString();
    }
}

TEST_F(ScheduleSettingsControllerTest, TurningTheScheduleOnForcesLoginAndFillsIncrementalDefaults)
{
    controller->setScheduleEnabled(true);

    EXPECT_TRUE(defaults().boolValue(QStringLiteral("scheduleEnabled")));
    EXPECT_TRUE(defaults().boolValue(QStringLiteral("launchAtLogin")));
    EXPECT_EQ(loginItem, QList<bool>{true});
    EXPECT_EQ(defaults().storedBool(QStringLiteral("scheduleApplyChanges")), true);
    EXPECT_EQ(stored(QStringLiteral("scheduleMode")), u"incremental_discovery");
    EXPECT_EQ(stored(QStringLiteral("incrementalDiscoveryMode")), u"persistent_id");
    EXPECT_EQ(scheduler.reschedules, 1);

    // Off removes the login item but keeps the choice, so on registers at once.
    controller->setScheduleEnabled(false);
    EXPECT_TRUE(defaults().boolValue(QStringLiteral("launchAtLogin")));
    EXPECT_EQ(loginItem, (QList<bool>{true, false}));
    EXPECT_EQ(scheduler.reschedules, 2);

    controller->setScheduleEnabled(true);
    EXPECT_EQ(loginItem, (QList<bool>{true, false, true}));
    EXPECT_EQ(scheduler.reschedules, 3);
}

TEST_F(ScheduleSettingsControllerTest, TurningTheScheduleOnKeepsEarlierChoices)
{
    defaults().set(QStringLiteral("scheduleApplyChanges"), false);
    defaults().set(QStringLiteral("scheduleMode"), QStringLiteral("custom"));
    defaults().set(QStringLiteral("ignoreCache"), true);

    controller->setScheduleEnabled(true);

    EXPECT_EQ(defaults().storedBool(QStringLiteral("scheduleApplyChanges")), false);
    EXPECT_EQ(stored(QStringLiteral("scheduleMode")), u"custom");
    // The cache bypass wins over the filled-in discovery mode.
    EXPECT_EQ(stored(QStringLiteral("incrementalDiscoveryMode")), u"off");
}

TEST_F(ScheduleSettingsControllerTest, TheLoginToggleRegistersOnlyWithTheScheduleOn)
{
    controller->setLaunchAtLogin(true);
    controller->setLaunchAtLogin(false);
    defaults().set(QStringLiteral("scheduleEnabled"), true);
    controller->setLaunchAtLogin(true);

    EXPECT_EQ(loginItem, (QList<bool>{false, false, true}));
    EXPECT_EQ(scheduler.reschedules, 0);
}

TEST_F(ScheduleSettingsControllerTest, ChangesRearmTheSchedulerOnlyWhenTimingChanges)
{
    using Change = std::function<void(ScheduleSettingsController&)>;
    struct Case
    {
        const char* name;
        Change change;
        int reschedules;
        const char* key;
        QVariant value; // stored afterwards; invalid: absent
    };
    const QList<Case> cases{
        {"mode", [](auto& c) { c.setMode(ScheduleMode::interval); }, 1, "scheduleMode", QStringLiteral("interval")},
        {"interval", [](auto& c) { c.setIntervalMinutes(360); }, 1, "scheduleIntervalMinutes", 360},
        {"recurrence", [](auto& c) { c.setRecurrence(ScheduleCustomRecurrence::daily); }, 1, "scheduleCustomRecurrence",
            QStringLiteral("daily")},
        {"hour", [](auto& c) { c.setHour(7); }, 1, "scheduleCustomHour", 7},
        {"minute", [](auto& c) { c.setMinute(45); }, 1, "scheduleCustomMinute", 45},
        {"zone", [](auto& c) { c.setTimeZoneID(QStringLiteral("Asia/Seoul")); }, 1, "scheduleCustomTimeZoneID",
            QStringLiteral("Asia/Seoul")},
        {"weekdays", [](auto& c) { c.weekdaysChanged(); }, 1, "scheduleCustomWeekdays", QVariant()},
        {"apply", [](auto& c) { c.setApplyChanges(true); }, 0, "scheduleApplyChanges", true},
        {"same hour", [](auto& c) { c.setHour(12); }, 0, "scheduleCustomHour", QVariant()},
        {"hour out of range", [](auto& c) { c.setHour(24); }, 0, "scheduleCustomHour", QVariant()},
        {"minute out of range", [](auto& c) { c.setMinute(-1); }, 0, "scheduleCustomMinute", QVariant()},
        {"same mode", [](auto& c) { c.setMode(ScheduleMode::incrementalDiscovery); }, 0, "scheduleMode", QVariant()},
    };
    for (const Case& c : cases) {
        defaults().removePersistentDomain();
        scheduler.reschedules = 0;
        c.change(*controller);
        EXPECT_EQ(scheduler.reschedules, c.reschedules) << c.name;
        EXPECT_EQ(defaults().object(QString::fromLatin1(c.key)), c.value) << c.name;
    }
}

TEST_F(ScheduleSettingsControllerTest, ChoosingTheTimeZoneReferenceStartsAtTheZonesRegion)
{
    struct Case
    {
        QString zone;
        ScheduleTimeZoneRegion region;
    };
    const QList<Case> cases{
        {QStringLiteral("Australia/Sydney"), ScheduleTimeZoneRegion::oceania},
        {QStringLiteral("Etc/GMT+3"), ScheduleTimeZoneRegion::utc},
        {QStringLiteral("Asia/Tokyo"), ScheduleTimeZoneRegion::asia},
    };
    for (const Case& c : cases) {
        defaults().removePersistentDomain();
        controller->setTimeZoneRegion(ScheduleTimeZoneRegion::all);
        defaults().set(QStringLiteral("scheduleCustomTimeZoneID"), c.zone);
        scheduler.reschedules = 0;

        controller->setTimeReference(ScheduleCustomTimeReference::timeZone);

        EXPECT_EQ(stored(QStringLiteral("scheduleCustomTimeReference")), u"timeZone");
        EXPECT_EQ(controller->timeZoneRegion(), c.region) << c.zone.toStdString();
        EXPECT_EQ(stored(QStringLiteral("scheduleCustomTimeZoneID")), c.zone);
        EXPECT_EQ(scheduler.reschedules, 1) << c.zone.toStdString();
    }
}

TEST_F(ScheduleSettingsControllerTest, ARegionWithoutTheStoredZoneMovesTheZoneIntoIt)
{
    defaults().set(QStringLiteral("scheduleCustomTimeZoneID"), QStringLiteral("America/New_York"));

    controller->setTimeZoneRegion(ScheduleTimeZoneRegion::europe);

    const QString zone = stored(QStringLiteral("scheduleCustomTimeZoneID"));
    EXPECT_TRUE(zone.startsWith(u"Europe/")) << zone.toStdString();
    EXPECT_EQ(zone, controller->timeZoneOptions().first().identifier);
    EXPECT_GE(scheduler.reschedules, 1);

    // A zone already in the region stays.
    scheduler.reschedules = 0;
    controller->setTimeZoneRegion(ScheduleTimeZoneRegion::all);
    EXPECT_EQ(stored(QStringLiteral("scheduleCustomTimeZoneID")), zone);
    EXPECT_EQ(scheduler.reschedules, 0);
}

TEST_F(ScheduleSettingsControllerTest, AppearingTakesTheRegionFromTheStoredZoneAndFollowsTheCacheBypass)
{
    defaults().set(QStringLiteral("scheduleEnabled"), true);
    defaults().set(QStringLiteral("scheduleCustomTimeReference"), QStringLiteral("timeZone"));
    defaults().set(QStringLiteral("scheduleCustomTimeZoneID"), QStringLiteral("Asia/Tokyo"));
    defaults().set(QStringLiteral("incrementalDiscoveryMode"), QStringLiteral("off"));

    controller->appeared();

    EXPECT_EQ(controller->timeZoneRegion(), ScheduleTimeZoneRegion::asia);
    EXPECT_EQ(stored(QStringLiteral("scheduleCustomTimeZoneID")), u"Asia/Tokyo");
    // An incremental schedule that is on discovers by persistent ID.
    EXPECT_EQ(stored(QStringLiteral("incrementalDiscoveryMode")), u"persistent_id");
    EXPECT_EQ(scheduler.reschedules, 0);

    defaults().set(QStringLiteral("ignoreCache"), true);
    EXPECT_EQ(stored(QStringLiteral("incrementalDiscoveryMode")), u"off");
    EXPECT_EQ(scheduler.reschedules, 1);

    controller->disappeared();
    defaults().set(QStringLiteral("ignoreCache"), false);
    EXPECT_EQ(scheduler.reschedules, 1);
}

TEST_F(ScheduleSettingsControllerTest, AnIntervalOutsideThePresetsSelectsNone)
{
    const QList<ScheduleIntervalChoice>& choices = scheduleIntervalChoices();
    defaults().set(QStringLiteral("scheduleIntervalMinutes"), 120);
    EXPECT_EQ(intervalChoiceIndex(choices, controller->intervalMinutes()), std::nullopt);

    controller->setIntervalMinutes(360);
    EXPECT_EQ(defaults().storedInteger(QStringLiteral("scheduleIntervalMinutes")), 360);
    const std::optional<qsizetype> index = intervalChoiceIndex(choices, controller->intervalMinutes());
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(choices.at(*index).minutes, 360);

    EXPECT_TRUE(intervalChoiceTitle({720, QStringLiteral("schedule_interval_format")}).contains(u"720"));
}

TEST_F(ScheduleSettingsControllerTest, ControlsWaitForTheSchedule)
{
    scheduler.status = LibraryWatcherStatus::watching;
    EXPECT_FALSE(controller->controlsEnabled());
    EXPECT_FALSE(controller->reconnectEnabled());

    controller->setScheduleEnabled(true);
    EXPECT_TRUE(controller->controlsEnabled());
    EXPECT_TRUE(controller->reconnectEnabled());

    controller->setScheduleEnabled(false);
    EXPECT_FALSE(controller->controlsEnabled());
    EXPECT_FALSE(controller->reconnectEnabled());

    controller->reconnect();
    EXPECT_EQ(scheduler.restarts, 1);
}

TEST_F(ScheduleSettingsControllerTest, TheDiscoveryStatusFollowsTheWatcherWhileDiscoveryIsActive)
{
    using S = LibraryWatcherStatus;
    struct Case
    {
        bool ignoreCache;
        S status;
        IncrementalDiscoveryStatus expected;
    };
    const QString note = QStringLiteral("schedule_incremental_note");
    const QString last = QStringLiteral("settings_incremental_discovery_note");
    const QList<Case> cases{
        {false, S::watching, {QStringLiteral("schedule_incremental_status_active"), true, std::nullopt}},
        {false, S::inactive, {QStringLiteral("schedule_incremental_status_inactive"), false, std::nullopt}},
        {false, S::unavailable,
            {QStringLiteral("schedule_incremental_status_unavailable"), false,
                QStringLiteral("schedule_incremental_unavailable_note")}},
        {false, S::accessDenied,
            {QStringLiteral("schedule_incremental_status_access_denied"), false,
                QStringLiteral("schedule_incremental_access_note")}},
        {true, S::watching,
            {QStringLiteral("schedule_incremental_status_disabled"), false,
                QStringLiteral("schedule_incremental_off_note")}},
    };
    defaults().set(QStringLiteral("scheduleEnabled"), true);
    for (const Case& c : cases) {
        defaults().set(QStringLiteral("ignoreCache"), c.ignoreCache);
        scheduler.status = c.status;
        EXPECT_EQ(controller->incrementalStatus(), c.expected) << c.expected.textKey.toStdString();
        QStringList footer{note};
        if (c.expected.noteKey)
            footer << *c.expected.noteKey;
        footer << last;
        EXPECT_EQ(controller->incrementalFooterKeys(), footer) << c.expected.textKey.toStdString();
        EXPECT_EQ(controller->reconnectEnabled(), !c.ignoreCache);
    }
}

TEST_F(ScheduleSettingsControllerTest, PreviewsTheNextCustomStartInTheChosenZone)
{
    defaults().set(QStringLiteral("scheduleCustomTimeReference"), QStringLiteral("timeZone"));
    defaults().set(QStringLiteral("scheduleCustomTimeZoneID"), QStringLiteral("Pacific/Chatham"));
    defaults().set(QStringLiteral("scheduleCustomWeekdays"), QStringLiteral("0,9"));
    defaults().set(QStringLiteral("scheduleCustomHour"), 30);

    const std::optional<ScheduleRunPreview> preview = controller->preview();
    ASSERT_TRUE(preview.has_value());
    // An unusable day list means Friday and an hour past the day the last hour.
    EXPECT_TRUE(preview->zoneText.contains(u"23:00")) << preview->zoneText.toStdString();
    EXPECT_EQ(preview->zoneText,
        scheduleSummaryText(
            QStringLiteral("weekly"), {6}, 23, 0, QStringLiteral("timeZone"), QStringLiteral("Pacific/Chatham"))
            ->zoneText);
    EXPECT_TRUE(preview->localText.has_value());
}

} // namespace
} // namespace sorvi
