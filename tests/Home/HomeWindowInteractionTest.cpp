/*
 * Drives the real home window and the menu-bar panel with clicks, keys, drags and fed script
 * output, over a fake run engine that records what it was asked to do. Input goes in through
 * widgets or Qt events; the tests then read the engine's recorded runs, the controller's prompt
 * flags and the visible widgets. A change made directly on the engine's fields reaches the window
 * when stateChanged is emitted, which is what publish does. The fixture installs a process-wide
 * script tool path and shared prerequisites before it builds the window, and removes them after
 * the window is gone.
 */
#include "Common/Widgets/ButtonStyles.h"
#include "FakeHomeRunEngine.h"
#include "Home/HomeController.h"
#include "Home/Widgets/ContentView.h"
#include "Home/Widgets/HomeFocusRing.h"
#include "Home/Widgets/HomeRunColumn.h"
#include "Home/Widgets/HomeRunWidgets.h"
#include "Home/Widgets/MenuBarView.h"
#include "Home/Widgets/MusicTrackDropOverlay.h"
#include "support/FocusWalk.h"
#include "support/RecordingReviewWindows.h"
#include "support/TestSupport.h"

#include "Common/Widgets/SorviSlidingChoice.h"
#include "MusicAutomation/MusicSelectionCollector.h"
#include "MusicAutomation/Widgets/HomeSelectionCollectorRow.h"
#include "MusicAutomation/Widgets/MusicTrackDropView.h"
#include "Prerequisites/AppleDeveloperLaunch.h"
#include "Prerequisites/RunnerPrerequisites.h"
#include "Settings/ScheduleSettingsController.h"
#include "Settings/SchedulerControls.h"
#include "Settings/Widgets/ScheduleSheet.h"
#include "Settings/Widgets/SetupSheet.h"
#include "platform/ScriptTool.h"
#include "platform/UserDefaults.h"
#include "platform/Widgets/StatusPopover.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::FakeHomeRunEngine;
using test::waitUntil;

// The ids go into the collector as JSON and must come out in the run request as the same strings
// in the same order.
const QString A = QStringLiteral("00000000000000A1");
const QString B = QStringLiteral("00000000000000B2");

// No Python: the collector runs its script tool directly.
class NoPythonPrerequisites final : public RunnerPrerequisites
{
public:
    PythonRuntimeStatus pythonRuntimeStatus() override { return {}; }
    QString ensurePythonRuntime() override { return {}; }
    bool checkPyJWT() override { return false; }
    std::pair<bool, QString> installPyJWT() override { return {false, {}}; }
    AppleDeveloperLaunchCredential launchCredential(bool) override
    {
        // The collector gets a refusal instead of a credential, so nothing here depends on a
        // developer account.
        return AppleDeveloperLaunchCredential::stop(QStringLiteral("none"));
    }
};

// Counts the requests to re-arm the schedule and starts nothing, so a test can prove that an edit
// reached the scheduler.
class RecordingSchedulerControls final : public SchedulerControls
{
public:
    LibraryWatcherStatus libraryWatcherStatus() const override { return {}; }
    void reschedule() override { ++reschedules; }
    void restartLibraryWatcher() override { }
    int reschedules = 0;
};

// The home window with its own collector over a script tool that reads its
// program and then stays quiet, so the test feeds the poller's lines.
class HomeWindowInteractionTest : public ::testing::Test
{
protected:
    // The order matters: the tool path and the prerequisites are global settings, so they are in
    // place before the window and its collector exist.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        const QString tool = folder.filePath(QStringLiteral("quiet-tool"));
        QFile file(tool);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // cat drains the program text until its input closes, so the writer is not blocked. exec
        // then replaces the shell with sleep, so one process remains, and stopping it leaves no
        // child behind.
        file.write("#!/bin/sh\ncat > /dev/null\nexec sleep 60\n");
        file.close();
        // A newly written file has no execute bit, and without it the script could not be started
        // as a program.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        platform::setScriptToolPath(tool);
        RunnerPrerequisites::setShared(&prerequisites);

