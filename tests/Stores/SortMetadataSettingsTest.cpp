/*
 * Checks the three steps by which sort field settings take effect: reading the mode and fill flag
 * from user defaults, naming the sort fields that drifted, and building the snapshot a track
 * should have. In original language mode a sort field follows its plain counterpart, such as the
 * title; in preserve mode it follows the reference, and the fill flag decides what an empty
 * reference means. Values are compared and stored without surrounding blanks.
 */
#include "Stores/SortMetadataSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;

// The first resolve replaces a stored preserve choice with the original language mode, saves that,
// and sets a flag. Once the flag is set, the same choice made again is respected.
TEST(SortMetadataSettings, MigratesOnceThenHonoursTheUsersChoice)
{
    test::ScopedUserDefaults defaults;
    defaults->set("sortMetadataMode", "preserve_original");
    EXPECT_EQ(resolveSortMetadataSettings(defaults.defaults()).mode, SortMetadataMode::OriginalLanguage);
    EXPECT_EQ(defaults->stringValue("sortMetadataMode"), QString("original_language"));
    EXPECT_EQ(defaults->storedBool("originalLanguageSortMigrationV1"), true);

    // The mode text is matched after trimming, lowering the case and reading the hyphen as an
    // underscore.
    defaults->set("sortMetadataMode", " Preserve-ORIGINAL\n");
    defaults->set("fillMissingSortFields", true);
    EXPECT_EQ(resolveSortMetadataSettings(defaults.defaults()),
        (SortMetadataSettings{SortMetadataMode::PreserveOriginal, true}));

    // Values of the wrong type fall back to the defaults: a number gives the original language
    // mode, and the string "yes" does not count as true.
    defaults->set("sortMetadataMode", 3);
    defaults->set("fillMissingSortFields", "yes");
    EXPECT_EQ(resolveSortMetadataSettings(defaults.defaults()),
        (SortMetadataSettings{SortMetadataMode::OriginalLanguage, false}));
}

TEST(SortMetadataSettings, ReportsDriftedSortFieldsInTableOrder)
{
    const SortMetadataSettings original{SortMetadataMode::OriginalLanguage, false};
    const SortMetadataSettings preserve{SortMetadataMode::PreserveOriginal, false};
    const SortMetadataSettings preserveFill{SortMetadataMode::PreserveOriginal, true};

    RollbackMetadataSnapshot base;
    base.title = "Title";
    base.artist = "Artist";
    base.album = "Album";
    base.albumArtist = "Album Artist";
    base.composer = "Composer";

    // One row: setup edits a current and reference pair that starts out without drift, so the edit
    // alone accounts for the expected names.
    struct Case
    {
        const char* name;
        SortMetadataSettings settings;
        std::function<void(RollbackMetadataSnapshot& current, RollbackMetadataSnapshot& reference)> setup;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"sort name is the title framed by blanks", original,
            [](auto& c, auto& r) {
                // Trimmed, this equals the plain title, so the differing reference does not matter
                // in this mode.
                c.sortName = "  Title ";
                r.sortName = "Other";
            },
            {}},
        {"sort name matches the reference only", original,
            [](auto& c, auto& r) {
                // This differs from the title but equals the trimmed reference, and matching
                // either one is enough in this mode.
                c.sortName = "Ref";
                r.sortName = " Ref";
            },
            {}},
        {"preserve: empty reference, fill off, current set", preserve, [](auto&, auto& r) { r.sortAlbum = ""; },
            {"sort_album"}},
        {"preserve: empty reference, fill on, current is the album", preserveFill,
            [](auto&, auto& r) { r.sortAlbum = ""; }, {}},
        {"preserve: empty reference, fill on, current is something else", preserveFill,
            [](auto& c, auto& r) {
                // With fill on, an empty reference stands for the plain album, "Album". "Else"
                // differs from it, while the row above keeps "Album" and passes.
                r.sortAlbum = "";
                c.sortAlbum = "Else";
            },
            {"sort_album"}},
        {"preserve: differs from the reference", preserve,
            [](auto& c, auto& r) {
                c.sortArtist = "x";
                r.sortArtist = "y";
            },
            {"sort_artist"}},
        {"letter case counts", original, [](auto& c, auto&) { c.sortComposer = "composer"; }, {"sort_composer"}},
        {"all five drifted", original,
            [](auto& c, auto&) {
                // The result follows the fixed order of the fields, whatever order they were set
                // in.
                c.sortName = c.sortArtist = c.sortAlbum = c.sortAlbumArtist = c.sortComposer = "zzz";
            },
            {"sort_name", "sort_artist", "sort_album", "sort_album_artist", "sort_composer"}},
    };
    for (const auto& c : cases) {
        RollbackMetadataSnapshot current = base;
        current.sortName = current.title;
        current.sortArtist = current.artist;
        current.sortAlbum = current.album;
        current.sortAlbumArtist = current.albumArtist;
        current.sortComposer = current.composer;
        // Copied after the sort fields are filled, so both sides agree until setup changes them.
        RollbackMetadataSnapshot reference = current;
        c.setup(current, reference);
        EXPECT_EQ(mismatchedSortFields(current, reference, c.settings), c.expected) << c.name;
    }
}

// The sort fields are worked out from basis, while everything else is taken from source.
TEST(SortMetadataSettings, ExpectedSnapshotChangesOnlyTheSortFields)
{
    RollbackMetadataSnapshot source;
    source.title = "Source title";
    source.genre = "Jazz";
    RollbackMetadataSnapshot basis;
    basis.title = " Basis ";
    basis.sortName = "";
    basis.artist = "Artist";
    basis.sortArtist = " Kept ";

    auto fromOriginal = expectedSortSnapshot(source, basis, {SortMetadataMode::OriginalLanguage, false});
    // Comes from the trimmed title of basis, not from "Source title".
    EXPECT_EQ(fromOriginal.sortName, "Basis");
    // This mode ignores the sort artist " Kept " that basis already has and uses its plain artist.
    EXPECT_EQ(fromOriginal.sortArtist, "Artist");
    EXPECT_EQ(fromOriginal.title, "Source title");
    EXPECT_EQ(fromOriginal.genre, "Jazz");

    auto preserved = expectedSortSnapshot(source, basis, {SortMetadataMode::PreserveOriginal, false});
    // With fill off, an empty sort name in basis is a value to keep, not a gap.
    EXPECT_EQ(preserved.sortName, "");
    EXPECT_EQ(preserved.sortArtist, "Kept");
    auto filled = expectedSortSnapshot(source, basis, {SortMetadataMode::PreserveOriginal, true});
    // With fill on, the same empty sort name is replaced by the trimmed title of basis.
    EXPECT_EQ(filled.sortName, "Basis");
}
