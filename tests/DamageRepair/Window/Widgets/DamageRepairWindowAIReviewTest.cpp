// The repair window presents the AI review sheet while its review sheet asks
// for it.
#include "AIReview/Widgets/AIReviewSheetView.h"
#include "DamageRepair/Window/SheetFixture.h"
#include "DamageRepair/Window/Widgets/DamageRepairWindow.h"
#include "support/RenderCheck.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace sorvi::test {
namespace {

TEST(DamageRepairWindowAIReview, PresentsTheSheetWithTheReviewValuesAndClearsTheFlagOnDismiss)
{
    // The work runner and the operations are declared before the controller, so they are destroyed
    // after it; the services hold only a raw pointer to the operations.
    HeldWork work;
    RecordingOperations operations;
    DamageRepairWindowSession::Request request;
    request.key = QStringLiteral("test.aiReview");
    request.candidates = {track("B"), track("A"), track("C")};
    DamageRepairSheetServices services;
    services.runInBackground = work.runner();
    services.operations = &operations;
    std::unique_ptr<DamageRepairWindowController> controller(
        presentDamageRepairWindow(std::make_unique<DamageRepairWindowSession>(std::move(request)), services));
    // The cast is unchecked and holds only while presentDamageRepairWindow builds the widget
    // controller.
    auto& window = static_cast<DamageRepairWidgetController&>(*controller);
    window.focus();
    ASSERT_TRUE(waitUntil([&] { return window.window()->isVisible(); }));
    DamageRepairSheet& sheet = controller->sheet();
    // The candidates run B, A, C and the selection is given as C, A. The review sheet must list A,
    // C, so the order of this call does not carry through.
    sheet.setTrackSelection(true, {"C", "A"});
    EXPECT_EQ(window.root()->aiReview(), nullptr);

    sheet.openAIReview();
    work.runAll();
    AIReviewSheetView* presented = window.root()->aiReview();
    ASSERT_NE(presented, nullptr);
    ASSERT_TRUE(waitUntil([&] { return presented->isVisible(); }));
    EXPECT_EQ(presented->parentWidget(), window.window());
    EXPECT_EQ(presented->sheet().pids(), (QStringList{"A", "C"}));
    EXPECT_EQ(presented->sheet().languages(), sheet.settingsTargetCodes());
    EXPECT_EQ(presented->sheet().enhanced(), sheet.aiReviewSheetContent().enhanced);
    EXPECT_EQ(presented->sheet().hanFamilyMode(), sheet.aiReviewSheetContent().hanFamilyMode);
    // Events are processed after each resize so that the layout settles before the rendering is
    // checked.
    for (const QSize size : {window.window()->minimumSize(), QSize(1240, 980)}) {
        window.window()->resize(size);
        processEvents();
        EXPECT_TRUE(rendersContent(
            *presented, QStringLiteral("repair_window_ai_review_%1x%2").arg(size.width()).arg(size.height())));
    }

    // No events are processed after the click, so both the flag and the root's view must change
    // within it.
    presented->closeButton()->click();
    EXPECT_FALSE(sheet.showsAIReview());
    EXPECT_EQ(window.root()->aiReview(), nullptr);

    // Opened again, and taken away by the review sheet itself.
    sheet.openAIReview();
    work.runAll();
    // Closing may delete the view at once or only hide it for now. The QPointer turns null on
    // deletion, so the last check can accept either outcome.
    QPointer<AIReviewSheetView> again = window.root()->aiReview();
    ASSERT_TRUE(again);
    sheet.setShowsAIReview(false);
    EXPECT_EQ(window.root()->aiReview(), nullptr);
    EXPECT_TRUE(!again || !again->isVisible());
}

} // namespace
} // namespace sorvi::test
