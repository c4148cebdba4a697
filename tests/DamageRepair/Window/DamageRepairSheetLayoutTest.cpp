// What the review sheet's body shows, derived from the sheet's state, and
// the toolbar's confirmation requests.
#include "DamageRepair/Window/DamageRepairSheetLayout.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "SheetFixture.h"

#include <gtest/gtest.h>

namespace sorvi::test {
namespace {

using Content = DamageRepairSheetLayout::Content;

// Takes the candidate by value, so the caller's copy stays as it was and the helpers can be
// nested, as in restorable(withIssue(corrected(...))). The category decides what the sheet makes
// of the issue: "history_input_conflict" counts for Accept Current below, while "not_found" does
// not.
DamageRepairCandidate withIssue(DamageRepairCandidate c, const QString& category)
{
    c.runtimeIssueCount = 1;
    c.runtimeIssueCategory = category;
    return c;
}

// Gives the track a captured original, which is what makes it count for Restore Original. The
// tests depend on the value being set, not on 1000.0 itself.
DamageRepairCandidate restorable(DamageRepairCandidate c)
{
    c.rollbackOriginalCapturedAt = 1000.0;
    return c;
}

// Builds one journalled write for a track. The undo test checks how many of these entries reach
// the confirmation, not what they hold.
WriteRollbackJournalEntry journalEntry(const QString& pid)
{
    WriteRollbackJournalEntry entry;
    entry.persistentID = pid;
    entry.timestamp = 2000;
    entry.before.album = QStringLiteral("Album");
    return entry;
}

// Each row sets up one sheet state and names the content that must win when several could apply.
// An empty list that is loading shows the loading text even with no cache built, while a list that
// is already there stays on screen during a refresh.
TEST(DamageRepairSheetLayout, ContentShowsTheFirstStateThatApplies)
{
    const struct
    {
        // Printed through SCOPED_TRACE, so a failed expectation names its row.
        const char* name;
        QList<DamageRepairCandidate> candidates;
        bool loading;
        // False leaves out the presentation() call below, so the layout is derived from a sheet
        // whose cache has not been built.
        bool built;
        CandidateFilter filter;
        DamageRepairMode mode;
        Content content;
        QString text;
        QString symbol;
        // Depends on the mode as well as the content: with a filter that matches nothing, repair
        // keeps the card and restoreOnly hides it.
        bool selectionCard;
    } cases[] = {
        {"loading with nothing yet", {}, true, true, CandidateFilter::all, DamageRepairMode::repair, Content::loading,
            modeLoadingMessage(DamageRepairMode::repair), "", false},
        {"loading before the cache is built", {}, true, false, CandidateFilter::all,
            DamageRepairMode::modificationHistory, Content::loading,
            modeLoadingMessage(DamageRepairMode::modificationHistory), "", false},
        {"refreshing a list keeps it", {track("A")}, true, true, CandidateFilter::all, DamageRepairMode::repair,
            Content::list, "", "", true},
        {"cache not built yet", {track("A")}, false, false, CandidateFilter::all, DamageRepairMode::repair,
            Content::preparing, "", "", true},
        {"nothing to review", {}, false, true, CandidateFilter::all, DamageRepairMode::restoreOnly, Content::empty,
            modeEmptyMessage(DamageRepairMode::restoreOnly), "doc.text.magnifyingglass", false},
        {"filter matches nothing, repair keeps the card", {track("A")}, false, true, CandidateFilter::runtimeIssue,
            DamageRepairMode::repair, Content::noMatch, localizedString("damage_no_tracks_match_filter"),
            "line.3.horizontal.decrease.circle", true},
        {"filter matches nothing elsewhere hides the card", {track("A")}, false, true, CandidateFilter::runtimeIssue,
            DamageRepairMode::restoreOnly, Content::noMatch, localizedString("damage_no_tracks_match_filter"),
            "line.3.horizontal.decrease.circle", false},
        {"a list", {track("A"), withIssue(track("B"), "x")}, false, true, CandidateFilter::runtimeIssue,
            DamageRepairMode::restoreOnly, Content::list, "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each row keeps the filter, loading flag and cache of one row out of
        // the next.
        SheetHarness harness(c.candidates, c.mode);
        harness.session->setLoading(c.loading);
        DamageRepairSheet& sheet = harness.sheet();
        sheet.setActiveFilter(c.filter);
        // Asking for the presentation builds the cache on the spot. It comes after the loading
        // flag and the filter are set, so the cache reflects the row's final state.
        if (c.built)
            sheet.presentation();
        const auto layout = DamageRepairSheetLayout::of(sheet);
        EXPECT_EQ(layout.content, c.content);
        EXPECT_EQ(layout.contentText, c.text);
        EXPECT_EQ(layout.contentSymbol, c.symbol);
        EXPECT_EQ(layout.showsSelectionCard, c.selectionCard);
        // Derived rather than listed in the table: the indicator needs both loading and a list to
        // refresh. Of these rows only "refreshing a list keeps it" has both.
        EXPECT_EQ(layout.showsRefreshIndicator, c.loading && !c.candidates.isEmpty());
        EXPECT_EQ(layout.title, modeTitle(c.mode));
    }
}

// An empty list reads differently once the window's own scan has run: the text then reports the
// scan's result instead of the mode's usual empty message.
TEST(DamageRepairSheetLayout, EmptyAfterTheWindowScanSaysSo)
{
    SheetHarness harness;
    // Starts from the window's real request for this key and changes a local value of it, so
    // everything but the loading flag and the scan script stays as the window defines it.
    auto request = *DamageRepairWindowSession::requestForKey(DamageRepairWindowSession::MetadataRepairKey);
    request.isLoading = true;
    // Stands in for the real script run and answers "0" at once. The test then expects an empty
    // list and the text for a scan without candidates.
    request.scanScripts = [](const QString&, double, const std::function<void()>&) { return QStringLiteral("0"); };
    // The session is replaced before harness.sheet() is first called, so that the sheet under test
    // works on the scanning session.
    harness.session = std::make_unique<DamageRepairWindowSession>(std::move(request));
    DamageRepairSheet& sheet = harness.sheet();
    sheet.presentation();
    EXPECT_EQ(DamageRepairSheetLayout::of(sheet).content, Content::loading);
    harness.session->startScan();
    // The scan ends asynchronously. Without this wait the layout could be read in the middle of
    // it, and the text checked below would not be settled yet.
    ASSERT_TRUE(waitUntil([&] { return !harness.session->isScanning(); }));
    // The request started out as loading, and an empty list that is loading shows the loading
    // content, as checked above. Clearing the flag lets the empty state through.
    harness.session->setLoading(false);
    const auto layout = DamageRepairSheetLayout::of(sheet);
    EXPECT_EQ(layout.content, Content::empty);
    // Only the start of the text is fixed here, so more may follow the message. The next check
    // rules out the mode's ordinary empty text.
    EXPECT_TRUE(layout.contentText.startsWith(localizedString("damage_scan_no_candidates")));
    EXPECT_NE(layout.contentText, modeEmptyMessage(DamageRepairMode::repair));
    EXPECT_TRUE(layout.scanLibrary.visible);
}

// Every button's visibility and enabled state in each mode, idle and busy.
TEST(DamageRepairSheetLayout, ButtonsFollowModeAndBusyState)
{
    // One value for each kind of activity the buttons react to. A scoped lookup is tracked by a
    // count on the sheet, a full lookup by a flag, so the two are set up separately.
    enum class Busy { idle, loading, lookup, scopedLookup, repair };
    struct Expect
    {
        bool visible;
        bool enabled;
    };
    // Uses EXPECT, so a wrong visibility does not hide a wrong enabled state, and the name tells
    // which button failed.
    const auto check = [](const char* name, const DamageRepairButtonLayout& button, Expect expected) {
        EXPECT_EQ(button.visible, expected.visible) << name;
        EXPECT_EQ(button.enabled, expected.enabled) << name;
    };
    // Three modes by five busy states make fifteen combinations, each with a harness of its own.
    for (const DamageRepairMode mode :
        {DamageRepairMode::repair, DamageRepairMode::restoreOnly, DamageRepairMode::modificationHistory}) {
        for (const Busy busy : {Busy::idle, Busy::loading, Busy::lookup, Busy::scopedLookup, Busy::repair}) {
            SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " busy " << int(busy));
            // A has a correction, a history conflict and a captured original, so Apply, Accept
            // Current and Restore Original each have something to act on. A disabled button then
            // comes from the mode or the busy state, not from an empty selection.
            SheetHarness harness(
                {restorable(withIssue(corrected(track("A"), true, false), "history_input_conflict")), track("B")},
                mode);
            DamageRepairSheet& sheet = harness.sheet();
            sheet.presentation();
            sheet.setTrackSelection(true, {"A"});
            switch (busy) {
            case Busy::idle:
                break;
            case Busy::loading:
                harness.session->setLoading(true);
                break;
            case Busy::lookup:
                sheet.setLookupInProgress(true);
                break;
            case Busy::scopedLookup:
                sheet.setScopedLookupInProgressCount(1);
                break;
            case Busy::repair:
                sheet.startAcceptCurrent({"B"});
                // If the repair had not started, the expectations below would be compared with an
                // idle sheet, so the test stops here instead.
                ASSERT_TRUE(sheet.repairInProgress());
                break;
            }
            const auto layout = DamageRepairSheetLayout::of(sheet);
            const bool repair = mode == DamageRepairMode::repair;
            const bool history = mode == DamageRepairMode::modificationHistory;
            // Loading is left out on purpose: it does not make the layout busy. While loading,
            // Accept Current and Restore Original therefore stay enabled, but AI review and Lookup
            // All, which need a fully idle sheet, are disabled.
            const bool running = busy == Busy::lookup || busy == Busy::scopedLookup || busy == Busy::repair;
            EXPECT_EQ(layout.busy, running);
            check("AI review", layout.aiReview, {repair, repair && busy == Busy::idle});
            check("Lookup All", layout.lookupAll, {repair, repair && busy == Busy::idle});
            // Depends on repair alone among the busy states: the button stays enabled during
            // loading and both kinds of lookup. In history mode it is hidden and disabled.
            check("Ignore Next Time", layout.ignoreNextTime, {!history, !history && busy != Busy::repair});
            check("Undo Last Write", layout.undoLastWrite, {history, history && busy == Busy::idle});
            check("Accept Current", layout.acceptCurrent, {true, !running});
            check("Restore Original", layout.restoreOriginal, {true, !running});
            // Apply, like Ignore, stays usable while lookups run.
            check("Apply", layout.apply, {repair, repair && busy != Busy::repair});
            check("visible selection", layout.visibleSelection, {true, !running});
            EXPECT_EQ(layout.showsLookupControls, repair);
        }
    }
}

// Each button counts the part of the selection it can act on. A is corrected and restorable, B is
// corrected, C and D are plain, so selecting A, B and C gives 3 to ignore, 1 to restore and 2 to
// apply.
TEST(DamageRepairSheetLayout, ButtonTextsCountTheirSelections)
{
    SheetHarness harness(
        {restorable(corrected(track("A"), true, false)), corrected(track("B"), true, false), track("C"), track("D")});
    DamageRepairSheet& sheet = harness.sheet();
    sheet.presentation();
    // The layout is a value computed from the sheet at this moment. It has to be taken again after
    // each change of selection, or the old counts would be compared.
    auto layout = DamageRepairSheetLayout::of(sheet);
    EXPECT_EQ(layout.ignoreNextTime.text, "Ignore Next Time (0)");
    EXPECT_FALSE(layout.ignoreNextTime.enabled);
    EXPECT_EQ(layout.visibleSelection.text, "Select Visible (4)");
    EXPECT_EQ(layout.selectVisibleText, "Select Visible (4)");
    EXPECT_EQ(layout.clearVisibleText, "Clear Visible (4)");
    EXPECT_FALSE(layout.visibleSelectionClears);

    sheet.setTrackSelection(true, {"A", "B", "C"});
    layout = DamageRepairSheetLayout::of(sheet);
    EXPECT_EQ(layout.ignoreNextTime.text, "Ignore Next Time (3)");
    EXPECT_EQ(layout.restoreOriginal.text, "Restore Original (1)");
    EXPECT_EQ(layout.apply.text, formatPlaceholders(localizedString("damage_apply_selected_format"), {"2"}));
    EXPECT_TRUE(layout.apply.enabled);
    EXPECT_EQ(layout.selectedCount, 3);
    EXPECT_EQ(layout.badgeText, formatPlaceholders(localizedString("damage_candidates_selected_format"), {"3"}));
    // The reference text uses the same format with 4, the number of candidates, while the badge
    // itself shows the 3 that are selected.
    EXPECT_EQ(
        layout.badgeReferenceText, formatPlaceholders(localizedString("damage_candidates_selected_format"), {"4"}));

    // Adds D to the earlier selection instead of replacing it. All four visible tracks are then
    // selected, which turns the button from Select to Clear.
    sheet.setTrackSelection(true, {"D"});
    layout = DamageRepairSheetLayout::of(sheet);
    EXPECT_TRUE(layout.visibleSelectionClears);
    EXPECT_EQ(layout.visibleSelection.text, "Clear Visible (4)");
    EXPECT_EQ(layout.visibleSelectableIDs, (QSet<QString>{"A", "B", "C", "D"}));
}

// Visibility and enabled state have different sources: a conflict in the list makes the button
// visible, a selected conflict makes it enabled. C has an issue of another category and never
// counts.
TEST(DamageRepairSheetLayout, AcceptCurrentCountsOnlySelectedHistoryConflicts)
{
    SheetHarness harness({withIssue(track("A"), "history_input_conflict"),
        withIssue(track("B"), "history_input_conflict"), withIssue(track("C"), "not_found")});
    DamageRepairSheet& sheet = harness.sheet();
    sheet.presentation();
    EXPECT_TRUE(sheet.hasHistoryInputConflict());

    sheet.setTrackSelection(true, {"C"});
    auto layout = DamageRepairSheetLayout::of(sheet);
    // Shown for an unselected conflict, but with nothing to accept.
    EXPECT_TRUE(layout.acceptCurrent.visible);
    EXPECT_FALSE(layout.acceptCurrent.enabled);
    EXPECT_EQ(layout.acceptCurrent.text, "Accept Current (0)");
    EXPECT_EQ(layout.acceptCurrent.toolTip,
        "Keep the selected tracks as they are now in your music library and record those values as the new history "
        "baseline.");

    // C is still selected from before, so three tracks are selected, yet the accept set holds just
    // the two conflicts.
    sheet.setTrackSelection(true, {"B", "A"});
    layout = DamageRepairSheetLayout::of(sheet);
    EXPECT_EQ(layout.acceptSet, (QSet<QString>{"A", "B"}));
    EXPECT_EQ(layout.acceptCurrent.text, "Accept Current (2)");
    EXPECT_TRUE(layout.acceptCurrent.enabled);
    sheet.requestAcceptCurrent(layout.acceptSet);
    ASSERT_TRUE(sheet.activeConfirmation());
    EXPECT_EQ(sheet.activeConfirmation()->kind, ConfirmationState::Kind::acceptCurrent);
    // The set handed over has no order, but the confirmation lists the IDs as A, B. The comparison
    // is with a list, so this order is part of what is checked.
    EXPECT_EQ(sheet.activeConfirmation()->persistentIDs, (QStringList{"A", "B"}));

    SheetHarness plain({withIssue(track("A"), "not_found")});
    plain.sheet().presentation();
    plain.sheet().setTrackSelection(true, {"A"});
    EXPECT_FALSE(plain.sheet().hasHistoryInputConflict());
    EXPECT_FALSE(DamageRepairSheetLayout::of(plain.sheet()).acceptCurrent.visible);
    // An empty set opens no confirmation, so a request with nothing to accept ends quietly.
    plain.sheet().requestAcceptCurrent({});
    EXPECT_FALSE(plain.sheet().activeConfirmation());

    // The button follows the list as it changes, both ways.
    plain.session->setCandidates({withIssue(track("A"), "history_input_conflict")});
    // No presentation() call stands between the new list and this check, so the button's
    // visibility must follow the session's candidates without the test rebuilding the cache.
    EXPECT_TRUE(DamageRepairSheetLayout::of(plain.sheet()).acceptCurrent.visible);
    harness.session->setCandidates({withIssue(track("C"), "not_found")});
    EXPECT_FALSE(sheet.hasHistoryInputConflict());
}

// With no total known the maximum is held at 1 so that the bar has a range to draw in, while the
// text still gives the true 0/0.
TEST(DamageRepairSheetLayout, LookupProgressDrawsAgainstAtLeastOne)
{
    SheetHarness harness({track("A"), track("B")});
    DamageRepairSheet& sheet = harness.sheet();
    sheet.presentation();
    auto layout = DamageRepairSheetLayout::of(sheet);
    EXPECT_FALSE(layout.showsLookupProgress);

    sheet.setLookupInProgress(true); // a lookup with no total yet
    layout = DamageRepairSheetLayout::of(sheet);
    EXPECT_TRUE(layout.showsLookupProgress);
    EXPECT_EQ(layout.lookupProgressMaximum, 1);
    EXPECT_EQ(layout.lookupProgressText, "0/0");
    EXPECT_EQ(layout.lookupProgressAccessibleValue, "0 / 0");
    EXPECT_EQ(layout.lookupProgressAccessibleName, localizedString("review_lookup_progress"));
    // Clears the flag set by hand, so that the progress checked next comes from
    // lookupAllCandidates alone.
    sheet.setLookupInProgress(false);

    sheet.lookupAllCandidates();
    layout = DamageRepairSheetLayout::of(sheet);
    EXPECT_TRUE(layout.showsLookupProgress);
    // The total is known as soon as the lookup starts: two candidates, none finished, hence 0/2.
    EXPECT_EQ(layout.lookupProgressMaximum, 2);
    EXPECT_EQ(layout.lookupProgressText, "0/2");
    EXPECT_FALSE(layout.lookupAll.enabled);

    // Progress belongs to the lookup controls of repair mode, so a running lookup does not show it
    // in history mode.
    SheetHarness history({track("A")}, DamageRepairMode::modificationHistory);
    history.sheet().setLookupInProgress(true);
    EXPECT_FALSE(DamageRepairSheetLayout::of(history.sheet()).showsLookupProgress);
}

// The counters describe the list, while the diagnostics line comes from the library cleanup. The
// cleanup therefore has to run to its end before the layout is read.
TEST(DamageRepairSheetLayout, SummaryCardCountsAndDiagnostics)
{
    SheetHarness harness({corrected(track("A"), true, false), withIssue(track("B"), "not_found"), track("C")});
    // The snapshot must hold tracks, because a cleanup that reads an empty library stops before it
    // prunes. It names all three candidates, so none of them counts as deleted.
    harness.services.readLibrarySnapshot = [] { return LibraryTrackCount{3, {"A", "B", "C"}}; };
    harness.services.pruneDeletedTracks
        = [](const LibraryTrackCount&, const QSet<QString>&) { return QSet<QString>(); };
    harness.services.recentIssuesByPID = [](int) {
        RuntimeIssueRecord record;
        record.persistentID = QStringLiteral("X");
        record.category = QStringLiteral("not_found");
        record.reason = QStringLiteral("No target metadata matched.");
        // Both entries share one record, whose persistentID is X. The expected count of 2
        // therefore goes by the entries of the hash, not by the ID inside the record.
        return QHash<QString, RuntimeIssueRecord>{{"X", record}, {"Y", record}};
    };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.presentation();
    sheet.startLibraryCleanup();
    harness.work.runAll();
    auto layout = DamageRepairSheetLayout::of(sheet);
    const auto format
        = [](const char* key, int n) { return formatPlaceholders(localizedString(key), {QString::number(n)}); };
    // The lines come in a fixed order: the total, the tracks with an issue (B), then the tracks
    // with a correction (A).
    EXPECT_EQ(layout.counters,
        (QStringList{"3 tracks", "1 of them is linked to an issue an earlier run reported.",
            format("damage_candidates_with_corrections_format", 1)}));
    EXPECT_EQ(layout.unmatchedDiagnostics, "2 unresolved catalogue lookups kept in diagnostics; no repair evidence.");
    EXPECT_TRUE(layout.summary.isEmpty());

    sheet.setActiveFilter(CandidateFilter::runtimeIssue);
    sheet.presentation();
    layout = DamageRepairSheetLayout::of(sheet);
    // The active filter adds a line, which takes the second place. The size is asserted first
    // because the next line indexes into the list.
    ASSERT_EQ(layout.counters.size(), 4);
    EXPECT_EQ(layout.counters[1], format("damage_showing_count_format", 1));

    // Another scope keeps its diagnostics out; other modes do not count corrections.
    SheetHarness restore(
        {corrected(track("A"), true, false)}, DamageRepairMode::restoreOnly, DamageRepairReviewScope::restoreWorkflow);
    restore.sheet().presentation();
    layout = DamageRepairSheetLayout::of(restore.sheet());
    EXPECT_EQ(layout.counters, QStringList{"1 track"});
    EXPECT_TRUE(layout.unmatchedDiagnostics.isEmpty());
}

// The journal read is queued and its answer arrives later, so the sheet's state has to be checked
// both at the request and again when the answer comes.
TEST(DamageRepairSheetLayout, UndoLastWriteReadsTheJournalOffTheMainThread)
{
    QList<WriteRollbackJournalEntry> journal;
    int reads = 0;
    SheetHarness harness({track("A")}, DamageRepairMode::modificationHistory);
    // Captures the journal by reference, so entries assigned later in the test are what the next
    // read returns.
    harness.services.lastWriteEntries = [&] {
        ++reads;
        return journal;
    };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.presentation();

    // Nothing journalled: the summary says so and no confirmation opens.
    sheet.requestUndoLastWrite();
    // Right after the request nothing has been read: the read waits in the work queue until
    // runAll.
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(sheet.activeConfirmation());
    harness.work.runAll();
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(sheet.activeConfirmation());
    EXPECT_EQ(sheet.repairSummaryText(), "No recent Sorvi write is available to undo.");
    EXPECT_EQ(DamageRepairSheetLayout::of(sheet).summary, "No recent Sorvi write is available to undo.");

    journal = {journalEntry("A"), journalEntry("B")};
    sheet.requestUndoLastWrite();
    harness.work.runAll();
    ASSERT_TRUE(sheet.activeConfirmation());
    EXPECT_EQ(sheet.activeConfirmation()->kind, ConfirmationState::Kind::undoLastWrite);
    EXPECT_EQ(sheet.activeConfirmation()->entries.size(), 2);
    // Closes the confirmation, so that the later check for none cannot be upset by this one.
    sheet.setConfirmationPresented(false);

    // A repair that starts while the journal is read makes the answer stale.
    sheet.requestUndoLastWrite();
    sheet.startAcceptCurrent({"A"});
    harness.work.runAll();
    EXPECT_FALSE(sheet.activeConfirmation());

    // While a repair runs nothing is read at all.
    const QString progress = sheet.repairSummaryText();
    sheet.requestUndoLastWrite();
    EXPECT_TRUE(harness.work.queue.empty());
    EXPECT_FALSE(sheet.activeConfirmation());
    EXPECT_EQ(sheet.repairSummaryText(), progress);
    // The empty read, the one that opened the confirmation and the one whose answer was dropped
    // make three. The request made during the repair adds none.
    EXPECT_EQ(reads, 3);
}

// The count in the confirmation is that of tracks with a captured original. Three are selected,
// but C has none, so it says 2.
TEST(DamageRepairSheetLayout, RestoreRequestCountsRestorableSelection)
{
    SheetHarness harness({restorable(track("A")), restorable(track("B")), track("C")});
    DamageRepairSheet& sheet = harness.sheet();
    sheet.presentation();
    sheet.requestRestoreOriginal(); // nothing selected to restore
    EXPECT_FALSE(sheet.activeConfirmation());
    sheet.setTrackSelection(true, {"A", "B", "C"});
    sheet.requestRestoreOriginal();
    ASSERT_TRUE(sheet.activeConfirmation());
    EXPECT_EQ(sheet.activeConfirmation()->kind, ConfirmationState::Kind::restore);
    EXPECT_EQ(sheet.activeConfirmation()->selectionCount, 2);
}

} // namespace
} // namespace sorvi::test
