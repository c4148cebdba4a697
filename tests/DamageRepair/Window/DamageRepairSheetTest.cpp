/*
 * Drives the review sheet through its public calls and checks what happens to the session's list,
 * the selection and the built presentation. The harness supplies stub services and holds
 * background work in a queue until a test runs it, which lets a test place a repair, a close or a
 * newer request between a question and its answer. Services and replacement sessions are put in
 * place before the sheet is first asked for. Changes to the list reach listeners in a later event
 * loop turn, so tests that count updates process events first.
 */
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "Common/Localization.h"
#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/DamageRepairSheetLayout.h"
#include "SheetFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace sorvi;
using namespace sorvi::test;

namespace {

// Takes the count from the list, so a snapshot's number and its IDs agree.
LibraryTrackCount library(const QStringList& ids) { return {qint64(ids.size()), ids}; }

// The persistentID is the same for each record. The cleanup test tells its records apart by their
// hash keys and by category and reason.
RuntimeIssueRecord issue(const QString& category, const QString& reason)
{
    RuntimeIssueRecord record;
    record.persistentID = QStringLiteral("X");
    record.category = category;
    record.reason = reason;
    return record;
}

} // namespace

// Follows one cleanup from the library read through the prune to the unmatched count. B is missing
// from the library, so it has to leave both the list and the selection.
TEST(DamageRepairSheet, LibraryCleanupDropsDeletedTracksAndCountsUnmatchedIssues)
{
    SheetHarness harness({track("A"), track("B"), track("C")});
    QSet<QString> pruneAsked;
    harness.services.readLibrarySnapshot = [] { return library({"A", "C"}); };
    // Answers as a real prune would for this snapshot: with A and C in the library and A, B and C
    // asked about, it removes B. It also records the question, so the test can check that the
    // whole list was passed on.
    harness.services.pruneDeletedTracks = [&](const LibraryTrackCount& snapshot, const QSet<QString>& candidates) {
        pruneAsked = candidates;
        QSet<QString> removed;
        for (const QString& id : candidates) {
            if (!snapshot.persistentIDs.contains(id))
                removed.insert(id);
        }
        return removed;
    };
    harness.services.recentIssuesByPID = [](int days) {
        EXPECT_EQ(days, 120);
        // Only the first record counts. Its category and reason match once case and outer spaces
        // are ignored; the second has another reason and the third another category.
        return QHash<QString, RuntimeIssueRecord>{
            {"1", issue(" Not_Found ", "No target metadata matched. ")},
            {"2", issue("not_found", "something else")},
            {"3", issue("resolver_failure", "No target metadata matched.")},
        };
    };
    DamageRepairSheet& sheet = harness.sheet();
    // B is selected so that its removal shows in the selection too, leaving C.
    sheet.setTrackSelection(true, {"B", "C"});
    sheet.handleAppear();
    EXPECT_TRUE(sheet.libraryCleanupInProgress());
    sheet.startLibraryCleanup(); // one at a time
    EXPECT_EQ(harness.work.queue.size(), 1u);
    // The queue holds just the read at this point. The prune is queued when the read is answered,
    // and runAll carries on through it.
    harness.work.runAll();
    EXPECT_EQ(pruneAsked, (QSet<QString>{"A", "B", "C"}));
    EXPECT_EQ(idsOf(harness.session->candidates()), (QStringList{"A", "C"}));
    EXPECT_EQ(sheet.selectedIDs(), QSet<QString>{"C"});
    EXPECT_EQ(sheet.unmatchedCatalogDiagnosticCount(), 1);
    EXPECT_FALSE(sheet.libraryCleanupInProgress());
}

// An empty snapshot is a library the Music app has not loaded yet: the
// cleanup pruned every issue, review and candidate from it.
TEST(DamageRepairSheet, LibraryCleanupKeepsEverythingWhenTheLibraryReadsEmpty)
{
    SheetHarness harness({track("A"), track("B")});
    bool pruned = false;
    harness.services.readLibrarySnapshot = [] { return library({}); };
    // Would remove every candidate if it were asked, so a cleanup that went ahead would show both
    // in the flag and in an empty list.
    harness.services.pruneDeletedTracks = [&](const LibraryTrackCount&, const QSet<QString>& candidates) {
        pruned = true;
        return candidates;
    };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.startLibraryCleanup();
    harness.work.runAll();
    EXPECT_FALSE(pruned);
    EXPECT_EQ(idsOf(harness.session->candidates()), (QStringList{"A", "B"}));
    // The flag has to clear on this early way out as well, because a second cleanup does not start
    // while one is in progress.
    EXPECT_FALSE(sheet.libraryCleanupInProgress());
}

