// The review sheet's body: the areas it shows, its buttons' states and
// actions, the confirmation alert, and how it looks at the window's minimum
// and at a large size.
#include "DamageRepair/Window/Widgets/DamageRepairSheetView.h"

#include "AIReview/Widgets/AIReviewSheetView.h"
#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/SheetFixture.h"
#include "DamageRepair/Window/Widgets/DamageRepairCandidateList.h"
#include "DamageRepair/Window/Widgets/DamageRepairWindow.h"
#include "DamageRepair/Window/Widgets/MetadataDetailView.h"
#include "DamageRepair/Window/Widgets/PanelCard.h"
#include "DamageRepair/Window/Widgets/SelectedCountBadge.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "support/FocusWalk.h"
#include "support/RenderCheck.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

namespace sorvi::test {
namespace {

using Content = DamageRepairSheetLayout::Content;

// Runs the queued refresh and the layout passes it asks for.
void settle()
{
    // One pass is seldom enough: a refresh handled in it may post a layout request, and that
    // layout may post more. Four rounds cover this chain, and the fixed count keeps the call from
    // hanging on a widget that reposts without end.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Takes the candidate by value so that it can wrap track() or corrected() inside an initializer
// list. One unresolved issue of this category is what makes a track count for Accept Current, as
// the button test shows with its "(1)" for three selected tracks.
DamageRepairCandidate conflicted(DamageRepairCandidate c)
{
    c.runtimeIssueCount = 1;
    c.runtimeIssueCategory = QStringLiteral("history_input_conflict");
    c.rollbackOriginalCapturedAt = 1000.0;
    return c;
}

// A text label shows its whole text: nothing cut at the right edge.
void expectUnclipped(const QLabel* label)
{
    // Hidden labels are passed over because their geometry may never have been laid out. Callers
    // can therefore hand over every label of a view, whatever page or mode it belongs to.
    if (!label || !label->isVisible())
        return;
    // A wrapping label may well be narrower than its text, so its height is what counts. If 200
    // pixels of width need three lines of 16 pixels, any height below 48 would cut the last line.
    if (label->wordWrap()) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        return;
    }
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
}

// Unlike the label overload this one takes no null, so the button must exist even in modes that
// hide it. The size hint is used instead of the bare text width because it also covers the padding
// of the style.
void expectUnclipped(const QPushButton* button)
{
    if (!button->isVisible())
        return;
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
}

// A click at a point of the widget (its centre by default), as the mouse
// gives it.
void click(QWidget* widget, std::optional<QPoint> at = std::nullopt)
{
    const QPoint point = at.value_or(widget->rect().center());
    // Press and release are both needed, since a button clicks on the release only after it has
    // seen the press. The release carries NoButton as its button state because Qt reports the
    // buttons still held after the event.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, widget->mapToGlobal(point), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // The event goes straight to this widget with no hit test, so the caller must name the
        // widget that takes the mouse: for a list that is its viewport, not the list itself.
        QApplication::sendEvent(widget, &event);
    }
    settle();
}

// The keys pressed in the window, at its focus widget.
void press(QWidget* window, const QKeySequence& keys)
{
    // Only the first chord of the sequence is sent, so a sequence with several chords would lose
    // the rest.
    QKeyEvent event(QEvent::KeyPress, keys[0].key(), keys[0].keyboardModifiers());
    // Starting at the focus widget lets a key it does not accept travel up through its parents to
    // the window, as a typed one would. Sending the event directly bypasses Qt's shortcut map, so
    // a QShortcut would not fire here.
    QApplication::sendEvent(window->focusWidget() ? window->focusWidget() : window, &event);
    settle();
}

// A real repair window over recorded operations and held work.
struct Window
{
    // Opens the window and returns once it is visible and settled, so a test can use its widgets
    // right away. The object must stay where it is, because the callbacks below capture its
    // address.
    explicit Window(QList<DamageRepairCandidate> candidates, DamageRepairMode mode = DamageRepairMode::repair,
        bool loading = false, DamageRepairReviewScope scope = DamageRepairReviewScope::repairWorkflow)
    {
        DamageRepairWindowSession::Request request;
        request.key = QStringLiteral("test.sheetView");
        request.mode = mode;
        request.persistenceScope = scope;
        request.candidates = std::move(candidates);
        request.isLoading = loading;
        // The callback looks up the scan member at each call instead of copying it, so a test can
        // put in another scan after the window has opened, as the empty-state test does for its
        // second scan.
        request.scanScripts = [this](const QString& script, double limit, const std::function<void()>& check) {
            return scan(script, limit, check);
        };
        DamageRepairSheetServices services;
        // Jobs given to this runner wait in the work member until a test releases them. This lets
        // a test look at the window between a request and its answer.
        services.runInBackground = work.runner();
        services.operations = &operations;
        // Reads the journal when it is called, so entries a test assigns after the window has
        // opened are found by the next undo.
        services.lastWriteEntries = [this] { return journal; };
        services.latestJournalEntries = [this] { return latest; };
        controller.reset(
            presentDamageRepairWindow(std::make_unique<DamageRepairWindowSession>(std::move(request)), services));
        widgets().focus();
        // A check that does not stop the test, since the fatal ASSERT macros return from the
        // function and cannot be used in a constructor.
        EXPECT_TRUE(waitUntil([&] { return widgets().window()->isVisible(); }));
        settle();
    }
    // The cast is unchecked: it relies on presentDamageRepairWindow() handing out the widget
    // version of the controller.
    DamageRepairWidgetController& widgets() { return static_cast<DamageRepairWidgetController&>(*controller); }
    DamageRepairSheet& sheet() { return controller->sheet(); }
    DamageRepairSheetView& view() { return *widgets().root()->sheetView(); }
    void resize(QSize size)
    {
        widgets().window()->resize(size);
        settle();
    }

