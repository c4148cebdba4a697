/*
 * Pins down what the two start-up functions leave in the settings store, both on an empty store
 * and on stores already holding old, misspelled or wrongly typed values. The tests seed a store,
 * run one or more launches against it and compare each key as text that includes its stored type,
 * so a number saved as text does not pass for a number. Tests on the shared fixture run both
 * functions through one helper, while the table-driven tests build a new store for each row and
 * apply the defaults alone. The build number comes from a scoped info dictionary, which has to be
 * in place before the defaults run. The last test works on a real JSON file, because it checks
 * what is kept on disk beside a replaced value.
 */
#include "App/StartupDefaults.h"

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <vector>

using sorvi::applyStartupSettingDefaults;
using sorvi::resetTargetLanguagesWhileSetupIncomplete;
using sorvi::test::ScopedInfoDictionary;
using sorvi::test::ScopedUserDefaults;

namespace {

// "Bool:true", "Int:6", "String:weekly", "absent": the stored type matters.
QString stored(const sorvi::platform::UserDefaults& defaults, const QString& key)
{
    // Checked before reading, so that a missing key gives its own word and cannot be mistaken for
    // an empty string, which reads "String:".
    if (!defaults.contains(key))
        return QStringLiteral("absent");
    const QVariant value = defaults.object(key);
    // The switch is on the exact stored type, with no conversion. Integers are expected back as
    // 64-bit values: a test that sets 5 gets "Int:5", whereas a value still typed as a plain int
    // would fall through to "other:5" and fail the comparison.
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("Bool:true") : QStringLiteral("Bool:false");
    case QMetaType::LongLong:
        return QStringLiteral("Int:") + QString::number(value.toLongLong());
    case QMetaType::QString:
        return QStringLiteral("String:") + value.toString();
    default:
        return QStringLiteral("other:") + value.toString();
    }
}

// GoogleTest builds a new fixture object for each test, so launches add up within one test but not
// across tests.
class StartupDefaults : public ::testing::Test
{
protected:
    // Stands for one start of the application. The defaults run first and the reset second, so the
    // reset acts on what the defaults have just written, and expectations after this call describe
    // the state left by both. Calling it again on the same store plays a later launch.
    void launch()
    {
        applyStartupSettingDefaults(defaults.defaults());
        resetTargetLanguagesWhileSetupIncomplete(defaults.defaults());
    }
    // The QVariant keeps the type of the argument, so the caller picks it: 7 and
    // QStringLiteral("7") seed different cases.
    void set(const char* key, const QVariant& value) { defaults->set(QString::fromLatin1(key), value); }
    QString value(const char* key) { return stored(defaults.defaults(), QString::fromLatin1(key)); }

    ScopedUserDefaults defaults;
    // The build is given as text, "100", yet the first-launch test expects it stored as the
    // integer 100.
    ScopedInfoDictionary info{ScopedInfoDictionary::withVersion(QStringLiteral("2.0"), QStringLiteral("100"))};
};

