/*
 * Builds the home window, its prompts, the count line and the menu-bar panel over a fake engine,
 * and checks what they show: texts, visible controls, geometry and drawn pixels. A test sets the
 * engine's fields, publishes them and then reads the widgets, so the path from engine state to
 * picture is covered in one go. The fixture needs no script tool or services, since nothing here
 * starts a collector. Several tests take a picture or a position before a change and compare it
 * afterwards, so the event loop must have settled before the first reading.
 */
#include "FakeHomeRunEngine.h"
#include "Home/HomeController.h"
#include "Home/Widgets/ContentView.h"
#include "Home/Widgets/HomePrompts.h"
#include "Home/Widgets/HomeRunColumn.h"
#include "Home/Widgets/HomeRunWidgets.h"
#include "Home/Widgets/MenuBarView.h"
#include "Home/Widgets/MusicTrackDropOverlay.h"
#include "Home/Widgets/Visuals/HomeAmbientBackground.h"
#include "Home/Widgets/Visuals/VinylDiscView.h"
#include "Home/Widgets/Visuals/VinylNowPlayingView.h"
#include "MusicAutomation/Widgets/HomeSelectionCollectorRow.h"
#include "support/RecordingReviewWindows.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include "Common/Localization.h"
#include "Common/Widgets/SorviSlidingChoice.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStyle>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::FakeHomeRunEngine;

using test::rendersContent;

class HomeWindowRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The selection comes from a fake and the services are left empty, so these tests must not
        // take paths that call a service.
        view = std::make_unique<ContentView>(engine, nullptr, windows, selection, HomeServices{});
        view->resize(1024, 608);
        view->show();
        test::processEvents(20);
    }

    // Emits the engine's signal and lets the event loop run, so texts, visibility and layout are
    // up to date when the test reads them.
    void publish()
    {
        emit engine.stateChanged();
        test::processEvents(20);
    }

    // A run counting current of total tracks, published.
    void countAt(int current, int total)
    {
        // The smoothed count is set to the same value as the real one, so bar and number agree. A
        // test that needs them apart sets the fields itself.
        engine.running = true;
        engine.currentCount = current;
        engine.shownCurrent = current;
        engine.totalCount = total;
        publish();
    }

    // The scoped settings come before the view because the view reads them as it is built. The
    // view is last and is destroyed first.
    test::ScopedUserDefaults defaults;
    FakeHomeRunEngine engine;
    test::RecordingReviewWindows windows;
    test::FakeSelection selection;
    std::unique_ptr<ContentView> view;
};

TEST_F(HomeWindowRenderTest, IdleShowsRunAndTheOptions)
{
    engine.engineStatusText = QStringLiteral("Ready");
    publish();
    HomeRunColumn* column = view->runColumn();
    EXPECT_TRUE(column->transport()->runButton()->isVisible());
    EXPECT_FALSE(column->transport()->pauseButton()->isVisible());
    // The column shows the engine's text in capitals.
    EXPECT_EQ(column->statusLabel()->text(), QStringLiteral("READY"));
    EXPECT_TRUE(column->writeModeChoice()->isEnabled());
    EXPECT_TRUE(column->scopeChoice()->isVisible());
    EXPECT_EQ(column->autoRunValue()->text(), localizedString(QStringLiteral("label_off")));
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("home-idle")));
}