    HeldWork work;
    RecordingOperations operations;
    // Empty at first, so an undo requested before a test fills it finds nothing to take back.
    QList<WriteRollbackJournalEntry> journal;
    QHash<QString, WriteRollbackJournalEntry> latest; // read on a held worker
    // The Music app as the window's own scan meets it: not running.
    DamageScanScriptRun scan = [](const QString&, double, const std::function<void()>&) -> QString {
        // The window does not show this raw script text. The empty-state test expects a plain
        // sentence in its place, saying that the music library is not running.
        throw DirtyTrackToolError::scriptFailure(
            QStringLiteral("execution error: Error: Application isn't running. (-600)"));
    };
    // Declared last so that it is destroyed first. The controller reaches the work queue, the
    // operations, the journals and the scan through pointers and captured references, and all of
    // these must still exist while it goes away.
    std::unique_ptr<DamageRepairWindowController> controller;
};

void expectNothingClipped(DamageRepairSheetView& view)
{
    // Lists the buttons of all modes; those the current mode hides are skipped by
    // expectUnclipped(), so the same check serves every window.
    for (QPushButton* button : {view.aiReviewButton(), view.lookupAllButton(), view.ignoreButton(), view.undoButton(),
             view.acceptCurrentButton(), view.restoreButton(), view.applyButton(), view.visibleSelectionButton()})
        expectUnclipped(button);
    // The search is recursive and also finds labels on stack pages that are not shown; these drop
    // out through the visibility test.
    for (const QLabel* label : view.findChildren<QLabel*>())
        expectUnclipped(label);
    // Every choice reads in full in the closed pickers at their fixed widths.
    for (QComboBox* picker : {view.regionPicker(), view.filterPicker()}) {
        // A combo box does not hand out its style option, so one is filled by hand. The style then
        // tells how much of the picker's rectangle is left for text once the frame and the arrow
        // are taken off.
        QStyleOptionComboBox option;
        option.initFrom(picker);
        option.rect = QRect(QPoint(), picker->size());
        const QRect field
            = picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
        // Goes through all items and not just the current one, because a choice made later has to
        // fit the same field without the picker growing.
        for (int i = 0; i < picker->count(); ++i)
            EXPECT_LE(picker->fontMetrics().horizontalAdvance(picker->itemText(i)), field.width())
                << picker->itemText(i).toStdString();
    }
}

// Runs one table row per content state. The states are told apart by few inputs: whether the
// session is loading, whether there are candidates, whether the cache has been built and whether
// the filter leaves any row.
TEST(DamageRepairSheetView, ShowsEachContentState)
{
    // The build flag decides if the presentation is made before the checks. With candidates A and
    // build false the view can only report that it is preparing; with A and B built under the
    // notFound filter it has candidates but no row, hence noMatch.
    const struct
    {
        const char* name;
        QList<DamageRepairCandidate> candidates;
        bool loading;
        bool build;
        CandidateFilter filter;
        Content content;
    } cases[] = {
        {"loading", {}, true, true, CandidateFilter::all, Content::loading},
        {"preparing", {track("A")}, false, false, CandidateFilter::all, Content::preparing},
        {"empty", {}, false, true, CandidateFilter::all, Content::empty},
        {"no_match", {track("A"), track("B")}, false, true, CandidateFilter::notFound, Content::noMatch},
        {"list", {track("A"), track("B", "Other"), corrected(track("C"), true, true)}, false, true,
            CandidateFilter::all, Content::list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetHarness harness(c.candidates);
        // Set before the view is created, so its first refresh already sees the loading state.
        harness.session->setLoading(c.loading);
        DamageRepairSheet& sheet = harness.sheet();
        DamageRepairSheetView view(sheet);
        view.resize(840, 620);
        view.show();
        if (c.build) {
            // The filter comes first so that the presentation built on the next line is the one
            // for this filter. Building it here means the content does not depend on when the
            // queued build would have run.
            sheet.setActiveFilter(c.filter);
            sheet.presentation();
            settle();
        } else {
            // Only the layout passes: the queued cache build stays pending.
            view.refresh();
            // Handling one layout request may post another for a parent, hence the repeats.
            // settle() cannot be used here: it delivers every kind of posted event, so the cache
            // build would run and the preparing state would be gone.
            for (int i = 0; i < 4; ++i)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        EXPECT_EQ(view.contentShown(), c.content);
        // The enum value doubles as the page index of the stack, so pages must be added in the
        // order of Content. A page inserted in the middle without its enum value would show the
        // wrong content.
        EXPECT_EQ(view.contentStack()->currentIndex(), int(c.content));
        EXPECT_GE(view.contentStack()->height(), DamageRepairSheetView::ContentMinimumHeight);
        // Not every state has a text label; a null one means there is no message to compare. Where
        // there is one, it must show what the layout computed and not a text of its own.
        if (QLabel* text = view.contentTextLabel(c.content)) {
            EXPECT_FALSE(text->text().isEmpty());
            EXPECT_EQ(text->text(), view.layoutShown().contentText);
        }
        // In repair mode the filter card stays with any candidates, so a
        // filter matching nothing can be undone.
        EXPECT_EQ(view.selectionCard()->isVisible(), !c.candidates.isEmpty());
        expectNothingClipped(view);
        EXPECT_TRUE(rendersContent(view, QStringLiteral("repair_sheet_content_%1").arg(c.name)));
    }
}

TEST(DamageRepairSheetView, TopCardSitsSideBySideWhenItFitsElseStacks)
{
    // A carries both a correction and a conflict, so the buttons for either kind of candidate have
    // something to act on and the card is measured with a well filled action row.
    Window window({conflicted(corrected(track("A"), true, false)), track("B"), track("C", "Other")});
    DamageRepairSheetView& view = window.view();
    // Nothing in this test answers the lookup, so it stays in progress and its bar remains in the
    // card at both sizes.
    window.sheet().lookupAllCandidates(); // shows the progress bar too
    window.sheet().setTrackSelection(true, {"A", "B"});
    settle();
    // Checked before the resize below, since Qt enlarges a requested size to the minimum: with a
    // larger minimum the first case would quietly test another width.
    EXPECT_EQ(window.widgets().window()->minimumSize(), QSize(840, 620));
    // Going from narrow to wide in the same window also tests that the card changes its
    // arrangement on a resize, and not only when it is first laid out.
    for (const auto& [size, sideBySide] : {std::pair{QSize(840, 620), false}, std::pair{QSize(1500, 900), true}}) {
        window.resize(size);
        EXPECT_EQ(window.widgets().window()->size(), size);
        EXPECT_EQ(view.topCardSideBySide(), sideBySide) << size.width();
        // Stacked, the action row sits at the trailing edge of the card.
        const QRect actions(view.applyButton()->mapTo(view.topCard(), QPoint()), view.applyButton()->size());
        // QRect::right() is the last pixel inside the rectangle, so the difference is one more
        // than the free space. In a card 808 wide with Apply ending at pixel 791 it is 17, for 16
        // free pixels; the tolerance of 4 takes this in.
        EXPECT_LE(view.topCard()->width() - actions.right(), PanelCard::Padding + 4);
        EXPECT_TRUE(view.lookupProgressBar()->isVisible());
        EXPECT_EQ(view.lookupProgressBar()->width(), 120);
        EXPECT_EQ(view.regionPicker()->width(), DamageRepairSheetView::RegionPickerWidth);
        EXPECT_EQ(view.filterPicker()->width(), DamageRepairSheetView::FilterPickerWidth);
        expectNothingClipped(view);
        EXPECT_TRUE(rendersContent(*window.widgets().window(),
            QStringLiteral("repair_sheet_top_card_%1x%2").arg(size.width()).arg(size.height())));
    }
}

// One continuous session in which each step starts from the state the last one left, so the steps
// cannot be reordered freely. The accepted repair, for one, must be ended before the lookup part,
// because a running repair disables Lookup All.
TEST(DamageRepairSheetView, ButtonsFollowTheLayoutAndCallTheirActions)
{
    // Each track has a different role: A can be applied, B has nothing to write, and C has a
    // conflict to accept or restore. The counts further down follow from this.
    Window window({corrected(track("A"), true, false), track("B"), conflicted(track("C"))});
    DamageRepairSheetView& view = window.view();
    DamageRepairSheet& sheet = window.sheet();
    EXPECT_EQ(view.contentShown(), Content::list);
    // The sheet must show the very list widget the window root gives out, not a second one. The
    // models are compared by row count only.
    EXPECT_EQ(view.listView(), window.widgets().root()->listView());
    EXPECT_EQ(view.listModel()->rowCount(), window.widgets().root()->listModel()->rowCount());

    // Nothing selected: only the selection-free actions can be used.
    EXPECT_TRUE(view.lookupAllButton()->isEnabled());
    EXPECT_TRUE(view.aiReviewButton()->isEnabled());
    EXPECT_FALSE(view.applyButton()->isEnabled());
    EXPECT_FALSE(view.ignoreButton()->isEnabled());
    EXPECT_FALSE(view.restoreButton()->isEnabled());
    // Track C's conflict is enough to show the button, but it stays disabled until a track is
    // selected.
    EXPECT_TRUE(view.acceptCurrentButton()->isVisible());
    EXPECT_FALSE(view.acceptCurrentButton()->isEnabled());
    EXPECT_FALSE(view.undoButton()->isVisible());

    // Select Visible selects all, then reads Clear Visible without changing width.
    const int toggleWidth = view.visibleSelectionButton()->width();
    view.visibleSelectionButton()->click();
    settle();
    EXPECT_EQ(sheet.selectedIDs(), (QSet<QString>{"A", "B", "C"}));
    EXPECT_EQ(view.visibleSelectionButton()->text(), "Clear Visible (3)");
    EXPECT_EQ(view.visibleSelectionButton()->width(), toggleWidth);
    EXPECT_EQ(view.badge()->text(), formatPlaceholders(localizedString("damage_candidates_selected_format"), {"3"}));
    for (QPushButton* button :
        {view.applyButton(), view.ignoreButton(), view.restoreButton(), view.acceptCurrentButton()})
        EXPECT_EQ(button->isEnabled(), true) << button->text().toStdString();
    // Three tracks are selected but the count is 1: only C has a conflict, and the button counts
    // the tracks it would act on.
    EXPECT_EQ(view.acceptCurrentButton()->text(), "Accept Current (1)");

    // Apply opens its confirmation; the alert shows the sheet's texts and
    // buttons in order, and Cancel closes it.
    view.applyButton()->click();
    // There is no settle() between the click and this check, so the request must be recorded and
    // the alert created within the click itself.
    ASSERT_TRUE(sheet.activeConfirmation());
    QDialog* alert = view.confirmationAlert();
    ASSERT_TRUE(alert);
    // That this line is reached at all shows the alert does not run a nested event loop: with
    // exec() the click above would not have returned.
    ASSERT_TRUE(waitUntil([&] { return alert->isVisible(); }));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->parentWidget(), window.widgets().window());
    const auto expected = sheet.confirmationButtons(*sheet.activeConfirmation());
    // findChildren() gives the buttons in the order they were added to the alert, so creating them
    // in another order than confirmationButtons() lists them breaks the comparison below.
    const QList<QPushButton*> buttons = alert->findChildren<QPushButton*>();
    // Fatal on purpose: with different sizes the loop would index past the end of the expected
    // list.
    ASSERT_EQ(buttons.size(), expected.size());
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->text(), expected[i].title);
        EXPECT_EQ(buttons[i]->property("destructive").toBool(),
            expected[i].role == DamageRepairSheet::ConfirmationButton::Role::destructive);
    }
    QStringList texts;
    for (const QLabel* label : alert->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(sheet.confirmationTitle()));
    EXPECT_TRUE(texts.contains(DamageRepairSheet::confirmationMessage(*sheet.activeConfirmation())));
    EXPECT_TRUE(rendersContent(*alert, QStringLiteral("repair_sheet_confirmation_alert")));
    // The first button is Cancel and the last one confirms; the later steps of this test pick them
    // by these positions.
    buttons[0]->click(); // Cancel
    settle();
    EXPECT_FALSE(sheet.activeConfirmation());
    EXPECT_FALSE(view.confirmationAlert());
    EXPECT_TRUE(window.operations.applies.isEmpty());

