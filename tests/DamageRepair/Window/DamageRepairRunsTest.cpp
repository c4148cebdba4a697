// The sheet's ends of its write runs, fed with engine reports directly.
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/RepairFailureText.h"
#include "SheetFixture.h"

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::test;

namespace {

const QString Refusal = QStringLiteral("Music refused to change this track.");

// The sheet of a harness whose session reports history changes, with a
// store that records the pending lists it is given.
struct RunHarness : SheetHarness
{
    explicit RunHarness(QList<DamageRepairCandidate> list, DamageRepairMode mode = DamageRepairMode::repair)
        : SheetHarness({}, mode)
    {
        DamageRepairWindowSession::Request request;
        request.key = QStringLiteral("test.runs");
        request.mode = mode;
        request.persistenceScope = DamageRepairReviewScope::repairWorkflow;
        request.candidates = std::move(list);
        request.onModificationHistoryChanged = [this] { ++historyChanges; };
        session = std::make_unique<DamageRepairWindowSession>(std::move(request));
        services.storePending = [this](const QList<DamageRepairCandidate>& stored, DamageRepairReviewScope, int days) {
            pending.append(idsOf(stored));
            EXPECT_EQ(days, 120);
        };
    }

    // Selects the IDs and hands Accept Current over, so the run is busy.
    void startBusy(const QStringList& selected)
    {
        sheet().setTrackSelection(true, selected);
        sheet().startAcceptCurrent(selected);
        ASSERT_TRUE(sheet().repairInProgress());
    }

    int historyChanges = 0;
    QList<QStringList> pending;
};

DamageRepairCandidate found(const QString& pid)
{
    return corrected(track(pid, QStringLiteral("Album"), QStringLiteral("Song ") + pid), true, false);
}

DirtyRepairReport reportOf(const QStringList& repaired, const QString& summary = QStringLiteral("Restored: 0"))
{
    return {summary, repaired, {}, {}};
}

QStringList sorted(QSet<QString> ids)
{
    QStringList list(ids.cbegin(), ids.cend());
    list.sort();
    return list;
}

} // namespace

TEST(DamageRepairRuns, FinishApplyKeepsWhatNeedsALookOrDidNotGetWritten)
{
    DamageRepairCandidate review = found(QStringLiteral("R"));
    review.runtimeIssueCategory = QStringLiteral("field_original_unverified");
    review.lookupSkipReason = QStringLiteral("Original unverified");
    DamageRepairCandidate silent = found(QStringLiteral("S"));
    silent.runtimeIssueCategory = QStringLiteral("field_original_unverified");
    silent.lookupSkipReason = QString();
    RunHarness h({found("A"), review, silent, found("F"), found("X"), found("Z")});
    h.startBusy({"A", "R", "S", "F", "X", "Z"});

    DamageTrackRecord reread;
    reread.pid = QStringLiteral("F");
    reread.name = QStringLiteral("Renamed in Music");
    reread.artist = QStringLiteral("Other");
    reread.album = QStringLiteral("Elsewhere");
    reread.composer = QStringLiteral("Someone");
    reread.work = QStringLiteral("Opus 1");
    h.sheet().finishApply(reportOf({"A", "R", "S"}, QStringLiteral("Repaired: 3, failed: 3")), 2, {"X"},
        {{QStringLiteral("F"), reread}}, Refusal);
    processEvents();

    EXPECT_FALSE(h.sheet().repairInProgress());
    EXPECT_EQ(h.sheet().repairSummaryText(),
        QStringLiteral("Repaired: 3, failed: 3 Album-level fields were skipped for 2 selected tracks to avoid split "
                       "albums.\n1 track could not be changed; it is marked in the list and will not be retried "
                       "until you look it up again."));
    // Written and settled tracks leave; a manual review stays with its
    // proposals adopted; an empty reason is no reason.
    ASSERT_EQ(idsOf(h.sheet().candidates()), (QStringList{"R", "F", "X", "Z"}));
    const DamageRepairCandidate& kept = h.sheet().candidates()[0];
    EXPECT_EQ(kept.currentName, QStringLiteral("Song R (fixed)"));
    const DamageRepairCandidate& refreshed = h.sheet().candidates()[1];
    EXPECT_EQ(refreshed.currentName, QStringLiteral("Renamed in Music"));
    EXPECT_EQ(refreshed.currentAlbum, QStringLiteral("Elsewhere"));
    EXPECT_EQ(refreshed.composer, QStringLiteral("Someone"));
    EXPECT_EQ(refreshed.work, QStringLiteral("Opus 1"));
    EXPECT_TRUE(refreshed.lookupStatus.is(DamageLookupStatus::Kind::found));
    const DamageRepairCandidate& refused = h.sheet().candidates()[2];
    EXPECT_EQ(refused.lookupStatus, DamageLookupStatus::error(Refusal));
    EXPECT_EQ(refused.lookupSkipReason, Refusal);
    EXPECT_EQ(h.sheet().candidates()[3].currentName, QStringLiteral("Song Z"));
    // Written and refused tracks leave the selection; the rest stay.
    EXPECT_EQ(sorted(h.sheet().selectedIDs()), (QStringList{"F", "Z"}));
    // The list as it ends is what the review queue keeps.
    h.work.runAll();
    ASSERT_EQ(h.pending.size(), 1);
    EXPECT_EQ(h.pending.first(), idsOf(h.sheet().candidates()));
}

