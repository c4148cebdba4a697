#include "FakeSchedulerControls.h"
#include "Settings/PerformanceSettingsController.h"
#include "Settings/RunScopeSettingsController.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvi {
namespace {

using Delay = PerformanceSettingsController::Delay;

const QString DiscoveryKey = QStringLiteral("incrementalDiscoveryMode");

class RunScopeSettingsTest : public ::testing::Test
{
public:
    test::ScopedUserDefaults store;
    test::FakeSchedulerControls scheduler;
    RunScopeSettingsController scope{store.defaults(), &scheduler};
};

TEST_F(RunScopeSettingsTest, WithNothingStoredEverySwitchShowsItsDefault)
{
    EXPECT_TRUE(scope.allLibrary());
    EXPECT_TRUE(scope.applyChanges());
    EXPECT_TRUE(scope.skipLocalUploadedTracks());
    EXPECT_TRUE(scope.newTracksOnly());
    EXPECT_TRUE(scope.newTracksOnlyEnabled());
    EXPECT_FALSE(scope.ignoreCache());
    EXPECT_FALSE(scope.isScheduledIncrementalDiscoveryOn());
}

TEST_F(RunScopeSettingsTest, TheNewTracksOnlySwitchShowsLocksAndWrites)
{
    struct Case
    {
        const char* name;
        bool allLibrary;
        bool ignoreCache;
        bool scheduleOn;
        const char* scheduleMode;
        const char* discovery;
        bool shown;
        bool enabled;
        bool lockedNote;
    };
    const Case cases[] = {
        {"stored off", true, false, false, "interval", "off", false, true, false},
        {"legacy date added", true, false, false, "interval", "date_added", true, true, false},
        {"stored with blanks and capitals", true, false, false, "interval", " Persistent_ID ", true, true, false},
        {"whole library off", false, false, false, "interval", "persistent_id", true, false, false},
        {"discovery schedule", true, false, true, "incremental_discovery", "off", true, false, true},
        {"discovery schedule, loose text", true, false, true, " Incremental_Discovery\n", "off", true, false, true},
        {"unknown schedule mode", true, false, true, "hourly", "off", true, false, true},
        {"interval schedule", true, false, true, "interval", "off", false, true, false},
        {"custom schedule", true, false, true, "custom", "persistent_id", true, true, false},
        {"schedule off", true, false, false, "incremental_discovery", "off", false, true, false},
        {"cache bypassed", true, true, true, "incremental_discovery", "persistent_id", false, false, false},
    };
    for (const Case& c : cases) {
        const QSignalBlocker quiet(&store.defaults());
        store->set(QStringLiteral("allLibrary"), c.allLibrary);
        store->set(QStringLiteral("ignoreCache"), c.ignoreCache);
        store->set(QStringLiteral("scheduleEnabled"), c.scheduleOn);
        store->set(QStringLiteral("scheduleMode"), QString::fromLatin1(c.scheduleMode));
        store->set(DiscoveryKey, QString::fromLatin1(c.discovery));
        EXPECT_EQ(scope.newTracksOnly(), c.shown) << c.name;
        EXPECT_EQ(scope.newTracksOnlyEnabled(), c.enabled) << c.name;
        EXPECT_EQ(scope.isScheduledIncrementalDiscoveryOn(), c.lockedNote) << c.name;
        // A locked switch writes nothing.
        scope.setNewTracksOnly(!c.shown);
        if (!c.enabled) {
            EXPECT_EQ(store->stringValue(DiscoveryKey), QString::fromLatin1(c.discovery)) << c.name;
        }
    }
}

TEST_F(RunScopeSettingsTest, TurningTheSwitchWritesTheModeAndRearmsOnce)
{
    store->set(DiscoveryKey, QStringLiteral("date_added"));
    scheduler.reschedules = 0;
    scope.setNewTracksOnly(false);
    EXPECT_EQ(store->stringValue(DiscoveryKey), QStringLiteral("off"));
    EXPECT_EQ(scheduler.reschedules, 1);
    scope.setNewTracksOnly(true);
    EXPECT_EQ(store->stringValue(DiscoveryKey), QStringLiteral("persistent_id"));
    EXPECT_EQ(scheduler.reschedules, 2);

    // Whole library off: the switch is locked but the mode stays.
    scope.setAllLibrary(false);
    EXPECT_EQ(store->stringValue(DiscoveryKey), QStringLiteral("persistent_id"));
    EXPECT_EQ(scheduler.reschedules, 2);
}

TEST_F(RunScopeSettingsTest, TheCacheBypassParksAndRestoresTheModeAndRearmsOncePerChange)
{
    store->set(DiscoveryKey, QStringLiteral("persistent_id"));
    scheduler.reschedules = 0;
    scope.setIgnoreCache(true);
    // The refresh rewrites the discovery mode; that write is not handled again.
    EXPECT_EQ(scheduler.reschedules, 1);
    EXPECT_EQ(store->stringValue(DiscoveryKey), QStringLiteral("off"));
    EXPECT_FALSE(scope.newTracksOnly());
    EXPECT_FALSE(scope.newTracksOnlyEnabled());

    scope.setIgnoreCache(false);
    EXPECT_EQ(scheduler.reschedules, 2);
    EXPECT_EQ(store->stringValue(DiscoveryKey), QStringLiteral("persistent_id"));
    EXPECT_TRUE(scope.newTracksOnly());

    // A writer elsewhere is followed too.
    store->set(DiscoveryKey, QStringLiteral("off"));
    EXPECT_EQ(scheduler.reschedules, 3);
}

TEST(RunScopeSettingsWithoutScheduler, ChangesStillBringTheModeInStep)
{
    test::ScopedUserDefaults store;
    RunScopeSettingsController scope(store.defaults(), nullptr);
    scope.setIgnoreCache(true);
    EXPECT_EQ(store->stringValue(DiscoveryKey), QStringLiteral("off"));
}

TEST(DelayText, ParsesInTheUsersLocaleAndRejectsWhatIsNoNumber)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case
    {
        const QLocale& locale;
        const char* text;
        std::optional<double> milliseconds;
    };
    const Case cases[] = {
        {english, "250", 250.0},
        {english, " 12.5 ", 12.5},
        {english, "1,000", 1000.0},
        {english, "-5", -5.0},
        {german, "12,5", 12.5},
        {german, "1.000", 1000.0},
        {german, "12.5", std::nullopt},
        {english, "nan", std::nullopt},
        {english, "inf", std::nullopt},
        {english, "-inf", std::nullopt},
        {english, "1e400", std::nullopt},
        {english, "", std::nullopt},
        {english, "fast", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> parsed = parseDelayMilliseconds(QString::fromLatin1(c.text), c.locale);
        ASSERT_EQ(parsed.has_value(), c.milliseconds.has_value()) << c.text << " in " << c.locale.name().toStdString();
        if (parsed) {
            EXPECT_DOUBLE_EQ(*parsed, *c.milliseconds) << c.text;
        }
    }
    EXPECT_EQ(formatDelayMilliseconds(0.1, english), QStringLiteral("100"));
    EXPECT_EQ(formatDelayMilliseconds(0.0125, german), QStringLiteral("12,5"));
}

// Long delays show as whole milliseconds with the locale's grouping, never
// in exponent form, and read back as the same number.
TEST(SettingsMends, DelaysShowWholeMillisecondsWithTheLocalesGrouping)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case
    {
        const QLocale& locale;
        double seconds;
        const char* shown;
    };
    const Case cases[] = {
        {english, 10, "10,000"},
        {english, 100, "100,000"},
        {german, 10, "10.000"},
        {english, 1.5, "1,500"},
        {english, 0.1, "100"},
        {german, 0.0125, "12,5"},
        {english, 0.0000125, "0.0125"},
    };
    for (const Case& c : cases) {
        const QString shown = formatDelayMilliseconds(c.seconds, c.locale);
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.seconds;
        EXPECT_DOUBLE_EQ(parseDelayMilliseconds(shown, c.locale).value_or(-1), c.seconds * 1000) << c.shown;
    }
}

