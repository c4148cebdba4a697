// The share panel used as a user uses it: mouse and keys on the shown panel
// (its sheet sits in a scaling graphics view), a drag of the preview out to
// another window, the hand-offs' answers, and a damaged share history.
#include "App/SharedDisplay.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/SorviSlidingChoice.h"
#include "ShareSheetFakes.h"
#include "ShareTestSupport.h"
#include "Sharing/DesktopShareServices.h"
#include "Sharing/ShareTexts.h"
#include "Sharing/Widgets/RunSharePanel.h"
#include "Sharing/Widgets/RunSharePosterView.h"
#include "Sharing/Widgets/RunShareSheet.h"
#include "platform/Widgets/WindowIdentity.h"
#include "support/FocusWalk.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
// Mouse input goes through the window system's queue, as a user's does.
#define QTEST_QPA_MOUSE_HANDLING
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using D = PosterSocialDestination;

QString uiText(const QString& key) { return localizedShareString(key, std::nullopt); }

ShareRegionContext region()
{
    ShareRegionContext context;
    context.languageSetting = QStringLiteral("en");
    context.timeZoneID = QStringLiteral("Europe/Berlin");
    return context;
}

// Takes the files dropped on it.
class DropTarget final : public QWidget
{
public:
    DropTarget()
    {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("drop target"));
        resize(160, 160);
    }
    QList<QUrl> dropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override
    {
        dropped = event->mimeData()->urls();
        event->acceptProposedAction();
    }
};

// A main window with the share panel shown over it, its sheet over fake
// sources (or the given history store) and the given services.
class SharePanelInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main.resize(1000, 800);
        main.move(0, 0);
        platform::setWindowIdentifier(&main, QStringLiteral("mainContent"));
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    }

    void showPanel(RunShareHistoryStore* history = nullptr, ShareDestinationServices* handOffs = nullptr)
    {
        ShareDestinationServices* services = handOffs ? handOffs : &fakeServices;
        host = std::make_unique<RunSharePanelHost>(
            [this, history, services](const SharePresentation& presentation, std::function<void()> onDone) {
                RunShareSheetSources sources = fakes.sources();
                if (history)
                    sources.loadHistory = [history](const RunShareReport& r) { return history->load(r, true); };
                auto* model = new RunShareSheetModel(presentation.report, sources, services, false, region());
                auto* sheet = new RunShareSheet(model, false, std::move(onDone), [this] {
                    ++saveAsked;
                    return saveAt;
                });
                model->setParent(sheet);
                return sheet;
            },
            noRepairWindow, [this] { ++dismissals; });
        SharePresentation presentation;
        presentation.report.id = QUuid::createUuid();
        presentation.report.completedAt = QDateTime(QDate(2026, 5, 30), QTime(9, 0), Qt::UTC);
        presentation.report.changedTrackCount = 3;
        presentation.report.applied = true;
        presentation.report.changedIDs = {
            QStringLiteral("00000000000000A1"), QStringLiteral("00000000000000A2"), QStringLiteral("00000000000000A3")};
        presentation.report.examples = {test::shareExample(QStringLiteral("00000000000000A1"), 10)};
        host->showPanel(presentation);
        ASSERT_TRUE(host->isPanelAttached());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host->panel()));
        host->panel()->activateWindow();
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == host->panel(); }));
    }

    RunShareSheet& sheet() const { return *host->panel()->sheet(); }
    RunShareSheetModel& model() const { return sheet().model(); }
    QGraphicsView* view() const { return host->panel()->findChild<QGraphicsView*>(); }
    // A point of a widget of the sheet, where the panel's view shows it.
    QPoint inView(QWidget* widget, QPointF local) const
    {
        return view()->mapFromScene(QPointF(widget->mapTo(&sheet(), local.toPoint())));
    }
    QPoint inView(QWidget* widget) const { return inView(widget, QRectF(widget->rect()).center()); }
    void click(QWidget* widget, QPointF local)
    {
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, inView(widget, local));
    }
    void click(QWidget* widget) { click(widget, QRectF(widget->rect()).center()); }
    void key(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

    // Answers the history scope's loads until its preview is ready.
    void answerHistory()
    {
        RunShareHistoryStore::Load load;
        load.report = model().report();
        load.report->historical = true;
        load.report->changedTrackCount = 8;
        ASSERT_TRUE(test::waitUntil([&] { return fakes.history.asked() > 0; }));
        fakes.history.release(fakes.history.asked() - 1, load);
        answerIndex(0);
    }
    // Answers the index-th ask for the offline chart index, and waits for
    // the preview it completes.
    void answerIndex(qsizetype index)
    {
        ASSERT_TRUE(test::waitUntil([&] { return fakes.offline.asked() > index; }));
        fakes.offline.release(index, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return model().isPreviewReady(); }));
    }

    test::ScopedUserDefaults defaults;
    test::FakeSheetSources fakes;
    test::FakeShareServices fakeServices;
    struct : RepairWindowPresence
    {
        bool isShowing() const override { return false; }
    } noRepairWindow;
    QWidget main;
    std::unique_ptr<RunSharePanelHost> host;
    QTemporaryDir saves;
    QString saveAt;
    int saveAsked = 0;
    int dismissals = 0;
};