TEST_F(HomeWindowRenderTest, RunningShowsCountPauseAndStopAndLocksTheChoices)
{
    engine.running = true;
    engine.runStatus = {RunnerStatus::Kind::running};
    engine.currentCount = 3;
    // The count and the bar use different values. The number shows the whole count, 3, while the
    // bar follows the smoothed 3.2 of 10 and reads 32%.
    engine.shownCurrent = 3.2;
    engine.totalCount = 10;
    engine.remaining = QStringLiteral("2"); // the bare number of minutes
    publish();
    HomeRunColumn* column = view->runColumn();
    EXPECT_FALSE(column->transport()->runButton()->isVisible());
    EXPECT_TRUE(column->transport()->pauseButton()->isEnabled());
    EXPECT_TRUE(column->transport()->stopButton()->isEnabled());
    EXPECT_FALSE(column->writeModeChoice()->isEnabled());
    EXPECT_FALSE(column->scopeChoice()->isEnabled());
    EXPECT_EQ(column->summary()->countLine()->countText(), QStringLiteral("3"));
    EXPECT_EQ(column->summary()->countLine()->totalText(), QStringLiteral("/ 10"));
    EXPECT_EQ(column->summary()->captionLabel()->fullText(), QStringLiteral("Done in about 2 min")) << "with its unit";
    EXPECT_TRUE(column->summary()->countLine()->isVisible());
    EXPECT_EQ(column->summary()->bar()->accessibleValue(), QStringLiteral("32%"));
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("home-running")));

    // Pause shows Resume; Ctrl+Return does nothing while a run is active.
    engine.paused = true;
    publish();
    EXPECT_EQ(column->transport()->pauseButton()->text(), localizedString(QStringLiteral("button_resume")));
    // The same button pauses and resumes. Which request it sends depends on the published paused
    // state.
    column->transport()->pauseButton()->click();
    EXPECT_EQ(engine.actions.last(), QStringLiteral("resume"));
}

// Each published count gives the caption a new text. It shows at once, in
// the same place, and the window is not laid out again for it.
TEST_F(HomeWindowRenderTest, ANewCountRepaintsTheCaptionWithoutLayingOutTheWindow)
{
    engine.remaining = QStringLiteral("3");
    countAt(2, 10); // the run's first count locks the choices, a layout pass
    engine.remaining = QStringLiteral("2");
    // The second count brings the caption and the bar to their usual state, so the third one below
    // changes nothing but texts and amounts.
    countAt(3, 10);
    HomeProgressSummary* summary = view->runColumn()->summary();
    FittedLabel* caption = summary->captionLabel();
    // Position and size in window coordinates, so a move of any parent widget shows up as well as
    // a move of the caption.
    const auto placed = [&] { return QRect(caption->mapTo(view.get(), QPoint()), caption->size()); };
    const QRect before = placed();
    const QImage shownBefore = view->grab(before).toImage();
    const QRect bar(summary->bar()->mapTo(view.get(), QPoint()), summary->bar()->size());
    EXPECT_EQ(before.right(), bar.right()) << "under the bar, as wide";
    EXPECT_GT(before.top(), bar.bottom());

    // Counts the layout passes asked of the summary or the widgets it lies in.
    struct LayoutWatch : QObject
    {
        QWidget* summary = nullptr;
        int passes = 0;
        // Installed on the application, the filter sees the events of every widget. It returns
        // false so that they are still delivered and the window behaves as usual.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* widget = qobject_cast<QWidget*>(watched);
            // A layout request for the summary or for one of its ancestors counts. Requests
            // elsewhere in the window are left out, as they do not lay out this part.
            if (event->type() == QEvent::LayoutRequest && widget
                && (widget == summary || widget->isAncestorOf(summary)))
                ++passes;
            return false;
        }
    } watch;
    watch.summary = summary;
    qApp->installEventFilter(&watch);
    // Under load a pass the earlier counts asked for can come late: only a
    // window that has settled is watched.
    for (int tries = 0; tries < 20; ++tries) {
        // Starts from zero on each try, so the loop ends at the first quiet stretch and gives up
        // after twenty busy ones.
        watch.passes = 0;
        test::processEvents(100);
        if (watch.passes == 0)
            break;
    }
    ASSERT_EQ(watch.passes, 0) << "the window never settled";
    engine.remaining = QStringLiteral("1");
    countAt(4, 10);
    // Taken off before the checks, so layout work caused by the grab below is not counted.
    qApp->removeEventFilter(&watch);

    EXPECT_EQ(caption->fullText(), QStringLiteral("Done in about 1 min"));
    // The visible text equals the full one, so nothing was cut to make it fit.
    EXPECT_EQ(caption->text(), caption->fullText());
    EXPECT_EQ(placed(), before);
    EXPECT_NE(view->grab(before).toImage(), shownBefore) << "the new text is drawn";
    EXPECT_EQ(watch.passes, 0);
}

