#include "DamageRepair/Window/DamageRepairPresentation.h"

#include "Common/Localization.h"
#include "SheetFixture.h"

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::test;

namespace {

QStringList groupKeys(const PresentationCache& cache)
{
    QStringList keys;
    for (const PresentationGroup& group : cache.groups)
        keys.append(group.key);
    return keys;
}

DamageRepairCandidate withStatus(DamageRepairCandidate c, DamageLookupStatus status)
{
    c.lookupStatus = std::move(status);
    return c;
}

} // namespace

TEST(DamageRepairPresentation, FiltersKeepTheirCandidatesInOrder)
{
    DamageRepairCandidate mismatch = track("A", "Alpha");
    mismatch.sortAlbumMismatch = true;
    DamageRepairCandidate oneIssue = track("B", "Beta");
    oneIssue.runtimeIssueCount = 1;
    DamageRepairCandidate guard = track("C", "Gamma");
    guard.runtimeIssueCategory = QStringLiteral("identity_guard");
    DamageRepairCandidate resolver = track("D", "Delta");
    resolver.runtimeIssueCategory = QStringLiteral("resolver_failure");
    DamageRepairCandidate notFound = track("E", "Epsilon");
    notFound.runtimeIssueCategory = QStringLiteral("not_found");
    DamageRepairCandidate upperCase = track("F", "Zeta");
    upperCase.runtimeIssueCategory = QStringLiteral("Not_Found"); // exact comparison only
    const QList<DamageRepairCandidate> all{upperCase, notFound, resolver, guard, oneIssue, mismatch};

    const struct
    {
        CandidateFilter filter;
        QStringList expected;
    } cases[] = {
        {CandidateFilter::all, {"A", "B", "D", "E", "C", "F"}},
        {CandidateFilter::sortAlbumMismatch, {"A"}},
        {CandidateFilter::runtimeIssue, {"B"}},
        {CandidateFilter::identityGuard, {"C"}},
        {CandidateFilter::resolverFailure, {"D"}},
        {CandidateFilter::notFound, {"E"}},
    };
    PresentationBuilder builder{QLocale(QLocale::English)};
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.filter).toStdString());
        const PresentationCache cache = builder.build(all, c.filter, DamageRepairMode::repair, true);
        EXPECT_EQ(idsOf(cache.filteredCandidates()), c.expected);
        // Counts and the lookup table always cover every candidate.
        EXPECT_EQ(cache.candidateIndexByPID.size(), 6);
        EXPECT_EQ(cache.runtimeIssueCandidateCount, 1);
        EXPECT_EQ(cache.selectableCount, 6);
        EXPECT_EQ(cache.visibleSelectableCount, c.expected.size());
        // The list it was built from, not a copy of it: a long review's
        // candidates take megabytes.
        EXPECT_EQ(cache.candidates.constData(), all.constData());
    }
    EXPECT_EQ(candidateFilterFromRawValue(QStringLiteral("runtimeIssue")), CandidateFilter::runtimeIssue);
    EXPECT_EQ(candidateFilterFromRawValue(QStringLiteral("RuntimeIssue")), std::nullopt);
}

TEST(DamageRepairPresentation, GroupsByTrimmedSortAlbumThenAlbumThenUnknown)
{
    DamageRepairCandidate sortWins = track("A", "Album One", "x");
    sortWins.sortAlbum = QStringLiteral("  Shared  ");
    DamageRepairCandidate sameSort = track("B", "Other Album", "y");
    sameSort.sortAlbum = QStringLiteral("Shared");
    DamageRepairCandidate albumOnly = track("C", " Plain ", "z");
    albumOnly.sortAlbum = QStringLiteral("   ");
    DamageRepairCandidate unknown = track("D", "  ", "w");
    unknown.sortAlbum.clear();

    PresentationBuilder builder{QLocale(QLocale::English)};
    const PresentationCache cache
        = builder.build({sortWins, sameSort, albumOnly, unknown}, CandidateFilter::all, DamageRepairMode::repair, true);
    // The unknown-album key sorts as the text it is.
    ASSERT_EQ(groupKeys(cache), (QStringList{UnknownAlbumKey, "Plain", "Shared"}));
    EXPECT_EQ(cache.groups[0].title, localizedString("damage_unknown_album"));
    EXPECT_EQ(cache.groups[1].title, "Plain");
    EXPECT_EQ(cache.groups[2].items.size(), 2);
    EXPECT_EQ(cache.groupedCandidates()[2].items.size(), 2);
}

