#include "Common/RunOptionValues.h"
#include "Common/Localization.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sorvi;
using sorvi::test::ScopedUserDefaults;

namespace {

struct EnablingCase
{
    const char* name;
    bool cacheBypassed;
    bool scheduleEnabled;
    ScheduleMode mode;
    std::optional<QString> stored;
    bool expected;
};

TEST(IncrementalDiscoveryEnabled, FollowsCacheScheduleAndStoredMode)
{
    const auto incremental = ScheduleMode::incrementalDiscovery;
    const std::vector<EnablingCase> cases{
        {"cache bypassed wins", true, true, incremental, "persistent_id", false},
        {"incremental schedule forces on", false, true, incremental, "off", true},
        {"disabled schedule reads the mode", false, false, incremental, "off", false},
        {"interval schedule reads the mode", false, true, ScheduleMode::interval, "off", false},
        {"legacy spelling", false, false, incremental, " DATE_ADDED ", true},
        {"hyphen is not the value", false, false, incremental, "persistent-id", false},
        {"absent", false, false, ScheduleMode::custom, std::nullopt, false},
    };
    for (const EnablingCase& c : cases)
        EXPECT_EQ(incrementalDiscoveryEnabled(c.cacheBypassed, c.scheduleEnabled, c.mode, c.stored), c.expected)
            << c.name;
}

TEST(HanFamilyMode, StoredModeIsReadStrictlyWithWikipediaAsFallback)
{
    const std::vector<std::pair<QVariant, QString>> cases{
        {QStringLiteral("publication"), "publication"},
        {QStringLiteral("Publication"), "wikipedia"},
        {QStringLiteral("hk-first"), "hk-first"},
        {42, "wikipedia"},
        {QVariant(), "wikipedia"},
    };
    for (const auto& [stored, expected] : cases) {
        ScopedUserDefaults defaults;
        defaults->set(QStringLiteral("hanFamilyMode"), stored);
        EXPECT_EQ(storedHanFamilyModeRaw(defaults.defaults()), expected) << stored.toString().toStdString();
    }
    EXPECT_EQ(rawValue(HanFamilyMode::smart), "wikipedia");
    EXPECT_EQ(allHanFamilyModes().size(), 5);
    EXPECT_EQ(incrementalDiscoveryModeFromRawValue("persistent_id"), IncrementalDiscoveryMode::persistentId);
    EXPECT_FALSE(incrementalDiscoveryModeFromRawValue("date_added").has_value());
}

TEST(TargetCodes, NormalisationAndDisplayNames)
{
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> normalised{
        {" ZH-HANT-TW\n", "zh-hant-tw"},
        {"zh_hant", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"Jp", "jp"},
    };
    for (const auto& [code, expected] : normalised)
        EXPECT_EQ(normalizedTargetCode(code), expected) << code.value_or("<none>").toStdString();

    EXPECT_EQ(targetLanguageDisplayName("GB"), localizedString("toggle_fix_english_uk"));
    EXPECT_NE(targetLanguageDisplayName("GB"), "toggle_fix_english_uk") << "the name must be in the string table";
    EXPECT_EQ(targetLanguageDisplayName(" jp"), " JP");
    EXPECT_EQ(targetLanguageDisplayName("xx"), "XX");
    for (const QString& code : targetLanguageCodes())
        EXPECT_NE(targetLanguageDisplayName(code), targetLanguageDisplayNameKey(code)) << code.toStdString();
}

TEST(FoldLegacyToggles, TurnsTheFamilySwitchOnAndTheOldSwitchesOff)
{
    ScopedUserDefaults defaults;
    defaults->set(QStringLiteral("fixZhHantTW"), true);
    defaults->set(QStringLiteral("fixZhHans"), true);
    defaults->set(QStringLiteral("fixHanFamily"), false);
    foldLegacyToggles(defaults.defaults(), QStringLiteral("fixHanFamily"), legacyHanToggleKeys());
    EXPECT_EQ(defaults->storedBool(QStringLiteral("fixHanFamily")), true);
    EXPECT_EQ(defaults->storedBool(QStringLiteral("fixZhHantTW")), false);
    EXPECT_EQ(defaults->storedBool(QStringLiteral("fixZhHans")), false);
    EXPECT_FALSE(defaults->contains(QStringLiteral("fixZhHant"))) << "absent keys stay absent";

    ScopedUserDefaults untouched;
    untouched->set(QStringLiteral("fixZhHant"), false);
    foldLegacyToggles(untouched.defaults(), QStringLiteral("fixHanFamily"), legacyHanToggleKeys());
    EXPECT_FALSE(untouched->contains(QStringLiteral("fixHanFamily")));
    EXPECT_EQ(untouched->storedBool(QStringLiteral("fixZhHant")), false);
}

TEST(EnsureIncrementalScheduleDefaults, WritesOnlyWhatIsMissing)
{
    ScopedUserDefaults empty;
    ensureIncrementalScheduleDefaults();
    EXPECT_EQ(empty->storedBool(QStringLiteral("scheduleApplyChanges")), true);
    EXPECT_EQ(empty->stringValue(QStringLiteral("scheduleMode")), "incremental_discovery");
    EXPECT_EQ(empty->stringValue(QStringLiteral("incrementalDiscoveryMode")), "persistent_id");

    ScopedUserDefaults interval;
    interval->set(QStringLiteral("scheduleMode"), QStringLiteral("interval"));
    interval->set(QStringLiteral("scheduleApplyChanges"), QStringLiteral("no"));
    ensureIncrementalScheduleDefaults();
    EXPECT_EQ(interval->stringValue(QStringLiteral("scheduleMode")), "interval");
    EXPECT_EQ(interval->stringValue(QStringLiteral("scheduleApplyChanges")), "no");
    EXPECT_EQ(interval->stringValue(QStringLiteral("incrementalDiscoveryMode")), "persistent_id");
}

} // namespace