TEST(DamageRepairSheet, LibraryCleanupStaysOutOfRepairsAndOtherScopes)
{
    // Shared by both sheets below. The restore sheet queues nothing, so the single read expected
    // at the end belongs to the repair sheet.
    int reads = 0;
    const auto read = [&] {
        ++reads;
        return library({"A"});
    };
    SheetHarness restore(
        {track("A"), track("B")}, DamageRepairMode::restoreOnly, DamageRepairReviewScope::restoreWorkflow);
    restore.services.readLibrarySnapshot = read;
    restore.sheet().handleAppear();
    EXPECT_TRUE(restore.work.queue.empty());

    SheetHarness harness({track("A"), track("B")});
    bool pruned = false;
    harness.services.readLibrarySnapshot = read;
    // Would take B away, so the unchanged list of two shows that the prune was not applied.
    harness.services.pruneDeletedTracks = [&](const LibraryTrackCount&, const QSet<QString>&) {
        pruned = true;
        return QSet<QString>{"B"};
    };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.startLibraryCleanup();
    // The read is already queued and still runs, which is why one read is counted. Its answer
    // finds a repair running and goes no further, so the prune is not asked.
    sheet.startAcceptCurrent({"A"}); // a repair starts while the library is read
    harness.work.runAll();
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(pruned);
    EXPECT_EQ(harness.session->candidates().size(), 2);
    EXPECT_FALSE(sheet.libraryCleanupInProgress());
    sheet.startLibraryCleanup(); // and none starts during it
    EXPECT_TRUE(harness.work.queue.empty());
}

// The prune runs after the read, on a worker of its own: a repair that
// starts between the two keeps its list as it started it.
TEST(DamageRepairSheet, RepairMendsLibraryCleanupLeavesTheListOfARepairStartedDuringThePrune)
{
    SheetHarness harness({track("A"), track("B")});
    harness.services.readLibrarySnapshot = [] { return library({"A"}); };
    harness.services.pruneDeletedTracks
        = [](const LibraryTrackCount&, const QSet<QString>&) { return QSet<QString>{"B"}; };
    DamageRepairSheet& sheet = harness.sheet();
    // Both tracks are selected, so applying the prune's answer would show in the selection as well
    // as in the list.
    sheet.setTrackSelection(true, {"A", "B"});
    sheet.startLibraryCleanup();
    harness.work.runNext(); // the library is read; the prune is queued
    // Confirms that the prune is a queue item of its own. Without that, the repair below would not
    // start between the read and the prune.
    ASSERT_EQ(harness.work.queue.size(), 1u);
    sheet.startAcceptCurrent({"A", "B"});
    ASSERT_TRUE(sheet.repairInProgress());
    // The prune runs and answers with B, but the repair has started since, so the answer must not
    // touch the list.
    harness.work.runAll();
    EXPECT_EQ(idsOf(harness.session->candidates()), (QStringList{"A", "B"}));
    EXPECT_TRUE(sheet.selectedIDs().contains("B"));
    EXPECT_FALSE(sheet.libraryCleanupInProgress());
}

TEST(DamageRepairSheet, ClosedWindowDropsLateAnswers)
{
    SheetHarness harness({track("A"), track("B")});
    harness.services.readLibrarySnapshot = [] { return library({"A"}); };
    harness.services.pruneDeletedTracks
        = [](const LibraryTrackCount&, const QSet<QString>&) { return QSet<QString>{"B"}; };
    // Keeps each stored list, so the test can check how often the sheet stored as well as what it
    // stored.
    QList<QList<DamageRepairCandidate>> stored;
    harness.services.storePending
        = [&](const QList<DamageRepairCandidate>& list, DamageRepairReviewScope scope, int days) {
              EXPECT_EQ(scope, DamageRepairReviewScope::repairWorkflow);
              EXPECT_EQ(days, 120);
              stored.append(list);
          };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.handleAppear();
    sheet.close(); // the pending list is stored on the way out
    // Runs the cleanup that was queued before the close. Its prune would remove B, but the closed
    // sheet ignores the answer.
    harness.work.runAll();
    EXPECT_EQ(harness.session->candidates().size(), 2);
    // Exactly one store: closing writes the list with both tracks, and the late work does not
    // write it again.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].size(), 2);
}

