/*
 * Checks how AlbumRegroupService turns snapshot tracks into a regroup plan, without touching a
 * music library. The first tests cover the building blocks: the key that decides which tracks
 * belong together, and the helpers that read a map from track PID to album ID. The
 * RegroupPlanTable cases then run plan() as a whole and compare albums, skipped targets, notes and
 * the unsplit count. Tracks are built by track() and numbered(), and results are reduced to PIDs
 * before they are compared.
 */
#include "MusicAutomation/AlbumRegroupService.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

// A snapshot track: "PID" plus property=value pairs.
RegroupTrack track(const QString& pid, std::initializer_list<std::pair<const char*, const char*>> fields)
{
    // Each snapshot property exists, at first empty, and the pairs passed in overwrite these
    // defaults. A case therefore names just the fields it depends on, and a property left out
    // counts as blank.
    RegroupTrack result{pid, {}};
    for (const QString& name : regroupSnapshotProperties())
        result.fields.insert(name, QString());
    result.fields.insert(QStringLiteral("compilation"), QStringLiteral("false"));
    // Values are decoded as UTF-8 so that cases can spell out accented titles byte by byte.
    for (const auto& [name, value] : fields)
        result.fields.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    return result;
}

QStringList pids(const QList<RegroupTrack>& tracks)
{
    QStringList result;
    for (const RegroupTrack& t : tracks)
        result.append(t.pid);
    return result;
}

// Keeps the order of albums and of tracks within them, so the comparisons check the sorting of the
// plan as well as its grouping.
QList<QStringList> albumPIDs(const RegroupPlan& plan)
{
    QList<QStringList> result;
    for (const auto& album : plan.albums)
        result.append(pids(album));
    return result;
}