// The turning record paints opaque, over the background's own picture: its
// corners show the background as it lies there, its ring the record.
TEST_F(HomeWindowRenderTest, TheTurningRecordPaintsOverTheBackgroundsPicture)
{
    countAt(3, 10);
    VinylDiscView* disc = view->findChild<VinylNowPlayingView*>()->disc();
    // The record's frames are not ready at once. Grabbing earlier could show a window without the
    // record.
    ASSERT_TRUE(test::waitUntil([&] { return disc->hasClassicFrames(); }));
    EXPECT_TRUE(disc->testAttribute(Qt::WA_OpaquePaintEvent));
    const QImage shown = view->grab().toImage();
    const QImage picture = view->findChild<HomeAmbientBackground*>()->picture();
    const QPoint origin = disc->mapTo(view.get(), QPoint());
    // Points one pixel inside two opposite corners of the square widget lie outside the round
    // record, so they must match the background's picture exactly.
    for (const QPoint corner : {QPoint(1, 1), QPoint(disc->width() - 2, disc->height() - 2)})
        EXPECT_EQ(shown.pixel(origin + corner), picture.pixel(origin + corner));
    // Three quarters across at half height is midway between the record's centre and its right
    // edge.
    const QPoint ring = origin + QPoint(disc->width() * 3 / 4, disc->height() / 2);
    // The record must be more than 60 grey levels darker than the background at that point, so a
    // small shift in shade cannot pass for it.
    EXPECT_LT(qGray(shown.pixel(ring)), qGray(picture.pixel(ring)) - 60) << "the dark record";
}

TEST_F(HomeWindowRenderTest, FinalisingDisablesPauseAndStop)
{
    // Set before countAt, which publishes both the flag and the count together.
    engine.finalizing = true;
    countAt(10, 10);
    HomeRunColumn* column = view->runColumn();
    EXPECT_TRUE(column->transport()->pauseButton()->isVisible());
    EXPECT_FALSE(column->transport()->pauseButton()->isEnabled());
    EXPECT_FALSE(column->transport()->stopButton()->isEnabled());
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("home-finalising")));
}

// Every published count refreshes the run column: the transport buttons
// keep their styles and icons until what they show changes, and a replaced
// style is freed.
TEST_F(HomeWindowRenderTest, RefreshesReuseTheTransportStylesAndIcons)
{
    HomeTransportControls* transport = view->runColumn()->transport();
    // Objects given to deleteLater stay alive until their delete event is handled, and plain event
    // processing may leave it queued. Sending these events directly makes the count of living
    // styles exact.
    const auto flushDeletes = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    countAt(1, 20000);
    flushDeletes();
    // The baseline is taken after a first count and a flush, so styles replaced while the run was
    // starting are already gone.
    const qsizetype styles = transport->findChildren<QStyle*>().size();
    QStyle* const pauseStyle = transport->pauseButton()->style();
    // An icon's cache key changes when its content does, so an equal key later means that the icon
    // was not made anew.
    const qint64 pauseIcon = transport->pauseButton()->icon().cacheKey();
    // Sends 198 counts, from 2 to 199, without running the event loop between them. A style made
    // for each refresh would show up as a changed pointer or a higher number.
    for (int current = 2; current < 200; ++current) {
        engine.currentCount = current;
        emit engine.stateChanged();
    }
    flushDeletes();
    EXPECT_EQ(transport->pauseButton()->style(), pauseStyle);
    EXPECT_EQ(transport->pauseButton()->icon().cacheKey(), pauseIcon);
    EXPECT_EQ(transport->findChildren<QStyle*>().size(), styles);

    engine.finalizing = true;
    publish();
    flushDeletes();
    // Finalising disables the button, so its style must change now. The number of styles stays the
    // same, which shows that the old one was freed.
    EXPECT_NE(transport->pauseButton()->style(), pauseStyle) << "the disabled look";
    EXPECT_EQ(transport->findChildren<QStyle*>().size(), styles);
}

