/*
 * Checks the settings table against what start-up stores, against values written out by hand, and
 * against stored values of another type. A scoped store that went through the start-up steps
 * stands for a new installation, while an untouched one yields the views' defaults. Both tests
 * that imitate a first launch apply the defaults first and reset the target languages second. The
 * last test ties the interval choices and the sizes of the two key lists to the same table.
 */
#include "Common/SettingDefaults.h"
#include "App/StartupDefaults.h"
#include "Common/Localization.h"
#include "Common/ScheduleTypes.h"

#include "support/TestSupport.h"

#include <QMap>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace sorvi;
using sorvi::test::ScopedUserDefaults;

namespace {

// Reads a key through the reader of its declared type, falling back to the view's default when
// nothing is stored. The result carries the type of that reader, which the type checks in
// sameValue depend on.
QVariant boundValue(const platform::UserDefaults& defaults, const SettingDefinition& definition)
{
    switch (definition.type) {
    case SettingType::Bool:
        return boundBool(defaults, definition.key);
    case SettingType::Int:
        return boundInteger(defaults, definition.key);
    case SettingType::Double:
        return boundDouble(defaults, definition.key);
    case SettingType::String:
        return boundString(defaults, definition.key);
    }
    // Reached only by a value outside the enumeration. Without a default label the compiler can
    // warn when a new setting type is not handled above.
    return {};
}

// What a new installation shows after start-up must be what the views show
// by default; Korean is the one documented exception.
TEST(SettingDefaultsTable, NewInstallationReadsTheViewsDefaultsExceptKorean)
{
    ScopedUserDefaults defaults;
    applyStartupSettingDefaults(defaults.defaults());
    resetTargetLanguagesWhileSetupIncomplete(defaults.defaults());

    ScopedUserDefaults empty;
    // The popover's keys are also in the home window's list, so they are visited twice; this is
    // harmless because the loop only reads.
    for (const QString& key : homeWindowBoundSettingKeys() + menuBarPopoverBoundSettingKeys()) {
        const auto definition = settingDefinition(key);
        ASSERT_TRUE(definition.has_value()) << key.toStdString();
        const QVariant afterStartup = boundValue(defaults.defaults(), *definition);
        const QVariant viewDefault = boundValue(empty.defaults(), *definition);
        // Start-up stores false for this key while the view shows true, so both sides are pinned
        // instead of being compared with each other.
        if (key == u"fixKorean") {
            EXPECT_EQ(afterStartup, false);
            EXPECT_EQ(viewDefault, true);
        } else if (key != u"pendingAutoRunOnboardingPrompt") {
            // The onboarding prompt is passed over because start-up may arm it depending on the
            // build, which leaves no fixed value to compare.
            EXPECT_EQ(afterStartup, viewDefault) << key.toStdString();
        }
    }
}

// The table checked against the written-down values, not against itself: a
// wrong default or a missing start-up value fails here.
TEST(SettingDefaultsTable, MatchesTheDocumentedKeysTypesDefaultsAndFirstLaunchValues)
{
    using T = SettingType;
    // An invalid variant in the last column means that start-up must not store the key at all, not
    // even with its default value.
    const QVariant absent;
    // A placeholder that expected() replaces with the system's time zone, so the table holds on a
    // machine in any zone.
    const QVariant zone = QStringLiteral("<current zone>");
    struct Row
    {
        const char* key;
        T type;
        QVariant viewDefault;
        int popover; // place in the popover's order, 0 when it does not bind the key
        QVariant afterFirstLaunch; // what start-up stores on a new installation
    };
    // The order of the rows is itself checked: it must be the home window's key order. The popover
    // numbers run from 1 to 34 independently of it; strictIdMatch is the twelfth row here but 28th
    // in the popover. A new setting needs a row at its right place, and a popover number if the
    // popover binds it.
    const Row rows[] = {
        {"applyChanges", T::Bool, true, 1, true},
        {"allLibrary", T::Bool, true, 2, true},
        {"verbose", T::Bool, true, 3, true},
        {"ignoreCache", T::Bool, false, 4, absent},
        {"noDelay", T::Bool, true, 5, absent},
        {"minDelay", T::Double, 0.1, 6, absent},
        {"maxDelay", T::Double, 0.4, 7, absent},
        {"autoThreads", T::Bool, true, 8, absent},
        {"threads", T::Int, 4, 9, absent},
        {"langDetectMode", T::String, "auto", 10, absent},
        {"hanFallbackScriptConversion", T::Bool, true, 11, absent},
        {"strictIdMatch", T::Bool, true, 28, absent},
        {"skipLocalUploadedTracks", T::Bool, true, 29, absent},
        {"forceTargetRegionEnabled", T::Bool, false, 13, absent},
        {"forceTargetRegionCode", T::String, "jp", 14, absent},
        {"hanFamilyMode", T::String, "wikipedia", 12, absent},
        {"fixJapanese", T::Bool, true, 15, absent},
        {"fixKorean", T::Bool, true, 16, false},
        {"fixHanFamily", T::Bool, true, 17, absent},
        {"fixZhHant", T::Bool, false, 18, false},
        {"fixZhHantTW", T::Bool, false, 19, false},
        {"fixZhHans", T::Bool, false, 20, false},
        {"fixThai", T::Bool, false, 21, false},
        {"fixEnglishUS", T::Bool, false, 22, false},
        {"fixEnglishGB", T::Bool, false, 23, false},
        {"fixGermanDE", T::Bool, false, 24, false},
        {"fixFrenchFR", T::Bool, false, 25, false},
        {"fixSpanishES", T::Bool, false, 26, false},
        {"enhancedMode", T::Bool, false, 27, absent},
        {"relaxTrackNumber", T::Bool, false, 30, absent},
        {"relaxDiscNumber", T::Bool, false, 31, absent},
        {"sortMetadataMode", T::String, "original_language", 32, absent},
        {"fillMissingSortFields", T::Bool, false, 33, absent},
        {"incrementalDiscoveryMode", T::String, "persistent_id", 34, "persistent_id"},
        {"scheduleEnabled", T::Bool, false, 0, false},
        {"scheduleMode", T::String, "incremental_discovery", 0, "incremental_discovery"},
        {"scheduleIntervalMinutes", T::Int, 60, 0, absent},
        {"scheduleCustomRecurrence", T::String, "weekly", 0, "weekly"},
        {"scheduleCustomWeekdays", T::String, "6", 0, "6"},
        {"scheduleCustomHour", T::Int, 12, 0, 12},
        {"scheduleCustomMinute", T::Int, 0, 0, 0},
        {"scheduleCustomTimeReference", T::String, "local", 0, "local"},
        {"scheduleCustomTimeZoneID", T::String, zone, 0, zone},
        {"scheduleApplyChanges", T::Bool, false, 0, absent},
        {"launchAtLogin", T::Bool, false, 0, false},
        {"pendingAutoRunOnboardingPrompt", T::Bool, false, 0, absent},
        {"autoRunOnboardingPromptCompleted", T::Bool, false, 0, absent},
        {"menuBarMode", T::String, "always", 0, "always"},
        {"hideDockIcon", T::Bool, false, 0, false},
        {"suspiciousReviewThreshold", T::Int, 60, 0, 60},
    };
    // Written by start-up although no view binds them.
    const std::pair<const char*, QVariant> startupOnly[] = {
        {"scheduleCustomWeekday", 6},
        {"incrementalScheduleDefaultsMigrationV1", true},
        {"preventSleepWhileRunning", true},
        {"preventClosedLidSleepMode", "off"},
        {"preventClosedLidSleepWhileRunning", false},
        {"experimentalTargetLanguages", true},
        {"enableLogging", true},
        {"albumProtectionEnabled", true},
        {"damageRepairDeepHistoricalScan", false},
    };
    // Swaps the placeholder for the real zone and passes other values through unchanged.
    const auto expected = [&](const QVariant& value) {
        return value == zone ? QVariant(QString::fromUtf8(QTimeZone::systemTimeZoneId())) : value;
    };
    // Compares the type as well as the value, because QVariant's own equality converts between
    // number types. The table writes whole numbers as int while the store gives 64-bit ones, so a
    // wanted 60 matches a stored LongLong 60, but neither a bool nor the text "60".
    const auto sameValue = [](const QVariant& actual, const QVariant& wanted) {
        // No tolerance is applied: a wanted 0.1 must come back as the very same double.
        if (wanted.typeId() == QMetaType::Double || actual.typeId() == QMetaType::Double)
            return actual.typeId() == QMetaType::Double && actual.toDouble() == wanted.toDouble();
        if (wanted.typeId() == QMetaType::Int)
            return actual.typeId() == QMetaType::LongLong && actual.toLongLong() == wanted.toLongLong();
        if (wanted.typeId() == QMetaType::Bool)
            return actual.typeId() == QMetaType::Bool && actual.toBool() == wanted.toBool();
        // What remains is text. A row marked absent does not get here, since the loop tests
        // isValid() first.
        return actual.typeId() == QMetaType::QString && actual.toString() == wanted.toString();
    };

    // A new installation, as a first launch leaves it (no build rule arms the
    // prompt when the build cannot be read, as in tests).
    ScopedUserDefaults firstLaunch;
    applyStartupSettingDefaults(firstLaunch.defaults());
    resetTargetLanguagesWhileSetupIncomplete(firstLaunch.defaults());
    ScopedUserDefaults empty;

    QStringList homeOrder;
    // The map sorts by number, so the popover's order comes out right whatever the order of the
    // rows. A number used twice would replace the earlier key, and the shorter list would fail the
    // comparison at the end.
    QMap<int, QString> popoverOrder;
    for (const Row& row : rows) {
        const QString key = QString::fromLatin1(row.key);
        SCOPED_TRACE(row.key);
        homeOrder.append(key);
        if (row.popover > 0)
            popoverOrder.insert(row.popover, key);
        const auto definition = settingDefinition(key);
        // Must stop the test here, because the definition is dereferenced from the next line on.
        ASSERT_TRUE(definition.has_value());
        EXPECT_EQ(definition->type, row.type);
        EXPECT_TRUE(sameValue(boundValue(empty.defaults(), *definition), expected(row.viewDefault)))
            << boundValue(empty.defaults(), *definition).toString().toStdString();
        if (key == u"pendingAutoRunOnboardingPrompt") {
            // Armed or not by the build rule, never stored false.
            EXPECT_NE(firstLaunch->object(key), QVariant(false));
            continue;
        }
        // Read as the raw stored object and not through a bound reader, which would hide a missing
        // key behind its default.
        const QVariant stored = firstLaunch->object(key);
        if (row.afterFirstLaunch.isValid())
            EXPECT_TRUE(sameValue(stored, expected(row.afterFirstLaunch))) << stored.toString().toStdString();
        else
            EXPECT_FALSE(firstLaunch->contains(key)) << stored.toString().toStdString();
    }
    for (const auto& [key, value] : startupOnly)
        EXPECT_TRUE(sameValue(firstLaunch->object(QString::fromLatin1(key)), value)) << key;
    // Whole lists are compared, so a key bound by the application without a row above fails here,
    // as does a changed order.
    EXPECT_EQ(homeWindowBoundSettingKeys(), homeOrder);
    EXPECT_EQ(menuBarPopoverBoundSettingKeys(), QStringList(popoverOrder.cbegin(), popoverOrder.cend()));
}

TEST(SettingDefaultsTable, BoundReadsUseStoredValuesOfTheBoundTypeOnly)
{
    ScopedUserDefaults defaults;
    // Nothing is stored yet, so these reads show the fallback to the table's defaults.
    EXPECT_EQ(boundInteger(defaults.defaults(), "threads"), 4);
    EXPECT_EQ(boundDouble(defaults.defaults(), "minDelay"), 0.1);
    EXPECT_EQ(boundDouble(defaults.defaults(), "maxDelay"), 0.4);
    EXPECT_EQ(boundString(defaults.defaults(), "langDetectMode"), "auto");
    EXPECT_EQ(boundString(defaults.defaults(), "forceTargetRegionCode"), "jp");
    // This default is not a constant: it follows the zone of the machine.
    EXPECT_EQ(boundString(defaults.defaults(), "scheduleCustomTimeZoneID"), currentTimeZoneIdentifier());
    EXPECT_TRUE(boundBool(defaults.defaults(), "fixJapanese"));

    defaults->set(QStringLiteral("threads"), 8);
    defaults->set(QStringLiteral("fixJapanese"), false);
    // A whole number stored for a Double setting is accepted and read as 2.0, whereas the number
    // stored for the text setting below is ignored and its default "auto" is read.
    defaults->set(QStringLiteral("maxDelay"), 2);
    defaults->set(QStringLiteral("langDetectMode"), 3);
    EXPECT_EQ(boundInteger(defaults.defaults(), "threads"), 8);
    EXPECT_FALSE(boundBool(defaults.defaults(), "fixJapanese"));
    EXPECT_EQ(boundDouble(defaults.defaults(), "maxDelay"), 2.0);
    EXPECT_EQ(boundString(defaults.defaults(), "langDetectMode"), "auto") << "a number is not a text setting";
}

TEST(SettingDefaultsTable, IntervalChoicesAndOrders)
{
    QList<qint64> minutes;
    for (const ScheduleIntervalChoice& choice : scheduleIntervalChoices()) {
        minutes.append(choice.minutes);
        // A label that comes back equal to its own key counts as untranslated.
        EXPECT_NE(localizedString(choice.labelKey), choice.labelKey) << choice.labelKey.toStdString();
    }
    EXPECT_EQ(minutes, (QList<qint64>{10, 30, 60, 360, 1440}));
    // The third choice, 60 minutes, has to equal the default, so that a new installation starts on
    // one of the offered intervals.
    EXPECT_EQ(scheduleIntervalChoices().at(2).minutes, settingDefault("scheduleIntervalMinutes").toLongLong());
    // 50 is the number of rows in the table above, and 34 the number of those with a popover
    // place; adding a setting changes these too.
    EXPECT_EQ(homeWindowBoundSettingKeys().size(), 50);
    EXPECT_EQ(menuBarPopoverBoundSettingKeys().size(), 34);
    for (const QString& key : menuBarPopoverBoundSettingKeys())
        EXPECT_TRUE(homeWindowBoundSettingKeys().contains(key)) << key.toStdString();
}

} // namespace