TEST(RegroupPlanning, AlbumIdentity)
{
    // An empty key means that the track cannot be grouped: its title is blank after trimming, or
    // it has no album artist, compilation flag or artist to tell it from other albums of the same
    // title. The flag outranks the artist, as the third case has both and expects "compilation".
    // The extra parts keep such keys from matching an album artist key.
    struct Case
    {
        RegroupTrack track;
        std::optional<QStringList> key;
    };
    const QList<Case> cases{
        {track("A", {{"album", " Blue\n"}, {"albumArtist", " A "}}), QStringList{"Blue", "A"}},
        // Canonical composition: a decomposed title equals the composed one.
        {track("A", {{"album", "Cafe\xcc\x81"}, {"albumArtist", "A"}}), QStringList{"Caf\xc3\xa9", "A"}},
        {track("A", {{"album", "Blue"}, {"compilation", "true"}, {"artist", "X"}}),
            QStringList{"Blue", "", "compilation"}},
        {track("A", {{"album", "Blue"}, {"artist", " X "}}), QStringList{"Blue", "", "artist", "X"}},
        {track("A", {{"album", "Blue"}}), std::nullopt},
        {track("A", {{"album", "  "}, {"albumArtist", "A"}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track.fields.value("album").toStdString());
        EXPECT_EQ(AlbumRegroupService::albumIdentity(c.track), c.key);
    }
}

TEST(RegroupPlanning, AlbumMapHelpers)
{
    const QList<RegroupTrack> album{track("1", {}), track("2", {}), track("3", {}), track("4", {}), track("5", {})};
    // AA and BB hold two tracks each and track 5 is not in the map. The tie goes to AA, the
    // smaller ID, so the minority is 1 and 3 plus the unmapped 5.
    const AlbumMap tie{{"1", "BB"}, {"2", "AA"}, {"3", "BB"}, {"4", "AA"}};
    EXPECT_EQ(AlbumRegroupService::mostFrequent({{"BB", 2}, {"AA", 2}}), QStringLiteral("AA"));
    EXPECT_EQ(AlbumRegroupService::mostFrequent({{"BB", 3}, {"AA", 2}}), QStringLiteral("BB"));
    EXPECT_EQ(AlbumRegroupService::mostFrequent({}), std::nullopt);
    EXPECT_EQ(pids(AlbumRegroupService::minorityTracks(album, tie)), (QStringList{"1", "3", "5"}));
    // Without any known album there is no majority to belong to, so every track counts as
    // minority.
    EXPECT_EQ(pids(AlbumRegroupService::minorityTracks(album, {})), (QStringList{"1", "2", "3", "4", "5"}));

    EXPECT_TRUE(AlbumRegroupService::isStillSplit(album, tie));
    // Entries for tracks outside the album must not count: 9 is in BB, but the album's own known
    // tracks 1 and 2 share AA. Tracks missing from the map are no proof of a split either.
    EXPECT_FALSE(AlbumRegroupService::isStillSplit(album, {{"1", "AA"}, {"2", "AA"}, {"9", "BB"}}));
    EXPECT_FALSE(AlbumRegroupService::isStillSplit(album, {}));
    EXPECT_FALSE(AlbumRegroupService::isStillSplit(album, {{"9", "AA"}, {"8", "BB"}}));
}

// One row of the plan table: the arguments of plan(), then the expected result. Rows are filled by
// position, so a new member belongs at the end, or each row has to change. Expectations left out
// default to empty or 0.
struct PlanCase
{
    const char* name;
    QList<RegroupTrack> tracks;
    QStringList targets;
    bool selection = false;
    // Unset means that no album map is known, and then the plan cannot tell whether an album is
    // already whole.
    std::optional<AlbumMap> albumMap;
    QList<QStringList> albums{};
    QStringList skipped{};
    QStringList notes{};
    int unsplit = 0;
};

// Empty on purpose: it just ties the parameter type to the suite name used by TEST_P and the
// instantiation.
class RegroupPlanTable : public ::testing::TestWithParam<PlanCase>
{
};

// All four outputs are compared in each case, so a row that lists no notes or skipped entries also
// proves that none were produced.
TEST_P(RegroupPlanTable, Plans)
{
    const PlanCase& c = GetParam();
    const RegroupPlan plan = AlbumRegroupService::plan(c.tracks, c.targets, c.selection, c.albumMap);
    EXPECT_EQ(albumPIDs(plan), c.albums);
    EXPECT_EQ(plan.skipped, c.skipped);
    EXPECT_EQ(plan.notes, c.notes);
    EXPECT_EQ(plan.unsplit, c.unsplit);
}

const RegroupTrack blueA1 = track("B1", {{"album", "Blue"}, {"albumArtist", "A"}, {"trackNumber", "1"}});
// The leading space in the title makes this track join blueA1 only if titles are trimmed before
// grouping.
const RegroupTrack blueA2 = track("B2", {{"album", " Blue"}, {"albumArtist", "A"}, {"trackNumber", "2"}});
const RegroupTrack blueA3 = track("B3", {{"album", "Blue"}, {"albumArtist", "A"}, {"trackNumber", "3"}});
const RegroupTrack blueB1 = track("C1", {{"album", "Blue"}, {"albumArtist", "B"}, {"trackNumber", "1"}});
const RegroupTrack blueB2 = track("C2", {{"album", "Blue"}, {"albumArtist", "B"}, {"trackNumber", "2"}});

// Numbers are passed as text so that cases can use blank, "0" or "x". Title and album artist are
// fixed, which puts all these tracks in one identity group and leaves numbering as the sole
// difference.
RegroupTrack numbered(
    const char* pid, const char* disc, const char* number, const char* discCount = "", const char* trackCount = "")
{
    return track(pid,
        {{"album", "Red"}, {"albumArtist", "R"}, {"discNumber", disc}, {"trackNumber", number},
            {"discCount", discCount}, {"trackCount", trackCount}});
}

// One target pulls in its whole group: B1 alone brings B1 and B2. Ambiguity is judged by disc and
// track position. With discs 0, 1, 2 and tracks 1, 2, 2 the positions are 1/1, 1/2 and 2/2, all
// distinct; with discs 1, 1, blank the last one is 1/2 again and the group is skipped. Results are
// sorted, not in target order: DUP precedes NOPE and "Also" precedes "Live". Cases are named by
// index, counted from 0, because GoogleTest allows no spaces or punctuation in names.
INSTANTIATE_TEST_SUITE_P(Cases, RegroupPlanTable,
    ::testing::Values(
        PlanCase{"identity groups join trimmed titles and split by album artist", {blueB2, blueA2, blueA1, blueB1},
            {"B1", "C2"}, false, std::nullopt, {{"B1", "B2"}, {"C1", "C2"}}},
        PlanCase{"targets are trimmed, upper-cased and deduplicated; missing or repeated PIDs are skipped",
            {blueA1, blueA2, track("DUP", {{"album", "X"}}), track("DUP", {{"album", "X"}})},
            {" b1\n", "B1", "NOPE", "DUP"}, false, std::nullopt, {{"B1", "B2"}},
            {"PID DUP: missing or ambiguous", "PID NOPE: missing or ambiguous"}},
        PlanCase{"no album: skipped outside selection, planned alone in selection", {track("E", {{"name", "Lonely"}})},
            {"E"}, false, std::nullopt, {}, {"Lonely: album unavailable"}},
        PlanCase{"no album in selection mode", {track("E", {{"name", "Lonely"}})}, {"E"}, true, std::nullopt, {{"E"}}},
        PlanCase{"a single-track group outside selection mode is dropped silently", {blueB1}, {"C1"}, false,
            std::nullopt, {}},
        PlanCase{"the same position twice on one disc is ambiguous",
            {numbered("R1", "1", "1"), numbered("R2", "1", "2"), numbered("R3", "", "2")}, {"R1"}, false, std::nullopt,
            {}, {"Red: ambiguous edition, numbering, or duplicate IDs"}},
        PlanCase{"disc numbers below 2 are disc 1, so 1, 1, 2 separate the repeated number",
            {numbered("R1", "0", "1"), numbered("R2", "1", "2"), numbered("R3", "2", "2")}, {"R1"}, false, std::nullopt,
            {{"R1", "R2", "R3"}}},
        PlanCase{"two disc counts are ambiguous", {numbered("R1", "1", "1", "1"), numbered("R2", "1", "2", "2")},
            {"R1"}, false, std::nullopt, {}, {"Red: ambiguous edition, numbering, or duplicate IDs"}},
        PlanCase{"empty and zero disc counts do not count",
            {numbered("R1", "1", "1", "1"), numbered("R2", "1", "2", ""), numbered("R3", "1", "3", "0")}, {"R1"}, false,
            std::nullopt, {{"R1", "R2", "R3"}}},
        PlanCase{"two track counts on one disc are ambiguous; on different discs they are not",
            {numbered("R1", "1", "1", "", "10"), numbered("R2", "1", "2", "", "12"), numbered("S1", "2", "1", "", "9")},
            {"R1"}, false, std::nullopt, {}, {"Red: ambiguous edition, numbering, or duplicate IDs"}},
        PlanCase{"track counts per disc", {numbered("R1", "1", "1", "", "10"), numbered("R2", "2", "1", "", "12")},
            {"R1"}, false, std::nullopt, {{"R1", "R2"}}},
        PlanCase{"a missing track number in a group of two is ambiguous",
            {numbered("R1", "1", "1"), numbered("R2", "1", "x")}, {"R1"}, false, std::nullopt, {},
            {"Red: ambiguous edition, numbering, or duplicate IDs"}},
        PlanCase{"an ambiguous group in selection mode keeps only the selected tracks",
            {numbered("R1", "1", "1"), numbered("R2", "1", "1"), numbered("R3", "1", "2")}, {"R3", "R1"}, true,
            std::nullopt, {{"R1", "R3"}}, {},
            {"Red: using selected tracks only; other same-name tracks are ambiguous."}},
        PlanCase{"an album the map shows as one is unsplit and not checked for ambiguity",
            {numbered("R1", "1", "1"), numbered("R2", "1", "1")}, {"R1", "R2"}, false,
            AlbumMap{{"R1", "AL"}, {"R2", "AL"}}, {}, {}, {}, 1},
        PlanCase{"a split album in the map is planned", {blueA1, blueA2}, {"B2"}, false,
            AlbumMap{{"B1", "AL1"}, {"B2", "AL2"}}, {{"B1", "B2"}}},
        PlanCase{"selected same-title tracks without album artist by two artists form one album",
            {track("P2", {{"album", "Live"}, {"artist", "Y"}, {"trackNumber", "2"}}),
                track("P1", {{"album", "Live"}, {"artist", "X"}, {"trackNumber", "1"}}),
                track("Q1", {{"album", "Also"}, {"artist", "X"}}), track("Q2", {{"album", "Also"}, {"artist", "Z"}})},
            {"P2", "P1", "Q2", "Q1"}, true, std::nullopt, {{"Q1", "Q2"}, {"P1", "P2"}}, {},
            {"Also: using the explicitly selected tracks; album artist is unavailable.",
                "Live: using the explicitly selected tracks; album artist is unavailable."}},
        PlanCase{"an album artist as stored leaves the title group to phase B",
            {track("P1", {{"album", "Live"}, {"artist", "X"}, {"albumArtist", " "}, {"trackNumber", "1"}}),
                track("P2", {{"album", "Live"}, {"artist", "Y"}, {"trackNumber", "2"}})},
            {"P1", "P2"}, true, std::nullopt, {{"P1"}, {"P2"}}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return "case" + std::to_string(info.index); });

} // namespace