TEST_F(StartupDefaults, FirstLaunchStoresEveryFirstLaunchValue)
{
    launch();
    // The "absent" rows matter as much as the others: they hold start-up to leaving those keys
    // unwritten, so a later reader can still tell "never set" from a stored false. The time zone
    // row is computed from the system, which keeps the test independent of the machine's zone.
    const std::vector<std::pair<const char*, QString>> expected{
        {"scheduleEnabled", "Bool:false"},
        {"scheduleMode", "String:incremental_discovery"},
        {"scheduleCustomRecurrence", "String:weekly"},
        {"scheduleCustomWeekday", "Int:6"},
        {"scheduleCustomWeekdays", "String:6"},
        {"scheduleCustomHour", "Int:12"},
        {"scheduleCustomMinute", "Int:0"},
        {"scheduleCustomTimeReference", "String:local"},
        {"scheduleCustomTimeZoneID", "String:" + QString::fromUtf8(QTimeZone::systemTimeZoneId())},
        {"launchAtLogin", "Bool:false"},
        {"incrementalDiscoveryMode", "String:persistent_id"},
        {"incrementalScheduleDefaultsMigrationV1", "Bool:true"},
        {"incrementalDiscoveryModeBeforeIgnoreCache", "absent"},
        {"pendingAutoRunOnboardingPrompt", "Bool:true"},
        {"lastSeenBuildNumber", "Int:100"},
        {"menuBarMode", "String:always"},
        {"hideDockIcon", "Bool:false"},
        {"preventSleepWhileRunning", "Bool:true"},
        {"preventClosedLidSleepMode", "String:off"},
        {"preventClosedLidSleepWhileRunning", "Bool:false"},
        {"experimentalTargetLanguages", "Bool:true"},
        {"experimentalAllLanguages", "Bool:false"},
        {"fixKorean", "Bool:false"},
        {"fixZhHant", "Bool:false"},
        {"fixZhHantTW", "Bool:false"},
        {"fixZhHans", "Bool:false"},
        {"fixThai", "Bool:false"},
        {"fixEnglishUS", "Bool:false"},
        {"fixEnglishGB", "Bool:false"},
        {"fixGermanDE", "Bool:false"},
        {"fixFrenchFR", "Bool:false"},
        {"fixSpanishES", "Bool:false"},
        {"fixJapanese", "absent"},
        {"fixHanFamily", "absent"},
        {"verbose", "Bool:true"},
        {"allLibrary", "Bool:true"},
        {"enableLogging", "Bool:true"},
        {"applyChanges", "Bool:true"},
        {"albumProtectionEnabled", "Bool:true"},
        {"suspiciousReviewThreshold", "Int:60"},
        {"damageRepairDeepHistoricalScan", "Bool:false"},
        {"notificationPermissionRequested", "absent"},
        {"ignoreCache", "absent"},
        {"scheduleIntervalMinutes", "absent"},
        {"scheduleApplyChanges", "absent"},
        {"sorvi_environment_setup_complete", "absent"},
    };
    for (const auto& [key, want] : expected)
        EXPECT_EQ(value(key), want) << key;
}

TEST_F(StartupDefaults, AbsenceFollowsTheKeysType)
{
    // Bool and Int keys: any stored object counts as present.
    set("scheduleEnabled", QStringLiteral("yes"));
    set("scheduleCustomHour", QStringLiteral("7"));
    // String keys: a number reads as text and is kept; a list reads as no text.
    set("scheduleMode", 5);
    set("scheduleCustomRecurrence", QVariantList{QStringLiteral("daily")});
    launch();
    // The text stays under a Bool key because presence alone decides here; the default false is
    // not written over it.
    EXPECT_EQ(value("scheduleEnabled"), "String:yes");
    EXPECT_EQ(value("scheduleCustomHour"), "String:7");
    // The number is kept with its own type and not rewritten as the text "5".
    EXPECT_EQ(value("scheduleMode"), "Int:5");
    // A list gives no text, so the key counts as absent and receives the same default as on a
    // first launch.
    EXPECT_EQ(value("scheduleCustomRecurrence"), "String:weekly");
}

// One row of the normalisation table. Only the keys named in the expected list are checked; other
// keys the launch writes are ignored.
struct LegacyCase
{
    const char* name;
    std::vector<std::pair<const char*, QVariant>> before;
    std::vector<std::pair<const char*, QString>> after;
};