TEST(DamageRepairPresentation, OrdersByStatusOnlyWhileNoLookupRuns)
{
    const QList<DamageRepairCandidate> list{
        withStatus(track("P", "A Album", "a"), DamageLookupStatus::pending()),
        withStatus(track("S", "B Album", "b"), DamageLookupStatus::searching()),
        withStatus(track("N", "C Album", "c"), DamageLookupStatus::noChange()),
        withStatus(track("X", "D Album", "d"), DamageLookupStatus::notFound()),
        withStatus(track("E", "E Album", "e"), DamageLookupStatus::error("boom")),
        withStatus(track("U", "F Album", "f"), DamageLookupStatus::found()), // found, nothing to change
        corrected(track("F", "G Album", "g"), true, false),
    };
    PresentationBuilder builder{QLocale(QLocale::English)};
    const PresentationCache ranked = builder.build(list, CandidateFilter::all, DamageRepairMode::repair, true);
    EXPECT_EQ(idsOf(ranked.filteredCandidates()), (QStringList{"F", "S", "P", "U", "E", "X", "N"}));
    EXPECT_EQ(groupKeys(ranked).first(), "G Album");

    // During a lookup the corrected track keeps its place by album; its group
    // still leads for having a correction.
    const PresentationCache frozen = builder.build(list, CandidateFilter::all, DamageRepairMode::repair, false);
    EXPECT_EQ(idsOf(frozen.filteredCandidates()), (QStringList{"P", "S", "N", "X", "E", "U", "F"}));
    EXPECT_EQ(
        groupKeys(frozen), (QStringList{"G Album", "A Album", "B Album", "C Album", "D Album", "E Album", "F Album"}));
    EXPECT_FALSE(frozen.lookupDone());
}

TEST(DamageRepairPresentation, OrdersGroupsAndTitlesInTheLocaleCaseInsensitively)
{
    // Then by title, then by persistent ID in plain order.
    const QList<DamageRepairCandidate> list{track("2", "beta", "Same"), track("1", "beta", "Same"),
        track("3", "Älpha", "song"), track("4", "alpha", "Track"), track("5", "Beta", "apple")};
    PresentationBuilder builder{QLocale(QLocale::English)};
    const PresentationCache cache = builder.build(list, CandidateFilter::all, DamageRepairMode::repair, true);
    EXPECT_EQ(groupKeys(cache), (QStringList{"alpha", "Älpha", "Beta", "beta"}));
    EXPECT_EQ(idsOf(cache.filteredCandidates()), (QStringList{"4", "3", "5", "1", "2"}));
}

TEST(DamageRepairPresentation, SwitchesToFlatRowsAboveOneThousand)
{
    for (const int count : {1000, 1001}) {
        SCOPED_TRACE(count);
        QList<DamageRepairCandidate> list;
        for (int i = 0; i < count; ++i)
            list.append(track(QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')),
                QStringLiteral("Album %1").arg(i % 7), QStringLiteral("Song %1").arg(i)));
        PresentationBuilder builder{QLocale(QLocale::English)};
        const PresentationCache cache = builder.build(list, CandidateFilter::all, DamageRepairMode::repair, true);
        if (count == 1000) {
            EXPECT_TRUE(cache.largeListRows.isEmpty());
            continue;
        }
        ASSERT_EQ(cache.largeListRows.size(), 1001 + 7);
        const LargeListRow& header = cache.largeListRows[0];
        EXPECT_EQ(header.id(), "header:" + cache.groups[0].key);
        EXPECT_EQ(header.itemIndex, std::nullopt);
        const LargeListRow& first = cache.largeListRows[1];
        EXPECT_EQ(first.id(), "candidate:" + cache.candidates[cache.groups[0].items[0]].persistentID);
        EXPECT_EQ(first.groupIndex, 0);
        EXPECT_EQ(first.itemIndex, 0);
        const LargeListRow& secondHeader = cache.largeListRows[1 + cache.groups[0].items.size()];
        EXPECT_EQ(secondHeader.id(), "header:" + cache.groups[1].key);
        EXPECT_EQ(secondHeader.groupIndex, 1);
    }
}

