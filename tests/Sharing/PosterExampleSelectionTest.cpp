// Which three examples a poster shows, and the artwork they borrow from the
// chart index.
#include "Sharing/PosterExampleSelection.h"
#include "ShareTestSupport.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// The same instant as kNowSeconds. The selection takes a QDateTime while the index stores seconds,
// so the two values must be changed together.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const double kNowSeconds = 1'800'000'000;

// The default artist and album are the ones charted() uses, so the title alone decides whether a
// song matches an entry.
ShareRestorationExample song(
    const QString& id, double updatedAt, const QString& title, const QString& artist = "A", const QString& album = "B")
{
    ShareRestorationExample example = test::shareExample(id, updatedAt);
    example.title = title;
    example.artist = artist;
    example.album = album;
    return example;
}

// A lower rank is better. Leaving currentRank empty means the song has charted but is not in the
// chart now.
ShareChartIndex::Entry charted(
    const QString& title, qint64 bestRank, std::optional<qint64> currentRank = std::nullopt, double lastCharted = 0)
{
    ShareChartIndex::Entry entry;
    entry.identityKey = title;
    entry.title = title;
    entry.artist = QStringLiteral("A");
    entry.album = QStringLiteral("B");
    entry.bestRank = bestRank;
    entry.currentRank = currentRank;
    entry.lastChartedAt = lastCharted;
    return entry;
}

QStringList ids(const QList<ShareRestorationExample>& examples)
{
    QStringList list;
    for (const auto& example : examples)
        list.append(example.id);
    return list;
}

// Charted songs come first, and the places left of the three go to the latest of the others.
TEST(PosterExampleSelection, Order)
{
    // e2 and e3 share the latest time, so their ids decide. e4 and e5 are the oldest and can be
    // chosen only through the chart.
    const QList<ShareRestorationExample> examples = {song("e1", 5, "Plain"), song("e2", 9, "Plain2"),
        song("e3", 9, "Plain3"), song("e4", 1, "Third"), song("e5", 1, "Fifth")};
    struct Case
    {
        const char* name;
        double fetchedAt;
        QList<ShareChartIndex::Entry> entries;
        QStringList expected;
    };
    // Third has best rank 3 and current rank 50, Fifth has 5 and 1. While the index is fresh, 1
    // beats 50 and e5 leads; once it is stale, 3 beats 5 and e4 leads. An hour old is fresh, while
    // four days old or ten minutes in the future is not. In these rows e2 fills the third place as
    // the latest uncharted song.
    const QList<Case> cases = {
        {"no entries: latest, ties by id", kNowSeconds, {}, {"e2", "e3", "e1"}},
        {"fresh: current rank wins", kNowSeconds - 3600, {charted("Third", 3, 50), charted("Fifth", 5, 1)},
            {"e5", "e4", "e2"}},
        {"four days old: best rank wins", kNowSeconds - 4 * 86400, {charted("Third", 3, 50), charted("Fifth", 5, 1)},
            {"e4", "e5", "e2"}},
        {"ten minutes ahead: stale", kNowSeconds + 600, {charted("Third", 3, 50), charted("Fifth", 5, 1)},
            {"e4", "e5", "e2"}},
        {"fresh: charting now beats charted once", kNowSeconds, {charted("Third", 1), charted("Fifth", 90, 90)},
            {"e5", "e4", "e2"}},
        {"equal ranks: later chart date", kNowSeconds, {charted("Third", 3, {}, 1), charted("Fifth", 3, {}, 2)},
            {"e5", "e4", "e2"}},
        {"equal charts: later write", kNowSeconds, {charted("Plain2", 3), charted("Plain", 3)}, {"e2", "e1", "e3"}},
    };
    for (const Case& c : cases) {
        ShareChartIndex index;
        index.fetchedAt = c.fetchedAt;
        index.entries = c.entries;
        EXPECT_EQ(ids(selectPosterExamples(examples, kNow, index)), c.expected) << c.name;
    }
    // With nothing to choose from, the result is empty and is not filled up to three.
    EXPECT_TRUE(selectPosterExamples({}, kNow, ShareChartIndex{}).isEmpty());
}