TEST_F(StartupDefaults, LegacyAndMisspelledValuesAreNormalised)
{
    // Some rows differ by one detail. Weekday 3 becomes the list "3", and 9 is an integer outside
    // the range, so the list is empty; the text "3" is not an integer, so the list falls back to
    // the default "6". For the closed lid, a stored mode outranks the older switch: "Always" with
    // a capital is unknown and ends as "off", and the switch follows it to false although it was
    // true.
    const std::vector<LegacyCase> cases{
        {"menu bar switch off", {{"menuBarVisible", false}}, {{"menuBarMode", "String:never"}}},
        {"menu bar switch on", {{"menuBarVisible", true}}, {{"menuBarMode", "String:always"}}},
        {"menu bar mode kept", {{"menuBarVisible", false}, {"menuBarMode", QStringLiteral("running")}},
            {{"menuBarMode", "String:running"}}},
        {"closed lid legacy on", {{"preventClosedLidSleepWhileRunning", true}},
            {{"preventClosedLidSleepMode", "String:always"}, {"preventClosedLidSleepWhileRunning", "Bool:true"}}},
        {"closed lid legacy not a Bool", {{"preventClosedLidSleepWhileRunning", QStringLiteral("true")}},
            {{"preventClosedLidSleepMode", "String:off"}, {"preventClosedLidSleepWhileRunning", "Bool:false"}}},
        {"closed lid unknown mode",
            {{"preventClosedLidSleepMode", QStringLiteral("Always")}, {"preventClosedLidSleepWhileRunning", true}},
            {{"preventClosedLidSleepMode", "String:off"}, {"preventClosedLidSleepWhileRunning", "Bool:false"}}},
        {"closed lid low power mode", {{"preventClosedLidSleepMode", QStringLiteral("followLowPowerMode")}},
            {{"preventClosedLidSleepMode", "String:followLowPowerMode"},
                {"preventClosedLidSleepWhileRunning", "Bool:true"}}},
        {"single weekday becomes the list", {{"scheduleCustomWeekday", 3}},
            {{"scheduleCustomWeekday", "Int:3"}, {"scheduleCustomWeekdays", "String:3"}}},
        {"single weekday out of range", {{"scheduleCustomWeekday", 9}}, {{"scheduleCustomWeekdays", "String:"}}},
        {"single weekday not an integer", {{"scheduleCustomWeekday", QStringLiteral("3")}},
            {{"scheduleCustomWeekdays", "String:6"}}},
        {"weekday list kept", {{"scheduleCustomWeekdays", QStringLiteral("2, 4")}, {"scheduleCustomWeekday", 3}},
            {{"scheduleCustomWeekdays", "String:2, 4"}}},
        {"date_added in capitals", {{"incrementalDiscoveryMode", QStringLiteral(" DATE_ADDED ")}},
            {{"incrementalDiscoveryMode", "String:persistent_id"}}},
        {"date_added with the cache bypassed",
            {{"incrementalDiscoveryMode", QStringLiteral("DATE_ADDED")}, {"ignoreCache", true}},
            {{"incrementalDiscoveryMode", "String:off"},
                {"incrementalDiscoveryModeBeforeIgnoreCache", "String:persistent_id"}}},
        {"unknown discovery text, schedule off", {{"incrementalDiscoveryMode", QStringLiteral("sometimes")}},
            {{"incrementalDiscoveryMode", "String:off"}}},
        {"discovery off but incremental schedule on",
            {{"incrementalDiscoveryMode", QStringLiteral("off")}, {"scheduleEnabled", true}},
            {{"incrementalDiscoveryMode", "String:persistent_id"}}},
        {"time zone kept", {{"scheduleCustomTimeZoneID", QStringLiteral("Asia/Tokyo")}},
            {{"scheduleCustomTimeZoneID", "String:Asia/Tokyo"}}},
    };
    for (const LegacyCase& c : cases) {
        // A new store for each row keeps keys written by one case from counting as already present
        // in the next.
        ScopedUserDefaults fresh;
        for (const auto& [key, v] : c.before)
            fresh->set(QString::fromLatin1(key), v);
        // The target language reset is not run here, so these results come from the defaults
        // alone.
        applyStartupSettingDefaults(fresh.defaults());
        for (const auto& [key, want] : c.after)
            EXPECT_EQ(stored(fresh.defaults(), QString::fromLatin1(key)), want) << c.name << ": " << key;
    }
}

// One row of the migration table: three seeded values and the mode expected afterwards.
struct MigrationCase
{
    const char* name;
    QVariant mode;
    QVariant enabled;
    // An empty QVariant is still passed to the store's setter, and such rows expect the same
    // result as a flag that was never set.
    QVariant migrated;
    QString wantMode;
};