TEST(DamageRepairPresentation, HistoryModeSelectsOnlyCorrectionsAndRecordedOriginals)
{
    DamageRepairCandidate plain = track("A");
    DamageRepairCandidate restorable = track("B");
    restorable.rollbackOriginalCapturedAt = 1700000000;
    const DamageRepairCandidate fix = corrected(track("C"), true, false);
    PresentationBuilder builder{QLocale(QLocale::English)};
    const PresentationCache history
        = builder.build({plain, restorable, fix}, CandidateFilter::all, DamageRepairMode::modificationHistory, true);
    EXPECT_EQ(history.selectableIDs(), (QSet<QString>{"B", "C"}));
    EXPECT_EQ(history.visibleSelectableIDs("Album"), (QSet<QString>{"B", "C"}));
    EXPECT_EQ(history.visibleSelectableIDs(), (QSet<QString>{"B", "C"}));
    const PresentationCache repair
        = builder.build({plain, restorable, fix}, CandidateFilter::all, DamageRepairMode::repair, true);
    EXPECT_EQ(repair.selectableIDs(), (QSet<QString>{"A", "B", "C"}));
    EXPECT_EQ(repair.correctionCandidateCount, 1);
}

// Two candidates with one ID: the ID is selectable when either copy is,
// whichever comes later, after a build and after a patch alike.
TEST(DamageRepairPresentation, RepairMendsSharedIDIsSelectableWhenAnyCopyIs)
{
    DamageRepairCandidate restorable = track("S");
    restorable.rollbackOriginalCapturedAt = 1700000000;
    const DamageRepairCandidate plain = track("S");
    const DamageRepairCandidate other = track("T", "Album", "Other");
    PresentationBuilder builder{QLocale(QLocale::English)};
    for (const auto& list : {QList<DamageRepairCandidate>{restorable, plain, other},
             QList<DamageRepairCandidate>{plain, restorable, other}}) {
        const PresentationCache cache
            = builder.build(list, CandidateFilter::all, DamageRepairMode::modificationHistory, true);
        EXPECT_TRUE(cache.isSelectableID("S"));
        EXPECT_EQ(cache.selectableIDs(), QSet<QString>{"S"});
        EXPECT_EQ(cache.selectableCount, 1);
        EXPECT_EQ(cache.visibleSelectableIDs("Album"), QSet<QString>{"S"});
    }

    // A lookup answer gives the earlier, plain copy a correction and takes
    // the later copy's capture away: still selectable through the first.
    PresentationCache cache
        = builder.build({plain, restorable, other}, CandidateFilter::all, DamageRepairMode::modificationHistory, false);
    QList<DamageRepairCandidate> answered{corrected(plain, true, false), plain, other};
    ASSERT_TRUE(builder.patch(cache, answered, CandidateFilter::all, DamageRepairMode::modificationHistory, false));
    EXPECT_TRUE(cache.isSelectableID("S"));
    EXPECT_EQ(cache.selectableCount, 1);
    answered[0] = plain;
    ASSERT_TRUE(builder.patch(cache, answered, CandidateFilter::all, DamageRepairMode::modificationHistory, false));
    EXPECT_FALSE(cache.isSelectableID("S"));
    EXPECT_EQ(cache.selectableCount, 0);
    EXPECT_TRUE(cache.selectableIDs().isEmpty());
}