TEST(DamageRepairSheet, StaleSnapshotLoadIsDropped)
{
    DamageRepairCandidate linked = track("A");
    // Written in upper case here and in lower case in the journal below, so the entry is found
    // only if the match ignores case.
    linked.rollbackSourcePersistentID = QStringLiteral("OLD");
    SheetHarness harness({linked});
    int reads = 0;
    harness.services.latestJournalEntries = [&] {
        WriteRollbackJournalEntry entry;
        entry.persistentID = QStringLiteral("old");
        // The title carries the number of the read, which shows at the end whose answer was kept.
        entry.before.title = QStringLiteral("Read %1").arg(++reads);
        return QHash<QString, WriteRollbackJournalEntry>{{"old", entry}};
    };
    DamageRepairSheet& sheet = harness.sheet();
    // Expanding a track's metadata is what starts the load of the original snapshots.
    sheet.setExpandedMetadataIDs({"A"});
    EXPECT_TRUE(sheet.originalSnapshotsLoading());
    sheet.resetOriginalSnapshots(); // a write ended: the first load is stale
    // The reset queues a second load without taking the first out of the queue, so the first still
    // runs and has to be recognised as stale.
    ASSERT_EQ(harness.work.queue.size(), 2u);
    harness.work.runNext();
    EXPECT_FALSE(sheet.originalSnapshotsLoaded());
    harness.work.runNext();
    EXPECT_TRUE(sheet.originalSnapshotsLoaded());
    // The snapshot is filed under the candidate's own ID, A, although the journal entry belongs to
    // the track it was linked from. "Read 2" shows that the second load supplied it.
    EXPECT_EQ(sheet.originalMetadataSnapshots().value("A").title, "Read 2");
}

// The answer is applied to the list as it stands when it arrives, not to the list that was sent.
// Putting the kept tracks A and C in place of the list would lose D, which was added in between.
TEST(DamageRepairSheet, IgnoreDecisionsDropTheirCandidates)
{
    SheetHarness harness({track("A"), track("B"), track("C")});
    harness.services.removeIgnored = [](const QList<DamageRepairCandidate>& list, DamageRepairReviewScope) {
        QList<DamageRepairCandidate> kept;
        for (const DamageRepairCandidate& c : list) {
            if (c.persistentID != u"B")
                kept.append(c);
        }
        return kept;
    };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setTrackSelection(true, {"A", "B"});
    sheet.dropIgnoredCandidates();
    // A track the list gained meanwhile stays.
    harness.session->setCandidates(harness.session->candidates() + QList<DamageRepairCandidate>{track("D")});
    harness.work.runAll();
    EXPECT_EQ(idsOf(harness.session->candidates()), (QStringList{"A", "C", "D"}));
    // B leaves the selection together with the list, so no selected ID points to a dropped track.
    EXPECT_EQ(sheet.selectedIDs(), QSet<QString>{"A"});
}

// Codes are matched without regard to case, and unknown ones are left out: "KR" becomes kr and
// "xx" sets nothing. Album names are trimmed, so " Real " becomes "Real", and "Unknown Album" goes
// under the shared key for unknown albums.
TEST(DamageRepairSheet, InitialRegionCodesApplyOnce)
{
    SheetHarness harness({track("A")});
    DamageRepairWindowSession::Request request;
    request.key = QStringLiteral("main.suspiciousReview");
    request.initialLookupRegions = initialLookupRegions(
        {{"A", "KR"}, {"B", "xx"}}, {{"  Unknown Album ", "kr"}, {"Other", "xx"}, {" Real ", "ZH-Hant-TW"}});
    harness.session = std::make_unique<DamageRepairWindowSession>(request);
    DamageRepairSheet& sheet = harness.sheet();
    // The overrides are taken over from the session's request when the sheet appears, so the
    // request has to be in place before this call.
    sheet.handleAppear();
    EXPECT_EQ(sheet.rowLookupRegionOverride(), (QHash<QString, LookupRegion>{{"A", LookupRegion::kr}}));
    EXPECT_EQ(sheet.albumLookupRegionOverride(),
        (QHash<QString, LookupRegion>{{UnknownAlbumKey, LookupRegion::kr}, {"Real", LookupRegion::zhHantTW}}));
}