// Pixels of the accent colour: the focus ring.
int accentPixels(QWidget* widget)
{
    const QImage picture = widget->grab().toImage();
    const QColor accent = controlAccentColor();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            count += qAbs(c.hue() - accent.hue()) < 20 && c.saturation() > 80 ? 1 : 0;
        }
    }
    return count;
}

TEST_F(SharePanelInput, TheScopeChangesByMouseAndByKeys)
{
    showPanel();
    answerHistory();
    SorviSlidingChoice* scope = sheet().scopeChoice();
    ASSERT_EQ(model().scope(), QStringLiteral("history"));

    click(scope, scope->thumbRect(1).center());
    EXPECT_EQ(model().scope(), QStringLiteral("run")) << "a click on This Run";
    answerIndex(1);
    EXPECT_EQ(model().selectedScope(), QStringLiteral("run"));
    EXPECT_EQ(model().selectedReport()->changedTrackCount, 3) << "the poster counts this run, not the history";
    EXPECT_TRUE(scope->hasFocus()) << "a click gives it the keyboard";
    EXPECT_FALSE(scope->showsFocusRing()) << "no ring after a click";

    key(Qt::Key_Left);
    EXPECT_EQ(model().scope(), QStringLiteral("history"));
    key(Qt::Key_Left);
    EXPECT_EQ(model().scope(), QStringLiteral("history")) << "no wrap past the first option";
    key(Qt::Key_Right);
    EXPECT_EQ(model().scope(), QStringLiteral("run"));
    key(Qt::Key_Space);
    EXPECT_EQ(model().scope(), QStringLiteral("history")) << "Space moves on, round to the first";

    // Reached by Tab, it shows the ring.
    sheet().doneButton()->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < 30 && !scope->hasFocus(); ++i)
        key(Qt::Key_Tab);
    ASSERT_TRUE(scope->hasFocus()) << "Tab reaches the scope";
    EXPECT_TRUE(scope->showsFocusRing());
    EXPECT_GT(accentPixels(scope), scope->width()) << "the ring is drawn in the accent colour";
    // On to the destinations, which show the same ring.
    QWidget* wechat = sheet().destinationButton(D::wechat);
    EXPECT_EQ(accentPixels(wechat), 0);
    for (int i = 0; i < 5 && !wechat->hasFocus(); ++i)
        key(Qt::Key_Tab);
    ASSERT_TRUE(wechat->hasFocus());
    EXPECT_GT(accentPixels(wechat), wechat->width());
    EXPECT_EQ(accentPixels(scope), 0);
}

// Tab goes round the sheet inside the panel's scaling view, every control
// named and its focus seen where the view shows it; Escape then asks once
// to dismiss the panel, wherever the focus is.
TEST_F(SharePanelInput, KeyboardFocusWalksTheSheetAndEscapeDismissesThePanel)
{
    showPanel();
    answerHistory();
    RunSharePanel& panel = *host->panel();
    const test::FocusWalkReport report = test::walkKeyboardFocus(panel, QStringLiteral("share panel"));
    EXPECT_TRUE(report.faults.isEmpty()) << report.faults.join(u'\n').toStdString()
                                         << "\nstops: " << report.stops.join(u'|').toStdString();
    const QList<QWidget*> expected{sheet().scopeChoice(), sheet().languageMenu(), sheet().destinationButton(D::wechat),
        sheet().saveButton(), sheet().doneButton()};
    for (QWidget* control : expected)
        EXPECT_TRUE(report.reached.contains(control)) << test::describeFocusStop(control).toStdString();

    for (QWidget* focused : {static_cast<QWidget*>(sheet().doneButton()), static_cast<QWidget*>(sheet().languageMenu()),
             static_cast<QWidget*>(sheet().saveButton())}) {
        focused->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(focused->hasFocus()) << test::describeFocusStop(focused).toStdString();
        const int before = dismissals;
        QTest::keyClick(panel.windowHandle(), Qt::Key_Escape);
        test::processEvents(10);
        EXPECT_EQ(dismissals, before + 1) << "Escape on " << test::describeFocusStop(focused).toStdString();
    }
    EXPECT_EQ(saveAsked, 0) << "Escape saves nothing";
}

