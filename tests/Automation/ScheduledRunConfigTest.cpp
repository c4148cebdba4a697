/*
 * Checks the RunConfig that an unattended run is built from. Each case goes through scheduledWith,
 * which fills a fresh store and calls makeScheduledRunConfig on it, so defaults and normalisation
 * are tested together. Write permission, scope and discovery mode depend on the scheduler's
 * settings, while region, languages and sort mode come from the general ones.
 */
#include "Automation/RunnerAutomaticRunHost.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

// Settings that a case leaves out are absent from the store, so the result also shows their
// defaults.
RunConfig scheduledWith(const QVariantMap& stored)
{
    test::ScopedUserDefaults defaults;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        defaults->set(it.key(), it.value());
    return makeScheduledRunConfig(defaults.defaults());
}

} // namespace

TEST(ScheduledRunConfig, WritesByTheSchedulersSwitchAndNeverCarriesTracks)
{
    // The general applyChanges switch is on here and must have no effect; scheduleApplyChanges
    // alone lets a scheduled run write, as the last check shows.
    const RunConfig absent = scheduledWith({{QStringLiteral("applyChanges"), true}});
    EXPECT_FALSE(absent.applyChanges) << "a scheduled run without its own switch is a dry run";
    EXPECT_TRUE(absent.allLibrary);
    EXPECT_EQ(absent.incrementalDiscoveryMode, IncrementalDiscoveryMode::off) << "the schedule is off";
    EXPECT_TRUE(absent.inputPersistentIDs.isEmpty());
    EXPECT_TRUE(absent.storeURL.isEmpty());
    EXPECT_EQ(absent.threads, 0);
    // With none of the fix switches stored, the full list is used; the comparison also fixes its
    // order.
    EXPECT_EQ(absent.languages, (QStringList{"jp", "kr", "zh-hant", "zh-hant-tw", "zh-hans"}));

    EXPECT_TRUE(scheduledWith({{QStringLiteral("scheduleApplyChanges"), true}}).applyChanges);
}

TEST(ScheduledRunConfig, ScopeAndDiscoveryFollowTheScheduleMode)
{
    struct Case
    {
        const char* name;
        QVariantMap stored;
        bool allLibrary;
        IncrementalDiscoveryMode discovery;
    };
    // The first two cases both store allLibrary as false: the interval schedule keeps it,
    // incremental discovery overrides it with true. In the third case the scope is still the whole
    // library although bypassing the cache turns discovery off.
    const Case cases[] = {
        {"interval keeps the stored scope",
            {{"scheduleEnabled", true}, {"scheduleMode", " Interval\n"}, {"allLibrary", false}}, false,
            IncrementalDiscoveryMode::off},
        {"incremental discovery is always the whole library", {{"scheduleEnabled", true}, {"allLibrary", false}}, true,
            IncrementalDiscoveryMode::persistentId},
        {"incremental discovery while bypassing the cache", {{"scheduleEnabled", true}, {"ignoreCache", true}}, true,
            IncrementalDiscoveryMode::off},
    };
    for (const Case& c : cases) {
        const RunConfig config = scheduledWith(c.stored);
        EXPECT_EQ(config.allLibrary, c.allLibrary) << c.name;
        EXPECT_EQ(config.incrementalDiscoveryMode, c.discovery) << c.name;
    }
}

TEST(ScheduledRunConfig, StoredTextsAreNormalised)
{
    struct Case
    {
        QVariantMap stored;
        std::optional<QString> region;
        QStringList languages;
        QString sortMode;
    };
    // A forced region is trimmed and lowercased, and becomes the single language; the unknown "xx"
    // turns into "jp". Without forcing, the switches build the list: fixZhHans alone gives three
    // entries, and no switch at all still gives {"jp"}, so the list does not end up empty. In the
    // sort mode a hyphen counts as an underscore, and an unknown word such as "keep" falls back to
    // "original_language".
    const Case cases[] = {
        {{{"forceTargetRegionEnabled", true}, {"forceTargetRegionCode", "ZH-HANT "}}, "zh-hant", {"zh-hant"},
            "original_language"},
        {{{"forceTargetRegionEnabled", true}, {"forceTargetRegionCode", "xx"}}, "jp", {"jp"}, "original_language"},
        {{{"fixJapanese", false}, {"fixKorean", false}, {"fixHanFamily", false}, {"fixZhHans", true},
             {"sortMetadataMode", " Preserve-Original"}},
            std::nullopt, {"zh-hant", "zh-hant-tw", "zh-hans"}, "preserve_original"},
        {{{"fixJapanese", false}, {"fixKorean", false}, {"fixHanFamily", false}, {"sortMetadataMode", "keep"}},
            std::nullopt, {"jp"}, "original_language"},
    };
    for (const Case& c : cases) {
        const RunConfig config = scheduledWith(c.stored);
        EXPECT_EQ(config.forceTargetRegionCode, c.region);
        EXPECT_EQ(config.languages, c.languages);
        EXPECT_EQ(config.sortMetadataMode, c.sortMode);
    }
}