    // Escape dismisses like Cancel.
    view.restoreButton()->click();
    ASSERT_TRUE(view.confirmationAlert());
    EXPECT_EQ(sheet.activeConfirmation()->kind, ConfirmationState::Kind::restore);
    // reject() is what QDialog calls on Escape, so this covers the dismissal without a key event.
    // The confirmation test further down sends the real keys.
    view.confirmationAlert()->reject();
    settle();
    EXPECT_FALSE(sheet.activeConfirmation());

    // The confirming button starts the operation.
    view.acceptCurrentButton()->click();
    ASSERT_TRUE(view.confirmationAlert());
    // All three tracks are still selected here, yet the request names C alone: the tracks without
    // a conflict are dropped before the user is asked.
    EXPECT_EQ(sheet.activeConfirmation()->persistentIDs, QStringList{"C"});
    view.confirmationAlert()->findChildren<QPushButton*>().last()->click();
    settle();
    EXPECT_FALSE(view.confirmationAlert());
    ASSERT_EQ(window.operations.accepts.size(), 1);
    EXPECT_EQ(window.operations.accepts[0].persistentIDs, QStringList{"C"});
    // The recorder only notes the request and never reports an end, so the repair stays in
    // progress until endRepair() is called below. This gives time to check the disabled buttons.
    EXPECT_TRUE(sheet.repairInProgress());
    for (QPushButton* button : {view.applyButton(), view.ignoreButton(), view.restoreButton(),
             view.acceptCurrentButton(), view.lookupAllButton(), view.aiReviewButton()})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_EQ(view.summaryLabel()->text(), sheet.repairSummaryText());
    sheet.endRepair(QStringLiteral("Done."));
    settle();

