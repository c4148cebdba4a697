#include "Common/SettingDefaults.h"
#include "App/StartupDefaults.h"
#include "Common/Localization.h"
#include "Common/ScheduleTypes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;
using sorvi::test::ScopedUserDefaults;

namespace {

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
    for (const QString& key : homeWindowBoundSettingKeys() + menuBarPopoverBoundSettingKeys()) {
        const auto definition = settingDefinition(key);
        ASSERT_TRUE(definition.has_value()) << key.toStdString();
        const QVariant afterStartup = boundValue(defaults.defaults(), *definition);
        const QVariant viewDefault = boundValue(empty.defaults(), *definition);
        if (key == u"fixKorean") {
            EXPECT_EQ(afterStartup, false);
            EXPECT_EQ(viewDefault, true);
        } else if (key != u"pendingAutoRunOnboardingPrompt") {
            EXPECT_EQ(afterStartup, viewDefault) << key.toStdString();
        }
    }
}

TEST(SettingDefaultsTable, BoundReadsUseStoredValuesOfTheBoundTypeOnly)
{
    ScopedUserDefaults defaults;
    EXPECT_EQ(boundInteger(defaults.defaults(), "threads"), 4);
    EXPECT_EQ(boundDouble(defaults.defaults(), "minDelay"), 0.1);
    EXPECT_EQ(boundDouble(defaults.defaults(), "maxDelay"), 0.4);
    EXPECT_EQ(boundString(defaults.defaults(), "langDetectMode"), "auto");
    EXPECT_EQ(boundString(defaults.defaults(), "forceTargetRegionCode"), "jp");
    EXPECT_EQ(boundString(defaults.defaults(), "scheduleCustomTimeZoneID"), currentTimeZoneIdentifier());
    EXPECT_TRUE(boundBool(defaults.defaults(), "fixJapanese"));

    defaults->set(QStringLiteral("threads"), 8);
    defaults->set(QStringLiteral("fixJapanese"), false);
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
        EXPECT_NE(localizedString(choice.labelKey), choice.labelKey) << choice.labelKey.toStdString();
    }
    EXPECT_EQ(minutes, (QList<qint64>{10, 30, 60, 360, 1440}));
    EXPECT_EQ(scheduleIntervalChoices().at(2).minutes, settingDefault("scheduleIntervalMinutes").toLongLong());
    EXPECT_EQ(homeWindowBoundSettingKeys().size(), 50);
    EXPECT_EQ(menuBarPopoverBoundSettingKeys().size(), 34);
    for (const QString& key : menuBarPopoverBoundSettingKeys())
        EXPECT_TRUE(homeWindowBoundSettingKeys().contains(key)) << key.toStdString();
}

} // namespace
