// What the review list's rows, album headers and metadata details show, and
// the lookups their region choices start.
#include "DamageRepair/Window/DamageRepairSheet.h"

#include "Common/Localization.h"

#include "LookupsFixture.h"
#include "SheetFixture.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace sorvi {

void PrintTo(const TrackRowLines& l, std::ostream* os)
{
    *os << "{status " << l.status << ", proposal " << l.proposal << ", classical " << l.classicalChanges
        << ", composer " << l.composer << ", issue " << l.runtimeIssue << ", note " << l.lookupNote << ", snapshot "
        << l.snapshot << ", expanded " << l.expanded << "}";
}

} // namespace sorvi

using namespace sorvi;
using namespace sorvi::test;
using Tone = StatusBadge::Tone;
using Kind = DamageLookupStatus::Kind;

namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

DamageLookupStatus status(Kind kind)
{
    return kind == Kind::error ? DamageLookupStatus::error(QStringLiteral("scripted")) : DamageLookupStatus{kind, {}};
}

const DamageRepairCandidate& find(DamageRepairSheet& sheet, const QString& id)
{
    return *sheet.presentation().candidate(id);
}

TrackRowContent rowOf(DamageRepairSheet& sheet, const QString& id) { return sheet.trackRowContent(find(sheet, id)); }

const PresentationGroup& groupOf(DamageRepairSheet& sheet, const QString& key)
{
    for (const PresentationGroup& group : sheet.presentation().groups) {
        if (group.key == key)
            return group;
    }
    throw std::logic_error("no such group");
}

// MARK: Status symbol and help

struct BadgeCase
{
    const char* name;
    bool unresolvedClassical;
    Kind kind;
    QString symbol;
    Tone tone;
};

class StatusBadges : public ::testing::TestWithParam<BadgeCase>
{
};

TEST_P(StatusBadges, SymbolAndTone)
{
    const StatusBadge badge = DamageRepairSheet::statusBadge(GetParam().unresolvedClassical, status(GetParam().kind));
    EXPECT_EQ(badge.symbol, GetParam().symbol);
    EXPECT_EQ(badge.tone, GetParam().tone);
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusBadges,
    ::testing::Values(BadgeCase{"Pending", false, Kind::pending, "clock", Tone::secondary},
        BadgeCase{"SearchingIsABusyIndicator", false, Kind::searching, "", Tone::secondary},
        BadgeCase{"Found", false, Kind::found, "checkmark.circle.fill", Tone::green},
        BadgeCase{"NoChange", false, Kind::noChange, "checkmark.circle", Tone::secondary},
        BadgeCase{"NotFound", false, Kind::notFound, "exclamationmark.circle", Tone::orange},
        BadgeCase{"Error", false, Kind::error, "exclamationmark.triangle.fill", Tone::red},
        BadgeCase{"UnresolvedClassicalWhateverTheStatus", true, Kind::found, "questionmark.circle", Tone::secondary},
        BadgeCase{"UnresolvedClassicalSearching", true, Kind::searching, "questionmark.circle", Tone::secondary}),
    [](const auto& info) { return std::string(info.param.name); });

struct HelpCase
{
    const char* name;
    Kind kind;
    std::optional<QString> reason;
    QString expected;
};

class StatusHelp : public ::testing::TestWithParam<HelpCase>
{
};

