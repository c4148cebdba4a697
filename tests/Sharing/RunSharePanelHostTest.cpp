// The share panel's reading of the application's windows: the main window
// found by its identifier, its state and its sheets, the window events that
// retry a waiting offer, and the panel attached over it.
#include "ShareSheetFakes.h"
#include "Sharing/Widgets/RunSharePanel.h"
#include "Sharing/Widgets/RunShareSheet.h"
#include "platform/Widgets/WindowIdentity.h"
#include "support/TestSupport.h"

#include <QDialog>
#include <QWidget>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

class ShowingRepairWindow final : public RepairWindowPresence
{
public:
    bool isShowing() const override { return showing; }
    bool showing = false;
};

class SharePanelHostTest : public ::testing::Test
{
protected:
    SharePanelHostTest()
        : host(
            [this](const SharePresentation& presentation, std::function<void()> onDone) {
                auto* model = new RunShareSheetModel(
                    presentation.report, fakes.sources(), &services, false, ShareRegionContext{});
                auto* sheet = new RunShareSheet(model, false, std::move(onDone), {});
                model->setParent(sheet);
                return sheet;
            },
            repair, [this] { ++dismissals; })
    {
        main.resize(1000, 800);
        platform::setWindowIdentifier(&main, QStringLiteral("mainContent"));
    }

    SharePresentation presentation()
    {
        SharePresentation p;
        p.report.id = QUuid::createUuid();
        p.report.completedAt = QDateTime::currentDateTimeUtc();
        return p;
    }

    test::ScopedUserDefaults defaults;
    test::FakeSheetSources fakes;
    test::FakeShareServices services;
    ShowingRepairWindow repair;
    int dismissals = 0;
    QWidget main;
    RunSharePanelHost host;
};

TEST_F(SharePanelHostTest, ReadsTheMainWindowAndItsSheets)
{
    main.hide();
    ASSERT_TRUE(host.mainWindow());
    EXPECT_FALSE(host.mainWindow()->visible);

    int events = 0;
    QObject::connect(&host, &SharePanelHost::windowEvent, [&] { ++events; });
    main.show();
    EXPECT_GE(events, 1) << "showing a window is a window event";
    EXPECT_TRUE(host.mainWindow()->visible);
    EXPECT_FALSE(host.mainWindow()->foreignSheet);

    // A window-modal dialog over it is a sheet; closing it is an event.
    QDialog alert(&main);
    alert.open();
    EXPECT_TRUE(host.mainWindow()->foreignSheet);
    events = 0;
    alert.close();
    EXPECT_GE(events, 1);
    EXPECT_FALSE(host.mainWindow()->foreignSheet);

    repair.showing = true;
    EXPECT_TRUE(host.repairWindowShowing());

    platform::setWindowIdentifier(&main, QStringLiteral("settings"));
    EXPECT_FALSE(host.mainWindow()) << "found by its identifier alone";
}

TEST_F(SharePanelHostTest, AttachesThePanelOverTheMainWindowAndReplacesItsContent)
{
    main.move(100, 100);
    main.show();
    host.showPanel(presentation());
    ASSERT_NE(host.panel(), nullptr);
    EXPECT_TRUE(host.isPanelAttached());
    EXPECT_EQ(host.panel()->parentWidget(), &main);
    EXPECT_FALSE(host.mainWindow()->foreignSheet) << "the share panel is no foreign sheet";
    EXPECT_EQ(QRectF(host.panel()->geometry()), fittedShareSheetFrame(QRectF(main.geometry())));

    // A second report: the same panel, a fresh sheet; the old one is closed.
    RunSharePanel* panel = host.panel();
    RunShareSheetModel* first = &panel->sheet()->model();
    int closed = 0;
    QObject::connect(first, &QObject::destroyed, [&] { ++closed; });
    const SharePresentation second = presentation();
    host.showPanel(second);
    EXPECT_EQ(host.panel(), panel);
    EXPECT_EQ(panel->sheet()->model().report().id, second.report.id);
    EXPECT_EQ(closed, 1);

    // The panel follows the window's size.
    main.resize(600, 500);
    test::processEvents(20);
    EXPECT_EQ(host.panel()->size(), QSize(552, 452));

    // Escape asks the coordinator; ending it reports back once.
    host.panel()->reject();
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(host.isPanelAttached()) << "only the coordinator ends it";
    int ended = 0;
    QObject::connect(&host, &SharePanelHost::panelEnded, [&] { ++ended; });
    host.endPanel();
    EXPECT_FALSE(host.isPanelAttached());
    ASSERT_TRUE(test::waitUntil([&] { return ended == 1; }));
}

TEST_F(SharePanelHostTest, ClosingTheMainWindowAsksToDismiss)
{
    main.show();
    host.showPanel(presentation());
    int closing = 0;
    QObject::connect(&host, &SharePanelHost::mainWindowClosing, [&] { ++closing; });
    main.close();
    EXPECT_EQ(closing, 1);
}

} // namespace
} // namespace sorvi