TEST_F(StartupDefaults, OneTimeScheduleMigration)
{
    // The mode changes only when it reads as "interval", the schedule is off and the flag is not
    // true. " Interval\n" shows that blanks and capitals do not matter. Turning any one of the
    // three conditions round, as the last three rows do, keeps the stored mode.
    const std::vector<MigrationCase> cases{
        {"disabled interval", QStringLiteral(" Interval\n"), false, {}, "String:incremental_discovery"},
        {"flag false counts as not done", QStringLiteral("interval"), false, false, "String:incremental_discovery"},
        {"enabled interval kept", QStringLiteral("interval"), true, {}, "String:interval"},
        {"custom kept", QStringLiteral("custom"), false, {}, "String:custom"},
        {"already migrated", QStringLiteral("interval"), false, true, "String:interval"},
    };
    for (const MigrationCase& c : cases) {
        ScopedUserDefaults fresh;
        fresh->set(QStringLiteral("scheduleMode"), c.mode);
        fresh->set(QStringLiteral("scheduleEnabled"), c.enabled);
        fresh->set(QStringLiteral("incrementalScheduleDefaultsMigrationV1"), c.migrated);
        applyStartupSettingDefaults(fresh.defaults());
        EXPECT_EQ(stored(fresh.defaults(), QStringLiteral("scheduleMode")), c.wantMode) << c.name;
        // The flag is expected to be true in every row, also where the mode was kept, so the
        // decision is taken once and not repeated at the next launch.
        EXPECT_EQ(stored(fresh.defaults(), QStringLiteral("incrementalScheduleDefaultsMigrationV1")), "Bool:true")
            << c.name;
    }
}

TEST_F(StartupDefaults, IntervalChosenAfterTheMigrationSurvivesLaterLaunches)
{
    set("scheduleMode", QStringLiteral(" Interval "));
    // The schedule switch was never set, so this launch meets an interval mode with the schedule
    // off and no flag, which is the case that migrates.
    launch();
    EXPECT_EQ(value("scheduleMode"), "String:incremental_discovery");
    set("scheduleMode", QStringLiteral("interval"));
    // Mode and switch are as they were for the first launch; only the flag stored by that launch
    // now protects the choice.
    launch();
    EXPECT_EQ(value("scheduleMode"), "String:interval");
}

// One row of the build table. The build is a QVariant and not a string so that rows can also
// supply a number or nothing at all.
struct BuildCase
{
    const char* name;
    QVariant build;
    QVariant lastSeen;
    QVariant completed;
    QString wantPending;
    QString wantLastSeen;
};

TEST_F(StartupDefaults, OnboardingPromptFollowsTheBuildRule)
{
    // In these rows the prompt is armed when the build is at least 47, the last seen integer is
    // lower or missing, and the prompt was not completed. So 46 to 47 arms it, 47 to 47 does not,
    // and 60 to 47 does not. A last seen "60" stored as text does not count as a number, so build
    // 50 arms it. A build that is not text, or has a letter in it as in "47a", counts as 0. The
    // last seen number is overwritten in each case, even downwards.
    const std::vector<BuildCase> cases{
        {"upgrade from 46", QStringLiteral("47"), 46, {}, "Bool:true", "Int:47"},
        {"fresh install at 50", QStringLiteral("50"), {}, {}, "Bool:true", "Int:50"},
        {"blanks around the build", QStringLiteral(" 48\n"), {}, {}, "Bool:true", "Int:48"},
        {"signed build", QStringLiteral("+47"), {}, {}, "Bool:true", "Int:47"},
        {"already seen 47", QStringLiteral("47"), 47, {}, "absent", "Int:47"},
        {"last seen stored as text", QStringLiteral("50"), QStringLiteral("60"), {}, "Bool:true", "Int:50"},
        {"prompt completed", QStringLiteral("50"), 10, true, "absent", "Int:50"},
        {"build below 47", QStringLiteral("46"), {}, {}, "absent", "Int:46"},
        {"letter after the digits", QStringLiteral("47a"), {}, {}, "absent", "Int:0"},
        {"build not text", QVariant(qint64(50)), {}, {}, "absent", "Int:0"},
        {"build missing", QVariant(), 60, {}, "absent", "Int:0"},
        {"downgrade then upgrade", QStringLiteral("47"), 60, {}, "absent", "Int:47"},
    };
    for (const BuildCase& c : cases) {
        // Replaces the fixture's build 100 for this row and must exist before the defaults run,
        // since they read the build from it.
        ScopedInfoDictionary build(ScopedInfoDictionary::withVersion(QStringLiteral("2.0"), c.build));
        ScopedUserDefaults fresh;
        fresh->set(QStringLiteral("lastSeenBuildNumber"), c.lastSeen);
        fresh->set(QStringLiteral("autoRunOnboardingPromptCompleted"), c.completed);
        applyStartupSettingDefaults(fresh.defaults());
        EXPECT_EQ(stored(fresh.defaults(), QStringLiteral("pendingAutoRunOnboardingPrompt")), c.wantPending) << c.name;
        EXPECT_EQ(stored(fresh.defaults(), QStringLiteral("lastSeenBuildNumber")), c.wantLastSeen) << c.name;
    }
}

