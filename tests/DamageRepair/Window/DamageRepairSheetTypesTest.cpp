#include "DamageRepair/Window/DamageRepairSheetTypes.h"

#include "SheetFixture.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::test;

TEST(DamageRepairSheetTypes, LookupLanguagesAndRegionCodes)
{
    EXPECT_EQ(normalizedLookupLanguages({"JP", "jp", "", "Kr"}), (QStringList{"jp", "kr"}));
    EXPECT_EQ(normalizedLookupLanguages({}), QStringList{"jp"});
    EXPECT_EQ(normalizedLookupLanguages({""}), QStringList{"jp"});
    EXPECT_EQ(lookupRegionCode(QStringLiteral("ZH-Hant-TW")), LookupRegion::zhHantTW);
    EXPECT_EQ(lookupRegionCode(QStringLiteral("followSettings")), std::nullopt);
    EXPECT_EQ(lookupRegionCode(QString()), std::nullopt);
    EXPECT_EQ(lookupRegionCode(std::nullopt), std::nullopt);
    EXPECT_EQ(lookupRegionFromRawValue(QStringLiteral("zhHans")), LookupRegion::zhHans);
    EXPECT_EQ(lookupRegionFromRawValue(QStringLiteral("zh-hans")), std::nullopt);
    EXPECT_EQ(concreteRegions().size(), 11);
    EXPECT_EQ(pickerRegions().first(), LookupRegion::followSettings);
}

TEST(DamageRepairSheetTypes, AlbumConflictKeyFoldsCaseAccentsAndBlanks)
{
    const auto groups = candidatesByAlbumKey({track("1", "Café", "a", "Artist"), track("2", "cafe ", "b", "ARTIST"),
        track("3", "Café", "c", "Someone Else")});
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups.value(albumConflictKey(track("x", "CAFE", "", "artist"))).size(), 2);
}

TEST(DamageRepairSheetTypes, OriginalSnapshotsPreferTheExactSourceThenTheLatestNormalised)
{
    WriteRollbackJournalEntry older;
    older.persistentID = QStringLiteral("abc");
    older.timestamp = 1;
    older.before.title = QStringLiteral("older");
    WriteRollbackJournalEntry newer;
    newer.persistentID = QStringLiteral("ABC ");
    newer.timestamp = 5;
    newer.before.title = QStringLiteral("newer");
    newer.rootBefore = RollbackMetadataSnapshot{};
    newer.rootBefore->title = QStringLiteral("root");
    const QHash<QString, WriteRollbackJournalEntry> latest{{"abc", older}, {"ABC ", newer}};
    const auto snapshots = originalSnapshotsByCandidate({{"X", "Abc"}, {"Y", "abc"}, {"Z", "none"}}, latest);
    EXPECT_EQ(snapshots.value("X").title, "root");
    EXPECT_EQ(snapshots.value("Y").title, "older");
    EXPECT_FALSE(snapshots.contains("Z"));
}

TEST(DamageRepairSheetTypes, SettingsTargetCodesAndRegionPicker)
{
    ScopedUserDefaults defaults;
    SheetHarness harness;
    harness.services.defaults = &defaults.defaults();
    DamageRepairSheet& sheet = harness.sheet();
    EXPECT_EQ(sheet.settingsTargetCodes(), (QStringList{"jp", "kr", "zh-hant", "zh-hant-tw", "zh-hans"}));

    for (const char* key : {"fixJapanese", "fixKorean", "fixHanFamily"})
        defaults->set(QString::fromLatin1(key), false);
    EXPECT_EQ(sheet.settingsTargetCodes(), QStringList{"jp"});
    defaults->set(QStringLiteral("fixZhHans"), true);
    defaults->set(QStringLiteral("fixGermanDE"), true);
    EXPECT_EQ(sheet.settingsTargetCodes(), (QStringList{"zh-hant", "zh-hant-tw", "zh-hans", "de"}));
    sheet.setLookupRegion(LookupRegion::th);
    EXPECT_EQ(sheet.regionPickerOptions(),
        (QList<LookupRegion>{LookupRegion::followSettings, LookupRegion::zhHans, LookupRegion::zhHant,
            LookupRegion::zhHantTW, LookupRegion::de, LookupRegion::th}));

    defaults->set(QStringLiteral("forceTargetRegionEnabled"), true);
    defaults->set(QStringLiteral("forceTargetRegionCode"), QStringLiteral("  GB "));
    EXPECT_EQ(sheet.settingsTargetCodes(), QStringList{"gb"});
    defaults->set(QStringLiteral("forceTargetRegionCode"), QStringLiteral("pt"));
    EXPECT_EQ(sheet.settingsTargetCodes(), QStringList{"jp"});

    const RegionPickerTarget album{RegionPickerTarget::Kind::album, QStringLiteral("Blue")};
    const RegionPickerTarget track{RegionPickerTarget::Kind::track, QStringLiteral("Blue")};
    sheet.setActiveRegionPicker(album);
    EXPECT_TRUE(sheet.isRegionPickerPresented(album));
    EXPECT_FALSE(sheet.isRegionPickerPresented(track));
    sheet.dismissRegionPicker(track); // another target: stays open
    EXPECT_TRUE(sheet.isRegionPickerPresented(album));
    std::optional<LookupRegion> chosen;
    sheet.chooseRegion(LookupRegion::kr, [&](LookupRegion region) { chosen = region; });
    EXPECT_EQ(chosen, LookupRegion::kr);
    EXPECT_FALSE(sheet.activeRegionPicker());
}
