/*
 * Checks how a library track with a journalled write becomes a history candidate, a row for
 * putting the original metadata back. The entry is found by the track's own normalised ID or
 * through the relink map, its original is compared with the track, and the write state and that
 * comparison together pick the note. The list builder applies this to each track and sorts the
 * result. The helpers make a track and an equal original, so a track counts as restored until a
 * test changes one of the two.
 */
#include "DamageRepair/Engine/HistoryCandidates.h"

#include "Common/Localization.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

DamageTrackRecord track(const QString& pid, const QString& name = "Song", const QString& album = "Album")
{
    DamageTrackRecord t;
    t.pid = pid;
    t.name = name;
    t.artist = QStringLiteral("Artist");
    t.album = album;
    t.albumArtist = QStringLiteral("Artist");
    t.trackNumber = QStringLiteral("3");
    t.discNumber = QStringLiteral("1");
    t.duration = 200;
    return t;
}

// The snapshot a track shows as it stands.
RollbackMetadataSnapshot snapshotOf(const DamageTrackRecord& t)
{
    RollbackMetadataSnapshot s;
    s.title = t.name;
    s.artist = t.artist;
    s.album = t.album;
    s.albumArtist = t.albumArtist;
    s.trackNumber = t.trackNumber;
    s.discNumber = t.discNumber;
    s.duration = t.duration;
    return s;
}

// The original goes into before, while after gets the title "Written". An unchanged track
// therefore matches before but not after, so a comparison with the wrong snapshot shows up as a
// failure.
WriteRollbackJournalEntry entry(const QString& pid, double timestamp, const RollbackMetadataSnapshot& original,
    std::optional<QString> state = QStringLiteral("applied"))
{
    WriteRollbackJournalEntry e;
    e.persistentID = pid;
    e.timestamp = timestamp;
    e.before = original;
    e.after = original;
    e.after.title = QStringLiteral("Written");
    e.state = std::move(state);
    return e;
}

QString note(const char* key) { return localizedString(QString::fromLatin1(key)); }

