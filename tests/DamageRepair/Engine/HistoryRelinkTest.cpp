/*
 * Checks how journal entries find their track again after it came back under a new ID. Entries are
 * first keyed by normalised ID, then the metadata a write left behind is turned into a fingerprint
 * of title, album, track number and disc number. A track without an entry of its own takes over an
 * entry with the same fingerprint if artist and duration agree and no second track fits. For
 * missing tracks the fingerprints go into a Music run, which RecordedMusicRuns answers and records
 * here.
 */
#include "DamageRepair/Engine/HistoryRelink.h"

#include "RecordedMusicRuns.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;
using sorvi::test::RecordedMusicRuns;

namespace {

const QString Unit = QString(QChar(0x1F));
const QString CafeComposed = QStringLiteral("Caf\u00e9");
const QString CafeDecomposed = QStringLiteral("Cafe\u0301");

// The defaults agree with those of track() below, so a case differs just in the values it spells
// out.
RollbackMetadataSnapshot written(const QString& title, const QString& album, const QString& artist = "Artist",
    double duration = 200, const QString& track = "3", const QString& disc = "1")
{
    RollbackMetadataSnapshot snapshot;
    snapshot.title = title;
    snapshot.album = album;
    snapshot.artist = artist;
    snapshot.duration = duration;
    snapshot.trackNumber = track;
    snapshot.discNumber = disc;
    return snapshot;
}

WriteRollbackJournalEntry entry(const QString& pid, double timestamp, const RollbackMetadataSnapshot& after)
{
    WriteRollbackJournalEntry e;
    e.persistentID = pid;
    e.timestamp = timestamp;
    e.after = after;
    e.before = after;
    // The original title never equals the written one here, so a relink succeeds only if the
    // fingerprint comes from after.
    e.before.title = QStringLiteral("Original");
    return e;
}

DamageTrackRecord track(const QString& pid, const QString& name = "Song", const QString& album = "Album",
    const QString& artist = "Artist", double duration = 200)
{
    DamageTrackRecord t;
    t.pid = pid;
    t.name = name;
    t.album = album;
    t.artist = artist;
    t.duration = duration;
    t.trackNumber = QStringLiteral("3");
    t.discNumber = QStringLiteral("1");
    return t;
}

JournalEntriesByID keyed(const QList<WriteRollbackJournalEntry>& entries)
{
    JournalEntriesByID byID;
    for (const WriteRollbackJournalEntry& e : entries)
        byID.insert(normalizedPersistentID(e.persistentID), e);
    return byID;
}

TEST(JournalEntriesByNormalizedID, KeepsTheLatestWritePerTrimmedUpperCasedID)
{
    const auto first = entry("a", 10, written("1", "Album"));
    const auto tiedEarlier = entry(" A", 20, written("2", "Album"));
    // Shares the ID A and the time 20 with the entry before it; on such a tie the one later in the
    // list wins.
    const auto tiedLater = entry("a ", 20, written("3", "Album"));
    const auto newest = entry("B", 30, written("4", "Album"));
    const auto older = entry("b", 5, written("5", "Album"));
    // The newest write of the list, but its ID trims to nothing, so it gets no key and is dropped.
    const auto blank = entry(" ", 40, written("6", "Album"));
    const JournalEntriesByID byID = journalEntriesByNormalizedID({first, tiedEarlier, tiedLater, newest, older, blank});
    EXPECT_EQ(byID, (JournalEntriesByID{{"A", tiedLater}, {"B", newest}}));
}

TEST(RollbackRelinkFingerprint, TrimsComposesAndNeedsTitleAndAlbum)
{
    struct Case
    {
        RollbackMetadataSnapshot snapshot;
        std::optional<QString> fingerprint;
    };
    // In the first case the parts are trimmed and the empty disc number stays as an empty last
    // part, so the text ends with a separator. Artist and duration are not in the fingerprint. A
    // blank title or album gives none.
    const QList<Case> cases{
        {written(" Song\n", "\tAlbum ", "A", 0, " 3 ", ""), "Song" + Unit + "Album" + Unit + "3" + Unit},
        {written(CafeDecomposed, CafeDecomposed), CafeComposed + Unit + CafeComposed + Unit + "3" + Unit + "1"},
        {written("  ", "Album"), std::nullopt},
        {written("Song", " \n"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snapshot.title.toStdString() + "/" + c.snapshot.album.toStdString());
        EXPECT_EQ(rollbackRelinkFingerprint(c.snapshot), c.fingerprint);
    }
    // A track's own fingerprint is built the same way.
    EXPECT_EQ(trackRelinkFingerprint(track("P", " " + CafeDecomposed, CafeComposed + " ")),
        rollbackRelinkFingerprint(written(CafeComposed, CafeDecomposed)));
}

TEST(RelinkJournalEntriesByFingerprint, AcceptsOnlyAMatchingArtistAndDuration)
{
    struct Case
    {
        const char* name;
        DamageTrackRecord moved;
        WriteRollbackJournalEntry written;
        bool relinked;
    };
    WriteRollbackJournalEntry durationFromOriginal = entry("OLD", 10, written("Song", "Album", "Artist", 0));
    durationFromOriginal.rootBefore = durationFromOriginal.before;
    // The written duration is 0, so this 180 is used in its place. Against the track's 200 it is
    // 20 seconds off, and the relink is refused.
    durationFromOriginal.rootBefore->duration = 180;
    // The duration may be off by 2 seconds: 202 against 200 passes, 202.5 does not. A duration of
    // 0 on the track, or in both the written and the original snapshot, means unknown and skips
    // the test, so even 999 passes.
    const QList<Case> cases{
        {"DurationWithin2s", track("NEW", "Song", "Album", "Artist", 202), entry("OLD", 10, written("Song", "Album")),
            true},
        {"DurationOff2_5s", track("NEW", "Song", "Album", "Artist", 202.5), entry("OLD", 10, written("Song", "Album")),
            false},
        {"TrackWithoutDuration", track("NEW", "Song", "Album", "Artist", 0), entry("OLD", 10, written("Song", "Album")),
            true},
        {"EntryWithoutAnyDuration", track("NEW", "Song", "Album", "Artist", 999),
            entry("OLD", 10, written("Song", "Album", "Artist", 0)), true},
        {"DurationFromRestoreSnapshot", track("NEW", "Song", "Album", "Artist", 200), durationFromOriginal, false},
        {"ArtistEqualAfterComposing", track("NEW", "Song", "Album", " " + CafeDecomposed),
            entry("OLD", 10, written("Song", "Album", CafeComposed)), true},
        {"ArtistDiffers", track("NEW", "Song", "Album", "Other"), entry("OLD", 10, written("Song", "Album")), false},
        {"OtherFingerprint", track("NEW", "Song 2", "Album"), entry("OLD", 10, written("Song", "Album")), false},
        {"BlankWrittenTitle", track("NEW", "", "Album"), entry("OLD", 10, written("", "Album")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RelinkMap map = relinkJournalEntriesByFingerprint({c.moved}, keyed({c.written}));
        EXPECT_EQ(map.contains(c.moved.pid), c.relinked);
        if (c.relinked) {
            EXPECT_EQ(map.value(c.moved.pid), c.written);
        }
    }
}

TEST(RelinkJournalEntriesByFingerprint, EarliestWriteOfAFingerprintWins)
{
    const auto later = entry("B", 200, written("Song", "Album"));
    const auto earliest = entry("C", 100, written("Song", "Album"));
    // Has the same time as C, yet C is the one kept. Relinking prefers the earliest write, while
    // keying by ID above keeps the latest.
    const auto tie = entry("D", 100, written("Song", "Album"));
    const RelinkMap map = relinkJournalEntriesByFingerprint({track("NEW")}, keyed({later, earliest, tie}));
    ASSERT_TRUE(map.contains(QStringLiteral("NEW")));
    EXPECT_EQ(map.value(QStringLiteral("NEW")).persistentID, QStringLiteral("C"));
}

TEST(RelinkJournalEntriesByFingerprint, RelinksOnlyWhenExactlyOneTrackMatches)
{
    const auto old = entry("OLD", 5, written("Song", "Album"));
    // Two copies of the written track: neither can be told to be the one
    // written, so neither takes the entry.
    EXPECT_TRUE(relinkJournalEntriesByFingerprint({track("COPY1"), track("COPY2")}, keyed({old})).isEmpty());
    // A copy that fails the artist test is no match; the other one relinks.
    const RelinkMap map
        = relinkJournalEntriesByFingerprint({track("COPY1"), track("COPY2", "Song", "Album", "Other")}, keyed({old}));
    EXPECT_EQ(map.keys(), QStringList{QStringLiteral("COPY1")});
}

TEST(RelinkJournalEntriesByFingerprint, NeverRelinksATrackThatHasItsOwnEntry)
{
    const auto own = entry("MINE", 10, written("Other", "Album"));
    const auto old = entry("OLD", 5, written("Song", "Album"));
    // "mine " normalises to MINE, which has an entry. The track's metadata matches OLD, but its
    // own entry rules a relink out; the next line shows that the same journal relinks a track
    // without one.
    EXPECT_TRUE(relinkJournalEntriesByFingerprint({track("mine ")}, keyed({own, old})).isEmpty());
    EXPECT_TRUE(relinkJournalEntriesByFingerprint({track("NEW")}, keyed({own, old})).contains("NEW"));
}

TEST(RelinkMissingHistoryTracks, LooksUpTheWrittenMetadataOfMissingTracksOnly)
{
    const auto present = entry("AAAA", 10, written("Present", "Album"));
    const auto missing = entry("BBBB", 20, written("Missing", "Album"));
    const auto blank = entry("CCCC", 30, written("", "Album"));
    RecordedMusicRuns music;
    // Both tracks have the fingerprint looked up, but NEW2 fails the artist test. That leaves one
    // match, so NEW1 relinks and is the one track returned.
    music.tracks = {track("NEW1", "Missing", "Album"), track("NEW2", "Missing", "Album", "Somebody else")};

    const auto [tracks, map] = relinkMissingHistoryTracks(
        keyed({present, missing, blank}), {track(" aaaa", "Present", "Album")}, music.run());

    ASSERT_EQ(music.runs.size(), 1);
    EXPECT_TRUE(music.runs[0].pids.isEmpty());
    // AAAA is in the library once its ID is normalised, and CCCC has a blank title and so no
    // fingerprint. That leaves BBBB, looked up by its written title "Missing" and not by
    // "Original".
    EXPECT_EQ(music.runs[0].fingerprints, QStringList{*rollbackRelinkFingerprint(missing.after)});
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_EQ(tracks[0].pid, QStringLiteral("NEW1"));
    EXPECT_EQ(map.keys(), QStringList{QStringLiteral("NEW1")});
    EXPECT_EQ(map.value(QStringLiteral("NEW1")), missing);
}

TEST(RelinkMissingHistoryTracks, RunsNoScriptWithoutAFingerprint)
{
    RecordedMusicRuns music;
    // AAAA is present and BBBB has a blank written title, so there is nothing to search for. The
    // run must then be skipped, not started with an empty list.
    const auto [tracks, map] = relinkMissingHistoryTracks(
        keyed({entry("AAAA", 10, written("Song", "Album")), entry("BBBB", 10, written(" ", "Album"))}), {track("AAAA")},
        music.run());
    EXPECT_TRUE(music.runs.isEmpty());
    EXPECT_TRUE(tracks.isEmpty());
    EXPECT_TRUE(map.isEmpty());
}

} // namespace