TEST(PosterExampleSelection, Matching)
{
    ShareChartIndex index;
    index.fetchedAt = kNowSeconds;
    // Each of the three entries loses its title, so it can be found in one way only: by track id,
    // by ISRC or by the names of a placement.
    ShareChartIndex::Entry byTrack = charted("Elsewhere", 1);
    byTrack.title.reset();
    byTrack.placements = {{QStringLiteral("cat-1"), {}, {}, {}, {}}};
    ShareChartIndex::Entry byISRC = charted("Elsewhere", 2);
    byISRC.title.reset();
    byISRC.isrc = QStringLiteral("usabc");
    ShareChartIndex::Entry byPlacementNames = charted("Elsewhere", 3);
    byPlacementNames.title.reset();
    // The title is in full-width capitals, yet the example's Old must find it, so matching ignores
    // both width and case.
    byPlacementNames.placements
        = {{QStringLiteral("x"), QStringLiteral("ＯＬＤ"), QStringLiteral("A"), QStringLiteral("B"), {}}};
    // The order matters: the results expected below, 0 to 2, are positions in this list.
    index.entries = {byTrack, byISRC, byPlacementNames};
    const ChartLookup lookup = ChartLookup::build(index);

    // This title matches no entry, so any match in a case comes from what the case sets.
    ShareRestorationExample example = song("e", 1, "Unknown");
    struct Case
    {
        const char* name;
        std::function<void(ShareRestorationExample&)> set;
        std::optional<qsizetype> entry;
    };
    // In the last case the ISRC finds entry 1 with rank 2 and the catalogue id finds entry 0 with
    // rank 1; the better rank wins.
    const QList<Case> cases = {
        {"nothing", [](ShareRestorationExample&) {}, std::nullopt},
        {"catalogue id", [](ShareRestorationExample& e) { e.catalogID = QStringLiteral("cat-1"); }, 0},
        {"catalogue id is case-sensitive", [](ShareRestorationExample& e) { e.catalogID = QStringLiteral("CAT-1"); },
            std::nullopt},
        {"ISRC ignores case", [](ShareRestorationExample& e) { e.isrc = QStringLiteral("USAbc"); }, 1},
        {"previous names",
            [](ShareRestorationExample& e) {
                e.previousTitle = QStringLiteral("Old");
                e.previousArtist = QStringLiteral("A");
                e.previousAlbum = QStringLiteral("B");
            },
            2},
        {"best of two",
            [](ShareRestorationExample& e) {
                e.isrc = QStringLiteral("USABC");
                e.catalogID = QStringLiteral("cat-1");
            },
            0},
    };
    for (const Case& c : cases) {
        // Each case changes a copy, so its ids and names do not reach the next one.
        ShareRestorationExample probe = example;
        c.set(probe);
        EXPECT_EQ(matchChartEntry(probe, lookup, index.entries, true), c.entry) << c.name;
    }
}

TEST(PosterExampleSelection, ArtworkFromPlacements)
{
    ShareChartIndex index;
    index.fetchedAt = kNowSeconds;
    ShareChartIndex::Entry entry = charted("Hit", 1);
    // For a song by A on B, the first placement has the right album but another artist. The second
    // matches on both, since case and punctuation are ignored, and the third can be found only by
    // its track id.
    entry.placements = {{QStringLiteral("p1"), {}, QStringLiteral("Other"), QStringLiteral("B"), "https://a/other"},
        {QStringLiteral("p2"), {}, QStringLiteral("a"), QStringLiteral("b!"), "https://a/album"},
        {QStringLiteral("p3"), {}, {}, {}, "https://a/track"}};
    index.entries = {entry};

    struct Case
    {
        const char* name;
        std::function<void(ShareRestorationExample&)> set;
        std::optional<QString> artwork;
    };
    // With p3 as the id and unchanged names, both p2 and p3 would do, and p2 comes first. With
    // artist Z only the id still fits, so p3 supplies the artwork. In the case with previous names
    // the entry is found through them, but the artwork is compared with the current artist Z, so
    // there is none.
    const QList<Case> cases = {
        {"same album and artist", [](ShareRestorationExample&) {}, QStringLiteral("https://a/album")},
        {"own artwork kept", [](ShareRestorationExample& e) { e.artworkURL = QStringLiteral("https://mine"); },
            QStringLiteral("https://mine")},
        {"first matching placement", [](ShareRestorationExample& e) { e.catalogID = QStringLiteral("p3"); },
            QStringLiteral("https://a/album")},
        {"by track when the names differ",
            [](ShareRestorationExample& e) {
                e.artist = QStringLiteral("Z");
                e.catalogID = QStringLiteral("p3");
            },
            QStringLiteral("https://a/track")},
        {"album matches, artist does not",
            [](ShareRestorationExample& e) {
                e.artist = QStringLiteral("Z");
                e.previousTitle = QStringLiteral("Hit");
                e.previousArtist = QStringLiteral("A");
                e.previousAlbum = QStringLiteral("B");
            },
            std::nullopt},
        {"not charted", [](ShareRestorationExample& e) { e.title = QStringLiteral("Miss"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        ShareRestorationExample example = song("e", 1, "Hit");
        c.set(example);
        const auto chosen = selectPosterExamples({example}, kNow, index);
        // A song without a chart entry or artwork is still chosen. The check is fatal because the
        // next line reads the first element.
        ASSERT_EQ(chosen.size(), 1);
        EXPECT_EQ(chosen[0].artworkURL, c.artwork) << c.name;
    }
}

} // namespace
} // namespace sorvi
