/*
 * Pins down how library tracks become damage repair candidates. Two rules feed one list: a journal
 * rule that finds sort fields which drifted from the journalled original, and a hint rule that
 * takes recorded runtime issues unless their category or reason excludes them. The helpers build a
 * track whose sort fields equal its plain ones and journal it as it stands, so a test takes the
 * entry first and changes track or entry afterwards to create drift. The last tests check the
 * order of the finished list.
 */
#include "DamageRepair/Engine/DamageCandidates.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace sorvi;

namespace {

const QLocale English(QLocale::English);

DamageTrackRecord track(const QString& pid, const QString& name = "Song", const QString& album = "Album")
{
    DamageTrackRecord t;
    t.pid = pid;
    t.name = name;
    t.artist = QStringLiteral("Artist");
    t.album = album;
    t.albumArtist = QStringLiteral("Artist");
    t.composer = QStringLiteral("Composer");
    t.sortName = name;
    t.sortArtist = t.artist;
    t.sortAlbum = album;
    t.sortAlbumArtist = t.albumArtist;
    t.sortComposer = t.composer;
    t.trackNumber = QStringLiteral("3");
    t.discNumber = QStringLiteral("1");
    t.duration = 200;
    return t;
}

// Snapshots the track at the moment of the call, into both before and after. A later change to the
// track does not reach the entry, which is how the tests produce a difference. rootBefore stays
// unset.
WriteRollbackJournalEntry journalled(const DamageTrackRecord& t, double timestamp)
{
    WriteRollbackJournalEntry e;
    e.persistentID = t.pid;
    e.timestamp = timestamp;
    e.before = currentMetadataSnapshot(t);
    e.after = e.before;
    return e;
}

RuntimeIssueRecord hint(const QString& pid, const QString& category, const QString& reason = "Lookup failed",
    qint64 count = 1, double lastSeen = 1000)
{
    RuntimeIssueRecord h;
    h.persistentID = pid;
    h.category = category;
    h.reason = reason;
    h.count = count;
    h.lastSeen = lastSeen;
    return h;
}

QStringList idsOf(const QList<DamageRepairCandidate>& candidates)
{
    QStringList ids;
    for (const DamageRepairCandidate& c : candidates)
        ids.append(c.persistentID);
    return ids;
}

TEST(CurrentMetadataSnapshot, TakesTheTrackAsReadAndLeavesWhatTheScanDoesNotRead)
{
    DamageTrackRecord t = track("A", " Song ", " Album ");
    t.sortComposer = QStringLiteral("Sort Composer");
    t.storeURL = QStringLiteral("https://example.invalid/a");
    t.compilation = true;
    t.genre = QStringLiteral("Pop");
    // Set on the track so that the empty trackCount expected below proves the count is left out,
    // not just missing from the input.
    t.trackCount = QStringLiteral("12");
    t.work = QStringLiteral("Work");
    t.movementCount = QStringLiteral("4");
    const RollbackMetadataSnapshot s = currentMetadataSnapshot(t);
    EXPECT_EQ(s.title, QStringLiteral(" Song "));
    EXPECT_EQ(s.album, QStringLiteral(" Album "));
    EXPECT_EQ(s.sortComposer, QStringLiteral("Sort Composer"));
    EXPECT_EQ(s.storeURL, t.storeURL);
    EXPECT_TRUE(s.compilation);
    EXPECT_EQ(s.genre, QStringLiteral("Pop"));
    EXPECT_EQ(s.duration, 200);
    EXPECT_EQ(s.work, QStringLiteral("Work"));
    EXPECT_EQ(s.movementCount, QStringLiteral("4"));
    EXPECT_FALSE(s.movement.has_value());
    EXPECT_EQ(s.trackCount, QString()) << "counts are not part of what the scan compares";
    EXPECT_FALSE(s.capturedFields.has_value());
}

TEST(DamageCandidateFromTrack, FillsTheCandidateFromTheTrackHintAndJournal)
{
    // The album comes out as "Album" with its blanks and line break trimmed, and the all-blank
    // sort album set next falls back to that trimmed text.
    DamageTrackRecord t = track("A", "Song", "  Album \n");
    t.sortAlbum = QStringLiteral("   ");
    t.cloudStatus = QStringLiteral("matched");
    t.trackClass = QStringLiteral("sharedTrack");
    t.movement = QStringLiteral("Allegro");
    const RuntimeIssueRecord h = hint("A", "title_mismatch", "Lookup failed", 3, 500);
    const JournalEntriesByID journal{{"A", journalled(t, 42)}};

    const DamageRepairCandidate c = damageCandidateFromTrack(t, true, &h, journal);
    EXPECT_EQ(c.currentAlbum, QStringLiteral("Album"));
    EXPECT_EQ(c.sortAlbum, QStringLiteral("Album")) << "a blank sort album falls back to the trimmed album";
    EXPECT_TRUE(c.sortAlbumMismatch);
    EXPECT_EQ(c.runtimeIssueCategory, QStringLiteral("title_mismatch"));
    EXPECT_EQ(c.runtimeIssueCount, 3);
    EXPECT_EQ(c.runtimeIssueLastSeen, 500);
    EXPECT_EQ(c.rollbackOriginalCapturedAt, 42);
    EXPECT_EQ(c.cloudStatus, QStringLiteral("matched"));
    EXPECT_EQ(c.trackClass, QStringLiteral("sharedTrack"));
    EXPECT_EQ(c.movement, QStringLiteral("Allegro"));
    EXPECT_EQ(c.lookupStatus, DamageLookupStatus::pending());
    EXPECT_EQ(c.hasCompleteSourceSnapshot, true);
    EXPECT_FALSE(c.correctName.has_value());

    // A null hint and an empty journal are valid input: the issue count is then 0, while reason,
    // last seen time and capture time are empty optionals, so absent differs from a time of 0.
    const DamageRepairCandidate bare = damageCandidateFromTrack(t, false, nullptr, {});
    EXPECT_EQ(bare.runtimeIssueCount, 0);
    EXPECT_FALSE(bare.runtimeIssueReason.has_value());
    EXPECT_FALSE(bare.runtimeIssueLastSeen.has_value());
    EXPECT_FALSE(bare.rollbackOriginalCapturedAt.has_value());
}

// One track, its journal entry as a change to the original snapshot and
// the settings: which sort fields drifted, seen through the candidate.
struct DriftCase
{
    const char* name;
    std::function<void(DamageTrackRecord& current, WriteRollbackJournalEntry& entry)> change;
    SortMetadataSettings settings;
    bool candidate;
    bool sortAlbumMismatch = false;
};

class SortFieldDrift : public ::testing::TestWithParam<DriftCase>
{
};

// A sort field counts as drifted when it differs both from the journalled original and from the
// value the settings call for. Matching either one is enough to keep the track off the list.
TEST_P(SortFieldDrift, MakesACandidateOnlyWhenASortFieldLeftBothOriginalAndExpected)
{
    DamageTrackRecord t = track("A", "夜に駆ける", "THE BOOK");
    // Has to come before the change below: an entry taken afterwards would record the drift as the
    // original.
    WriteRollbackJournalEntry e = journalled(t, 10);
    GetParam().change(t, e);
    const auto candidates = buildDamageCandidates({t}, {}, {{"A", e}}, GetParam().settings, English);
    ASSERT_EQ(candidates.size(), GetParam().candidate ? 1 : 0);
    if (GetParam().candidate) {
        EXPECT_EQ(candidates[0].sortAlbumMismatch, GetParam().sortAlbumMismatch);
    }
}

const auto Original = SortMetadataMode::OriginalLanguage;
const auto Preserve = SortMetadataMode::PreserveOriginal;

// In the Original cases the expected sort value is the current plain text. A sort album of "Za
// Bukku" equals neither the album "THE BOOK" nor the original, so the track is listed with an
// album mismatch. A drifted sortName lists the track too but leaves sortAlbumMismatch false, as
// that flag looks at the album alone.
INSTANTIATE_TEST_SUITE_P(Cases, SortFieldDrift,
    ::testing::Values(DriftCase{"Unchanged", [](auto&, auto&) {}, {Original, false}, false},
        DriftCase{"SortAlbumRomanised", [](DamageTrackRecord& t, auto&) { t.sortAlbum = QStringLiteral("Za Bukku"); },
            {Original, false}, true, true},
        DriftCase{"SortNameAloneIsNoAlbumMismatch",
            [](DamageTrackRecord& t, auto&) { t.sortName = QStringLiteral("Yoru ni Kakeru"); }, {Original, false}, true,
            false},
        DriftCase{"EqualToTheCurrentNameIsNoDrift",
            [](DamageTrackRecord& t, WriteRollbackJournalEntry& e) {
                // The sort album has left the original "Old Sort" but equals the current album
                // "New Album", which is the expected value here, so there is no drift.
                t.album = t.sortAlbum = QStringLiteral("New Album");
                e.before.sortAlbum = QStringLiteral("Old Sort");
            },
            {Original, false}, false},
        DriftCase{"EqualToTheOriginalIsNoDrift",
            [](DamageTrackRecord& t, WriteRollbackJournalEntry& e) {
                t.sortAlbum = QStringLiteral("Book, The");
                // The track's "Book, The" differs from the album "THE BOOK" but equals this
                // original once the blanks are trimmed.
                e.before.sortAlbum = QStringLiteral(" Book, The ");
            },
            {Original, false}, false},
        DriftCase{"ComparedWithRootBeforeNotBefore",
            [](DamageTrackRecord& t, WriteRollbackJournalEntry& e) {
                t.sortAlbum = QStringLiteral("Book, The");
                e.rootBefore = e.before;
                e.rootBefore->sortAlbum = QStringLiteral("Za Bukku");
                // The track still matches before, yet it is listed: once rootBefore is set it is
                // the original to compare with, and "Book, The" is not its "Za Bukku".
                e.before.sortAlbum = QStringLiteral("Book, The");
            },
            {Original, false}, true, true},
        DriftCase{"RootBeforeMatchesWhereBeforeDoesNot",
            [](DamageTrackRecord& t, WriteRollbackJournalEntry& e) {
                t.sortAlbum = QStringLiteral("Za Bukku");
                e.rootBefore = e.before;
                e.rootBefore->sortAlbum = QStringLiteral("Za Bukku");
                e.before.sortAlbum = QStringLiteral("Something Else");
            },
            {Original, false}, false},
        DriftCase{"PreserveLosesTheOriginalSortValue",
            [](DamageTrackRecord& t, WriteRollbackJournalEntry& e) {
                // Preserve expects the original sort value, here "Yoasobi". The track has lost it,
                // so its empty sort artist differs from original and expected alike; the sort
                // album is untouched, so the mismatch flag stays false.
                e.before.sortArtist = QStringLiteral("Yoasobi");
                t.sortArtist = QString();
            },
            {Preserve, false}, true, false},
        DriftCase{"PreserveWithoutAnOriginalExpectsNothingUnlessFilling",
            [](DamageTrackRecord& t, WriteRollbackJournalEntry& e) {
                // Without an original value and with filling off, Preserve expects an empty sort
                // album. "THE BOOK" then counts as drift although it equals the album name.
                e.before.sortAlbum = QString();
                t.sortAlbum = QStringLiteral("THE BOOK");
            },
            {Preserve, false}, true, true},
        DriftCase{"PreserveFillingExpectsTheName",
            [](DamageTrackRecord& t, WriteRollbackJournalEntry& e) {
                // Same track and entry as in the case before, but with filling on the expected
                // value is the album name, so nothing drifts.
                e.before.sortAlbum = QString();
                t.sortAlbum = QStringLiteral("THE BOOK");
            },
            {Preserve, true}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A hint against one library track: whether it makes a candidate.
struct HintCase
{
    const char* name;
    RuntimeIssueRecord hint;
    bool candidate;
};

class RuntimeIssueHint : public ::testing::TestWithParam<HintCase>
{
};

TEST_P(RuntimeIssueHint, MakesACandidateUnlessExcluded)
{
    const auto candidates = buildDamageCandidates(
        {track("AAAA000000000001")}, {{GetParam().hint.persistentID, GetParam().hint}}, {}, {}, English);
    EXPECT_EQ(candidates.size(), GetParam().candidate ? 1 : 0);
}

RuntimeIssueRecord notFoundWith(std::optional<QMap<QString, QString>> correction)
{
    // Blanks and mixed case in the category and the trailing blank in the reason check that both
    // are normalised before they are compared. The correction then decides: none or an empty map
    // excludes the hint, a map with a title keeps it.
    RuntimeIssueRecord h = hint("AAAA000000000001", " Not_Found ", "No target metadata matched. ");
    h.correction = std::move(correction);
    return h;
}

// Exclusion works by category or by reason. The category not_found does not exclude by itself:
// with "Timed out" as reason the track is still listed. The last two cases use title_mismatch,
// which passes in Plain, so it is the text about manual review before write that drops them, found
// inside a longer reason and regardless of case.
INSTANTIATE_TEST_SUITE_P(Cases, RuntimeIssueHint,
    ::testing::Values(HintCase{"Plain", hint("AAAA000000000001", "title_mismatch"), true},
        HintCase{"IDComparedTrimmedAndUpperCased", hint(" aaaa000000000001", "title_mismatch"), true},
        HintCase{"TrackNoLongerInTheLibrary", hint("BBBB000000000002", "title_mismatch"), false},
        HintCase{"NotFoundWithoutCorrection", notFoundWith(std::nullopt), false},
        HintCase{"NotFoundWithEmptyCorrection", notFoundWith(QMap<QString, QString>{}), false},
        HintCase{"NotFoundWithACorrection", notFoundWith(QMap<QString, QString>{{"title", "T"}}), true},
        HintCase{"NotFoundOtherReason", hint("AAAA000000000001", "not_found", "Timed out"), true},
        HintCase{"RegionSignalConflict", hint("AAAA000000000001", "region_signal_conflict"), false},
        HintCase{"GenreTargetMismatch", hint("AAAA000000000001", "genre_target_mismatch"), false},
        HintCase{"ArtistRegionTargetMismatch", hint("AAAA000000000001", "artist_region_target_mismatch"), false},
        HintCase{"CrossStorefrontIDMismatch", hint("AAAA000000000001", " Cross_Storefront_ID_Mismatch"), false},
        HintCase{"RomanizedTitle", hint("AAAA000000000001", "romanized_title_exact_duration_candidate"), false},
        HintCase{"VariantQualifier", hint("AAAA000000000001", "variant_qualifier_mismatch"), false},
        HintCase{"ManualReviewCandidate", hint("AAAA000000000001", "manual_review_candidate"), false},
        HintCase{"LanguageDrift", hint("AAAA000000000001", "language_drift"), false},
        HintCase{"QueuedForManualReview",
            hint("AAAA000000000001", "title_mismatch", "Track QUEUED for manual review before write"), false},
        HintCase{"ManualReviewBeforeWrite",
            hint("AAAA000000000001", "title_mismatch", "needs manual review before write."), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same category on a track without drift gives no candidate, as LanguageDrift above shows.
// Here the journal rule lists the track on its own, and the hint then adds its details.
TEST(BuildDamageCandidates, AJournalDriftTakesTheHintEvenOfAnExcludedCategory)
{
    DamageTrackRecord drifted = track("AAAA000000000001");
    WriteRollbackJournalEntry e = journalled(drifted, 10);
    drifted.sortAlbum = QStringLiteral("Arubamu");
    const auto candidates = buildDamageCandidates({drifted},
        {{"AAAA000000000001", hint("AAAA000000000001", "language_drift", "drift", 2, 700)}}, {{"AAAA000000000001", e}},
        {}, English);
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates[0].runtimeIssueCategory, QStringLiteral("language_drift"));
    EXPECT_EQ(candidates[0].runtimeIssueCount, 2);
    EXPECT_TRUE(candidates[0].sortAlbumMismatch);

    // A drifted track's later hint updates it; the count never drops.
    RuntimeIssueRecord later = hint("AAAA000000000001", "title_mismatch", "newer", 1, 900);
    const auto updated
        = buildDamageCandidates({drifted}, {{"AAAA000000000001", later}}, {{"AAAA000000000001", e}}, {}, English);
    ASSERT_EQ(updated.size(), 1);
    EXPECT_EQ(updated[0].runtimeIssueReason, QStringLiteral("newer"));
    EXPECT_EQ(updated[0].runtimeIssueLastSeen, 900);
    EXPECT_EQ(updated[0].runtimeIssueCount, 1);
}

TEST(BuildDamageCandidates, TracksWithoutAPersistentIDTakeNoPartInTheDriftRule)
{
    DamageTrackRecord t = track("  ");
    WriteRollbackJournalEntry e = journalled(t, 10);
    t.sortAlbum = QStringLiteral("Drifted");
    // The sort album has drifted and the journal holds the entry under the raw blank ID and under
    // the empty one, so either lookup would succeed. The list must still be empty, because a blank
    // ID identifies no track.
    EXPECT_TRUE(buildDamageCandidates({t}, {}, {{"  ", e}, {"", e}}, {}, English).isEmpty());
}

DamageRepairCandidate ordered(const QString& id, qint64 issues, std::optional<double> lastSeen, bool mismatch,
    const QString& sortAlbum, const QString& name = "Song")
{
    DamageRepairCandidate c;
    c.persistentID = id;
    c.runtimeIssueCount = issues;
    c.runtimeIssueLastSeen = lastSeen;
    c.sortAlbumMismatch = mismatch;
    c.sortAlbum = sortAlbum;
    c.currentName = name;
    return c;
}

// A criterion further down counts only on a tie above it: "more" wins with 3 issues against 2
// although it was seen at 1 against 9. When one side lacks a last seen time, as in mismatchNoSeen
// against 500, recency is skipped and the mismatch decides. "apple" goes before "Banana" because
// case is ignored, and the composed and decomposed spellings of Café count as the same album, so
// the name decides.
TEST(DamageCandidateOrder, IssuesThenRecencyThenMismatchThenAlbumAndName)
{
    // Each pair is one the order decides: the first goes first.
    const QList<std::pair<DamageRepairCandidate, DamageRepairCandidate>> decided{
        {ordered("issue", 1, std::nullopt, false, "Z"), ordered("mismatch", 0, std::nullopt, true, "A")},
        {ordered("more", 3, 1, false, "Z"), ordered("fewer", 2, 9, true, "A")},
        {ordered("recent", 2, 900, false, "Z"), ordered("older", 2, 100, true, "A")},
        {ordered("mismatch", 0, std::nullopt, true, "Z"), ordered("plain", 0, std::nullopt, false, "A")},
        {ordered("mismatchNoSeen", 1, std::nullopt, true, "Z"), ordered("seen", 1, 500, false, "A")},
        {ordered("album a", 0, std::nullopt, false, "apple", "Z"),
            ordered("album b", 0, std::nullopt, false, "Banana")},
        {ordered("name a", 0, std::nullopt, false, "Caf\u00e9", "a"),
            ordered("name b", 0, std::nullopt, false, "Cafe\u0301", "B")},
    };
    const CandidateOrder order = damageCandidateOrder(English);
    for (const auto& [first, second] : decided) {
        SCOPED_TRACE(first.persistentID.toStdString());
        EXPECT_TRUE(order(first, second));
        EXPECT_FALSE(order(second, first));
    }
}

TEST(BuildDamageCandidates, SortsStablyLeavingTiesInTheirOrder)
{
    // Equal but for case: the order cannot tell them apart, so the drift
    // rule's list order stays; the hint rule's candidate goes first.
    DamageTrackRecord lower = track("AAAA000000000001", "zebra", "album");
    // Albums that differ just in case are a tie that ends the comparison: the names are not
    // consulted, or "apple" would go before "zebra".
    DamageTrackRecord upper = track("AAAA000000000002", "apple", "ALBUM");
    DamageTrackRecord flagged = track("AAAA000000000003", "middle", "Zulu");
    const WriteRollbackJournalEntry lowerEntry = journalled(lower, 1);
    const WriteRollbackJournalEntry upperEntry = journalled(upper, 1);
    // Changed after both entries were taken, so the two tracks drift in the sort name alone.
    // sortAlbumMismatch stays false on both and gives neither an advantage.
    lower.sortName = QStringLiteral("Drift 1");
    upper.sortName = QStringLiteral("Drift 2");
    const auto candidates = buildDamageCandidates({lower, upper, flagged},
        {{"AAAA000000000003", hint("AAAA000000000003", "title_mismatch")}},
        {{"AAAA000000000001", lowerEntry}, {"AAAA000000000002", upperEntry}}, {}, English);
    EXPECT_EQ(idsOf(candidates), (QStringList{"AAAA000000000003", "AAAA000000000001", "AAAA000000000002"}));
}

} // namespace
