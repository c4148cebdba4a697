#include "DamageRepair/Window/Widgets/DamageRepairCandidateList.h"
#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/SheetFixture.h"
#include "DamageRepair/Window/Widgets/MetadataDetailView.h"
#include "DamageRepair/Window/Widgets/RegionPopover.h"
#include "support/FocusWalk.h"
#include "support/RenderCheck.h"
#include "support/ScriptedResolver.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

namespace sorvi {
namespace {

using Part = DamageRepairRowDelegate::Part;
using test::SheetHarness;

void click(QWidget* widget, const QPoint& point)
{
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, widget->mapToGlobal(point), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
    test::processEvents();
}

// Removed widgets go with deleteLater.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A found track proposing a new title, with every optional line of a row.
DamageRepairCandidate fullRow(const QString& pid, const QString& album)
{
    DamageRepairCandidate c = test::corrected(test::track(pid, album, QStringLiteral("Song ") + pid), true, false);
    c.duration = 245;
    c.runtimeIssueCount = 2;
    c.runtimeIssueReason = QStringLiteral("script timeout");
    c.lookupSkipReason = QStringLiteral("Matched by album");
    c.rollbackOriginalCapturedAt = 1'780'000'000;
    c.work = QStringLiteral("Symphony No. 5");
    c.correctWork = QStringLiteral("Symphony No. 5 in C minor");
    c.correctComposer = QStringLiteral("Ludwig van Beethoven");
    return c;
}

QList<DamageRepairCandidate> albums(int albumCount, int tracksPerAlbum)
{
    QList<DamageRepairCandidate> list;
    for (int a = 0; a < albumCount; ++a) {
        for (int t = 0; t < tracksPerAlbum; ++t) {
            list.append(test::track(QStringLiteral("P%1-%2").arg(a).arg(t, 4, 10, QLatin1Char('0')),
                QStringLiteral("Album %1").arg(a, 4, 10, QLatin1Char('0')),
                QStringLiteral("Track %1").arg(t, 4, 10, QLatin1Char('0'))));
        }
    }
    return list;
}

class DamageRepairCandidateListTest : public ::testing::Test
{
protected:
    void open(QList<DamageRepairCandidate> candidates, DamageRepairMode mode = DamageRepairMode::repair,
        QSize size = {900, 600})
    {
        list.reset();
        harness = std::make_unique<SheetHarness>(std::move(candidates), mode);
        harness->services.resolveLookupBatch = resolver.service();
        list = std::make_unique<DamageRepairCandidateList>(harness->sheet());
        list->resize(size);
        list->show();
        test::processEvents(20);
    }
    DamageRepairSheet& sheet() { return harness->sheet(); }
    QModelIndex row(const QString& pid) const { return list->indexOfRow(PresentationCache::candidateRowID(pid)); }
    QModelIndex header(const QString& key) const { return list->indexOfRow(PresentationCache::headerRowID(key)); }
    void clickPart(const QModelIndex& index, Part part)
    {
        const QRect rect = list->partRect(index, part);
        ASSERT_FALSE(rect.isEmpty());
        click(list->viewport(), rect.center());
    }
    // The id of the row under the top edge of the list.
    QString topRowID() const { return list->indexAt(QPoint(1, 0)).data(DamageRepairListModel::RowIDRole).toString(); }