TEST(DamageRepairRuns, FinishApplySummaryIsTheReportsWhenNothingWasSkippedOrRefused)
{
    RunHarness h({found("A")});
    h.startBusy({"A"});
    h.sheet().finishApply(reportOf({}, QStringLiteral("Repaired: 0")), 0, {}, {}, Refusal);
    EXPECT_EQ(h.sheet().repairSummaryText(), QStringLiteral("Repaired: 0"));
    EXPECT_EQ(idsOf(h.sheet().candidates()), QStringList{"A"});
    h.work.runAll();
    EXPECT_EQ(h.pending.size(), 1) << "the pending records are stored even when nothing was written";
}

TEST(DamageRepairRuns, ProgressAfterTheEndAndFailureEndsChangeNothingElse)
{
    RunHarness h({found("A"), found("B")});
    h.startBusy({"A", "B"});
    h.sheet().showRepairProgress(QStringLiteral("Manual write in progress... (1/2)"));
    EXPECT_EQ(h.sheet().repairSummaryText(), QStringLiteral("Manual write in progress... (1/2)"));
    h.sheet().endRepairWithMessage(QStringLiteral("Restore failed: busy"));
    h.sheet().showRepairProgress(QStringLiteral("Manual write in progress... (2/2)"));
    h.sheet().showCountedProgress(QStringLiteral("Recording current values"), 2, 2);
    EXPECT_EQ(h.sheet().repairSummaryText(), QStringLiteral("Restore failed: busy"));
    EXPECT_FALSE(h.sheet().repairInProgress());
    EXPECT_EQ(idsOf(h.sheet().candidates()), (QStringList{"A", "B"}));
    EXPECT_EQ(h.sheet().selectedCount(), 2);
    h.work.runAll();
    EXPECT_TRUE(h.pending.isEmpty());
}