TEST_F(HomeWindowRenderTest, PreparingAndUpToDateReplaceTheCount)
{
    engine.running = true;
    engine.runStatus = {RunnerStatus::Kind::running};
    // A run with a count of zero is still preparing: the sweeping bar takes the place of the
    // number.
    engine.currentCount = 0;
    publish();
    HomeProgressSummary* summary = view->runColumn()->summary();
    // Read while the count line is hidden, for comparison with its height once it is shown.
    const int countHeight = summary->countLine()->height();
    const QPoint transport = view->runColumn()->transport()->pos();
    EXPECT_FALSE(summary->countLine()->isVisible());
    EXPECT_TRUE(summary->sweepBar()->isVisible());
    EXPECT_EQ(view->runColumn()->statusLabel()->text(), localizedString(QStringLiteral("status_running")).toUpper());

    // A run that ended with nothing to add: the message takes the count's place and the bar is
    // full.
    engine.running = false;
    engine.foundNoAdditions = true;
    publish();
    EXPECT_FALSE(summary->countLine()->isVisible());
    EXPECT_TRUE(summary->messageLabel()->text().contains(localizedString(QStringLiteral("home_no_new_tracks"))));
    EXPECT_EQ(summary->bar()->accessibleValue(), QStringLiteral("100%"));
    EXPECT_EQ(view->runColumn()->statusLabel()->text(), QStringLiteral("UP TO DATE"));
    EXPECT_TRUE(summary->messageLabel()->showsAllText()) << "shrunk, not cut";

    // Counting again: the count takes the same room, nothing moves.
    engine.foundNoAdditions = false;
    countAt(4, 9);
    EXPECT_TRUE(summary->countLine()->isVisible());
    // Guards the next check, which would also pass if both heights were zero.
    EXPECT_GT(countHeight, 20) << "the hidden count keeps its height";
    EXPECT_EQ(summary->countLine()->height(), countHeight);
    EXPECT_EQ(view->runColumn()->transport()->pos(), transport) << "the controls stay where they were";
}

TEST_F(HomeWindowRenderTest, RecordAndColumnSpreadWithTheColumnAtTheRightEdge)
{
    for (const QSize size : {QSize(1024, 608), QSize(960, 560), QSize(1500, 950)}) {
        view->resize(size);
        test::processEvents(20);
        HomeRunColumn* column = view->runColumn();
        const QRect stage = view->stage()->geometry();
        const QRect side = column->geometry();
        // QRect::right() is the last column inside, so one is added to get the edge. At a width of
        // 1024 that edge is 984, and the column, 340 wide, starts at 644.
        EXPECT_EQ(side.right() + 1, size.width() - 40) << "the column keeps the right inset";
        EXPECT_EQ(side.width(), 340);
        // The two spacers share the rest: the record sits centred in it.
        EXPECT_NEAR(stage.left(), side.left() - stage.right() - 1, 2) << size.width();
        // Centred as a block in the stage row, which ends 28 above the bottom.
        const int rowTop = std::min(stage.top(), side.top());
        // The row reaches from the higher top to the lower bottom of the two blocks, whichever of
        // them is taller.
        const int rowBottom = std::max(stage.bottom(), side.bottom());
        EXPECT_LE(rowBottom, size.height() - 28) << "nothing runs below the row";
        EXPECT_GT(rowTop, view->header()->geometry().bottom());
        // The status line and the count side by side.
        const QRect status(column->statusLabel()->mapTo(column, QPoint()), column->statusLabel()->size());
        const QRect summary = column->summary()->geometry();
        EXPECT_LT(status.right(), summary.left()) << size.width();
        // Beside each other and overlapping in height, the two share a row and are not stacked.
        EXPECT_LT(summary.top(), status.bottom()) << "on one row";
    }

    // A drop error is laid over the column below the card: nothing moves.
    HomeRunColumn* column = view->runColumn();
    // Both rectangles are taken before the error appears, so the equal checks below prove that it
    // pushes nothing aside.
    const QRect card = column->optionsCard()->geometry();
    const QRect run = column->transport()->geometry();
    engine.dropError = QStringLiteral("Could not read the tracks of a dropped album.");
    publish();
    EXPECT_TRUE(column->dropErrorLabel()->isVisible());
    EXPECT_EQ(column->optionsCard()->geometry(), card);
    EXPECT_EQ(column->transport()->geometry(), run);
    // bottom() is the last row inside the card, so adding 1 gives the first row below it. The
    // label starts 10 further down.
    EXPECT_EQ(column->dropErrorLabel()->y(), card.bottom() + 1 + 10);
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("home-drop-error")));
}