    // Lookup All starts the lookup: the progress shows and lookups are disabled,
    // Apply stays usable.
    sheet.setTrackSelection(true, {"A"});
    settle();
    view.lookupAllButton()->click();
    settle();
    EXPECT_TRUE(sheet.lookupInProgress());
    EXPECT_TRUE(view.lookupProgressBar()->isVisible());
    // The total is 3 although only A is selected: Lookup All goes over the candidates of the list
    // and ignores the selection.
    EXPECT_EQ(view.lookupProgressLabel()->text(), "0/3");
    EXPECT_FALSE(view.lookupAllButton()->isEnabled());
    EXPECT_FALSE(view.visibleSelectionButton()->isEnabled());

    // The pickers set the sheet's filter and region.
    view.filterPicker()->setCurrentIndex(int(allCandidateFilters().indexOf(CandidateFilter::runtimeIssue)));
    // Changing the index in code does not emit activated(), which Qt keeps for choices made by the
    // user, so the signal is sent by hand.
    emit view.filterPicker()->activated(view.filterPicker()->currentIndex());
    EXPECT_EQ(sheet.activeFilter(), CandidateFilter::runtimeIssue);
    const int last = view.regionPicker()->count() - 1;
    // With a single option the last one would also be the first, and choosing it would prove
    // nothing.
    ASSERT_GE(last, 1);
    // The picker's own index is not moved here, so the sheet gets the right region only if the
    // handler uses the index carried by the signal.
    emit view.regionPicker()->activated(last);
    EXPECT_EQ(sheet.lookupRegion(), sheet.regionPickerOptions().at(last));
}