    test::ScriptedResolver resolver;
    std::unique_ptr<SheetHarness> harness;
    std::unique_ptr<DamageRepairCandidateList> list;
};

TEST_F(DamageRepairCandidateListTest, RendersCollapsedAndExpandedRows)
{
    DamageRepairCandidate pending = test::track(QStringLiteral("B"), QStringLiteral("Album"), QStringLiteral("Plain"));
    open({fullRow(QStringLiteral("A"), QStringLiteral("Album")), pending});
    ASSERT_TRUE(row(QStringLiteral("A")).isValid());
    EXPECT_EQ(list->indexWidget(row(QStringLiteral("A"))), nullptr);
    EXPECT_TRUE(test::rendersContent(*list, QStringLiteral("repair_list_collapsed_row")));

    sheet().toggleMetadataDetail(QStringLiteral("A"));
    test::processEvents(20);
    MetadataDetailView* detail = list->detailView(QStringLiteral("A"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(list->indexWidget(row(QStringLiteral("A"))), detail);
    EXPECT_EQ(list->indexWidget(row(QStringLiteral("B"))), nullptr);
    EXPECT_EQ(list->indexWidget(header(QStringLiteral("Album"))), nullptr);
    EXPECT_TRUE(detail->isVisible());
    // The detail sits inside its row, below the disclosure.
    const QRect rowRect = list->visualRect(row(QStringLiteral("A")));
    EXPECT_TRUE(rowRect.contains(detail->geometry()))
        << rowRect.y() << " " << rowRect.height() << " / " << detail->y() << " " << detail->height();
    EXPECT_GE(detail->geometry().top(), list->partRect(row(QStringLiteral("A")), Part::disclosure).bottom());
    EXPECT_EQ(detail->content().rows.size(), 11);
    EXPECT_TRUE(test::rendersContent(*list, QStringLiteral("repair_list_expanded_row")));
}

TEST_F(DamageRepairCandidateListTest, DisclosureClickExpandsAndCollapsesTheRow)
{
    open(
        {fullRow(QStringLiteral("A"), QStringLiteral("Album")), fullRow(QStringLiteral("B"), QStringLiteral("Album"))});
    const QModelIndex a = row(QStringLiteral("A"));
    const int collapsed = list->visualRect(a).height();

    clickPart(a, Part::disclosure);
    test::processEvents(20);
    EXPECT_TRUE(sheet().expandedMetadataIDs().contains(QStringLiteral("A")));
    ASSERT_NE(list->detailView(QStringLiteral("A")), nullptr);
    EXPECT_EQ(list->indexWidget(row(QStringLiteral("A"))), list->detailView(QStringLiteral("A")));
    const int expanded = list->visualRect(row(QStringLiteral("A"))).height();
    EXPECT_GT(expanded, collapsed + list->detailView(QStringLiteral("A"))->height() - 1);
    // The next row moved down to make room.
    EXPECT_GE(list->visualRect(row(QStringLiteral("B"))).top(), list->visualRect(row(QStringLiteral("A"))).bottom());

    clickPart(row(QStringLiteral("A")), Part::disclosure);
    test::processEvents(20);
    EXPECT_FALSE(sheet().expandedMetadataIDs().contains(QStringLiteral("A")));
    EXPECT_EQ(list->detailView(QStringLiteral("A")), nullptr);
    EXPECT_EQ(list->indexWidget(row(QStringLiteral("A"))), nullptr);
    EXPECT_EQ(list->visualRect(row(QStringLiteral("A"))).height(), collapsed);
    flushDeletes();
    EXPECT_TRUE(list->viewport()->findChildren<MetadataDetailView*>().isEmpty());
}

TEST_F(DamageRepairCandidateListTest, RowHeightFollowsItsLines)
{
    DamageRepairCandidate plain = test::track(QStringLiteral("P"), QStringLiteral("Album"), QStringLiteral("Plain"));
    open({fullRow(QStringLiteral("F"), QStringLiteral("Album")), plain});
    const int full = list->visualRect(row(QStringLiteral("F"))).height();
    const int bare = list->visualRect(row(QStringLiteral("P"))).height();
    EXPECT_GT(full, bare);

    // A lookup answer that drops the lines shrinks the row once it is patched in.
    QList<DamageRepairCandidate> changed = sheet().candidates();
    for (DamageRepairCandidate& c : changed) {
        if (c.persistentID == QStringLiteral("F")) {
            c = test::track(QStringLiteral("F"), QStringLiteral("Album"), QStringLiteral("Song F"));
        }
    }
    sheet().setCandidates(changed);
    test::processEvents(20);
    EXPECT_EQ(list->visualRect(row(QStringLiteral("F"))).height(), bare);
}

// A title with a line break paints as one line, as if the break were a
// blank, instead of running over the row's next line.
TEST_F(DamageRepairCandidateListTest, RepairMendsLineBreaksInTagsPaintOnOneLine)
{
    const QString broken = QStringLiteral("First half\nsecond half");
    DamageRepairCandidate withBreak = test::track(QStringLiteral("A"), QStringLiteral("Album"), broken);
    withBreak.currentArtist = QStringLiteral("Some\r\nArtist");
    DamageRepairCandidate withBlank
        = test::track(QStringLiteral("B"), QStringLiteral("Album"), QStringLiteral("First half second half"));
    withBlank.currentArtist = QStringLiteral("Some  Artist");
    open({withBreak, withBlank});
    const QRect a = list->visualRect(row(QStringLiteral("A")));
    const QRect b = list->visualRect(row(QStringLiteral("B")));
    ASSERT_EQ(a.size(), b.size());
    const QImage painted = list->viewport()->grab().toImage();
    EXPECT_EQ(painted.copy(a), painted.copy(b)) << "the broken title paints otherwise than the one with a blank";
}

TEST_F(DamageRepairCandidateListTest, CheckboxClickSelectsTheTrack)
{
    open({test::track(QStringLiteral("A")), test::track(QStringLiteral("B"))});
    clickPart(row(QStringLiteral("A")), Part::checkbox);
    EXPECT_EQ(sheet().selectedIDs(), QSet<QString>{QStringLiteral("A")});
    clickPart(row(QStringLiteral("A")), Part::checkbox);
    EXPECT_TRUE(sheet().selectedIDs().isEmpty());
    // A click beside the checkbox selects nothing.
    const QRect box = list->partRect(row(QStringLiteral("B")), Part::checkbox);
    click(list->viewport(), box.center() + QPoint(box.width() * 4, 0));
    EXPECT_TRUE(sheet().selectedIDs().isEmpty());
}

TEST_F(DamageRepairCandidateListTest, ControlsShowTheirHelpTexts)
{
    DamageRepairCandidate failed = test::track(QStringLiteral("A"));
    failed.lookupStatus = DamageLookupStatus::error(QStringLiteral("timeout"));
    failed.lookupSkipReason = QStringLiteral("Resolver timed out");
    open({failed});
    const TrackRowContent content
        = sheet().trackRowContent(*sheet().builtPresentation().candidate(QStringLiteral("A")));
    ASSERT_FALSE(content.statusHelp.isEmpty());
    const struct
    {
        Part part;
        QString text;
    } cases[] = {{Part::checkbox, content.checkboxAccessibleName}, {Part::status, content.statusHelp},
        {Part::regionButton, content.regionAccessibleName}, {Part::disclosure, content.detailAccessibleName}};
    for (const auto& c : cases) {
        const QPoint point = list->partRect(row(QStringLiteral("A")), c.part).center();
        QHelpEvent help(QEvent::ToolTip, point, list->viewport()->mapToGlobal(point));
        QApplication::sendEvent(list->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), c.text) << int(c.part);
        QToolTip::hideText();
        test::processEvents();
    }
}

// Each row is one accessible element: its name is what it shows, its
// description the labels and values of the controls inside it.
TEST_F(DamageRepairCandidateListTest, RowsReachAssistiveToolsWithTheirControls)
{
    DamageRepairCandidate a
        = test::track(QStringLiteral("A"), QStringLiteral("Album"), QStringLiteral("Nocturne"), QStringLiteral("Trio"));
    a.lookupStatus = DamageLookupStatus::notFound();
    open({a,
        test::track(QStringLiteral("B"), QStringLiteral("Album"), QStringLiteral("Etude"), QStringLiteral("Trio"))});
    sheet().setRowLookupRegionOverride(QStringLiteral("A"), LookupRegion::kr);
    sheet().setTrackSelection(true, {QStringLiteral("A")});
    test::processEvents(20);

    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list.get());
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->tableInterface(), nullptr);
    const auto cell = [&](const QModelIndex& index) {
        QAccessibleInterface* cell = view->tableInterface()->cellAt(index.row(), 0);
        EXPECT_NE(cell, nullptr);
        return cell;
    };
    QAccessibleInterface* track = cell(row(QStringLiteral("A")));
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->text(QAccessible::Name), QStringLiteral("Nocturne, Trio, Album, Not found"));
    EXPECT_EQ(track->text(QAccessible::Description),
        QStringLiteral("Select Nocturne by Trio; Lookup region for Nocturne: ") + regionTitle(LookupRegion::kr)
            + QStringLiteral("; Metadata details of Nocturne"));
    EXPECT_TRUE(track->state().checkable);
    EXPECT_TRUE(track->state().checked);