TEST_F(HomeWindowRenderTest, AStartThatLaunchedNothingShowsWhyUnderTheStatus)
{
    // An exit code of 0 alone would read as success. The failed start is set as well and must win
    // over the engine's status text.
    engine.runStatus = RunnerStatus::done(0);
    engine.engineStatusText = QStringLiteral("Finished with exit code 0");
    engine.failedStart = QStringLiteral("The runner script is missing from the application's resources.");
    publish();
    HomeRunColumn* column = view->runColumn();
    // fullText is compared because the label may shorten what it shows in a narrow column.
    EXPECT_EQ(column->statusLabel()->fullText(), localizedString(QStringLiteral("status_start_failed")).toUpper());
    EXPECT_TRUE(column->startFailureLabel()->isVisible());
    EXPECT_EQ(column->startFailureLabel()->text(), *engine.failedStart);
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("home-start-failed")));
}

TEST_F(HomeWindowRenderTest, CompactWidthKeepsBothChoicesAndTheFloorRecord)
{
    view->resize(600, 560);
    test::processEvents(20);
    // 200 is the smallest size of the record, which the stage must keep however little room is
    // left beside the column.
    EXPECT_EQ(view->stage()->width(), 200);
    HomeRunColumn* column = view->runColumn();
    EXPECT_TRUE(column->writeModeChoice()->isVisible());
    EXPECT_TRUE(column->scopeChoice()->isVisible());
    // Whichever form fits, no choice is squeezed below its own width.
    for (SorviSlidingChoice* choice : {column->writeModeChoice(), column->scopeChoice()})
        EXPECT_GE(choice->width(), choice->sizeHint().width()) << column->isCompact();
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("home-compact")));
}

TEST_F(HomeWindowRenderTest, ScopeChoiceWritesTheSettingAndShowsTheSelectionRow)
{
    view->runColumn()->scopeChoice()->select(false);
    // The choice writes the stored setting at once, before events are processed. Only the row
    // below it needs the event loop to appear.
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("allLibrary")));
    test::processEvents(20);
    EXPECT_TRUE(view->runColumn()->selectionRow()->isVisible());
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("home-selection-scope")));
    view->runColumn()->writeModeChoice()->select(false);
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("applyChanges")));
    engine.running = true;
    publish();
    // The setting was left false by the first choice. If the lock failed, this call would turn it
    // to true.
    view->runColumn()->scopeChoice()->select(true);
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("allLibrary"))) << "locked while busy";
}

TEST_F(HomeWindowRenderTest, DropOverlayCoversTheWindowWithItsCardAtTheTop)
{
    MusicTrackDropOverlay* overlay = view->dropOverlay();
    EXPECT_FALSE(overlay->isVisible());
    view->controller().setMusicTrackDropTargeted(true);
    // Waits for the whole fade and a little more, so the picture taken later shows the overlay at
    // full strength.
    test::processEvents(MusicTrackDropOverlay::FadeMs + 100);
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), view->rect());
    // Mouse events pass through to the widgets beneath, so the overlay can cover the whole window.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay->titleLabel()->text(), localizedString(QStringLiteral("drop_tracks_overlay_title")));
    EXPECT_EQ(overlay->messageLabel()->text(), localizedString(QStringLiteral("drop_tracks_overlay_message")));
    // At most 420 wide, 18 from the top, centred; 24 from the sides when narrow.
    for (int width : {1024, 400}) {
        view->resize(width, 608);
        test::processEvents(20);
        const QRect card = overlay->card()->geometry();
        // At 1024 the limit of 420 applies and the card starts at 302. At 400 the width is 400 -
        // 48 = 352, which leaves 24 on either side.
        EXPECT_EQ(card.width(), std::min(420, width - 48)) << width;
        EXPECT_EQ(card.top(), 18);
        EXPECT_EQ(card.left(), width - card.right() - 1) << "centred";
    }
    // Back to the usual width, so the rendered picture is not the narrow one from the loop.
    view->resize(1024, 608);
    test::processEvents(20);
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("home-drop-overlay")));

    view->controller().setMusicTrackDropTargeted(false);
    EXPECT_TRUE(test::waitUntil([&] { return !overlay->isVisible(); }, 2000));
}