// Offscreen windows carry no drag and drop: the drag runs on the X display
// (Xvfb in the test command), in a run of this test alone in a child.
TEST_F(SharePanelInput, DraggingThePreviewHandsTheExportedFileToTheDropTarget)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "no X display; run the tests under xvfb-run";
        test::SharedDisplay display;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=%1.%2")
                    .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
        const bool finished = child.waitForFinished(120000);
        const QString output = QString::fromUtf8(child.readAll());
        ASSERT_TRUE(finished) << output.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
        return;
    }
    DropTarget target;
    target.move(1100, 120);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    showPanel();
    answerHistory();
    ASSERT_FALSE(model().exportedPath()) << "nothing exported before the first drag";

    // Once the drag runs, the pointer goes over the target and lets go.
    int ticks = 0;
    QTimer pointer;
    QObject::connect(&pointer, &QTimer::timeout, [&] {
        if (!sheet().findChild<QDrag*>())
            return;
        ++ticks;
        if (ticks < 4) {
            QTest::mouseMove(&target, QPoint(70 + ticks, 80));
        } else if (ticks == 4) {
            QTest::mouseRelease(&target, Qt::LeftButton, {}, QPoint(74, 80));
        } else if (ticks > 100) {
            // The drag never ended: give up rather than hang.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&target, &escape);
        }
    });
    pointer.start(30);

    QWidget* preview = sheet().preview()->parentWidget();
    const QPoint start = inView(preview);
    QTest::mousePress(view()->viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(view()->viewport(), start + QPoint(4, 4));
    QTest::mouseMove(view()->viewport(), start + QPoint(40, 40));
    ASSERT_TRUE(test::waitUntil([&] { return !target.dropped.isEmpty(); }, 15000))
        << "the first drag after a poster change waits for its file";
    pointer.stop();

    ASSERT_EQ(target.dropped.size(), 1);
    ASSERT_TRUE(target.dropped.first().isLocalFile());
    const QString file = target.dropped.first().toLocalFile();
    EXPECT_EQ(file, model().exportedPath());
    const QImage poster(file);
    EXPECT_EQ(poster.size(), QSize(1080, 1440));
}

TEST_F(SharePanelInput, InstagramSaysWhetherTheFileManagerShowedThePoster)
{
    struct Case
    {
        const char* name;
        bool shown;
        QString status;
        int saveAsked;
    };
    for (const Case& c : {Case{"shown", true, uiText(QStringLiteral("instagram_hint")), 0},
             Case{"nothing shows it", false, uiText(QStringLiteral("saved")), 1}}) {
        SCOPED_TRACE(c.name);
        fakeServices = {};
        fakeServices.revealSucceeds = c.shown;
        saveAsked = 0;
        saveAt = saves.filePath(QStringLiteral("poster-%1.png").arg(c.shown));
        const qsizetype asked = fakes.offline.asked();
        showPanel();
        model().setScope(QStringLiteral("run"));
        answerIndex(asked);

        click(sheet().destinationButton(D::instagram));
        ASSERT_TRUE(test::waitUntil([&] { return model().status() == c.status; })) << model().status().toStdString();
        EXPECT_FALSE(model().exportError());
        EXPECT_EQ(fakeServices.revealed.size(), 1);
        EXPECT_EQ(fakeServices.opened.size(), 1);
        EXPECT_EQ(saveAsked, c.saveAsked) << "Save Poster… is offered where nothing showed the file";
        EXPECT_EQ(QFile::exists(saveAt), !c.shown);
        host.reset();
    }
}