TEST_F(StartupDefaults, PromptIsArmedOncePerUpgradeAndNeverCleared)
{
    ScopedInfoDictionary build(ScopedInfoDictionary::withVersion(QStringLiteral("2.0"), QStringLiteral("47")));
    set("lastSeenBuildNumber", 46);
    launch();
    EXPECT_EQ(value("pendingAutoRunOnboardingPrompt"), "Bool:true");
    set("pendingAutoRunOnboardingPrompt", false); // consumed by the home window
    // The first launch stored 47 as last seen, so this one is no upgrade and must leave the
    // consumed prompt at false.
    launch();
    EXPECT_EQ(value("pendingAutoRunOnboardingPrompt"), "Bool:false");

    set("pendingAutoRunOnboardingPrompt", true);
    set("autoRunOnboardingPromptCompleted", true);
    // Completion keeps a prompt from being armed, but one already pending stays pending; start-up
    // does not take it back.
    launch();
    EXPECT_EQ(value("pendingAutoRunOnboardingPrompt"), "Bool:true");
}

TEST_F(StartupDefaults, EveryLaunchForcesSleepAndAlbumProtection)
{
    // Fills the store first, so the second launch is seen overwriting values that are present and
    // not merely supplying missing ones.
    launch();
    set("preventSleepWhileRunning", false);
    set("albumProtectionEnabled", false);
    set("preventClosedLidSleepMode", QStringLiteral("sometimes"));
    set("preventClosedLidSleepWhileRunning", true);
    set("verbose", false);
    launch();
    EXPECT_EQ(value("preventSleepWhileRunning"), "Bool:true");
    EXPECT_EQ(value("albumProtectionEnabled"), "Bool:true");
    // "sometimes" is no known mode, so it becomes "off", and the Bool key beside it is brought
    // into line although it was set to true.
    EXPECT_EQ(value("preventClosedLidSleepMode"), "String:off");
    EXPECT_EQ(value("preventClosedLidSleepWhileRunning"), "Bool:false");
    EXPECT_EQ(value("verbose"), "Bool:false") << "run options are only written where absent";
}

TEST_F(StartupDefaults, AllLanguagesRequestIsUndoneWhileSetupIsIncomplete)
{
    set("experimentalAllLanguages", true);
    // The setup key was never stored, which counts as incomplete, so the outcome combines the
    // expanded request with the reset that follows it.
    launch();
    // These two keys are absent after an ordinary first launch, so finding them true shows that
    // the request was acted on before the other languages were reset.
    EXPECT_EQ(value("fixJapanese"), "Bool:true");
    EXPECT_EQ(value("fixHanFamily"), "Bool:true");
    EXPECT_EQ(value("experimentalAllLanguages"), "Bool:false");
    for (const char* key : {"fixKorean", "fixThai", "fixEnglishUS", "fixEnglishGB", "fixGermanDE", "fixFrenchFR",
             "fixSpanishES", "fixZhHant", "fixZhHantTW", "fixZhHans"})
        EXPECT_EQ(value(key), "Bool:false") << key;
}

TEST_F(StartupDefaults, AllLanguagesRequestIsHonouredOnceSetupIsComplete)
{
    set("sorvi_environment_setup_complete", true);
    set("experimentalAllLanguages", true);
    set("fixZhHans", true);
    // With setup complete the second step leaves the language flags alone, and the expanded
    // request stays.
    launch();
    for (const char* key : {"fixJapanese", "fixKorean", "fixHanFamily", "fixThai", "fixEnglishUS", "fixEnglishGB",
             "fixGermanDE", "fixFrenchFR", "fixSpanishES", "fixZhHans"})
        EXPECT_EQ(value(key), "Bool:true") << key;
    // Of the Chinese variants only the one chosen beforehand is on; the request does not add the
    // other two. The request flag itself ends as false, so it is used up by one launch.
    for (const char* key : {"fixZhHant", "fixZhHantTW", "experimentalAllLanguages"})
        EXPECT_EQ(value(key), "Bool:false") << key;
}