// A selected track is held for its correction, its captured original or both. When the list
// changes, the rebuild works out again which of these still hold, and closes a confirmation that
// has lost its subject.
TEST(DamageRepairSheet, SelectionFollowsTheCache)
{
    QList<DamageRepairCandidate> list{corrected(track("A"), true, false), track("B"), track("C")};
    // A now has just a correction, B just an original and C neither, so each set below has a known
    // single member.
    list[1].rollbackOriginalCapturedAt = 1;
    SheetHarness harness(list, DamageRepairMode::modificationHistory, DamageRepairReviewScope::modificationHistory);
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setSelection(true, {"A", "B", "C", "missing"});
    EXPECT_EQ(sheet.selectedIDs(), (QSet<QString>{"A", "B"})); // C is not selectable in history mode
    EXPECT_EQ(sheet.selectedCorrectionIDs(), QSet<QString>{"A"});
    EXPECT_EQ(sheet.selectedRestoreIDs(), QSet<QString>{"B"});
    EXPECT_TRUE(sheet.canApplySelection());

    sheet.requestApply();
    ASSERT_TRUE(sheet.activeConfirmation());
    sheet.deselect({});
    EXPECT_TRUE(sheet.activeConfirmation()); // an empty deselect changes nothing

    // A new lookup takes A's correction: the Apply confirmation closes at
    // the next rebuild, and A stays selected for its history.
    list[0].lookupStatus = DamageLookupStatus::pending();
    // A loses its correction through the pending status above but gains an original. It therefore
    // moves from the correction set to the restore set and stays selected.
    list[0].rollbackOriginalCapturedAt = 2;
    harness.session->setCandidates(list);
    // The rebuild happens inside this call, and the confirmation and selection are brought in line
    // with the new list there. That is why the checks come after it.
    sheet.presentation();
    EXPECT_FALSE(sheet.activeConfirmation());
    EXPECT_TRUE(sheet.selectedCorrectionIDs().isEmpty());
    EXPECT_EQ(sheet.selectedRestoreIDs(), (QSet<QString>{"A", "B"}));

    sheet.setActiveConfirmation(ConfirmationState::restore(2));
    // With both originals gone and A's correction already lost, no track is selectable, so the
    // restore confirmation and the selection both have to go.
    list[0].rollbackOriginalCapturedAt.reset();
    list[1].rollbackOriginalCapturedAt.reset();
    harness.session->setCandidates(list);
    sheet.presentation();
    EXPECT_FALSE(sheet.activeConfirmation());
    EXPECT_TRUE(sheet.selectedIDs().isEmpty()); // nothing selectable is left

    EXPECT_EQ(DamageRepairSheet::visibleSelectionButtonTitle(false, 4), "Select Visible (4)");
    EXPECT_EQ(DamageRepairSheet::visibleSelectionButtonTitle(true, 2), "Clear Visible (2)");
}

TEST(DamageRepairSheet, RebuildsOncePerEventLoopTurn)
{
    SheetHarness harness({track("A"), track("B")});
    DamageRepairSheet& sheet = harness.sheet();
    int rebuilt = 0;
    QObject::connect(&sheet, &DamageRepairSheet::presentationChanged, [&] { ++rebuilt; });
    // Four changes follow without a turn of the event loop between them. They are to be gathered
    // into one rebuild, so the count stays 0 until events are processed.
    harness.session->setCandidates({track("A")});
    sheet.setActiveFilter(CandidateFilter::runtimeIssue);
    sheet.setLookupInProgress(true);
    harness.session->setCandidates({track("A"), track("C")});
    EXPECT_EQ(rebuilt, 0);
    processEvents();
    EXPECT_EQ(rebuilt, 1);
    // The single rebuild works from the last state, with the second list and the filter, not from
    // the state at the first change.
    EXPECT_EQ(sheet.presentation().candidates.size(), 2);
    EXPECT_EQ(sheet.presentation().filter, CandidateFilter::runtimeIssue);
}