TEST(HistoryCandidateForTrack, NoteFollowsTheWriteStateAndWhetherTheTrackWasRestored)
{
    struct Case
    {
        const char* name;
        std::optional<QString> state;
        bool trackChanged;
        bool includeUnchanged;
        bool expectCandidate;
        const char* noteKey;
    };
    // A prepared or unknown state gives the unconfirmed note whether or not the track changed.
    // With applied or no state, an unchanged track is noted as already restored and a changed one
    // has no note. Leaving out unchanged tracks comes before the note: even a prepared write
    // yields no candidate then.
    const QList<Case> cases{
        {"PreparedUnchanged", QStringLiteral("prepared"), false, true, true, HistoryNoteKeys::WriteUnconfirmed},
        {"PreparedChanged", QStringLiteral("prepared"), true, true, true, HistoryNoteKeys::WriteUnconfirmed},
        {"UnknownChanged", QStringLiteral("unknown"), true, false, true, HistoryNoteKeys::WriteUnconfirmed},
        {"AppliedChanged", QStringLiteral("applied"), true, true, true, nullptr},
        {"AppliedUnchanged", QStringLiteral("applied"), false, true, true, HistoryNoteKeys::AlreadyRestored},
        {"NoStateUnchanged", std::nullopt, false, true, true, HistoryNoteKeys::AlreadyRestored},
        {"UnchangedLeftOut", QStringLiteral("applied"), false, false, false, nullptr},
        {"PreparedUnchangedLeftOut", QStringLiteral("prepared"), false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DamageTrackRecord current = track(QStringLiteral("AAAA"));
        RollbackMetadataSnapshot original = snapshotOf(current);
        if (c.trackChanged)
            original.title = QStringLiteral("Original title");
        const JournalEntriesByID entries{{QStringLiteral("AAAA"), entry(QStringLiteral("AAAA"), 5, original, c.state)}};
        const auto candidate = historyCandidateForTrack(current, entries, entries, {}, c.includeUnchanged);
        // ASSERT leaves the whole test and not just this case, so later cases do not run after a
        // failure here.
        ASSERT_EQ(candidate.has_value(), c.expectCandidate);
        if (!candidate)
            continue;
        if (c.noteKey) {
            // Catches a key that comes back as itself. Without this check the next line would
            // compare key with key and pass although no text exists.
            EXPECT_NE(note(c.noteKey), QString::fromLatin1(c.noteKey)) << "missing from the language table";
            EXPECT_EQ(candidate->lookupSkipReason, note(c.noteKey));
        } else {
            EXPECT_EQ(candidate->lookupSkipReason, std::nullopt);
        }
    }
}

TEST(HistoryCandidateForTrack, CarriesTheTrackAndTheJournalledWrite)
{
    DamageTrackRecord current = track(QStringLiteral("AAAA"), QStringLiteral("Song"), QStringLiteral(" Album \n"));
    current.sortAlbum = QStringLiteral("  ");
    current.cloudStatus = QStringLiteral("matched");
    // Set on the track but not in the snapshot, so it does not count as a difference, and the note
    // expected below is still the one for a restored track.
    current.work = QStringLiteral("Symphony");
    WriteRollbackJournalEntry written = entry(QStringLiteral("AAAA"), 1700000000.5, snapshotOf(current));
    // Comes back as "ja" in resolvedTargetCode, trimmed and lower-cased.
    written.targetCode = QStringLiteral(" JA ");

    const JournalEntriesByID entries{{QStringLiteral("AAAA"), written}};
    const auto candidate = historyCandidateForTrack(current, entries, entries, {}, true);
    ASSERT_TRUE(candidate);
    // Fields not set here are expected at their defaults; rollbackSourcePersistentID, for one,
    // stays empty because the entry is the track's own.
    DamageRepairCandidate expected;
    expected.persistentID = QStringLiteral("AAAA");
    expected.currentName = QStringLiteral("Song");
    expected.currentArtist = QStringLiteral("Artist");
    expected.currentAlbum = QStringLiteral("Album");
    expected.currentAlbumArtist = QStringLiteral("Artist");
    expected.sortAlbum = QStringLiteral("Album");
    expected.trackNumber = QStringLiteral("3");
    expected.discNumber = QStringLiteral("1");
    expected.duration = 200;
    expected.cloudStatus = QStringLiteral("matched");
    expected.lookupSkipReason = note(HistoryNoteKeys::AlreadyRestored);
    expected.rollbackOriginalCapturedAt = 1700000000.5;
    expected.resolvedTargetCode = QStringLiteral("ja");
    expected.lookupStatus = DamageLookupStatus::noChange();
    EXPECT_EQ(*candidate, expected);
}

TEST(HistoryCandidateForTrack, NamesTheJournalledIDOnlyForARelinkedTrack)
{
    const DamageTrackRecord own = track(QStringLiteral(" aaaa"));
    const DamageTrackRecord moved = track(QStringLiteral("NEW1"));
    const auto ownEntry = entry(QStringLiteral("AAAA"), 5, snapshotOf(own));
    const auto oldEntry = entry(QStringLiteral("OLD1"), 6, snapshotOf(moved));
    const JournalEntriesByID entries{{QStringLiteral("AAAA"), ownEntry}, {QStringLiteral("OLD1"), oldEntry}};
    // Maps the new ID to the entry filed under the old one. The candidate keeps NEW1 as its own ID
    // and names OLD1 as the source, so the original can still be found in the journal.
    const RelinkMap relinks{{QStringLiteral("NEW1"), oldEntry}};

    const auto byOwnID = historyCandidateForTrack(own, entries, entries, relinks, true);
    ASSERT_TRUE(byOwnID);
    EXPECT_EQ(byOwnID->rollbackSourcePersistentID, std::nullopt);
    EXPECT_EQ(byOwnID->rollbackOriginalCapturedAt, 5);

    const auto relinked = historyCandidateForTrack(moved, entries, entries, relinks, true);
    ASSERT_TRUE(relinked);
    EXPECT_EQ(relinked->persistentID, QStringLiteral("NEW1"));
    EXPECT_EQ(relinked->rollbackSourcePersistentID, QStringLiteral("OLD1"));
    EXPECT_EQ(relinked->rollbackOriginalCapturedAt, 6);

    // A track with neither an entry nor a relink gives no candidate, even with unchanged tracks
    // included.
    EXPECT_FALSE(historyCandidateForTrack(track(QStringLiteral("ZZZZ")), entries, entries, relinks, true));
}

TEST(TrackDiffersFromSnapshot, ComparesWhatARestoreWrites)
{
    using Edit = std::function<void(DamageTrackRecord&, RollbackMetadataSnapshot&)>;
    // Title and album are compared trimmed and in composed form, so " Song\n" equals "Song". The
    // work and movement fields count only when the snapshot holds a value: a work on the track
    // alone is no difference, a movement in the snapshot alone is one. The fields under
    // NotCompared may differ freely, even a duration of 1 against 200.
    const QList<std::tuple<const char*, Edit, bool>> cases{
        {"Same", [](auto&, auto&) {}, false},
        {"BlanksAround",
            [](auto& t, auto& s) {
                t.name = " Song\n";
                s.album = "Album ";
            },
            false},
        {"Composed",
            [](auto& t, auto& s) {
                t.name = "Cafe\u0301";
                s.title = "Caf\u00e9";
            },
            false},
        {"Title", [](auto& t, auto&) { t.name = "Other"; }, true},
        {"SortComposer", [](auto&, auto& s) { s.sortComposer = "Bach"; }, true},
        {"Genre", [](auto& t, auto&) { t.genre = "Pop"; }, true},
        {"StoreURL", [](auto& t, auto&) { t.storeURL = "https://example.invalid/1"; }, true},
        {"Compilation", [](auto& t, auto&) { t.compilation = true; }, true},
        {"NotCompared",
            [](auto& t, auto& s) {
                t.duration = 1;
                t.trackCount = "12";
                s.year = "1999";
                s.bpm = "120";
                s.comment = "note";
            },
            false},
        {"WorkNotInSnapshot", [](auto& t, auto&) { t.work = "Symphony"; }, false},
        {"WorkMissingOnTrack", [](auto&, auto& s) { s.movement = "I"; }, true},
        {"WorkComparedUntrimmed",
            [](auto& t, auto& s) {
                // The trailing blank makes a difference here, while the same blank around an album
                // does not.
                t.movementNumber = "1 ";
                s.movementNumber = "1";
            },
            true},
        {"WorkEqual",
            [](auto& t, auto& s) {
                t.movementCount = "4";
                s.movementCount = "4";
            },
            false},
    };
    for (const auto& [name, edit, differs] : cases) {
        SCOPED_TRACE(name);
        DamageTrackRecord t = track(QStringLiteral("AAAA"));
        RollbackMetadataSnapshot s = snapshotOf(t);
        edit(t, s);
        EXPECT_EQ(trackDiffersFromSnapshot(t, s), differs);
    }
}

TEST(BuildHistoryCandidates, ComparesWithTheFirstWritesOriginalAndSortsNewestFirst)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const auto candidateFor = [](const QString& pid, const QString& name, const QString& album, double time) {
        const DamageTrackRecord t = track(pid, name, album);
        return std::make_pair(t, entry(pid, time, snapshotOf(t)));
    };
    // P2 leads with time 30. The other four share time 10 and an album that is equal but for case,
    // so the name decides: "a" (P5), then "b" and "B" (P1, P4), which tie and keep their list
    // order, then "c" (P3).
    const QList<std::pair<DamageTrackRecord, WriteRollbackJournalEntry>> rows{
        candidateFor("P1", "b", "alpha", 10),
        candidateFor("P2", "A", "Beta", 30),
        candidateFor("P3", "c", "Alpha", 10),
        candidateFor("P4", "B", "alpha", 10),
        candidateFor("P5", "a", "ALPHA", 10),
    };
    QList<DamageTrackRecord> tracks;
    JournalEntriesByID entries;
    for (const auto& [t, e] : rows) {
        tracks.append(t);
        entries.insert(t.pid, e);
    }
    // P1's first write changed its title: the track shows the rewritten one,
    // so only P1 differs from what a restore would write.
    entries["P1"].rootBefore = entries["P1"].before;
    // Only rootBefore gets the other title; before still says "b" like the track. Comparing with
    // before would find no changed track, and the list without unchanged ones would be empty and
    // not hold P1.
    entries["P1"].rootBefore->title = QStringLiteral("first original");

    const auto all = buildHistoryCandidates(tracks, entries, {}, true, english);
    QStringList order;
    for (const DamageRepairCandidate& c : all)
        order.append(c.persistentID);
    EXPECT_EQ(order, (QStringList{"P2", "P5", "P1", "P4", "P3"}));

    const auto changed = buildHistoryCandidates(tracks, entries, {}, false, english);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].persistentID, QStringLiteral("P1"));
}

TEST(BuildHistoryCandidates, KeysEntriesByNormalisedIDKeepingTheLatestWrite)
{
    const DamageTrackRecord current = track(QStringLiteral("AAAA"));
    // Both keys normalise to AAAA and collide. The entry with the later timestamp, 20, must win,
    // whatever order the map yields them in.
    const JournalEntriesByID entries{
        {QStringLiteral("aaaa"), entry(QStringLiteral("aaaa"), 10, snapshotOf(current))},
        {QStringLiteral(" AAAA "), entry(QStringLiteral(" AAAA "), 20, snapshotOf(current))},
    };
    const auto candidates = buildHistoryCandidates({current}, entries, {}, true);
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates[0].rollbackOriginalCapturedAt, 20);
}

} // namespace