TEST(DamageRepairPresentation, PatchDuringLookupMatchesAFullBuild)
{
    QList<DamageRepairCandidate> list;
    for (int i = 0; i < 40; ++i)
        list.append(withStatus(
            track(QString::number(i), QStringLiteral("Album %1").arg(i % 5), QStringLiteral("Song %1").arg(i)),
            DamageLookupStatus::searching()));
    PresentationBuilder builder{QLocale(QLocale::English)};
    PresentationCache cache = builder.build(list, CandidateFilter::all, DamageRepairMode::modificationHistory, false);

    QList<DamageRepairCandidate> answered = list;
    for (int i : {3, 8, 13, 21}) // Album 3 and Album 1 gain corrections
        answered[i] = corrected(answered[i], true, i != 21);
    answered[7].lookupStatus = DamageLookupStatus::notFound();
    QSet<QString> changed;
    ASSERT_TRUE(
        builder.patch(cache, answered, CandidateFilter::all, DamageRepairMode::modificationHistory, false, &changed));
    EXPECT_EQ(changed, (QSet<QString>{"3", "8", "13", "21", "7"}));

    PresentationBuilder fresh{QLocale(QLocale::English)};
    const PresentationCache built
        = fresh.build(answered, CandidateFilter::all, DamageRepairMode::modificationHistory, false);
    EXPECT_EQ(cache.filtered, built.filtered);
    EXPECT_EQ(cache.correctionCandidateCount, built.correctionCandidateCount);
    EXPECT_EQ(cache.pendingLookupCount, built.pendingLookupCount);
    EXPECT_EQ(cache.selectableIDs(), built.selectableIDs());
    EXPECT_EQ(cache.visibleSelectableCount, built.visibleSelectableCount);
    EXPECT_EQ(cache.visibleSelectableIDs(), built.visibleSelectableIDs());
    // The groups hold their places while the lookup runs; a build after it
    // puts the corrected albums first.
    EXPECT_EQ(groupKeys(cache), (QStringList{"Album 0", "Album 1", "Album 2", "Album 3", "Album 4"}));
    EXPECT_EQ(groupKeys(built).first(), "Album 3");

    // A renamed track, a new filter or the end of the lookup needs a build.
    QList<DamageRepairCandidate> renamed = answered;
    renamed[0].currentName = QStringLiteral("Renamed");
    EXPECT_FALSE(builder.patch(cache, renamed, CandidateFilter::all, DamageRepairMode::modificationHistory, false));
    EXPECT_FALSE(
        builder.patch(cache, answered, CandidateFilter::notFound, DamageRepairMode::modificationHistory, false));
    EXPECT_FALSE(builder.patch(cache, answered, CandidateFilter::all, DamageRepairMode::modificationHistory, true));
}