// Covers both outcomes of an undo request, an empty journal and one with an entry, in the same
// window. Cancelling the second must leave the recorder without a restore.
TEST(DamageRepairSheetView, UndoLastWriteInHistory)
{
    DamageRepairCandidate a = track("A");
    a.rollbackOriginalCapturedAt = 1000.0;
    Window window({a}, DamageRepairMode::modificationHistory);
    DamageRepairSheetView& view = window.view();
    EXPECT_FALSE(view.applyButton()->isVisible());
    EXPECT_FALSE(view.ignoreButton()->isVisible());
    EXPECT_FALSE(view.lookupAllButton()->isVisible());
    ASSERT_TRUE(view.undoButton()->isVisible());
    EXPECT_TRUE(view.undoButton()->isEnabled());

    // An empty journal: the summary says so, no alert.
    view.undoButton()->click();
    // The click only queues the reading of the journal. The held job has to run first, and then
    // settle() lets its answer reach the sheet.
    window.work.runAll();
    settle();
    EXPECT_FALSE(view.confirmationAlert());
    EXPECT_TRUE(view.summaryLabel()->isVisible());
    EXPECT_EQ(view.summaryLabel()->text(), "No recent Sorvi write is available to undo.");

    WriteRollbackJournalEntry entry;
    entry.persistentID = QStringLiteral("A");
    entry.before.album = QStringLiteral("Album");
    // Must be in place before the next click's job runs, as the journal is read at that moment and
    // not when the window opens.
    window.journal = {entry};
    view.undoButton()->click();
    window.work.runAll();
    settle();
    ASSERT_TRUE(view.confirmationAlert());
    EXPECT_EQ(view.confirmationAlert()->windowTitle(),
        localizedOr("damage_restore_undo_last_alert_title", "Undo Last Write?"));
    view.confirmationAlert()->findChildren<QPushButton*>().first()->click();
    settle();
    EXPECT_FALSE(window.sheet().activeConfirmation());
    EXPECT_TRUE(window.operations.restores.isEmpty());
    for (const QSize size : {QSize(840, 620), QSize(1500, 900)}) {
        window.resize(size);
        expectNothingClipped(view);
        EXPECT_TRUE(rendersContent(*window.widgets().window(),
            QStringLiteral("repair_sheet_history_%1x%2").arg(size.width()).arg(size.height())));
    }
}

// Uses the bare view without a window around it, which is enough because the cutting depends only
// on the label's width and font.
TEST(DamageRepairSheetView, LongSummaryIsCutToTwoLines)
{
    SheetHarness harness({track("A")});
    DamageRepairSheet& sheet = harness.sheet();
    DamageRepairSheetView view(sheet);
    view.resize(840, 620);
    view.show();
    QString longText;
    for (int i = 0; i < 80; ++i)
        longText += QStringLiteral("word%1 ").arg(i);
    sheet.setRepairSummary(longText.trimmed());
    settle();
    QLabel* summary = view.summaryLabel();
    // Guards the test itself: the 80 words make 550 characters, and in a font where these did not
    // exceed three label widths the text might not have to be cut at all.
    ASSERT_GT(summary->fontMetrics().horizontalAdvance(longText), 3 * summary->width());
    EXPECT_NE(summary->text(), longText.trimmed());
    EXPECT_EQ(summary->toolTip(), longText.trimmed());
    // The 2 pixels are slack for rounding. With a line spacing of 16 the limit is 34, while a
    // third line would need 48.
    EXPECT_LE(summary->heightForWidth(summary->width()), 2 * summary->fontMetrics().lineSpacing() + 2);
    sheet.setRepairSummary(QStringLiteral("Short."));
    settle();
    EXPECT_EQ(summary->text(), "Short.");
    // The tooltip must go together with the cut text, or hovering over the short summary would
    // still show the old long one.
    EXPECT_TRUE(summary->toolTip().isEmpty());
}

bool prominent(const QPushButton* button)
{
    // The cast gives null for a button without this style, for example one drawn by the
    // application's style, and such a button counts as not prominent.
    const auto* style = qobject_cast<const GlassButtonStyle*>(button->style());
    return style && style->isProminent();
}