class PerformanceSettingsTest : public ::testing::Test
{
public:
    test::ScopedUserDefaults store;
    PerformanceSettingsController performance{store.defaults()};
    const QLocale english{QLocale::English, QLocale::UnitedStates};
    const QLocale german{QLocale::German, QLocale::Germany};
};

TEST_F(PerformanceSettingsTest, DelaysAreShownAndStoredInMilliseconds)
{
    EXPECT_TRUE(performance.noDelay());
    EXPECT_EQ(performance.delayText(Delay::minimum, english), QStringLiteral("100"));
    EXPECT_EQ(performance.delayText(Delay::maximum, german), QStringLiteral("400"));

    EXPECT_TRUE(performance.commitDelayText(Delay::maximum, QStringLiteral("250"), english));
    EXPECT_DOUBLE_EQ(*store->storedDouble(QStringLiteral("maxDelay")), 0.25);
    EXPECT_TRUE(performance.commitDelayText(Delay::maximum, QStringLiteral("-5"), english));
    EXPECT_EQ(*store->storedDouble(QStringLiteral("maxDelay")), 0.0);
    EXPECT_FALSE(std::signbit(*store->storedDouble(QStringLiteral("maxDelay"))));
    EXPECT_TRUE(performance.commitDelayText(Delay::maximum, QStringLiteral("-0"), english));
    EXPECT_FALSE(std::signbit(*store->storedDouble(QStringLiteral("maxDelay"))));

    // Not held against the other delay.
    EXPECT_TRUE(performance.commitDelayText(Delay::maximum, QStringLiteral("10"), english));
    EXPECT_TRUE(performance.commitDelayText(Delay::minimum, QStringLiteral("50"), english));
    EXPECT_DOUBLE_EQ(performance.delaySeconds(Delay::minimum), 0.05);
    EXPECT_DOUBLE_EQ(performance.delaySeconds(Delay::maximum), 0.01);

    EXPECT_TRUE(performance.commitDelayText(Delay::minimum, QStringLiteral("12,5"), german));
    EXPECT_DOUBLE_EQ(performance.delaySeconds(Delay::minimum), 0.0125);
    EXPECT_EQ(performance.delayText(Delay::minimum, german), QStringLiteral("12,5"));

    // What is no number leaves the stored value alone.
    for (const char* text : {"nan", "inf", "abc", "12.5"})
        EXPECT_FALSE(performance.commitDelayText(Delay::minimum, QString::fromLatin1(text), german)) << text;
    EXPECT_DOUBLE_EQ(performance.delaySeconds(Delay::minimum), 0.0125);
}

TEST_F(PerformanceSettingsTest, TheThreadCountStaysInTheSteppersRange)
{
    EXPECT_TRUE(performance.autoThreads());
    EXPECT_EQ(performance.threads(), 4);
    performance.setThreads(0);
    EXPECT_EQ(store->storedInteger(QStringLiteral("threads")), 1);
    performance.setThreads(33);
    EXPECT_EQ(store->storedInteger(QStringLiteral("threads")), 32);
    store->set(QStringLiteral("threads"), 500);
    EXPECT_EQ(performance.threads(), 32);
    performance.setAutoThreads(false);
    performance.setThreads(7);
    performance.setAutoThreads(true);
    EXPECT_EQ(store->storedInteger(QStringLiteral("threads")), 7);
    EXPECT_TRUE(performance.threadsLabel().contains(QStringLiteral("7")));
}

} // namespace
} // namespace sorvi