// A long list is sorted and grouped off the GUI thread and arrives as one
// update; until then the sheet shows it as being prepared, and a change
// made meanwhile is built after it.
TEST(DamageRepairSheet, LongListIsBuiltOffTheGuiThreadAndArrivesAsOneUpdate)
{
    // Ten over the threshold leaves room for the two removals below, so each of the three builds
    // is still long enough to leave the GUI thread.
    const int count = int(DamageRepairSheet::BackgroundBuildThreshold) + 10;
    QList<DamageRepairCandidate> list;
    // Numbers run downwards, so the input is not in the order expected of the result. With i % 40
    // the tracks fall into albums 0 to 39.
    for (int i = count; i > 0; --i)
        list.append(
            track(QString::number(i), QStringLiteral("Album %1").arg(i % 40), QStringLiteral("Song %1").arg(i)));
    SheetHarness harness(list);
    DamageRepairSheet& sheet = harness.sheet();
    // One entry for each update, holding the size of the filtered list. It shows both how many
    // builds arrived and which list each one came from.
    QList<qsizetype> updates;
    QObject::connect(&sheet, &DamageRepairSheet::presentationChanged, [&](const QSet<QString>&, bool patched) {
        EXPECT_FALSE(patched);
        updates.append(sheet.builtPresentation().filtered.size());
    });
    // Held work runs on a thread of its own, its answers then delivered,
    // until that many builds arrived: an answer may queue the next build
    // only a turn or two later.
    const auto runHeldWorkUntil = [&harness, &updates](qsizetype builds) {
        return waitUntil([&] {
            while (!harness.work.queue.empty()) {
                std::thread worker(std::move(harness.work.queue.front()));
                harness.work.queue.pop_front();
                worker.join();
            }
            return updates.size() >= builds;
        });
    };

    sheet.buildPresentationCache();
    processEvents();
    EXPECT_TRUE(updates.isEmpty());
    // The build is held in the queue, so the sheet must still report an unbuilt cache although
    // events have been processed.
    EXPECT_FALSE(sheet.builtPresentation().isBuilt);
    EXPECT_EQ(DamageRepairSheetLayout::of(sheet).content, DamageRepairSheetLayout::Content::preparing);

    ASSERT_FALSE(harness.work.queue.empty());
    ASSERT_TRUE(runHeldWorkUntil(1));
    EXPECT_EQ(updates, QList<qsizetype>{count});
    const PresentationCache& built = sheet.builtPresentation();
    ASSERT_TRUE(built.isBuilt);
    EXPECT_EQ(built.groups.size(), 40);
    EXPECT_EQ(built.groups.first().title, QStringLiteral("Album 0"));
    // One row for each track and one header for each of the 40 albums.
    EXPECT_EQ(built.largeListRows.size(), count + 40);
    EXPECT_EQ(DamageRepairSheetLayout::of(sheet).content, DamageRepairSheetLayout::Content::list);

    // Changed while a build is under way: the newer list is built next.
    list.removeLast();
    harness.session->setCandidates(list);
    processEvents();
    ASSERT_EQ(harness.work.queue.size(), 1u);
    list.removeLast();
    harness.session->setCandidates(list);
    processEvents();
    EXPECT_EQ(harness.work.queue.size(), 1u) << "one build at a time";
    // The first build and the two that follow make three. The build already queued is allowed to
    // finish, and the newer list is built after it.
    ASSERT_TRUE(runHeldWorkUntil(3));
    // Gives a surplus build time to be queued before the check that there is none.
    processEvents(50);
    EXPECT_TRUE(harness.work.queue.empty()) << "built more than the newest list";
    EXPECT_EQ(updates, (QList<qsizetype>{count, count - 1, count - 2}));
}

// A lookup result changes what a row shows, not which rows there are. The model has to report this
// as a change of data, because a reset would make views drop their state.
TEST(DamageRepairSheet, ListModelKeepsRowsAcrossALookupBatch)
{
    QList<DamageRepairCandidate> list;
    for (int i = 0; i < 6; ++i)
        list.append(track(QString::number(i), QStringLiteral("Album %1").arg(i % 2), QStringLiteral("Song %1").arg(i)));
    SheetHarness harness(list);
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setLookupInProgress(true);
    DamageRepairListModel model(sheet);
    processEvents();
    // Six tracks in two albums, Album 0 and Album 1, with a header each: 6 + 2 = 8 rows.
    ASSERT_EQ(model.rowCount(), 8);
    EXPECT_EQ(model.rowIDs().first(), "header:Album 0");
    EXPECT_EQ(model.data(model.index(0), DamageRepairListModel::IsHeaderRole).toBool(), true);
    EXPECT_EQ(model.data(model.index(0)).toString(), "Album 0 (3)");

    // Connected after the model's first fill, so what is counted comes from the lookup result
    // alone.
    int resets = 0;
    QList<int> changedRows;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
        // A change that spans several rows is recorded as -1, which cannot equal the expected row
        // and so fails the check.
        changedRows.append(from.row() == to.row() ? from.row() : -1);
    });
    list[2].lookupStatus = DamageLookupStatus::notFound();
    harness.session->setCandidates(list);
    processEvents();
    EXPECT_EQ(resets, 0);
    // Found by its ID, so the test does not depend on where grouping and sorting put the track.
    const int row = model.rowOf("candidate:2");
    EXPECT_EQ(changedRows, QList<int>{row});
    EXPECT_TRUE(model.data(model.index(row)).toString().contains(localizedString("damage_status_not_found")));

    // Checking a row selects its track.
    EXPECT_TRUE(model.setData(model.index(row), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(sheet.selectedIDs(), QSet<QString>{"2"});
    EXPECT_TRUE(model.countsText().contains("1 selected"));
}