        HomeServices services;
        // These callbacks capture the fixture, so the window must not outlive it.
        services.showSettingsWindow = [this] { ++settingsShown; };
        services.log = [](const QString&) {};
        services.scheduler = &scheduler;
        services.applyLoginItem = [this](bool enabled) { loginItem = enabled; };
        view = std::make_unique<ContentView>(engine, nullptr, windows, std::move(services));
        view->resize(1024, 640);
        view->show();
        test::processEvents(20);
    }

    void TearDown() override
    {
        // The window goes first, so that its collector no longer exists when the prerequisites and
        // the tool path it was set up with are withdrawn.
        view.reset();
        RunnerPrerequisites::setShared(nullptr);
        platform::setScriptToolPath(std::nullopt);
    }

    // The fake's fields can be changed without a signal. This emits the one the window listens to,
    // then lets the event loop run so that queued updates and layout are done before the next
    // check.
    void publish()
    {
        emit engine.stateChanged();
        test::processEvents(20);
    }

    HomeRunColumn& column() const { return *view->runColumn(); }

    // Members are built in this order and destroyed in reverse. The view comes last because it
    // refers to the engine, the review windows and the scheduler above it.
    QTemporaryDir folder;
    NoPythonPrerequisites prerequisites;
    test::ScopedUserDefaults defaults;
    FakeHomeRunEngine engine;
    test::RecordingReviewWindows windows;
    int settingsShown = 0;
    RecordingSchedulerControls scheduler;
    // Empty until the window asks for a login item change, so "not asked" differs from "asked to
    // switch it off".
    std::optional<bool> loginItem;
    std::unique_ptr<ContentView> view;
};

// Follows one basket through its whole life: filled by the poller, kept while the scope is the
// whole library, sent with a run and emptied when that run finishes.
TEST_F(HomeWindowInteractionTest, CollectorRowFollowsTheScopeAndTheBasketFeedsTheRun)
{
    HomeSelectionCollectorRow* row = column().selectionRow();
    MusicSelectionCollector& collector = view->selectionCollector();
    EXPECT_TRUE(collector.basket().groups().isEmpty());
    EXPECT_FALSE(row->isVisible()) << "whole library by default";

    // false picks the second option, the selected tracks, and true goes back to the whole library.
    column().scopeChoice()->select(false);
    test::processEvents(20);
    ASSERT_TRUE(row->isVisible());
    EXPECT_FALSE(row->isLocked());
    row->startStopButton()->click();
    // Starting the poller launches a process, so collecting is waited for. The limit is generous
    // for a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return collector.isCollecting(); }, 10000));
    // One line of output, ended by its newline, carries both ids and gives a single group.
    collector.consumeOutput("{\"pids\":[\"" + A.toLatin1() + "\",\"" + B.toLatin1() + "\"]}\n");
    ASSERT_EQ(collector.basket().groups().size(), 1);
    // auto makes a copy here, so the later comparisons are with the basket as it was before the
    // scope changed.
    const auto groups = collector.basket().groups();

    // The whole library hides the row and stops the poller; the basket stays
    // and comes back with the row.
    column().scopeChoice()->select(true);
    test::processEvents(20);
    EXPECT_FALSE(row->isVisible());
    EXPECT_FALSE(collector.isCollecting());
    EXPECT_EQ(collector.basket().groups(), groups);
    column().scopeChoice()->select(false);
    test::processEvents(20);
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(collector.basket().groups(), groups);

    // Run sends the basket; the row is locked while the run is active.
    column().transport()->runButton()->click();
    // Fatal, because the next lines index the first recorded run.
    ASSERT_EQ(engine.runs.size(), 1);
    EXPECT_FALSE(engine.runs[0].allLibrary);
    EXPECT_EQ(engine.runs[0].inputPersistentIDs, (QStringList{A, B}));
    publish();
    EXPECT_TRUE(row->isLocked());
    EXPECT_FALSE(row->startStopButton()->isEnabled());

    // A finished writing run over the basket empties it.
    engine.finish(0);
    publish();
    EXPECT_FALSE(row->isLocked());
    EXPECT_TRUE(collector.basket().groups().isEmpty());
}

