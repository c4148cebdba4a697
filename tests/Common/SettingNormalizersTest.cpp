#include "Common/SettingNormalizers.h"
#include "Common/ClosedLidSleepPreventionMode.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sorvi;
using sorvi::test::ScopedUserDefaults;

namespace {

QString text(const platform::UserDefaults& defaults, const char* key)
{
    const QVariant value = defaults.object(QString::fromLatin1(key));
    if (!value.isValid())
        return QStringLiteral("absent");
    return value.toString();
}

TEST(PersistentIDDiscoveryValue, AcceptsBothSpellingsInAnyCase)
{
    const std::vector<std::pair<std::optional<QString>, bool>> cases{
        {std::nullopt, false},
        {QString(), false},
        {"persistent_id", true},
        {" Date_Added\n", true},
        {"PERSISTENT_ID", true},
        {"persistent-id", false},
        {"off", false},
        {"date added", false},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(isPersistentIDDiscoveryValue(value), expected) << value.value_or("<none>").toStdString();
}

struct SyncCase
{
    const char* name;
    std::vector<std::pair<const char*, QVariant>> stored;
    QString wantMode;
    QString wantSaved;
};

TEST(SyncIncrementalDiscovery, KeepsTheModeInStepWithIgnoreCacheAndTheSchedule)
{
    const std::vector<SyncCase> cases{
        {"cache bypassed parks persistent id",
            {{"ignoreCache", true}, {"incrementalDiscoveryMode", QStringLiteral("persistent_id")}}, "off",
            "persistent_id"},
        {"cache bypassed, mode off, incremental schedule on",
            {{"ignoreCache", true}, {"incrementalDiscoveryMode", QStringLiteral("off")}, {"scheduleEnabled", true},
                {"scheduleMode", QStringLiteral("incremental_discovery")}},
            "off", "persistent_id"},
        {"cache bypassed, mode off, no schedule",
            {{"ignoreCache", true}, {"incrementalDiscoveryMode", QStringLiteral("off")}}, "off", "absent"},
        {"saved value wins while bypassed",
            {{"ignoreCache", true}, {"incrementalDiscoveryMode", QStringLiteral("off")},
                {"incrementalDiscoveryModeBeforeIgnoreCache", QStringLiteral("persistent_id")}},
            "off", "persistent_id"},
        {"cache back on restores the saved mode",
            {{"ignoreCache", false}, {"incrementalDiscoveryMode", QStringLiteral("off")},
                {"incrementalDiscoveryModeBeforeIgnoreCache", QStringLiteral("persistent_id")}},
            "persistent_id", "absent"},
        {"incremental schedule forces discovery on",
            {{"scheduleEnabled", true}, {"incrementalDiscoveryMode", QStringLiteral("off")}}, "persistent_id",
            "absent"},
        {"custom schedule with blanks and capitals",
            {{"scheduleEnabled", true}, {"scheduleMode", QStringLiteral(" Custom ")},
                {"incrementalDiscoveryMode", QStringLiteral("off")}},
            "off", "absent"},
        {"legacy spelling rewritten", {{"incrementalDiscoveryMode", QStringLiteral(" DATE_Added ")}}, "persistent_id",
            "absent"},
        {"unknown text becomes off", {{"incrementalDiscoveryMode", QStringLiteral("weekly")}}, "off", "absent"},
        {"ignoreCache as text is not a Bool",
            {{"ignoreCache", QStringLiteral("true")}, {"incrementalDiscoveryMode", QStringLiteral("persistent_id")}},
            "persistent_id", "absent"},
        {"absent mode, schedule off", {}, "off", "absent"},
    };
    for (const SyncCase& c : cases) {
        ScopedUserDefaults defaults;
        for (const auto& [key, value] : c.stored)
            defaults->set(QString::fromLatin1(key), value);
        syncIncrementalDiscoveryWithIgnoreCache(defaults.defaults());
        EXPECT_EQ(text(defaults.defaults(), "incrementalDiscoveryMode"), c.wantMode) << c.name;
        EXPECT_EQ(text(defaults.defaults(), "incrementalDiscoveryModeBeforeIgnoreCache"), c.wantSaved) << c.name;
    }
}

TEST(SyncIncrementalDiscovery, RoundTripThroughIgnoreCache)
{
    ScopedUserDefaults defaults;
    defaults->set(QStringLiteral("incrementalDiscoveryMode"), QStringLiteral("persistent_id"));
    defaults->set(QStringLiteral("ignoreCache"), true);
    syncIncrementalDiscoveryWithIgnoreCache(defaults.defaults());
    EXPECT_EQ(text(defaults.defaults(), "incrementalDiscoveryMode"), "off");
    defaults->set(QStringLiteral("ignoreCache"), false);
    syncIncrementalDiscoveryWithIgnoreCache(defaults.defaults());
    EXPECT_EQ(text(defaults.defaults(), "incrementalDiscoveryMode"), "persistent_id");
    EXPECT_FALSE(defaults->contains(QStringLiteral("incrementalDiscoveryModeBeforeIgnoreCache")));
}

TEST(SyncIncrementalDiscovery, WritesNothingWhenAlreadyInStep)
{
    ScopedUserDefaults defaults;
    defaults->set(QStringLiteral("incrementalDiscoveryMode"), QStringLiteral("off"));
    int writes = 0;
    QObject::connect(&defaults.defaults(), &platform::UserDefaults::valueChanged, [&](const QString& key) {
        if (key == u"incrementalDiscoveryMode")
            ++writes;
    });
    syncIncrementalDiscoveryWithIgnoreCache(defaults.defaults());
    EXPECT_EQ(writes, 0);
}

TEST(AllTargetLanguagesRequest, TurnsNineSwitchesOnAndClearsTheRequest)
{
    ScopedUserDefaults defaults;
    enableAllTargetLanguagesIfRequested(defaults.defaults());
    EXPECT_TRUE(defaults->dictionaryRepresentation().isEmpty()) << "no request, no writes";

    defaults->set(QStringLiteral("experimentalAllLanguages"), true);
    defaults->set(QStringLiteral("fixThai"), false);
    enableAllTargetLanguagesIfRequested(defaults.defaults());
    for (const char* key : {"fixJapanese", "fixKorean", "fixHanFamily", "fixThai", "fixEnglishUS", "fixEnglishGB",
             "fixGermanDE", "fixFrenchFR", "fixSpanishES"})
        EXPECT_EQ(defaults->storedBool(QString::fromLatin1(key)), true) << key;
    for (const char* key : {"fixZhHans", "fixZhHant", "fixZhHantTW"})
        EXPECT_FALSE(defaults->contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(defaults->storedBool(QStringLiteral("experimentalAllLanguages")), false);
}

TEST(ClosedLidSleepPreventionMode, ParsesOnlyExactRawValues)
{
    for (ClosedLidSleepPreventionMode mode : allClosedLidSleepPreventionModes())
        EXPECT_EQ(closedLidSleepPreventionModeFromRawValue(rawValue(mode)), mode);
    EXPECT_EQ(rawValue(ClosedLidSleepPreventionMode::powerAdapterOnly), "powerAdapterOnly");
    for (const char* bad : {"Off", " always", "poweradapteronly", ""})
        EXPECT_FALSE(closedLidSleepPreventionModeFromRawValue(QString::fromLatin1(bad))) << bad;
}

} // namespace