TEST_F(StartupDefaults, TargetLanguageChoicesResetUntilSetupIsComplete)
{
    launch();
    const char* chosen[] = {"fixKorean", "fixThai", "fixZhHant", "fixSpanishES"};
    // Run before each of the two later launches, because the first of them undoes most of these
    // choices. Both launches therefore start from the same choices, and the setup key is what
    // makes their results differ.
    auto choose = [&] {
        for (const char* key : chosen)
            set(key, true);
        set("experimentalTargetLanguages", false);
        set("fixJapanese", false);
    };
    choose();
    launch();
    for (const char* key : chosen)
        EXPECT_EQ(value(key), "Bool:false") << key;
    // The reset does not simply clear flags: this one was set to false and goes back to its
    // first-launch value, true.
    EXPECT_EQ(value("experimentalTargetLanguages"), "Bool:true");
    EXPECT_EQ(value("fixJapanese"), "Bool:false") << "Japanese is never reset";

    set("sorvi_environment_setup_complete", true);
    choose();
    launch();
    for (const char* key : chosen)
        EXPECT_EQ(value(key), "Bool:true") << key;
    EXPECT_EQ(value("experimentalTargetLanguages"), "Bool:false");
}

} // namespace

// A stored value start-up replaces (of another type, or unreadable to this
// version) stays in the file beside its key rather than being lost.
TEST(StartupDefaultsFile, ReplacedValuesAreKeptBesideTheirKeys)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ink.test.startup.json"));
    // Each value is an object whose key names its type. The three entries cover a type tag the
    // store does not know, a known tag of the wrong type for a Bool key, and a correct value that
    // must not be put aside.
    const QByteArray written = R"({"domain":"ink.test.startup","values":{
        "hideDockIcon":{"mystery":1},
        "preventSleepWhileRunning":{"string":"yes"},
        "verbose":{"bool":true}}})";
    // Reads the file anew on each call, so the checks see what is on disk and not what a store
    // holds in memory. If the file cannot be opened the result is an empty object, and the
    // equality checks below then fail.
    const auto values = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly)
            ? QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("values")).toObject()
            : QJsonObject();
    };
    {
        // The inner scope closes the file, which flushes the bytes before a store opens the same
        // path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(written);
    }
    {
        // The domain and folder together lead to the file written above. The store is gone by the
        // end of this block, before the file is read again.
        sorvi::platform::UserDefaults defaults(QStringLiteral("ink.test.startup"), dir.path());
        applyStartupSettingDefaults(defaults);
        EXPECT_FALSE(defaults.boolValue(QStringLiteral("hideDockIcon")));
        EXPECT_TRUE(defaults.boolValue(QStringLiteral("preventSleepWhileRunning")));
    }
    const QJsonObject stored = values();
    // The whole object is compared, type tag included, so the old value has to be kept exactly as
    // it was written and not converted.
    const QJsonObject mystery{{"mystery", 1}};
    const QJsonObject yes{{"string", "yes"}};
    EXPECT_EQ(stored.value(QStringLiteral("hideDockIcon.replaced")), mystery);
    EXPECT_EQ(stored.value(QStringLiteral("preventSleepWhileRunning.replaced")), yes);
    EXPECT_FALSE(stored.contains(QStringLiteral("verbose.replaced"))) << "a value of the right type is no replacement";

    // A later launch keeps what was put aside.
    {
        // By now both keys hold proper Bool values, so this launch has nothing new to put aside
        // and must neither drop nor overwrite the copies made by the first.
        sorvi::platform::UserDefaults defaults(QStringLiteral("ink.test.startup"), dir.path());
        applyStartupSettingDefaults(defaults);
    }
    EXPECT_EQ(values().value(QStringLiteral("hideDockIcon.replaced")), mystery);
    EXPECT_EQ(values().value(QStringLiteral("preventSleepWhileRunning.replaced")), yes);
}