// Goes through the five status kinds by setStatus alone. Only stopping may turn drops off: while
// running or paused a drop can still be queued.
TEST_F(HomeWindowInteractionTest, DropTargetTakesDropsInEveryStatusButStopping)
{
    using Kind = RunnerStatus::Kind;
    for (Kind kind : {Kind::idle, Kind::running, Kind::paused, Kind::stopping, Kind::done}) {
        engine.setStatus({kind});
        EXPECT_EQ(view->dropView()->isEnabledForDrops(), kind != Kind::stopping) << int(kind);
    }
}

TEST_F(HomeWindowInteractionTest, DragOverTheWindowShowsTheOverlayAndTheDropStartsARun)
{
    // The events are sent to the native window, not to the drop view, so Qt's own routing through
    // the child widgets is tested too.
    QWindow* window = view->windowHandle();
    ASSERT_NE(window, nullptr);
    QMimeData mime;
    mime.setText(QStringLiteral("https://music.apple.com/jp/song/1234567890"));
    // Over the run column: the drag passes through the content to the target.
    const QPoint over = column().mapTo(view.get(), column().rect().center());

    // The mime data lives on the stack and the events hold a pointer to it, so it must last until
    // the final event has been sent.
    QDragEnterEvent enter(over, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view->controller().isMusicTrackDropTargeted());
    MusicTrackDropOverlay* overlay = view->dropOverlay();
    EXPECT_TRUE(overlay->isVisible());
    // The overlay lets the moving drag through to the target.
    QDragMoveEvent move(over + QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_TRUE(view->controller().isMusicTrackDropTargeted());

    // The drop lands where the last move was. Its mime text ends in 1234567890, and that number is
    // the track id expected in the run below.
    QDropEvent drop(QPointF(over + QPoint(4, 4)), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(view->controller().isMusicTrackDropTargeted());
    // The whole list is compared, so the drop must cause this one action and no separate run.
    ASSERT_EQ(engine.actions, QStringList{QStringLiteral("enqueueDrop")});
    EXPECT_EQ(engine.runs[0].inputTrackIDs, QStringList{QStringLiteral("1234567890")});
    EXPECT_FALSE(engine.runs[0].allLibrary);
    // The overlay fades out, so it may still be visible right after the drop although the
    // controller's flag is already clear.
    EXPECT_TRUE(waitUntil([&] { return !overlay->isVisible(); }, 2000));

    // While the run stops, a drag is refused and shows nothing.
    engine.setStatus({RunnerStatus::Kind::stopping});
    QDragEnterEvent refused(over, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(view->controller().isMusicTrackDropTargeted());
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(HomeWindowInteractionTest, TokenSettingsRequestBringsTheSettingsForward)
{
    // The request is a static call that knows nothing of this window, so the test proves that the
    // window picks it up and passes it to its settings callback.
    AppleDeveloperToken::openTokenSettings();
    test::processEvents(20);
    EXPECT_EQ(settingsShown, 1);
}

TEST_F(HomeWindowInteractionTest, TheSetupFlagPresentsTheWizardAndClosingItClearsTheFlag)
{
    using Prompt = HomeController::Prompt;
    // Setting the flag is enough to present the dialog. promptDialog finds the open dialog by the
    // prompt's number and gives null when there is none.
    view->controller().setShown(Prompt::setupSheet, true);
    auto* sheet = qobject_cast<SetupSheet*>(view->promptDialog(int(Prompt::setupSheet)));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The wizard opens over the home window without a detour through the settings window.
    EXPECT_EQ(settingsShown, 0);

    // The dialog is closed from its own side, so the controller's flag must follow the dialog here
    // and not the other way round.
    sheet->reject();
    test::processEvents(20);
    EXPECT_FALSE(view->controller().isShown(Prompt::setupSheet));
    EXPECT_EQ(view->promptDialog(int(Prompt::setupSheet)), nullptr);
}

// The share panel is a sheet of the window that the home window does not
// own: the onboarding offer due after the first run waits for it.
TEST_F(HomeWindowInteractionTest, PromptsWaitWhileTheSharePanelIsOpen)
{
    using Prompt = HomeController::Prompt;
    // A child of the home window that the controller does not know about. open() makes it
    // window-modal and returns at once, so the test can go on.
    QDialog sharePanel(view.get());
    sharePanel.open();
    defaults->set(QStringLiteral("pendingAutoRunOnboardingPrompt"), true);
    view->controller().setShown(Prompt::autoRunOnboarding, true);
    test::processEvents(20);
    EXPECT_EQ(view->promptDialog(int(Prompt::autoRunOnboarding)), nullptr) << "not stacked on the panel";

    sharePanel.accept();
    // The flag is not set a second time: closing the panel alone must bring up the waiting prompt.
    ASSERT_TRUE(waitUntil([&] { return view->promptDialog(int(Prompt::autoRunOnboarding)) != nullptr; }));
    EXPECT_TRUE(view->promptDialog(int(Prompt::autoRunOnboarding))->isVisible());
    EXPECT_TRUE(view->controller().isShown(Prompt::autoRunOnboarding));
}

TEST_F(HomeWindowInteractionTest, TheAutomaticRunRowOpensTheScheduleSheetOverTheStoredSchedule)
{
    using Prompt = HomeController::Prompt;
    QWidget* row = view->runColumn()->autoRunRow();
    const QPointF centre = row->rect().center();
    // A click is a press and then a release. The buttons argument tells what is still held after
    // the event, so it is the left button for the press and none for the release.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, centre, row->mapToGlobal(centre), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &click);
    }
    // sendEvent returns after the event is handled, and the sheet is expected at once, with no
    // event processing in between.
    auto* sheet = qobject_cast<ScheduleSheet*>(view->promptDialog(int(Prompt::scheduleSheet)));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(settingsShown, 0);

    // Edits go straight to the stored settings and re-arm the scheduler.
    auto& stored = platform::UserDefaults::standard();
    // Both values start as false, so a true read below can only come from the edit.
    stored.set(QStringLiteral("scheduleEnabled"), false);
    stored.set(QStringLiteral("launchAtLogin"), false);
    auto* editor = sheet->findChild<ScheduleSettingsController*>();
    ASSERT_NE(editor, nullptr);
    // One edit has four effects to check: the schedule is stored as on, launch at login is stored
    // with it, the login item callback gets true, and the scheduler is re-armed at least once.
    editor->setScheduleEnabled(true);
    EXPECT_TRUE(stored.boolValue(QStringLiteral("scheduleEnabled")));
    EXPECT_TRUE(stored.boolValue(QStringLiteral("launchAtLogin")));
    EXPECT_EQ(loginItem, std::optional<bool>(true));
    EXPECT_GT(scheduler.reschedules, 0);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(sheet, &escape);
    test::processEvents(20);
    EXPECT_FALSE(view->controller().isShown(Prompt::scheduleSheet));
    EXPECT_EQ(view->promptDialog(int(Prompt::scheduleSheet)), nullptr);
}

TEST_F(HomeWindowInteractionTest, TabReachesTheAutomaticRunRowAndTheRingShowsWhereFocusIs)
{
    // Keyboard focus exists only in the active window. Without this wait focusWidget() could stay
    // null and the walk would prove nothing.
    view->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == view.get(); }, 2000));
    HomeFocusRing* ring = view->focusRing();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->target(), nullptr);
    QWidget* row = column().autoRunRow();
    QList<QWidget*> reached;
    // Thirty steps bound the walk, so a broken tab order ends in the failed check below and not in
    // an endless loop.
    for (int i = 0; i < 30 && QApplication::focusWidget() != row; ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Before the first stop no widget has the focus, so the first Tab goes to the window
        // itself.
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), &tab);
        test::processEvents(5);
        reached << QApplication::focusWidget();
        if (QApplication::focusWidget()) {
            EXPECT_EQ(ring->target(), QApplication::focusWidget()) << "the ring follows the keyboard";
            // The ring's rectangle is in window coordinates, so the focused widget is mapped to
            // the window before the two are compared.
            EXPECT_TRUE(ring->ringRect().contains(QRect(
                QApplication::focusWidget()->mapTo(view.get(), QPoint(0, 0)), QApplication::focusWidget()->size())));
        }
    }
    ASSERT_EQ(QApplication::focusWidget(), row) << "the automatic-run row is reached by Tab";
    EXPECT_TRUE(reached.contains(column().transport()->runButton()));
    // Looks for the ring in the drawn picture, since a correct rectangle does not prove that
    // anything was painted.
    const QImage picture = view->grab().toImage();
    const QRect around = ring->ringRect();
    int accent = 0;
    // Scans the row just below the ring's top edge and counts the pixels whose hue is within 20
    // degrees of the accent and whose saturation is above 80. The saturation test leaves out
    // greys, whose hue means nothing.
    for (int x = around.left(); x <= around.right(); ++x) {
        const QColor c = picture.pixelColor(x, around.top() + 1);
        accent += qAbs(c.hue() - controlAccentColor().hue()) < 20 && c.saturation() > 80 ? 1 : 0;
    }
    EXPECT_GT(accent, around.width() / 3) << "the ring is drawn in the accent colour";

    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Enter}) {
        // The sheet is closed before each key, so each key has to open it by itself.
        view->controller().setShown(HomeController::Prompt::scheduleSheet, false);
        test::processEvents(20);
        row->setFocus(Qt::TabFocusReason);
        // Qt reports the Enter key of the number pad as Key_Enter with the keypad modifier, as
        // opposed to Key_Return.
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QApplication::sendEvent(row, &press);
        test::processEvents(20);
        EXPECT_TRUE(view->controller().isShown(HomeController::Prompt::scheduleSheet)) << key;
    }
    view->controller().setShown(HomeController::Prompt::scheduleSheet, false);
    test::processEvents(20);

    // A click moves the focus without a ring.
    QMouseEvent click(
        QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &click);
    EXPECT_EQ(ring->target(), nullptr);
}