// A review that dealt with its last track says so and offers the scan its
// text names; a failed scan says why in words and offers it again.
TEST(DamageRepairSheetView, RepairMendsEmptyStateSaysWhatHappenedAndOffersTheScan)
{
    // Opened empty: nothing to review, and a button for the named scan;
    // a dry-run review cannot scan and does not name it.
    for (const auto& [scope, text, scans] : {std::tuple{DamageRepairReviewScope::repairWorkflow,
                                                 "No tracks need review. Use Scan Library to check the "
                                                 "library again.",
                                                 true},
             std::tuple{DamageRepairReviewScope::dryRunReview, "No tracks need review.", false}}) {
        // Opened with no candidates and not loading, so the empty page is the starting state and
        // no finished review comes into its text.
        Window window({}, DamageRepairMode::repair, false, scope);
        DamageRepairSheetView& view = window.view();
        ASSERT_EQ(view.contentShown(), Content::empty);
        EXPECT_EQ(view.contentTextLabel(Content::empty)->text(), QString::fromUtf8(text));
        EXPECT_EQ(view.scanLibraryButton()->isVisible(), scans);
    }

    Window window({track("A")});
    window.sheet().setTrackSelection(true, {"A"});
    // Feeds in the result of an apply directly, without a confirmation or an operation. It names
    // A, the only candidate, so the list runs empty and the text speaks of a finished review, not
    // of a list that was empty from the start.
    window.sheet().finishApply({QStringLiteral("Applied: 1"), {"A"}, {}, {}}, 0, {}, {}, QString());
    settle();
    DamageRepairSheetView& view = window.view();
    ASSERT_EQ(view.contentShown(), Content::empty);
    EXPECT_EQ(view.contentTextLabel(Content::empty)->text(),
        QStringLiteral("Nothing left to review: every track of this list has been dealt with. Use Scan Library to "
                       "check the library again."));
    QPushButton* scan = view.scanLibraryButton();
    ASSERT_TRUE(scan->isVisible());
    EXPECT_EQ(scan->text(), QStringLiteral("Scan Library"));
    EXPECT_TRUE(prominent(scan));
    expectNothingClipped(view);
    EXPECT_TRUE(rendersContent(*window.widgets().window(), QStringLiteral("repair_sheet_review_done")));

    click(scan);
    DamageRepairWindowRoot& root = *window.widgets().root();
    // Waits for the session's state and not for the text on screen; the settle() after it then
    // brings the widgets up to date.
    ASSERT_TRUE(waitUntil([&] { return window.controller->session().scanError().has_value(); }));
    settle();
    EXPECT_EQ(root.scanText()->text(),
        QStringLiteral("Damage scan failed: The music library is not running. Start it, then scan again."));
    ASSERT_TRUE(root.scanButton()->isVisible());
    EXPECT_TRUE(prominent(root.scanButton()));
    EXPECT_TRUE(rendersContent(*window.widgets().window(), QStringLiteral("repair_window_scan_failed")));

    // Scanning again from there: an empty library is a scan that found
    // nothing, not a review dealt with.
    window.scan = [](const QString&, double, const std::function<void()>&) { return QStringLiteral("0"); };
    click(root.scanButton());
    ASSERT_TRUE(waitUntil([&] { return window.controller->session().scanCompleted(); }));
    settle();
    // The view was taken before the scans and is still read here, so the window has to keep the
    // same sheet view through a failed and a successful scan.
    ASSERT_EQ(view.contentShown(), Content::empty);
    EXPECT_EQ(view.contentTextLabel(Content::empty)->text(),
        QStringLiteral("The scan found no tracks with damaged metadata. Use Scan Library to check the library again."));
}

// Escape and Ctrl+W close a review window as its close button does; while
// its repair runs the window stays.
TEST(DamageRepairSheetView, RepairMendsEscapeAndCtrlWCloseTheWindowUnlessARepairRuns)
{
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QStringLiteral("Ctrl+W"))}) {
        SCOPED_TRACE(keys.toString().toStdString());
        // A new window for each key, because the first key ends by closing its window and
        // completing the session.
        Window window({track("A"), conflicted(track("B"))});
        QWidget* frame = window.widgets().window();
        frame->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == frame; }));
        // Starts the repair without its confirmation. The recorder never ends it, so the session
        // keeps refusing to close until endRepair() is called below.
        window.sheet().startAcceptCurrent({"B"});
        // Without a repair that blocks closing, the window staying open after the key would say
        // nothing about the rule under test.
        ASSERT_TRUE(window.controller->session().preventsClose());
        press(frame, keys);
        EXPECT_TRUE(frame->isVisible()) << "closed while its repair ran";
        // A refused close must leave the session untouched as well: had it been marked complete,
        // the window would stay on screen with its session already over.
        EXPECT_FALSE(window.controller->session().didComplete());

        window.sheet().endRepair(QStringLiteral("Done."));
        settle();
        ASSERT_FALSE(window.controller->session().preventsClose());
        press(frame, keys);
        // The frame is read after it was closed, so closing must hide it and not destroy it at
        // once.
        EXPECT_FALSE(frame->isVisible());
        EXPECT_TRUE(window.controller->session().didComplete());
    }
}

// Tab goes round the repair window in each of its modes and round the AI
// review sheet it opens, the focus seen at every stop.
TEST(DamageRepairSheetView, KeyboardFocusWalksEachModeAndTheAIReviewSheet)
{
    struct Case
    {
        const char* name;
        DamageRepairMode mode;
    };
    const std::vector<Case> cases{{"repair window", DamageRepairMode::repair},
        {"restore window", DamageRepairMode::restoreOnly}, {"history window", DamageRepairMode::modificationHistory}};
    for (const Case& c : cases) {
        // The conflicted track gives the conflict buttons something to act on, so the walk meets
        // more than the bare list.
        Window window({track("A"), conflicted(track("B"))}, c.mode);
        const FocusWalkReport report = walkKeyboardFocus(*window.widgets().window(), QString::fromLatin1(c.name));
        // The walk collects its faults in a list, so one run reports them all. The stops are
        // printed with them because a fault is hard to place without the order in which the focus
        // moved.
        EXPECT_TRUE(report.faults.isEmpty())
            << report.faults.join(u'\n').toStdString() << "\nstops: " << report.stops.join(u'|').toStdString();
    }

    Window window({track("A"), track("B")});
    window.sheet().setTrackSelection(true, {"A"});
    window.sheet().openAIReview();
    // The job that openAIReview() leaves with the held runner is released before the review sheet
    // is asked for.
    window.work.runAll();
    AIReviewSheetView* review = window.widgets().root()->aiReview();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(waitUntil([&] { return review->isVisible(); }));
    // window() gives the top-level widget the review sheet sits in, so the walk goes round that
    // one and not round the repair window behind it.
    const FocusWalkReport report = walkKeyboardFocus(*review->window(), QStringLiteral("AI review sheet"));
    EXPECT_TRUE(report.faults.isEmpty()) << report.faults.join(u'\n').toStdString()
                                         << "\nstops: " << report.stops.join(u'|').toStdString();
}