    QAccessibleInterface* album = cell(header(QStringLiteral("Album")));
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(album->text(QAccessible::Name), QStringLiteral("Album, 2 tracks"));
    EXPECT_EQ(album->text(QAccessible::Description),
        QStringLiteral("Select the tracks of Album: 1 of 2 selected; Lookup region for Album: Follow Settings"));
    EXPECT_TRUE(album->state().checkable);
    EXPECT_FALSE(album->state().checked);
    EXPECT_EQ(header(QStringLiteral("Album")).data(Qt::CheckStateRole), Qt::PartiallyChecked);

    // The header's check state switches the album, from the keyboard too.
    list->setCurrentIndex(header(QStringLiteral("Album")));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(list.get(), &space);
    EXPECT_EQ(sheet().selectedIDs(), (QSet<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(album->text(QAccessible::Description).contains(QStringLiteral("2 of 2 selected")));
    EXPECT_TRUE(list->model()->setData(header(QStringLiteral("Album")), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(sheet().selectedIDs().isEmpty());
    EXPECT_FALSE(cell(row(QStringLiteral("A")))->state().checked);
}

// Outside repair mode rows have no status or region; rows and headers with
// nothing to select have no check state.
TEST_F(DamageRepairCandidateListTest, HistoryRowsAccessibleWithoutStatusOrRegion)
{
    open({test::track(QStringLiteral("N"), QStringLiteral("Album"), QStringLiteral("Plain"), QStringLiteral("Trio"))},
        DamageRepairMode::modificationHistory);
    const QModelIndex plain = row(QStringLiteral("N"));
    EXPECT_EQ(plain.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Plain, Trio, Album"));
    EXPECT_EQ(plain.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Metadata details of Plain"));
    EXPECT_FALSE(plain.data(Qt::CheckStateRole).isValid());
    EXPECT_FALSE(header(QStringLiteral("Album")).data(Qt::CheckStateRole).isValid());
    EXPECT_TRUE(header(QStringLiteral("Album")).data(Qt::AccessibleDescriptionRole).toString().isEmpty());
    EXPECT_FALSE(list->model()->setData(plain, Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(list->model()->setData(header(QStringLiteral("Album")), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(sheet().selectedIDs().isEmpty());
}

TEST_F(DamageRepairCandidateListTest, HeaderCheckboxSelectsAndClearsTheAlbumsVisibleTracks)
{
    QList<DamageRepairCandidate> candidates;
    for (const char* pid : {"A1", "A2", "A3"}) {
        DamageRepairCandidate c = test::track(QString::fromLatin1(pid), QStringLiteral("Album A"));
        c.runtimeIssueCount = pid[1] == '3' ? 0 : 1;
        candidates.append(c);
    }
    DamageRepairCandidate other = test::track(QStringLiteral("B1"), QStringLiteral("Album B"));
    other.runtimeIssueCount = 1;
    candidates.append(other);
    open(candidates);
    sheet().setTrackSelection(true, {QStringLiteral("B1")});
    // A3 has no issue: the filter hides it.
    sheet().setActiveFilter(CandidateFilter::runtimeIssue);
    test::processEvents(20);
    ASSERT_FALSE(row(QStringLiteral("A3")).isValid());

    clickPart(header(QStringLiteral("Album A")), Part::checkbox);
    EXPECT_EQ(sheet().selectedIDs(), (QSet<QString>{QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("B1")}));
    clickPart(header(QStringLiteral("Album A")), Part::checkbox);
    EXPECT_EQ(sheet().selectedIDs(), QSet<QString>{QStringLiteral("B1")});
}

TEST_F(DamageRepairCandidateListTest, HeaderCheckboxOnOffAndAbsent)
{
    // History mode: only tracks with a proposal or a capture time can be selected.
    QList<DamageRepairCandidate> candidates{
        test::corrected(test::track(QStringLiteral("S1"), QStringLiteral("Selected")), true, false),
        test::corrected(test::track(QStringLiteral("U1"), QStringLiteral("Unselected")), true, false),
        test::track(QStringLiteral("N1"), QStringLiteral("None selectable"))};
    open(candidates, DamageRepairMode::modificationHistory, {700, 420});
    sheet().setTrackSelection(true, {QStringLiteral("S1")});
    test::processEvents(20);
    EXPECT_FALSE(list->partRect(header(QStringLiteral("Selected")), Part::checkbox).isEmpty());
    EXPECT_FALSE(list->partRect(header(QStringLiteral("Unselected")), Part::checkbox).isEmpty());
    EXPECT_TRUE(list->partRect(header(QStringLiteral("None selectable")), Part::checkbox).isEmpty());
    EXPECT_TRUE(list->partRect(row(QStringLiteral("N1")), Part::checkbox).isEmpty());
    // No region buttons outside repair mode.
    EXPECT_TRUE(list->partRect(header(QStringLiteral("Selected")), Part::regionButton).isEmpty());
    EXPECT_TRUE(list->partRect(row(QStringLiteral("S1")), Part::regionButton).isEmpty());
    EXPECT_TRUE(test::rendersContent(*list, QStringLiteral("repair_list_album_headers")));
}

TEST_F(DamageRepairCandidateListTest, RegionButtonOpensThePickerAndAChoiceIsStored)
{
    open({test::track(QStringLiteral("A")), test::track(QStringLiteral("B"))});
    clickPart(row(QStringLiteral("A")), Part::regionButton);
    const RegionPickerTarget target{RegionPickerTarget::Kind::track, QStringLiteral("A")};
    EXPECT_EQ(sheet().activeRegionPicker(), target);
    RegionPopover* popover = list->regionPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->size(), QSize(RegionPopover::Width, RegionPopover::Height));
    // Beside the button, on its leading side.
    const QRect button = list->partRect(row(QStringLiteral("A")), Part::regionButton);
    EXPECT_LE(popover->geometry().right(), list->viewport()->mapToGlobal(button.topLeft()).x());
    ASSERT_FALSE(popover->rows().isEmpty());
    EXPECT_EQ(popover->rows().first()->region(), LookupRegion::followSettings);
    EXPECT_TRUE(popover->rows().first()->isCurrent());
    EXPECT_TRUE(test::rendersContent(*popover, QStringLiteral("repair_list_region_popover")));
    // Every title shows whole at the popup's fixed width; a long one wraps.
    bool wrapped = false;
    for (RegionChoiceRow* choice : popover->rows()) {
        const QFontMetrics metrics(choice->font());
        const int textWidth = choice->width() - 2 * 10 - 12 - metrics.height();
        const QRect needed = metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, choice->text());
        EXPECT_LE(needed.width(), textWidth) << choice->text().toStdString();
        EXPECT_GE(choice->height(), needed.height() + 2 * 6) << choice->text().toStdString();
        wrapped = wrapped || needed.height() > metrics.height();
    }
    EXPECT_TRUE(wrapped) << "the options hold a title longer than one line";

    RegionChoiceRow* japan = nullptr;
    for (RegionChoiceRow* choice : popover->rows()) {
        if (choice->region() == LookupRegion::jp)
            japan = choice;
    }
    ASSERT_NE(japan, nullptr);
    click(japan, japan->rect().center());
    test::processEvents(20);
    EXPECT_EQ(sheet().rowLookupRegionOverride().value(QStringLiteral("A")), LookupRegion::jp);
    EXPECT_FALSE(sheet().activeRegionPicker().has_value());
    EXPECT_EQ(list->regionPopover(), nullptr);
    // A new region looks the track up again; its buttons wait for the answer.
    EXPECT_EQ(sheet().scopedLookupInProgressCount(), 1);
    EXPECT_TRUE(list->partRect(row(QStringLiteral("B")), Part::regionButton).isValid());
    clickPart(row(QStringLiteral("B")), Part::regionButton);
    EXPECT_EQ(list->regionPopover(), nullptr);
    harness->work.runAll();
    test::processEvents(20);
    ASSERT_EQ(sheet().scopedLookupInProgressCount(), 0);

    // Opened again it checks the stored region; closing it only dismisses.
    clickPart(row(QStringLiteral("A")), Part::regionButton);
    ASSERT_NE(list->regionPopover(), nullptr);
    for (RegionChoiceRow* choice : list->regionPopover()->rows())
        EXPECT_EQ(choice->isCurrent(), choice->region() == LookupRegion::jp);
    list->regionPopover()->close();
    test::processEvents(20);
    EXPECT_FALSE(sheet().activeRegionPicker().has_value());
    EXPECT_EQ(list->regionPopover(), nullptr);
    EXPECT_EQ(sheet().rowLookupRegionOverride().value(QStringLiteral("A")), LookupRegion::jp);
}

// The list's current row is drawn once the list has the keyboard focus; the
// arrows move it, Space ticks it, Return opens its details and Alt+Down its
// region picker, whose rows take the focus in turn and show it.
TEST_F(DamageRepairCandidateListTest, KeyboardFocusShowsTheCurrentRowAndKeysActOnIt)
{
    open({test::track(QStringLiteral("A"), QStringLiteral("One")),
        test::track(QStringLiteral("B"), QStringLiteral("One"))});
    list->activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == list.get(); }));
    list->clearFocus();
    const QImage unfocused = list->grab().toImage();
    list->setFocus(Qt::TabFocusReason);
    test::processEvents(20);
    ASSERT_TRUE(list->currentIndex().isValid()) << "the focus makes a row current";
    const QRect current = list->visualRect(list->currentIndex()).translated(list->viewport()->pos());
    EXPECT_GT(test::largestChannelDifference(unfocused.copy(current), list->grab().toImage().copy(current)), 60)
        << "the current row is drawn";

    list->setCurrentIndex(row(QStringLiteral("A")));
    QTest::keyClick(list.get(), Qt::Key_Down);
    EXPECT_EQ(list->currentIndex(), row(QStringLiteral("B")));
    const bool ticked = sheet().selectedIDs().contains(QStringLiteral("B"));
    QTest::keyClick(list.get(), Qt::Key_Space);
    EXPECT_NE(sheet().selectedIDs().contains(QStringLiteral("B")), ticked);
    QTest::keyClick(list.get(), Qt::Key_Return);
    EXPECT_TRUE(sheet().expandedMetadataIDs().contains(QStringLiteral("B")));

    list->setCurrentIndex(row(QStringLiteral("A")));
    QTest::keyClick(list.get(), Qt::Key_Down, Qt::AltModifier);
    test::processEvents(20);
    const RegionPickerTarget target{RegionPickerTarget::Kind::track, QStringLiteral("A")};
    EXPECT_EQ(sheet().activeRegionPicker(), target) << "Alt+Down opens the current row's region picker";
    RegionPopover* popover = list->regionPopover();
    ASSERT_NE(popover, nullptr);
    ASSERT_GT(popover->rows().size(), 2);
    QTest::keyClick(popover->windowHandle(), Qt::Key_Down);
    EXPECT_TRUE(popover->rows().at(1)->hasFocus()) << "Down walks the rows";
    const test::FocusWalkReport report = test::walkKeyboardFocus(*popover, QStringLiteral("region picker"), 80);
    EXPECT_TRUE(report.faults.isEmpty()) << report.faults.join(u'\n').toStdString();
    QTest::keyClick(popover->windowHandle(), Qt::Key_Escape);
    test::processEvents(20);
    EXPECT_EQ(list->regionPopover(), nullptr) << "Escape closes the picker";
    EXPECT_FALSE(sheet().activeRegionPicker().has_value());
}

TEST_F(DamageRepairCandidateListTest, OnePickerAtATimeAndNoneWhileBusy)
{
    open({test::track(QStringLiteral("A"), QStringLiteral("One")),
        test::track(QStringLiteral("B"), QStringLiteral("Two"))});
    clickPart(row(QStringLiteral("A")), Part::regionButton);
    ASSERT_NE(list->regionPopover(), nullptr);
    // The album's picker replaces the track's.
    sheet().openRegionPicker({RegionPickerTarget::Kind::album, QStringLiteral("Two")});
    test::processEvents(20);
    ASSERT_NE(list->regionPopover(), nullptr);
    EXPECT_EQ(list->regionPopover()->target().kind, RegionPickerTarget::Kind::album);
    flushDeletes();
    EXPECT_EQ(list->findChildren<RegionPopover*>().size(), 1);
    list->regionPopover()->close();
    test::processEvents(20);

    sheet().setLookupInProgress(true);
    test::processEvents(20);
    clickPart(row(QStringLiteral("B")), Part::regionButton);
    clickPart(header(QStringLiteral("Two")), Part::regionButton);
    EXPECT_FALSE(sheet().activeRegionPicker().has_value());
    EXPECT_EQ(list->regionPopover(), nullptr);
}

TEST_F(DamageRepairCandidateListTest, AlbumRegionChoiceIsStoredForTheAlbum)
{
    open({test::track(QStringLiteral("A"), QStringLiteral("One"))});
    clickPart(header(QStringLiteral("One")), Part::regionButton);
    ASSERT_NE(list->regionPopover(), nullptr);
    list->regionPopover()->choose(LookupRegion::kr);
    test::processEvents(20);
    EXPECT_EQ(sheet().albumLookupRegionOverride().value(QStringLiteral("One")), LookupRegion::kr);
    EXPECT_FALSE(sheet().rowLookupRegionOverride().contains(QStringLiteral("A")));
    EXPECT_EQ(list->regionPopover(), nullptr);
}

TEST_F(DamageRepairCandidateListTest, StickyHeaderShowsTheTopRowsAlbumOnlyWhenSectioned)
{
    open(albums(3, 30));
    ASSERT_TRUE(list->isSectioned());
    EXPECT_EQ(list->stickyHeaderKey(), QStringLiteral("Album 0000"));
    // Scrolled into the second album: its header is pinned.
    const QModelIndex inSecond = row(QStringLiteral("P1-0010"));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + list->visualRect(inSecond).top());
    test::processEvents(20);
    EXPECT_EQ(topRowID(), PresentationCache::candidateRowID(QStringLiteral("P1-0010")));
    EXPECT_EQ(list->stickyHeaderKey(), QStringLiteral("Album 0001"));
    EXPECT_EQ(list->stickyHeader()->geometry().top(), list->viewport()->geometry().top());
    EXPECT_TRUE(test::rendersContent(*list, QStringLiteral("repair_list_sticky_header")));
    // The pinned header acts as the header row does.
    const QRect box = list->rowDelegate()->partRect(
        header(QStringLiteral("Album 0001")), QRect(QPoint(0, 0), list->stickyHeader()->size()), Part::checkbox);
    click(list->stickyHeader(), box.center());
    EXPECT_EQ(sheet().selectedIDs().size(), 30);

    open(albums(11, 100)); // 1100 candidates: flat rows
    ASSERT_FALSE(list->isSectioned());
    list->verticalScrollBar()->setValue(
        list->verticalScrollBar()->value() + list->visualRect(row(QStringLiteral("P1-0010"))).top());
    test::processEvents(20);
    EXPECT_EQ(topRowID(), PresentationCache::candidateRowID(QStringLiteral("P1-0010")));
    EXPECT_TRUE(list->stickyHeaderKey().isEmpty());
    EXPECT_FALSE(list->stickyHeader()->isVisible());
}

TEST_F(DamageRepairCandidateListTest, ScrollPositionSurvivesARebuild)
{
    open(albums(4, 20));
    const QModelIndex target = row(QStringLiteral("P2-0005"));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + list->visualRect(target).top() + 7);
    test::processEvents(20);
    const QString before = topRowID();
    const int offset = list->visualRect(list->indexAt(QPoint(1, 0))).top();
    // A track of the first album leaves: every row below moves up one.
    QList<DamageRepairCandidate> fewer = sheet().candidates();
    fewer.removeFirst();
    sheet().setCandidates(fewer);
    test::processEvents(20);
    EXPECT_EQ(topRowID(), before);
    EXPECT_EQ(list->visualRect(list->indexAt(QPoint(1, 0))).top(), offset);
}

// The end of a lookup sorts the list anew (a track not found goes to the end
// of its album, one with a correction to the top): the row looked up stays
// in view, and a full lookup shows the top of the list.
TEST_F(DamageRepairCandidateListTest, RepairMendsTheRowLookedUpStaysInViewWhenTheListResorts)
{
    const QList<DamageRepairCandidate> tracks = albums(4, 20);
    QHash<QString, QString> notFound;
    for (const DamageRepairCandidate& track : tracks)
        notFound.insert(track.persistentID, QStringLiteral("not_found"));
    QHash<QString, QString> oneFound = notFound;
    oneFound.insert(QStringLiteral("P3-0010"), QStringLiteral("found"));
    resolver.script({test::ScriptedResolver::Answer::respond(notFound)});
    resolver.fallback = test::ScriptedResolver::Answer::respond(oneFound);
    open(tracks);
    const QString pid = QStringLiteral("P2-0003");
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + list->visualRect(row(pid)).top() - 150);
    test::processEvents(20);
    const int before = list->visualRect(row(pid)).top();
    ASSERT_GE(before, 100);

    clickPart(row(pid), Part::regionButton);
    ASSERT_NE(list->regionPopover(), nullptr);
    RegionChoiceRow* japan = nullptr;
    for (RegionChoiceRow* choice : list->regionPopover()->rows()) {
        if (choice->region() == LookupRegion::jp)
            japan = choice;
    }
    ASSERT_NE(japan, nullptr);
    click(japan, japan->rect().center());
    ASSERT_EQ(sheet().scopedLookupInProgressCount(), 1);
    harness->work.runAll();
    test::processEvents(20);
    ASSERT_EQ(sheet().scopedLookupInProgressCount(), 0);
    ASSERT_TRUE(sheet().candidates()[2 * 20 + 3].lookupStatus.is(DamageLookupStatus::Kind::notFound));
    ASSERT_EQ(list->model()->index(row(pid).row() - 1, 0).data(DamageRepairListModel::RowIDRole).toString(),
        PresentationCache::candidateRowID(QStringLiteral("P2-0019")))
        << "the row went to the end of its album";
    EXPECT_EQ(list->visualRect(row(pid)).top(), before) << "the row looked up left its place in view";

    sheet().lookupAllCandidates();
    harness->work.runAll();
    test::processEvents(20);
    ASSERT_FALSE(sheet().lookupInProgress());
    ASSERT_EQ(sheet().builtPresentation().groups.first().key, QStringLiteral("Album 0003")) << "not sorted anew";
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->minimum());
    EXPECT_EQ(topRowID(), PresentationCache::headerRowID(QStringLiteral("Album 0003")));
}

TEST_F(DamageRepairCandidateListTest, ExpandedDetailSurvivesARebuild)
{
    open(albums(2, 5));
    sheet().toggleMetadataDetail(QStringLiteral("P1-0002"));
    test::processEvents(20);
    ASSERT_NE(list->detailView(QStringLiteral("P1-0002")), nullptr);
    QList<DamageRepairCandidate> fewer = sheet().candidates();
    fewer.removeFirst();
    sheet().setCandidates(fewer);
    test::processEvents(20);
    MetadataDetailView* detail = list->detailView(QStringLiteral("P1-0002"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(list->indexWidget(row(QStringLiteral("P1-0002"))), detail);
    flushDeletes();
    EXPECT_EQ(list->viewport()->findChildren<MetadataDetailView*>().size(), 1);
}

} // namespace
} // namespace sorvi