TEST_F(HomeWindowInteractionTest, ControlReturnOrKeypadEnterRunsOnlyWhileIdle)
{
    view->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == view.get(); }, 2000));
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[]
        = {{Qt::Key_Return, Qt::ControlModifier}, {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier}};
    for (const auto& [code, modifiers] : keys) {
        // Each key starts from an idle engine and an empty record, so the second one is not judged
        // by the first one's run.
        engine.actions.clear();
        engine.running = false;
        publish();
        // Copies the two names into the lambda by hand, because C++17 does not allow structured
        // bindings to be captured directly.
        auto press = [&, code = code, modifiers = modifiers] {
            QKeyEvent key(QEvent::KeyPress, code, modifiers);
            QApplication::sendEvent(view.get(), &key);
        };
        press();
        EXPECT_EQ(engine.actions, QStringList{QStringLiteral("run")}) << code;
        // Tells the window that the run is active. The record must then still hold one "run" after
        // the second press.
        publish();
        press();
        EXPECT_EQ(engine.actions, QStringList{QStringLiteral("run")}) << "nothing while a run is active";
    }
}

// Tab goes round the home window and round each sheet and alert it opens,
// the focus seen at every stop; Escape then closes the prompt as Cancel.
TEST_F(HomeWindowInteractionTest, KeyboardFocusWalksTheWindowAndItsPrompts)
{
    using Prompt = HomeController::Prompt;
    struct Case
    {
        const char* name;
        // Empty for the home window itself, which needs no prompt opened and is not closed at the
        // end.
        std::optional<Prompt> prompt;
    };
    const std::vector<Case> cases{{"home window", std::nullopt}, {"schedule sheet", Prompt::scheduleSheet},
        {"setup wizard", Prompt::setupSheet}, {"automatic run offer", Prompt::autoRunOnboarding},
        {"proxy alert", Prompt::chinaAppleProxy}, {"parser structure alert", Prompt::parserStructure},
        {"store version alert", Prompt::persistentStoreVersion}, {"no selection alert", Prompt::noSelection},
        {"dropped tracks alert", Prompt::trackDropSelection}};
    for (const Case& c : cases) {
        QWidget* window = view.get();
        if (c.prompt) {
            view->controller().setShown(*c.prompt, true);
            test::processEvents(20);
            window = view->promptDialog(int(*c.prompt));
            ASSERT_NE(window, nullptr) << c.name;
        }
        const test::FocusWalkReport report = test::walkKeyboardFocus(*window, QString::fromLatin1(c.name));
        EXPECT_TRUE(report.faults.isEmpty())
            << report.faults.join(u'\n').toStdString() << "\nstops: " << report.stops.join(u'|').toStdString();
        if (!c.prompt) {
            for (const QWidget* choice : {column().writeModeChoice(), column().scopeChoice()})
                EXPECT_TRUE(report.reached.contains(choice)) << test::describeFocusStop(choice).toStdString();
            // Reading order down the run column, counted round from Run.
            const qsizetype stops = report.reached.size();
            const qsizetype run = report.reached.indexOf(column().transport()->runButton());
            ASSERT_GE(run, 0) << report.stops.join(u'|').toStdString();
            // Counts the stops from Run to a control, going round the end of the list. With 10
            // stops, Run at 7 and the control at 2, it is (2 - 7 + 10) % 10 = 5. A control that
            // was not reached gets the full number of stops, more than a real distance can be, so
            // the last check below fails for it.
            const auto afterRun = [&](const QWidget* control) {
                const qsizetype at = report.reached.indexOf(control);
                return at < 0 ? stops : (at - run + stops) % stops;
            };
            EXPECT_LT(afterRun(column().writeModeChoice()), afterRun(column().scopeChoice()));
            EXPECT_LT(afterRun(column().scopeChoice()), afterRun(column().autoRunRow()))
                << report.stops.join(u'|').toStdString();
            EXPECT_LT(afterRun(column().autoRunRow()), stops);
            continue;
        }
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !view->controller().isShown(*c.prompt); }, 2000))
            << c.name << " stays after Escape";
        // Clears the flag even when Escape did not work, so a failed case does not leave its
        // prompt in the way of the next one.
        view->controller().setShown(*c.prompt, false);
        test::processEvents(20);
    }
}