TEST_F(HomeWindowRenderTest, PromptsAreWindowModalSheetsOfTheirSizes)
{
    HomeController& controller = view->controller();
    defaults->set(QStringLiteral("pendingAutoRunOnboardingPrompt"), true);
    // The offer has two forms. With the cache ignored it is 40 higher and its button has another
    // text.
    for (bool ignoreCache : {false, true}) {
        defaults->set(QStringLiteral("ignoreCache"), ignoreCache);
        controller.setShown(HomeController::Prompt::autoRunOnboarding, true);
        test::processEvents(20);
        auto* dialog = qobject_cast<AutoRunOnboardingDialog*>(
            view->promptDialog(int(HomeController::Prompt::autoRunOnboarding)));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->size(), QSize(440, ignoreCache ? 360 : 320));
        const QString expectedEnable
            = localizedString(ignoreCache ? QStringLiteral("auto_run_onboarding_disable_ignore_cache_enable")
                                          : QStringLiteral("auto_run_onboarding_enable"));
        EXPECT_EQ(dialog->enableButton()->text(), expectedEnable);
        EXPECT_TRUE(rendersContent(*dialog, QStringLiteral("onboarding")));
        dialog->skipButton()->click();
        test::processEvents(20);
        EXPECT_FALSE(controller.isShown(HomeController::Prompt::autoRunOnboarding));
        EXPECT_TRUE(defaults->boolValue(QStringLiteral("autoRunOnboardingPromptCompleted")));
        // Skipping marks the offer as completed. The mark is taken back so that the second pass
        // can show it again.
        defaults->set(QStringLiteral("autoRunOnboardingPromptCompleted"), false);
    }

    engine.running = true;
    // The part before the colon only names the kind of hint. It selects the prompt and is missing
    // from the message shown below.
    engine.setHint(QStringLiteral("apple_cn_proxy_hint: the catalogue answers from another storefront"));
    test::processEvents(20);
    auto* notice
        = qobject_cast<ChinaAppleProxyDialog*>(view->promptDialog(int(HomeController::Prompt::chinaAppleProxy)));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->size(), QSize(460, 430));
    EXPECT_EQ(notice->messageView()->toPlainText(), QStringLiteral("the catalogue answers from another storefront"));
    EXPECT_LE(notice->messageView()->maximumHeight(), 280);
    notice->dismissButton()->click();
    test::processEvents(20);
    EXPECT_FALSE(controller.isShown(HomeController::Prompt::chinaAppleProxy));
}