// Every confirmation the window asks before a write, restore or undo: Tab
// goes round its buttons with the focus seen, Escape answers Cancel, and
// Return the default button: the first action not marked destructive, or
// Cancel where every action is.
TEST(DamageRepairSheetView, KeyboardFocusWalksEachConfirmationAndKeysAnswerIt)
{
    struct Case
    {
        const char* name;
        DamageRepairMode mode;
        QList<DamageRepairCandidate> candidates;
        // Brings the window to the point where its alert is open. It works on a window that
        // already exists because each case is opened twice, once for each key.
        std::function<void(Window&)> open;
        // The operations the recorder should hold after Return. A 0 means that Return fell on
        // Cancel because each action of that alert is destructive; a 1 means that it confirmed.
        int appliesOnReturn;
        int acceptsOnReturn;
    };
    DamageRepairCandidate written = track("A");
    written.rollbackOriginalCapturedAt = 1000.0;
    const std::vector<Case> cases{
        {"apply confirmation", DamageRepairMode::repair, {corrected(track("A"), true, false), track("B")},
            [](Window& w) {
                w.sheet().setTrackSelection(true, {"A"});
                w.sheet().requestApply();
            },
            0, 0},
        {"partial album confirmation", DamageRepairMode::repair,
            {corrected(track("A", "Album", "First"), true, true), track("B", "Album", "Second")},
            [](Window& w) {
                // A and B share the album "Album" and only A is selected, so the apply would touch
                // part of an album. This confirmation has an action not marked destructive, hence
                // the one apply expected on Return.
                w.sheet().setTrackSelection(true, {"A"});
                w.sheet().requestApply();
            },
            1, 0},
        {"restore confirmation", DamageRepairMode::repair, {conflicted(track("C"))},
            [](Window& w) {
                w.sheet().setTrackSelection(true, {"C"});
                w.sheet().requestRestoreOriginal();
            },
            0, 0},
        {"undo confirmation", DamageRepairMode::modificationHistory, {written},
            [](Window& w) {
                WriteRollbackJournalEntry entry;
                entry.persistentID = QStringLiteral("A");
                entry.before.album = QStringLiteral("Album");
                w.journal = {entry};
                w.sheet().requestUndoLastWrite();
                // The journal is read in the held job, so the alert opens only after this call;
                // the entry must have been stored before it.
                w.work.runAll();
            },
            0, 0},
        {"accept current confirmation", DamageRepairMode::repair, {conflicted(track("C"))},
            [](Window& w) { w.sheet().requestAcceptCurrent({"C"}); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            // Each key needs a fresh window, since an answer closes the alert and may start an
            // operation that the next count would pick up.
            Window window(c.candidates, c.mode);
            c.open(window);
            settle();
            QDialog* alert = window.view().confirmationAlert();
            ASSERT_TRUE(alert);
            ASSERT_TRUE(waitUntil([&] { return alert->isVisible(); }));
            // Both rounds open the same alert, so walking it once is enough. The walk must leave
            // the alert open for the keys that follow.
            if (key == Qt::Key_Escape) {
                const FocusWalkReport report = walkKeyboardFocus(*alert, QString::fromLatin1(c.name));
                EXPECT_TRUE(report.faults.isEmpty())
                    << report.faults.join(u'\n').toStdString() << "\nstops: " << report.stops.join(u'|').toStdString();
                // A walk without faults could still have missed a button, so each one is looked up
                // among the widgets that were reached.
                for (const QPushButton* button : alert->findChildren<QPushButton*>())
                    EXPECT_TRUE(report.reached.contains(button)) << describeFocusStop(button).toStdString();
            }
            // Return and Escape answer wherever the focus is.
            QTest::keyClick(alert->windowHandle(), Qt::Key_Tab);
            // Sent to the native window handle, so it passes through Qt's normal key handling,
            // unlike press(). The Tab before it has moved the focus, so the answer cannot depend
            // on the button that held it when the alert opened.
            QTest::keyClick(alert->windowHandle(), key);
            settle();
            EXPECT_FALSE(window.sheet().activeConfirmation()) << "key " << key;
            EXPECT_FALSE(window.view().confirmationAlert()) << "key " << key;
            const bool confirms = key == Qt::Key_Return;
            // For the partial album alert this gives 1 on Return and 0 on Escape: the expected
            // count applies only to the key that confirms.
            EXPECT_EQ(window.operations.applies.size(), confirms ? c.appliesOnReturn : 0) << "key " << key;
            EXPECT_EQ(window.operations.accepts.size(), confirms ? c.acceptsOnReturn : 0) << "key " << key;
            // Holds for Return too: in the restore and undo alerts the default button is Cancel,
            // so no single key can start a restore.
            EXPECT_TRUE(window.operations.restores.isEmpty()) << "key " << key;
        }
    }
}

// The first detail opened in a window grows its row once the original
// snapshots arrive, and the rows below make room for it.
TEST(DamageRepairSheetView, MetadataDetailGrowsItsRowAtTheFirstExpansion)
{
    DamageRepairCandidate first = corrected(track("A", "Album", "First"), true, false);
    first.rollbackOriginalCapturedAt = 1'780'000'000;
    Window window({first, track("B", "Album", "Second")});
    WriteRollbackJournalEntry written;
    written.persistentID = QStringLiteral("A");
    written.before.title = QStringLiteral("Original title");
    written.before.capturedFields = QSet<QString>{QStringLiteral("title")};
    // Has to be stored before the held job runs further down, because the job reads this map at
    // that time.
    window.latest.insert(QStringLiteral("A"), written);
    window.resize(QSize(900, 700));
    auto* list = static_cast<DamageRepairCandidateList*>(window.view().listView());
    // Looks up the index anew at each call. A stored QModelIndex could go stale once the model
    // changes, which opening the detail may cause.
    const auto row = [&](const char* pid) {
        return list->indexOfRow(PresentationCache::candidateRowID(QString::fromLatin1(pid)));
    };
    const int collapsed = list->visualRect(row("A")).height();
    const QRect disclosure = list->partRect(row("A"), DamageRepairRowDelegate::Part::disclosure);
    // An empty rectangle would still give a centre point, and the click would then land somewhere
    // other than the disclosure.
    ASSERT_FALSE(disclosure.isEmpty());

    click(list->viewport(), disclosure.center());
    // The original snapshots are read; their answer reaches the sheet, and
    // the list is laid out (a paint due from before) ahead of anything else
    // the answer left waiting.
    ASSERT_EQ(window.work.queue.size(), 1u);
    // The job is moved out before its slot is popped, since popping destroys the stored function.
    // Running it afterwards leaves the queue free for jobs it may add itself.
    auto load = std::move(window.work.queue.front());
    window.work.queue.pop_front();
    load();
    // Delivers only the queued calls addressed to the application object, which is how the answer
    // comes back. Layout requests and other posted events stay in the queue, and this recreates
    // the order in which the row could miss its new height.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    // Called for its effect and not for its result: visualRect() makes the list carry out a
    // pending layout, so the rows are measured before the remaining events arrive.
    list->visualRect(row("A"));
    settle();

    MetadataDetailView* detail = list->detailView(QStringLiteral("A"));
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(detail->isVisible());
    EXPECT_TRUE(detail->content().showsOriginalColumn);
    const QList<QLabel*> cells = detail->findChildren<QLabel*>();
    ASSERT_FALSE(cells.isEmpty());
    // A label added to a parent that is already visible stays hidden until it is shown, and a
    // hidden cell takes no room in the layout, so the measured height would come out too small.
    for (const QLabel* cell : cells)
        EXPECT_TRUE(cell->isVisible()) << cell->text().toStdString();
    const int needed = detail->heightForWidth(detail->width());
    // Rules out an empty or collapsed detail, for which the height comparisons below would hold
    // without showing anything.
    EXPECT_GT(needed, 100);
    EXPECT_EQ(detail->height(), needed);
    const QRect expanded = list->visualRect(row("A"));
    // The detail adds to the row and does not replace its line: with a collapsed row of 60 pixels
    // and a detail of 180 the row must reach at least 240.
    EXPECT_GE(expanded.height(), collapsed + needed);
    // The comparison needs both rectangles in the same coordinates: visualRect() uses those of the
    // viewport and geometry() those of the detail's parent, so the detail has to be a child of the
    // viewport.
    EXPECT_TRUE(expanded.contains(detail->geometry()));
    EXPECT_GE(list->visualRect(row("B")).top(), expanded.bottom()) << "the detail covers the next row";
    EXPECT_TRUE(rendersContent(*window.widgets().window(), QStringLiteral("repair_sheet_first_detail")));
}

// An Apply with failures ends with one line per failed track: the card
// still shows two lines, the rest in its tooltip.
TEST(DamageRepairSheetView, SummaryCardKeepsTwoLinesWhenTheTextHasLineBreaks)
{
    Window window({track("A")});
    window.resize(QSize(840, 620));
    const QString text = QStringLiteral("Applied: 1, failed: 4\nSong 1 by Band: left unchanged.\nSong 2 by Band: left "
                                        "unchanged.\nSong 3 by Band: left unchanged.\nSong 4 by Band: left unchanged.");
    window.sheet().setRepairSummary(text);
    settle();
    QLabel* summary = window.view().summaryLabel();
    ASSERT_TRUE(summary->isVisible());
    const int twoLines = 2 * summary->fontMetrics().lineSpacing() + 2;
    EXPECT_LE(summary->height(), twoLines);
    // Checks the height the label asks for as well as the one it has. A label that wants more than
    // two lines would push the card open at the next layout even if it fits now.
    EXPECT_LE(summary->heightForWidth(summary->width()), twoLines);
    const QString shown = summary->text();
    // Two lines mean exactly one break. It may be a newline or Unicode's line separator, so both
    // are counted; five lines of input would otherwise leave four.
    EXPECT_EQ(shown.count(QLatin1Char('\n')) + shown.count(QChar::LineSeparator), 1) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Applied: 1, failed: 4"))) << shown.toStdString();
    // The tooltip keeps the text as it was set, with its own newlines, so no failed track is lost
    // by the cutting.
    EXPECT_EQ(summary->toolTip(), text);
    EXPECT_TRUE(rendersContent(*window.widgets().window(), QStringLiteral("repair_sheet_summary_line_breaks")));

    // Two lines with a break fit as they are.
    window.sheet().setRepairSummary(QStringLiteral("Applied: 1\nSong 1 by Band: left unchanged."));
    settle();
    EXPECT_EQ(summary->text(), QStringLiteral("Applied: 1\nSong 1 by Band: left unchanged."));
    // Text that fits is shown unchanged and clears the tooltip left by the longer summary, so a
    // line break alone does not count as a reason to cut.
    EXPECT_TRUE(summary->toolTip().isEmpty());
}

} // namespace
} // namespace sorvi::test