// Tab goes round the menu-bar panel in the popover it opens in, idle and
// while a run goes (Run or Stop passed by as disabled), every control named
// and its focus seen; Escape closes the popover.
TEST(MenuBarPanel, KeyboardFocusWalksThePanelAndEscapeClosesIt)
{
    test::ScopedUserDefaults defaults;
    for (const bool running : {false, true}) {
        // Each pass has its own engine and popover, so the running pass starts with a panel that
        // never saw the idle state.
        FakeHomeRunEngine engine;
        engine.running = running;
        platform::StatusPopover extra(QStringLiteral("Sorvi"));
        auto* panel = new MenuBarView(engine, defaults.defaults(), {[] {}, [] {}, [] {}});
        extra.setContent(panel);
        extra.showPopover();
        QWidget& popover = *extra.popover();
        // The walk needs a window that is really on screen, and showing one finishes later than
        // the call.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
        const QString name = running ? QStringLiteral("menu-bar panel, running") : QStringLiteral("menu-bar panel");
        const test::FocusWalkReport report = test::walkKeyboardFocus(popover, name);
        EXPECT_TRUE(report.faults.isEmpty())
            << report.faults.join(u'\n').toStdString() << "\nstops: " << report.stops.join(u'|').toStdString();
        // Every enabled control, the switches and the action buttons too.
        for (const QAbstractButton* control : panel->findChildren<QAbstractButton*>()) {
            // Checks both directions: an enabled control must be reached, and a disabled one must
            // be skipped.
            EXPECT_EQ(report.reached.contains(control), control->isEnabled())
                << name.toStdString() << ": " << test::describeFocusStop(control).toStdString();
        }
        // Makes sure the two passes really differ: Run is enabled when idle and disabled during a
        // run.
        EXPECT_NE(panel->runButton()->isEnabled(), running);

        QTest::keyClick(popover.windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !popover.isVisible(); }, 2000))
            << name.toStdString() << " stays after Escape";
    }
}

} // namespace
} // namespace sorvi