TEST_P(StatusHelp, NoteFromTheReasonText)
{
    EXPECT_EQ(DamageRepairSheet::statusHelpText(status(GetParam().kind), GetParam().reason), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusHelp,
    ::testing::Values(HelpCase{"PendingNeverTakesANote", Kind::pending, "boom", "Not looked up"},
        HelpCase{"SearchingNeverTakesANote", Kind::searching, "boom", "Looking up…"},
        HelpCase{"FoundWithoutReason", Kind::found, std::nullopt, "Correction found"},
        HelpCase{"FoundWithARecognisedReason", Kind::found, "  Track identity mismatch ",
            "Correction found: " + localizedString("damage_reason_track_identity_mismatch")},
        HelpCase{"NoChangeWithNote", Kind::noChange, "kept as is", "No change needed: kept as is"},
        HelpCase{"BlankReasonGivesNoNote", Kind::notFound, " \n ", "Not found"},
        HelpCase{"NotFoundWithNote", Kind::notFound, "nothing", "Not found: nothing"},
        HelpCase{"ErrorWithoutReason", Kind::error, std::nullopt, "The lookup failed."},
        HelpCase{"ErrorWithReason", Kind::error, "boom", "The lookup failed: boom"}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: Track rows

TEST(Rows, HistoryRowsShowNoStatusOrRegionButTheirProposal)
{
    DamageRepairCandidate plain = track("A");
    DamageRepairCandidate captured = track("B");
    captured.rollbackOriginalCapturedAt = 1700000000;
    const DamageRepairCandidate found = corrected(track("C"), true, false);
    for (const DamageRepairMode mode : {DamageRepairMode::modificationHistory, DamageRepairMode::restoreOnly}) {
        SheetHarness harness({plain, captured, found}, mode);
        DamageRepairSheet& sheet = harness.sheet();
        const TrackRowContent a = rowOf(sheet, "A");
        const TrackRowContent c = rowOf(sheet, "C");
        // History rows without a proposal or capture time get the placeholder.
        EXPECT_EQ(a.selectable, mode == DamageRepairMode::restoreOnly);
        EXPECT_TRUE(rowOf(sheet, "B").selectable);
        EXPECT_FALSE(a.showsStatus);
        EXPECT_TRUE(a.regionAccessibleName.isEmpty());
        EXPECT_FALSE(c.showsStatus);
        EXPECT_TRUE(c.showsProposal);
        EXPECT_EQ(c.proposedName, "Song (fixed)");
        EXPECT_FALSE(sheet.albumHeaderContent(groupOf(sheet, "Album")).showsRegionButton);
    }
}

TEST(Rows, RepairRowTexts)
{
    DamageRepairCandidate c = corrected(track("A", "Album", "Nocturne"), false, false);
    c.currentArtist = QStringLiteral("Chopin Trio");
    c.duration = 245.4;
    c.correctArtist = QStringLiteral("Trio");
    c.correctWork = QStringLiteral("Op. 9");
    c.movement = QStringLiteral("Largo");
    c.correctMovement = QStringLiteral("Allegro");
    c.correctComposer = QStringLiteral("Frédéric Chopin");
    c.lookupSkipReason = QStringLiteral("  matched by hand  ");
    SheetHarness harness({c});
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setRowLookupRegionOverride("A", LookupRegion::kr);
    sheet.setTrackSelection(true, {"A"});
    const TrackRowContent row = rowOf(sheet, "A");

    EXPECT_TRUE(row.selectable);
    EXPECT_TRUE(row.selected);
    EXPECT_EQ(row.checkboxAccessibleName, "Select Nocturne by Chopin Trio");
    EXPECT_TRUE(row.showsStatus);
    EXPECT_EQ(row.status.symbol, "checkmark.circle.fill");
    EXPECT_EQ(row.statusHelp, "Correction found: matched by hand");
    EXPECT_EQ(row.regionAccessibleName, "Lookup region for Nocturne");
    EXPECT_EQ(row.regionAccessibleValue, regionTitle(LookupRegion::kr));
    EXPECT_TRUE(row.regionEnabled);
    ASSERT_TRUE(row.showsProposal);
    // Values without a proposal stay as they are.
    EXPECT_EQ(row.proposedName, "Nocturne");
    EXPECT_EQ(row.proposedArtist, "Trio");
    EXPECT_EQ(row.proposedAlbum, "Album");
    EXPECT_EQ(
        row.classicalChanges, (QList<ClassicalChangeLine>{{"Work", "— → Op. 9"}, {"Movement", "Largo → Allegro"}}));
    EXPECT_EQ(row.composerLine, "Composer: Frédéric Chopin");
    EXPECT_EQ(row.sortAlbumText, "Sort Album: Album");
    EXPECT_EQ(row.durationText, "Duration: 4:05");
    EXPECT_FALSE(row.runtimeIssueText);
    EXPECT_EQ(row.lookupNoteText, "Lookup note: matched by hand");
    EXPECT_FALSE(row.snapshotText);
    EXPECT_EQ(row.detailLabel, "Metadata Details");
    EXPECT_EQ(row.detailAccessibleName, "Metadata details of Nocturne");
    EXPECT_FALSE(row.expanded);
    sheet.toggleMetadataDetail("A");
    EXPECT_TRUE(rowOf(sheet, "A").expanded);
}

// A post-run review candidate comes without a length: its row leaves the
// duration out instead of claiming 0:00.
TEST(Rows, RepairMendsNoDurationWithoutALength)
{
    const struct
    {
        double seconds;
        const char* shown;
    } cases[] = {{0, ""}, {-3, ""}, {std::nan(""), ""}, {0.4, "Duration: 0:00"}, {61, "Duration: 1:01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        DamageRepairCandidate candidate = track("A");
        candidate.duration = c.seconds;
        SheetHarness harness({candidate});
        EXPECT_EQ(rowOf(harness.sheet(), "A").durationText, QLatin1String(c.shown));
    }
}

TEST(Rows, InfoLinesOnTheirEdges)
{
    QList<DamageRepairCandidate> list{track("A"), track("B"), track("C"), track("D")};
    list[0].runtimeIssueCount = 0;
    list[0].runtimeIssueReason = QStringLiteral("artist mismatch");
    list[0].rollbackOriginalCapturedAt = 0;
    list[1].runtimeIssueCount = 2;
    list[2].runtimeIssueCount = 1;
    list[2].runtimeIssueReason = QStringLiteral("Artist mismatch");
    list[2].rollbackOriginalCapturedAt = 1700000000.5;
    list[3].lookupSkipReason = QStringLiteral("   ");
    list[3].lookupStatus = DamageLookupStatus::notFound();
    SheetHarness harness(list);
    DamageRepairSheet& sheet = harness.sheet();

    const TrackRowContent a = rowOf(sheet, "A");
    EXPECT_FALSE(a.runtimeIssueText);
    EXPECT_FALSE(a.snapshotText);
    EXPECT_FALSE(a.lookupNoteText);

    const TrackRowContent b = rowOf(sheet, "B");
    EXPECT_EQ(b.runtimeIssueText, "Recent run issue: no reason was recorded");
    EXPECT_EQ(b.runtimeIssueCountText, "x2");

    const TrackRowContent c = rowOf(sheet, "C");
    EXPECT_EQ(c.runtimeIssueText, "Recent run issue: " + text("damage_reason_artist_mismatch"));
    const QString when
        = QLocale().toString(QDateTime::fromMSecsSinceEpoch(qint64(1700000000500)).toLocalTime(), QLocale::ShortFormat);
    EXPECT_EQ(c.snapshotText, "Original metadata snapshot available (" + when + ").");

    const TrackRowContent d = rowOf(sheet, "D");
    EXPECT_EQ(d.lookupNoteText, "Lookup note:    ");
    EXPECT_EQ(d.statusHelp, "Not found");
}

// A row's lines are found without its texts (a long list measures every
// row); they must be the lines its built content shows.
struct LinesCase
{
    const char* name;
    std::function<void(DamageRepairCandidate&)> change;
    TrackRowLines lines; // in repair mode, collapsed
};

class RowLines : public ::testing::TestWithParam<LinesCase>
{
};

TEST_P(RowLines, AgreeWithTheBuiltRow)
{
    DamageRepairCandidate c = track("A");
    GetParam().change(c);
    for (const DamageRepairMode mode :
        {DamageRepairMode::repair, DamageRepairMode::modificationHistory, DamageRepairMode::restoreOnly}) {
        SCOPED_TRACE(int(mode));
        SheetHarness harness({c}, mode);
        DamageRepairSheet& sheet = harness.sheet();
        for (const bool expanded : {false, true}) {
            if (expanded)
                sheet.toggleMetadataDetail("A");
            TrackRowLines expected = GetParam().lines;
            expected.status = mode == DamageRepairMode::repair;
            expected.expanded = expanded;
            EXPECT_EQ(trackRowLines(find(sheet, "A"), expected.status, expanded), expected);
            EXPECT_EQ(trackRowLines(rowOf(sheet, "A")), expected);
        }
    }
}

TrackRowLines lines(bool proposal, int classical, bool composer, bool issue, bool note, bool snapshot)
{
    TrackRowLines l;
    l.proposal = proposal;
    l.classicalChanges = classical;
    l.composer = composer;
    l.runtimeIssue = issue;
    l.lookupNote = note;
    l.snapshot = snapshot;
    return l;
}

INSTANTIATE_TEST_SUITE_P(Rows, RowLines,
    ::testing::Values(LinesCase{"Bare", [](DamageRepairCandidate&) {}, lines(false, 0, false, false, false, false)},
        LinesCase{"EveryLine",
            [](DamageRepairCandidate& c) {
                c = corrected(c, true, true);
                c.correctWork = QStringLiteral("Op. 9");
                c.correctMovement = QStringLiteral("Largo");
                c.correctMovementNumber = QStringLiteral("2");
                c.correctMovementCount = QStringLiteral("3");
                c.correctComposer = QStringLiteral("Chopin");
                c.runtimeIssueCount = 3;
                c.lookupSkipReason = QStringLiteral("by hand");
                c.rollbackOriginalCapturedAt = 1700000000;
            },
            lines(true, 4, true, true, true, true)},
        LinesCase{"OneClassicalField",
            [](DamageRepairCandidate& c) {
                c = corrected(c, false, true);
                c.movement = QStringLiteral("Largo");
                c.correctMovementCount = QStringLiteral("4");
            },
            lines(true, 1, false, false, false, false)},
        // Classical proposals and a composer without a found correction show no proposal.
        LinesCase{"ProposalFieldsWithoutCorrection",
            [](DamageRepairCandidate& c) {
                c.lookupStatus = DamageLookupStatus::noChange();
                c.correctWork = QStringLiteral("Op. 9");
                c.correctComposer = QStringLiteral("Chopin");
            },
            lines(false, 0, false, false, false, false)},
        // A proposal equal to the current value is no correction.
        LinesCase{"FoundWithoutCorrection",
            [](DamageRepairCandidate& c) {
                c.lookupStatus = DamageLookupStatus::found();
                c.composer = QStringLiteral("Chopin");
                c.correctComposer = QStringLiteral(" Chopin ");
            },
            lines(false, 0, false, false, false, false)},
        LinesCase{"LinesOnTheirEdges",
            [](DamageRepairCandidate& c) {
                c.runtimeIssueCount = 0;
                c.runtimeIssueReason = QStringLiteral("artist mismatch");
                c.lookupSkipReason = QString();
                c.rollbackOriginalCapturedAt = 0;
            },
            lines(false, 0, false, false, false, false)},
        LinesCase{"BlankNoteAndNegativeCount",
            [](DamageRepairCandidate& c) {
                c.runtimeIssueCount = -1;
                c.lookupSkipReason = QStringLiteral("   ");
                c.rollbackOriginalCapturedAt = 0.5;
            },
            lines(false, 0, false, false, true, true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rows, UnresolvedClassicalIdentityHelpIsItsReason)
{
    DamageRepairCandidate c = track("A");
    c.runtimeIssueCategory = QStringLiteral("classical_work_identity_unknown");
    c.lookupStatus = DamageLookupStatus::error("boom");
    c.lookupSkipReason = QStringLiteral("Artist mismatch");
    DamageRepairCandidate bare = c;
    bare.persistentID = QStringLiteral("B");
    bare.lookupSkipReason.reset();
    SheetHarness harness({c, bare});
    DamageRepairSheet& sheet = harness.sheet();
    const TrackRowContent row = rowOf(sheet, "A");
    EXPECT_EQ(row.status.symbol, "questionmark.circle");
    EXPECT_EQ(row.statusHelp, text("damage_reason_artist_mismatch"));
    EXPECT_EQ(rowOf(sheet, "B").statusHelp, "");
}

TEST(Rows, RegionButtonsDisabledWhileAnythingRuns)
{
    SheetHarness harness({corrected(track("A"), true, false)});
    DamageRepairSheet& sheet = harness.sheet();
    const auto enabled = [&] {
        const bool row = rowOf(sheet, "A").regionEnabled;
        EXPECT_EQ(sheet.albumHeaderContent(groupOf(sheet, "Album")).regionEnabled, row);
        return row;
    };
    EXPECT_TRUE(enabled());
    sheet.setLookupInProgress(true);
    EXPECT_FALSE(enabled());
    sheet.setLookupInProgress(false);
    sheet.setScopedLookupInProgressCount(1);
    EXPECT_FALSE(enabled());
    sheet.setScopedLookupInProgressCount(0);
    EXPECT_TRUE(enabled());
    sheet.setTrackSelection(true, {"A"});
    sheet.startApply(false);
    ASSERT_TRUE(sheet.repairInProgress());
    EXPECT_FALSE(enabled());
}

// MARK: Album headers

TEST(Rows, AlbumHeaderSelectsItsVisibleTracks)
{
    DamageRepairCandidate other = corrected(track("X", "Other"), true, false);
    QList<DamageRepairCandidate> list{
        corrected(track("A"), true, false), corrected(track("B"), true, false), track("C"), other};
    SheetHarness harness(list, DamageRepairMode::modificationHistory);
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setTrackSelection(true, {"A", "X"});

    AlbumHeaderContent header = sheet.albumHeaderContent(groupOf(sheet, "Album"));
    EXPECT_EQ(header.title, "Album");
    EXPECT_EQ(header.countText, "3 tracks");
    EXPECT_EQ(header.visibleSelectableIDs, (QSet<QString>{"A", "B"}));
    EXPECT_TRUE(header.showsCheckbox);
    EXPECT_FALSE(header.checked);
    EXPECT_EQ(header.checkboxAccessibleName, "Select the tracks of Album");
    EXPECT_EQ(header.checkboxAccessibleValue, "1 of 2 selected");
    EXPECT_FALSE(header.showsRegionButton);

    sheet.setSelection(true, header.visibleSelectableIDs);
    header = sheet.albumHeaderContent(groupOf(sheet, "Album"));
    EXPECT_TRUE(header.checked);
    EXPECT_EQ(header.checkboxAccessibleValue, "2 of 2 selected");
    sheet.setSelection(false, header.visibleSelectableIDs);
    EXPECT_EQ(sheet.selectedIDs(), QSet<QString>{"X"});

    // A history album of unselectable tracks has no checkbox.
    SheetHarness bare({track("P", "Plain")}, DamageRepairMode::modificationHistory);
    const AlbumHeaderContent plain = bare.sheet().albumHeaderContent(groupOf(bare.sheet(), "Plain"));
    EXPECT_FALSE(plain.showsCheckbox);
    EXPECT_FALSE(plain.checked);
    EXPECT_TRUE(plain.visibleSelectableIDs.isEmpty());
}

TEST(Rows, RepairAlbumHeaderRegion)
{
    SheetHarness harness({track("A", "  ")});
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setAlbumLookupRegionOverride(UnknownAlbumKey, LookupRegion::th);
    const AlbumHeaderContent header = sheet.albumHeaderContent(groupOf(sheet, UnknownAlbumKey));
    EXPECT_EQ(header.title, text("damage_unknown_album"));
    EXPECT_TRUE(header.showsRegionButton);
    EXPECT_EQ(header.regionAccessibleName, "Lookup region for " + text("damage_unknown_album"));
    EXPECT_EQ(header.regionAccessibleValue, regionTitle(LookupRegion::th));
    EXPECT_EQ(sheet.trackRowContent(find(sheet, "A")).regionAccessibleValue, regionTitle(LookupRegion::followSettings));
}

// MARK: Region choices and the lookups they start

class RowLookups : public Lookups
{
};

TEST_F(RowLookups, FollowSettingsIsStoredAndStartsNothingThenJapanStartsOne)
{
    start({track("A"), track("B")});
    sheet().openRegionPicker({RegionPickerTarget::Kind::track, "A"});
    EXPECT_TRUE(sheet().isRegionPickerPresented({RegionPickerTarget::Kind::track, "A"}));
    sheet().chooseRegion(LookupRegion::followSettings, [this](LookupRegion r) { sheet().chooseTrackRegion(r, "A"); });
    EXPECT_FALSE(sheet().activeRegionPicker());
    EXPECT_EQ(sheet().rowLookupRegionOverride(), (QHash<QString, LookupRegion>{{"A", LookupRegion::followSettings}}));
    EXPECT_TRUE(harness->work.queue.empty());
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 0);

    sheet().chooseTrackRegion(LookupRegion::jp, "A");
    EXPECT_EQ(sheet().candidates()[0].lookupStatus, DamageLookupStatus::searching());
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 1);
    EXPECT_TRUE(log.text().contains("[DamageRepair] Single-track lookup started: Song (A) languages=jp\n"));
    harness->work.runAll();
    ASSERT_EQ(resolver.callCount(), 1);
    EXPECT_EQ(ScriptedResolver::ids(resolver.requests()[0]), QStringList{"A"});
    EXPECT_EQ(resolver.requests()[0].languages, QStringList{"jp"});
    EXPECT_EQ(resolver.requests()[0].forceTargetRegion, QStringLiteral("jp"));
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 0);

    // The same region again starts nothing.
    sheet().chooseTrackRegion(LookupRegion::jp, "A");
    EXPECT_TRUE(harness->work.queue.empty());
}

TEST_F(RowLookups, AlbumStartTakesTracksTheFilterHides)
{
    QList<DamageRepairCandidate> list{track("A", "X"), track("B", "Other"), track("C", "X")};
    list[0].runtimeIssueCount = 1;
    list[2].currentAlbum = QStringLiteral("Shown as something else");
    start(list);
    sheet().setActiveFilter(CandidateFilter::runtimeIssue);
    ASSERT_EQ(sheet().presentation().filtered.size(), 1);
    sheet().chooseAlbumRegion(LookupRegion::kr, "X");
    EXPECT_EQ(sheet().albumLookupRegionOverride().value("X"), LookupRegion::kr);
    EXPECT_EQ(sheet().candidates()[2].lookupStatus, DamageLookupStatus::searching());
    EXPECT_EQ(sheet().candidates()[1].lookupStatus, DamageLookupStatus::pending());
    EXPECT_TRUE(
        log.text().contains("[DamageRepair] Album-group lookup started: sort_album=\"X\" tracks=2 languages=kr\n"));
    harness->work.runAll();
    ASSERT_EQ(resolver.callCount(), 1);
    EXPECT_EQ(ScriptedResolver::ids(resolver.requests()[0]), (QStringList{"A", "C"}));
    EXPECT_EQ(resolver.requests()[0].forceTargetRegion, QStringLiteral("kr"));
}

TEST_F(RowLookups, StartsRefusedWhileALookupRunsKeepTheOverride)
{
    start({track("A"), track("B")});
    sheet().beginSingleTrackLookup(0);
    sheet().chooseTrackRegion(LookupRegion::de, "B");
    sheet().chooseAlbumRegion(LookupRegion::de, "Album");
    EXPECT_EQ(sheet().rowLookupRegionOverride().value("B"), LookupRegion::de);
    EXPECT_EQ(sheet().albumLookupRegionOverride().value("Album"), LookupRegion::de);
    EXPECT_EQ(sheet().candidates()[1].lookupStatus, DamageLookupStatus::pending());
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 1);

    sheet().setScopedLookupInProgressCount(0);
    sheet().setLookupInProgress(true);
    sheet().startSingleTrackLookup("B", LookupRegion::fr);
    sheet().startAlbumGroupLookup("Album", LookupRegion::fr);
    sheet().setLookupInProgress(false);
    // Unknown tracks and albums start nothing either.
    sheet().chooseTrackRegion(LookupRegion::jp, "a");
    sheet().chooseAlbumRegion(LookupRegion::jp, "album");
    EXPECT_EQ(sheet().rowLookupRegionOverride().value("a"), LookupRegion::jp);
    EXPECT_TRUE(harness->work.queue.empty());
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 0);
    EXPECT_FALSE(log.text().contains("lookup started"));
}

struct ScopedRegionCase
{
    const char* name;
    LookupRegion chosen;
    LookupRegion window;
    std::function<void(ScopedUserDefaults&)> settings;
    QStringList languages;
    std::optional<QString> region;
};

class ScopedRegions : public Lookups, public ::testing::WithParamInterface<ScopedRegionCase>
{
};

TEST_P(ScopedRegions, LanguagesAndForcedRegion)
{
    start({track("A")});
    GetParam().settings(defaults);
    // Album overrides are not consulted by a row's start.
    sheet().setAlbumLookupRegionOverride("Album", LookupRegion::es);
    sheet().setLookupRegion(GetParam().window);
    sheet().setRowLookupRegionOverride("A", LookupRegion::gb);
    sheet().chooseTrackRegion(GetParam().chosen, "A");
    harness->work.runAll();
    ASSERT_EQ(resolver.callCount(), 1);
    EXPECT_EQ(resolver.requests()[0].languages, GetParam().languages);
    EXPECT_EQ(resolver.requests()[0].forceTargetRegion, GetParam().region);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScopedRegions,
    ::testing::Values(ScopedRegionCase{"ChosenRegionFirst", LookupRegion::zhHantTW, LookupRegion::kr, [](auto&) {},
                          {"zh-hant-tw"}, "zh-hant-tw"},
        ScopedRegionCase{
            "ThenTheWindowRegion", LookupRegion::followSettings, LookupRegion::kr, [](auto&) {}, {"kr"}, "kr"},
        ScopedRegionCase{"ThenTheSettingsLanguagesWithoutARegion", LookupRegion::followSettings,
            LookupRegion::followSettings, [](ScopedUserDefaults& d) { d->set("fixGermanDE", true); }, {"jp", "de"},
            std::nullopt},
        ScopedRegionCase{"ForcedSettingTrimmedAndLowered", LookupRegion::followSettings, LookupRegion::followSettings,
            [](ScopedUserDefaults& d) {
                d->set("forceTargetRegionEnabled", true);
                d->set("forceTargetRegionCode", " DE \n");
            },
            {"de"}, "de"},
        ScopedRegionCase{"ForcedSettingOutsideTheElevenIsJapan", LookupRegion::followSettings,
            LookupRegion::followSettings,
            [](ScopedUserDefaults& d) {
                d->set("forceTargetRegionEnabled", true);
                d->set("forceTargetRegionCode", "xx");
            },
            {"jp"}, "jp"}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: Metadata detail

RollbackMetadataSnapshot snapshot(const QString& title, std::optional<QSet<QString>> captured)
{
    RollbackMetadataSnapshot s;
    s.title = title;
    s.albumArtist = QString();
    s.genre = QStringLiteral("Rock");
    s.capturedFields = std::move(captured);
    return s;
}

QStringList column(const MetadataDetailContent& content, QString MetadataDetailRow::*member)
{
    QStringList texts;
    for (const MetadataDetailRow& row : content.rows)
        texts.append(row.*member);
    return texts;
}

TEST(Rows, DetailColumnsAndLoadingCells)
{
    const DamageRepairCandidate found = corrected(track("A"), true, false);
    DamageRepairCandidate captured = found;
    captured.persistentID = QStringLiteral("B");
    captured.rollbackOriginalCapturedAt = 1700000000;
    captured.currentAlbumArtist.clear();
    captured.correctAlbumArtist = QString();
    SheetHarness harness({found, captured, track("C")});
    harness.services.latestJournalEntries = [] { return QHash<QString, WriteRollbackJournalEntry>(); };
    DamageRepairSheet& sheet = harness.sheet();

    const MetadataDetailContent three = sheet.metadataDetailContent(find(sheet, "A"));
    EXPECT_FALSE(three.showsOriginalColumn);
    EXPECT_TRUE(three.showsProposedColumn);
    EXPECT_EQ(three.currentHeading, "Current");
    EXPECT_EQ(three.proposedHeading, "Proposed");
    EXPECT_EQ(column(three, &MetadataDetailRow::label),
        (QStringList{"Title", "Artist", "Album", "Album Artist", "Composer", "Sort Album", "Sort Artist",
            "Sort Album Artist", "Track Number", "Disc Number", "Genre"}));
    EXPECT_EQ(column(three, &MetadataDetailRow::current),
        (QStringList{"Song", "Artist", "Album", "Artist", "—", "Album", "—", "—", "—", "—", "—"}));
    EXPECT_EQ(column(three, &MetadataDetailRow::proposed),
        (QStringList{"Song (fixed)", "—", "—", "—", "—", "—", "—", "—", "—", "—", "—"}));

    // A capture time shows the column at once; it reads "…" until loaded.
    sheet.toggleMetadataDetail("B");
    EXPECT_TRUE(sheet.originalSnapshotsLoading());
    const MetadataDetailContent four = sheet.metadataDetailContent(find(sheet, "B"));
    EXPECT_TRUE(four.showsOriginalColumn);
    EXPECT_EQ(four.originalHeading, "Original");
    EXPECT_FALSE(four.originalHelp.isEmpty());
    EXPECT_EQ(column(four, &MetadataDetailRow::original), QStringList(11, "…"));
    EXPECT_EQ(four.rows[3].current, "—");
    EXPECT_EQ(four.rows[3].proposed, ""); // an empty proposal stays empty
    for (const MetadataDetailRow& row : four.rows)
        EXPECT_FALSE(row.originalPresent || row.originalDiffers) << row.label.toStdString();

    // A plain repair row without proposal or snapshot shows the current column alone.
    const MetadataDetailContent one = sheet.metadataDetailContent(find(sheet, "C"));
    EXPECT_FALSE(one.showsOriginalColumn || one.showsProposedColumn);

    harness.work.runAll();
    EXPECT_EQ(sheet.metadataDetailContent(find(sheet, "B")).rows[0].original, "Not recorded");
    sheet.toggleMetadataDetail("B");
    EXPECT_TRUE(sheet.expandedMetadataIDs().isEmpty());
}

TEST(Rows, DetailOriginalCellsFromTheJournal)
{
    DamageRepairCandidate linked = track("A");
    linked.rollbackSourcePersistentID = QStringLiteral("SOURCE");
    linked.genre = QStringLiteral("Pop");
    linked.lookupSkipReason = QStringLiteral("Artist mismatch");
    linked.runtimeIssueReason = QStringLiteral("odd reason");
    SheetHarness harness({linked, track("B"), track("C")}, DamageRepairMode::restoreOnly);
    harness.services.latestJournalEntries = [] {
        WriteRollbackJournalEntry source;
        source.persistentID = QStringLiteral("SOURCE");
        source.before = snapshot("Later", QSet<QString>{"title"});
        source.rootBefore = snapshot("Song", QSet<QString>{"title", "album_artist"});
        WriteRollbackJournalEntry uncaptured;
        uncaptured.persistentID = QStringLiteral("B");
        uncaptured.before = snapshot("Old B", std::nullopt);
        return QHash<QString, WriteRollbackJournalEntry>{{"SOURCE", source}, {"B", uncaptured}};
    };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.toggleMetadataDetail("A");
    harness.work.runAll();
    ASSERT_TRUE(sheet.originalSnapshotsLoaded());

    const MetadataDetailContent a = sheet.metadataDetailContent(find(sheet, "A"));
    EXPECT_TRUE(a.showsOriginalColumn);
    EXPECT_FALSE(a.showsProposedColumn);
    const MetadataDetailRow& title = a.rows[0];
    EXPECT_EQ(title.original, "Song");
    EXPECT_TRUE(title.originalPresent);
    EXPECT_FALSE(title.originalDiffers);
    const MetadataDetailRow& albumArtist = a.rows[3];
    EXPECT_EQ(albumArtist.original, "(empty)");
    EXPECT_TRUE(albumArtist.originalPresent);
    EXPECT_TRUE(albumArtist.originalDiffers);
    // Genre was not captured: the snapshot's "Rock" is not what the track had.
    const MetadataDetailRow& genre = a.rows[10];
    EXPECT_EQ(genre.original, "Not recorded");
    EXPECT_FALSE(genre.originalPresent || genre.originalDiffers);
    EXPECT_EQ(a.lookupNote, "Lookup note: " + text("damage_reason_artist_mismatch"));
    EXPECT_EQ(a.runtimeIssue, "Recent run issue: odd reason");

    for (const char* id : {"B", "C"}) {
        const MetadataDetailContent other = sheet.metadataDetailContent(find(sheet, id));
        EXPECT_EQ(column(other, &MetadataDetailRow::original), QStringList(11, "Not recorded")) << id;
        EXPECT_FALSE(other.lookupNote || other.runtimeIssue);
    }
}

TEST(Rows, CapturedSnapshotValueKnowsOnlyTheDetailKeys)
{
    RollbackMetadataSnapshot s = snapshot("Song", QSet<QString>{"title", "year", "genre"});
    s.year = QStringLiteral("1999");
    EXPECT_EQ(capturedSnapshotValue(s, "title"), "Song");
    EXPECT_EQ(capturedSnapshotValue(s, "genre"), "Rock");
    EXPECT_EQ(capturedSnapshotValue(s, "year"), std::nullopt);
    EXPECT_EQ(capturedSnapshotValue(s, "artist"), std::nullopt);
    EXPECT_EQ(capturedSnapshotValue(std::nullopt, "title"), std::nullopt);
}

} // namespace
