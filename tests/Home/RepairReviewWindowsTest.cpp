#include "Home/RepairReviewWindows.h"

#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "DamageRepair/Window/SheetFixture.h"
#include "DamageRepair/Window/Widgets/DamageRepairWindow.h"

#include "platform/Widgets/WindowIdentity.h"

#include <QListView>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::track;

// The home window's openers over the real coordinator and window.
TEST(RepairReviewWindows, OpenFocusAndGuardTheRepairWindow)
{
    test::HeldWork work;
    test::RecordingOperations operations;
    DamageRepairWindowCoordinator coordinator;
    coordinator.setWindowFactory([&](std::unique_ptr<DamageRepairWindowSession> session) {
        DamageRepairSheetServices services;
        services.runInBackground = work.runner();
        services.operations = &operations;
        return presentDamageRepairWindow(std::move(session), services);
    });
    RepairReviewWindows windows(coordinator);

    const QString key = QStringLiteral("main.suspiciousReview");
    QList<QList<DamageRepairCandidate>> completions;
    HomeReviewSession session;
    session.key = key;
    session.windowIdentifier = QStringLiteral("damageRepair.") + key;
    session.candidates = {track("A")};
    session.completion = [&](const QList<DamageRepairCandidate>& remaining) { completions.append(remaining); };
    ASSERT_TRUE(windows.open(session));
    ASSERT_TRUE(windows.isOpen(key));
    EXPECT_TRUE(coordinator.hasOpenWindows()); // holds the share panel back
    auto* controller = static_cast<DamageRepairWidgetController*>(coordinator.controller(key));
    QWidget* window = controller->window();
    ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->minimumSize(), QSize(840, 620));
    EXPECT_EQ(window->windowTitle(), modeTitle(DamageRepairMode::repair));
    EXPECT_EQ(platform::findWindow(QStringLiteral("damageRepair.main.suspiciousReview")), window);
    test::processEvents();
    EXPECT_EQ(controller->root()->listModel()->rowCount(), 2); // album header and the track

    // Opening the key again refreshes the same window.
    windows.refresh(key, {track("A"), track("B")}, false);
    EXPECT_EQ(coordinator.controller(key), controller);
    test::processEvents();
    EXPECT_EQ(controller->root()->listModel()->rowCount(), 3);

    // A running repair keeps the window open.
    controller->sheet().startAcceptCurrent({"A"});
    ASSERT_EQ(operations.accepts.size(), 1);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(completions.isEmpty());
    controller->sheet().endRepair(std::nullopt);

    EXPECT_TRUE(window->close());
    ASSERT_EQ(completions.size(), 1);
    EXPECT_EQ(completions[0].size(), 2);
    EXPECT_FALSE(windows.isOpen(key));
    EXPECT_FALSE(coordinator.hasOpenWindows());
    work.runAll(); // the pending list stored on the way out
}

} // namespace
} // namespace sorvi