TEST(DamageRepairRuns, FinishRestoreEditsTheListOnlyOutsideTheHistory)
{
    const struct
    {
        const char* name;
        DamageRepairMode mode;
        bool historyFlag;
        QStringList list;
        QStringList selected;
        int historyChanges;
        int pendingStores;
    } cases[] = {
        {"restore in the repair list", DamageRepairMode::repair, false, {"C"}, {"C"}, 0, 1},
        {"restore in the history", DamageRepairMode::modificationHistory, true, {"a1 ", "B", "C"}, {"C", "a1 "}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h({found("a1 "), found("B"), found("C")}, c.mode);
        h.startBusy({"a1 ", "B", "C"});
        // The report spells the IDs its own way: trimmed, upper-cased.
        h.sheet().finishRestore(reportOf({"A1", "B"}, QStringLiteral("Restored: 2")), c.historyFlag);
        processEvents();
        EXPECT_EQ(h.sheet().repairSummaryText(), QStringLiteral("Restored: 2"));
        EXPECT_EQ(idsOf(h.sheet().candidates()), c.list);
        EXPECT_EQ(h.historyChanges, c.historyChanges);
        // The selection takes the report's IDs as they are: a row kept in
        // the list stays selected under its own spelling.
        EXPECT_EQ(sorted(h.sheet().selectedIDs()), c.selected);
        h.work.runAll();
        EXPECT_EQ(h.pending.size(), c.pendingStores);
    }
}

TEST(DamageRepairRuns, FinishRestoreOfNothingOnlyShowsTheSummary)
{
    RunHarness h({found("A")}, DamageRepairMode::modificationHistory);
    h.startBusy({"A"});
    h.sheet().finishRestore(reportOf({}, QStringLiteral("Restored: 0, failed: 1")), true);
    EXPECT_EQ(h.sheet().repairSummaryText(), QStringLiteral("Restored: 0, failed: 1"));
    EXPECT_EQ(h.historyChanges, 0);
    EXPECT_EQ(h.sheet().selectedCount(), 1);
}

TEST(DamageRepairRuns, FinishAcceptCurrentCountsTheAcceptedAndAddsTheEnginesSummaryWhenSomeFailed)
{
    const struct
    {
        const char* name;
        QStringList accepted;
        QString summary;
        QStringList list;
        QStringList selected;
        int historyChanges;
        int pendingStores;
    } cases[] = {
        {"all three", {"A", "B", "C"}, "Accepted current values for 3 tracks.", {}, {}, 1, 1},
        {"two of three", {"A", "B"}, "Accepted current values for 2 tracks. Restored: 2, not found: 1", {"C"}, {"C"}, 1,
            1},
        {"none", {}, "Accepted current values for 0 tracks. Restored: 2, not found: 1", {"A", "B", "C"},
            {"A", "B", "C"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h({found("A"), found("B"), found("C")});
        h.startBusy({"A", "B", "C"});
        h.sheet().finishAcceptCurrent(
            reportOf(c.accepted, QStringLiteral("Restored: 2, not found: 1")), {"A", "B", "C"});
        processEvents();
        EXPECT_FALSE(h.sheet().repairInProgress());
        EXPECT_EQ(h.sheet().repairSummaryText(), c.summary);
        EXPECT_EQ(idsOf(h.sheet().candidates()), c.list);
        EXPECT_EQ(sorted(h.sheet().selectedIDs()), c.selected);
        EXPECT_EQ(h.historyChanges, c.historyChanges);
        h.work.runAll();
        EXPECT_EQ(h.pending.size(), c.pendingStores);
    }
}

TEST(DamageRepairRuns, HistoryInputConflictNeedsTheExactIDAndCategory)
{
    QHash<QString, DamageRepairCandidate> byID;
    for (const auto& [pid, category] : std::initializer_list<std::pair<const char*, std::optional<QString>>>{
             {"A", QStringLiteral("history_input_conflict")}, {"B", QStringLiteral("history_input_conflict ")},
             {"C", std::nullopt}, {"D", QStringLiteral("history_input_conflict")}}) {
        DamageRepairCandidate candidate = track(QString::fromLatin1(pid));
        candidate.runtimeIssueCategory = category;
        byID.insert(candidate.persistentID, candidate);
    }
    QStringList conflicts;
    for (const char* letter : {"A", "a", "B", "C", "D", "E"}) {
        const QString id = QString::fromLatin1(letter);
        if (DamageRepairSheet::isHistoryInputConflict(id, byID))
            conflicts.append(id);
    }
    EXPECT_EQ(conflicts, (QStringList{"A", "D"}));
}

// Each way the engine words a left-out track, in the user's words; the
// track is named by its row, and IDs, paths and Music's texts stay out.
TEST(DamageRepairRuns, RepairMendsFailureLinesSayWhatHappenedToEachTrack)
{
    const QString intent
        = QStringLiteral("; Recovery intent: /home/u/.local/share/Sorvi/metadata_restore_intents/b-0.json");
    const struct
    {
        const char* stage;
        QString message;
        const char* words;
    } cases[] = {
        {"lookup", "Track not found in library", "not found in the music library; nothing was written."},
        {"preview_check", "Track metadata changed since preview; refresh before applying.",
            "changed in the music library since Sorvi read it; left unchanged. Look it up again to see it as it is."},
        {"verified_restore", "Metadata changed before write: title",
            "changed in the music library since Sorvi read it; left unchanged. Look it up again to see it as it is."},
        {"verified_restore", "The Music library changed; this history belongs to another library.",
            "belongs to another music library; left unchanged."},
        {"verified_restore", "Field name: The file is locked or read-only. (-54); Rollback completed" + intent,
            "the music library refused the change: its file is locked or read-only. Left unchanged."},
        {"verified_restore", "Field artist: Parameter error. (-50); Rollback completed" + intent,
            "the music library refused one of the values; left unchanged."},
        {"verified_restore", "Field artist: Write verification mismatch; Rollback completed" + intent,
            "the music library did not keep the new values; left unchanged."},
        {"verified_restore",
            "Field artist: The file is locked or read-only. (-54); Rollback failed: name: The file is locked or "
            "read-only. (-54)"
                + intent,
            "only partly changed: some fields could not be put back. Restore Original can put it back."},
        {"verified_restore", "Field track_number: Invalid numeric metadata: -1",
            "a proposed value does not fit its field; left unchanged."},
        {"verified_restore", "Could not bind stable track identity",
            "could not be changed; left unchanged. The log has the details."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(repairFailureWords({QStringLiteral("0123456789ABCDEF"), QString::fromLatin1(c.stage), c.message}),
            QString::fromUtf8(c.words));
    }

    DirtyRepairReport report{QStringLiteral("Restored: 0, not found: 1, failed: 2\nPID A1: Field name: The file is "
                                            "locked or read-only. (-54); Rollback completed")
            + intent + QStringLiteral("\nPID GONE: Could not bind stable track identity"),
        {}, {}, {}};
    report.failures
        = {{"SRC", "verified_restore", "Field name: The file is locked or read-only. (-54); Rollback completed"},
            {"B", "lookup", "Track not found in library"},
            {"GONE", "verified_restore", "Could not bind stable track identity"}};
    DamageRepairCandidate relinked = found("A1");
    relinked.currentArtist = QStringLiteral("Band");
    relinked.rollbackSourcePersistentID = QStringLiteral("SRC");
    DamageRepairCandidate untitled = track("B", QStringLiteral("Album"), QStringLiteral("Solo"));
    untitled.currentArtist.clear();
    RunHarness h({relinked, untitled}, DamageRepairMode::modificationHistory);
    h.startBusy({"A1"});
    h.sheet().finishRestore(report, true);
    EXPECT_EQ(h.sheet().repairSummaryText(),
        QStringLiteral("Restored: 0, not found: 1, failed: 2\n"
                       "“Song A1” by Band: the music library refused the change: its file is locked or read-only. "
                       "Left unchanged.\n"
                       "“Solo”: not found in the music library; nothing was written.\n"
                       "A track: could not be changed; left unchanged. The log has the details."));
}