TEST(DamageRepairPresentation, PatchKeepsTheVisibleSelectionOfAFullBuildUnderAFilterAndSharedIDs)
{
    // "2" is filtered out; "3" is shared by a filtered-out copy (the one the
    // index keeps) and a shown one.
    QList<DamageRepairCandidate> list;
    for (const char* id : {"1", "2", "3", "3"})
        list.append(withStatus(track(id), DamageLookupStatus::searching()));
    list[0].runtimeIssueCount = 1;
    list[2].runtimeIssueCount = 1;
    const struct
    {
        const char* name;
        QList<int> answered;
    } cases[] = {
        {"a shown track", {0}},
        {"a hidden track", {1}},
        {"the shown copy of a shared ID", {2}},
        {"the hidden copy the index keeps", {3}},
        {"all", {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PresentationBuilder builder{QLocale(QLocale::English)};
        PresentationCache cache
            = builder.build(list, CandidateFilter::runtimeIssue, DamageRepairMode::modificationHistory, false);
        ASSERT_TRUE(cache.visibleSelectableIDs().isEmpty());
        QList<DamageRepairCandidate> answered = list;
        for (int i : c.answered)
            answered[i] = corrected(answered[i], true, false);
        ASSERT_TRUE(builder.patch(
            cache, answered, CandidateFilter::runtimeIssue, DamageRepairMode::modificationHistory, false));
        PresentationBuilder fresh{QLocale(QLocale::English)};
        const PresentationCache built
            = fresh.build(answered, CandidateFilter::runtimeIssue, DamageRepairMode::modificationHistory, false);
        EXPECT_EQ(cache.visibleSelectableIDs(), built.visibleSelectableIDs());
    }
}

TEST(DamageRepairPresentation, ReusedBuilderOrdersAndIndexesAsAFreshOne)
{
    // Texts first seen in a later build take their places among the ones
    // seen before, and a list of the same size with other IDs is indexed
    // afresh.
    const QList<DamageRepairCandidate> first
        = {track("1", "Beta", "Song b"), track("2", "delta", "Song d"), track("3", "Beta", "Song B")};
    const QList<DamageRepairCandidate> second
        = {track("3", "beta", "Song a"), track("1", "alpha", "song c"), track("4", "Beta", "Song b")};
    PresentationBuilder reused{QLocale(QLocale::English)};
    reused.build(first, CandidateFilter::all, DamageRepairMode::repair, true);
    const PresentationCache again = reused.build(second, CandidateFilter::all, DamageRepairMode::repair, true);
    PresentationBuilder fresh{QLocale(QLocale::English)};
    const PresentationCache built = fresh.build(second, CandidateFilter::all, DamageRepairMode::repair, true);
    EXPECT_EQ(idsOf(again.filteredCandidates()), idsOf(built.filteredCandidates()));
    EXPECT_EQ(idsOf(again.filteredCandidates()), (QStringList{"1", "3", "4"}));
    EXPECT_EQ(groupKeys(again), groupKeys(built));
    EXPECT_EQ(groupKeys(again), (QStringList{"alpha", "Beta", "beta"}));
    EXPECT_EQ(again.candidateIndexByPID, built.candidateIndexByPID);
}

TEST(DamageRepairPresentation, ReasonTexts)
{
    const auto text = [](const char* key) { return localizedString(QString::fromLatin1(key)); };
    const auto drift = [&](const QString& label) {
        return localizedString("damage_reason_language_drift_format").replace("%1", label);
    };
    const struct
    {
        std::optional<QString> reason;
        std::optional<QString> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"  \n ", std::nullopt},
        {" language_drift:album_artist ", drift(text("damage_reason_field_album_artist"))},
        {"language_drift:ARTIST", drift(text("damage_reason_field_artist"))},
        {"language_drift:Composer", drift("Composer")},
        {"Historical Sorvi update + display/sort script drift (title)", drift(text("damage_reason_field_title"))},
        {"historical sorvi update + display/sort script drift", text("damage_reason_language_drift_generic")},
        {"historical sorvi update + display/sort script drift (title", text("damage_reason_language_drift_generic")},
        {"No target metadata matched.", text("damage_reason_no_target_metadata_matched")},
        {"Region not enabled for kr", text("damage_reason_definitive_genre_target_not_enabled")},
        {"Album rejected (heuristic)", text("damage_reason_album_rejected_heuristic")},
        {"Track identity mismatch", text("damage_reason_track_identity_mismatch")},
        {"Artist mismatch", text("damage_reason_artist_mismatch")},
        {"Failed to resolve", text("damage_reason_resolver_failed")},
        {"Lookup failed: timeout", text("damage_reason_lookup_failed")},
        {"HTTP 403", text("damage_reason_rate_limited")},
        {"Too Many Requests", text("damage_reason_rate_limited")},
        {"  Something Else  ", "Something Else"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.value_or("<none>").toStdString());
        EXPECT_EQ(reasonText(c.reason), c.expected);
    }
}