// The count line is drawn without rich text; it looks as the rich-text label
// it replaced did, at every size the line shrinks to and in both colours.
TEST(RunCountLine, DrawsAsTheRichTextLabel)
{
    struct Case
    {
        QString count;
        QString total;
        double scale;
        QColor color;
    };
    // Going through 8-bit values rounds the colour as the hex form in the label's markup does.
    // Otherwise the two pictures could differ by rounding alone.
    const QColor grey = QColor::fromRgba(QColor::fromRgbF(0.5F, 0.5F, 0.5F, 0.6F).rgba());
    // The cases cover full and reduced scale, a translucent colour, and a total with an ampersand,
    // which is markup to the label but must be plain text to the line.
    const Case cases[] = {{QStringLiteral("3"), QStringLiteral("/ 10"), 1.0, Qt::black},
        {QStringLiteral("19999"), QStringLiteral("/ 20000"), 0.73, Qt::black},
        {QStringLiteral("0"), QStringLiteral("/ 0"), 0.6, grey},
        {QStringLiteral("1234"), QStringLiteral("/ 1 & 2"), 0.8, Qt::white}};
    QFont headline;
    headline.setPixelSize(40);
    headline.setWeight(QFont::DemiBold);
    // The height is that of the unshrunk headline for every case, so smaller text is compared in
    // its place within the full row as well.
    const QSize size(260, QFontMetrics(headline).height());
    for (const Case& c : cases) {
        // The sizes are cut to whole pixels: at a scale of 0.73, 29.2 becomes 29 and 10.95 becomes
        // 10.
        const int big = int(40 * c.scale), small = int(15 * c.scale);
        QLabel label;
        label.setTextFormat(Qt::RichText);
        // The markup gives the reference picture. The thin space before the total belongs to the
        // second span, so its width follows the small font.
        label.setText(QStringLiteral("<span style=\"font-size:%1px;font-weight:600;color:%2\">%3</span>"
                                     "<span style=\"font-size:%4px;font-weight:500;color:gray\">&#8198;%5</span>")
                          .arg(big)
                          .arg(c.color.name(c.color.alpha() < 255 ? QColor::HexArgb : QColor::HexRgb), c.count)
                          .arg(small)
                          .arg(c.total.toHtmlEscaped()));
        label.resize(size);
        RunCountLine line;
        line.setParts(c.count, c.total, big, small, c.color);
        line.resize(size);
        const QImage expected = label.grab().toImage();
        const QImage drawn = line.grab().toImage();
        // The pictures must match pixel for pixel, including the antialiased edges, with no
        // tolerance.
        EXPECT_EQ(drawn, expected) << c.count.toStdString() << " " << c.total.toStdString();
        EXPECT_EQ(line.countText(), c.count);
        EXPECT_EQ(line.totalText(), c.total);
    }
}

TEST(MenuBarPanel, RendersAndRunsFromTheStoredSettings)
{
    test::ScopedUserDefaults defaults;
    // Stored before the panel is built, so the switch must take its first state from the settings
    // and not from a default.
    defaults->set(QStringLiteral("allLibrary"), false);
    FakeHomeRunEngine engine;
    int settingsOpened = 0;
    // Only the settings callback is given. The other two are empty, so this test must not use the
    // controls that call them.
    MenuBarView panel(engine, defaults.defaults(), {[&] { ++settingsOpened; }, {}, {}});
    panel.show();
    test::processEvents(20);
    EXPECT_EQ(panel.width(), 260);
    EXPECT_FALSE(panel.allLibraryToggle()->isChecked());
    EXPECT_TRUE(panel.applyChangesToggle()->isChecked());
    EXPECT_TRUE(panel.runButton()->isEnabled());
    EXPECT_FALSE(panel.stopButton()->isEnabled());
    EXPECT_TRUE(rendersContent(panel, QStringLiteral("menu-bar-panel")));

    panel.applyChangesToggle()->click();
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("applyChanges")));
    // The run must carry the switch changed a moment ago, which shows that the panel reads the
    // settings at the click. With the library scope off and no selection here, the id list stays
    // empty.
    panel.runButton()->click();
    ASSERT_EQ(engine.runs.size(), 1);
    EXPECT_FALSE(engine.runs[0].allLibrary);
    EXPECT_FALSE(engine.runs[0].applyChanges);
    EXPECT_TRUE(engine.runs[0].inputPersistentIDs.isEmpty());
    // The buttons swap straight after the click, although the test emits no signal of its own.
    EXPECT_FALSE(panel.runButton()->isEnabled());
    EXPECT_TRUE(panel.stopButton()->isEnabled());

    // The run is still active, so Run stays off too while the last work is finished.
    engine.finalizing = true;
    emit engine.stateChanged();
    EXPECT_FALSE(panel.stopButton()->isEnabled()) << "no stop while finalising";
}

} // namespace
} // namespace sorvi