// The stand-in xdg-open lasts 20 s, as xdg-open does without a desktop
// session while the browser it started runs.
TEST_F(SharePanelInput, WebHandOffsAnswerAtOnceAndKeepTheClipboardLineWhenThePageFails)
{
    QTemporaryDir tool;
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", test::supportPath(QStringLiteral("urlopener")).toUtf8() + ':' + savedPath);
    qputenv("SORVI_FAKE_XDG_OPEN_LOG", tool.filePath(QStringLiteral("args")).toUtf8());
    qputenv("SORVI_FAKE_XDG_OPEN_SECONDS", "20");
    DesktopShareServices desktop(nullptr);
    showPanel(nullptr, &desktop);
    model().setScope(QStringLiteral("run"));
    answerIndex(0);

    click(sheet().destinationButton(D::x));
    const bool answered = test::waitUntil([&] { return model().status() == uiText(QStringLiteral("x_hint")); }, 10000);

    // No xdg-open at all: the page fails, the poster is on the clipboard.
    qputenv("PATH", tool.path().toUtf8());
    click(sheet().destinationButton(D::threads));
    const bool failed
        = test::waitUntil([&] { return model().status() == uiText(QStringLiteral("open_error_copied")); }, 6000);
    qputenv("PATH", savedPath);
    qunsetenv("SORVI_FAKE_XDG_OPEN_LOG");
    qunsetenv("SORVI_FAKE_XDG_OPEN_SECONDS");

    ASSERT_TRUE(answered) << "not held until the browser ends: " << model().status().toStdString();
    ASSERT_TRUE(failed) << model().status().toStdString();
    EXPECT_TRUE(model().exportError());
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")));
    EXPECT_TRUE(sheet().statusLabel()->text().contains(QStringLiteral("copied")));
}

// A truncated history file: kept aside and named once, a new history
// begun, the panel usable, and the next run recorded.
TEST_F(SharePanelInput, ADamagedShareHistoryIsSetAsideAndSharingGoesOn)
{
    QTemporaryDir folder;
    const QByteArray truncated(R"({"version":1,"ids":["00000000000000B1","0000)");
    {
        QFile file(folder.filePath(QStringLiteral("share_history_v1.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(truncated);
    }
    RunShareHistoryStore history(folder.path());
    showPanel(&history);
    answerIndex(0);

    const QMap<QString, QByteArray> aside = test::historyKeptAside(folder.path());
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(aside.first(), truncated);
    EXPECT_FALSE(model().historyError());
    EXPECT_TRUE(model().status().contains(aside.firstKey())) << model().status().toStdString();
    EXPECT_TRUE(
        model().status().startsWith(uiText(QStringLiteral("history_set_aside")).section(QLatin1Char('%'), 0, 0)));
    EXPECT_EQ(model().selectedReport()->changedTrackCount, 3) << "the new history holds this run";

    // Sharing works in both scopes.
    click(sheet().destinationButton(D::telegram));
    ASSERT_TRUE(test::waitUntil([&] { return model().status() == uiText(QStringLiteral("paste_hint")); }));
    SorviSlidingChoice* scope = sheet().scopeChoice();
    click(scope, scope->thumbRect(1).center());
    ASSERT_TRUE(test::waitUntil([&] { return fakes.offline.asked() == 2; }));
    fakes.offline.release(1, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return model().isPreviewReady(); }));
    EXPECT_TRUE(sheet().destinationButton(D::x)->isEnabled());

    // The next run is recorded; the notice is not given again.
    RunShareReport next;
    next.applied = true;
    next.changedIDs = {QStringLiteral("00000000000000C1")};
    const RunShareHistoryStore::Load after = history.load(next, true).result();
    ASSERT_TRUE(after.report);
    EXPECT_EQ(after.report->changedTrackCount, 4);
    EXPECT_TRUE(after.setAsideAs.isEmpty());
    RunShareHistoryStore reread(folder.path());
    EXPECT_EQ(reread.load().result().report->changedTrackCount, 4);
}

TEST_F(SharePanelInput, ThePreviewIsAPlaceholderUntilAReportIsShownAndSavesOfferAFolderThatExists)
{
    showPanel();
    const QImage placeholder = renderRunSharePoster(sheet().preview()->poster(), 1);
    answerHistory();
    const QImage shown = renderRunSharePoster(sheet().preview()->poster(), 1);

    // Dark ink only on the finished poster.
    auto darkPixels = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y).lightness() < 90 ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(darkPixels(placeholder), 0) << "no words, figures or code";
    EXPECT_GT(darkPixels(shown), 1000);

    // The test's private home has no pictures folder until it is made.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_TRUE(pictures.startsWith(QDir::homePath() + QLatin1Char('/')));
    QDir(pictures).removeRecursively();
    EXPECT_EQ(suggestedPosterSavePath(), QDir::homePath() + QStringLiteral("/Sorvi-Poster.png"));
    ASSERT_TRUE(QDir().mkpath(pictures));
    EXPECT_EQ(suggestedPosterSavePath(), pictures + QStringLiteral("/Sorvi-Poster.png"));
    QDir(pictures).removeRecursively();
}

} // namespace
} // namespace sorvi
