#include "Home/RepairReviewWindows.h"

#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "DamageRepair/Window/SheetFixture.h"
#include "DamageRepair/Window/Widgets/DamageRepairWindow.h"
#include "FakeHomeRunEngine.h"
#include "Home/HomeController.h"

#include "platform/ScriptTool.h"
#include "platform/Widgets/WindowIdentity.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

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

// Each of the home window's openers (the post-run review, History and the
// metadata repair button) reaches a real repair window, and opening it again
// brings that same window forward.
TEST(RepairReviewWindows, EveryHomeOpenerReachesTheRealWindow)
{
    // The metadata repair window's scan reads a simulated Music library
    // holding nothing to repair.
    QTemporaryDir music;
    QFile library(music.filePath(QStringLiteral("library.json")));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write(R"({"library": {"persistentID": "11112222333344CC"}, "tracks": [], "selection": []})");
    library.close();
    qputenv("MUSICSIM_LIBRARY", library.fileName().toUtf8());
    platform::setScriptToolPath(test::supportPath(QStringLiteral("musicsim/osascript")));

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

    test::ScopedUserDefaults defaults;
    test::FakeHomeRunEngine engine;
    test::FakeSelection selection;
    HomeServices services;
    services.loadModificationHistory = [] { return QList<DamageRepairCandidate>{track("H1"), track("H2")}; };
    services.prepareSuspiciousReview
        = [](const QList<RuntimeIssueRecord>&, RunTrigger, const QStringList&, PostRunReviewState* state) {
              state->candidates = {track("S1")};
              return true;
          };
    HomeController home(engine, defaults.defaults(), selection, windows, services);

    const auto shown = [&](const QString& key) -> DamageRepairWidgetController* {
        auto* controller = static_cast<DamageRepairWidgetController*>(coordinator.controller(key));
        return controller && test::waitUntil([&] { return controller->window()->isVisible(); }) ? controller : nullptr;
    };
    const auto rows = [](DamageRepairWidgetController* controller) {
        test::processEvents();
        return controller->root()->listModel()->rowCount();
    };

    // After a run with issues: the review of what it left unresolved.
    RuntimeIssueRecord left;
    left.persistentID = QStringLiteral("S1");
    left.category = QStringLiteral("title_mismatch");
    left.reason = QStringLiteral("r");
    engine.wasApply = true;
    engine.issues = {left};
    engine.finish(0);
    home.handleRunCompleted(0, RunTrigger::manual);
    DamageRepairWidgetController* review = shown(QStringLiteral("main.suspiciousReview"));
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->window()->windowTitle(), modeTitle(DamageRepairMode::repair));
    EXPECT_EQ(rows(review), 2); // album header and the track

    // History: the window comes at once, loading, and fills when loaded.
    home.openModificationHistory();
    DamageRepairWidgetController* history = shown(QStringLiteral("main.modificationHistory"));
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->window()->windowTitle(), modeTitle(DamageRepairMode::modificationHistory));
    ASSERT_TRUE(test::waitUntil([&] { return !history->session().isLoading(); }));
    EXPECT_EQ(rows(history), 3);

    // Metadata repair: a window on its own scan, which finds nothing here.
    home.openMetadataRepair();
    DamageRepairWidgetController* repair = shown(QStringLiteral("main.metadataRepair"));
    ASSERT_NE(repair, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return repair->session().scanCompleted(); }, 30000))
        << repair->session().scanError().value_or(QString()).toStdString();
    EXPECT_FALSE(repair->session().scanPhase().has_value());
    EXPECT_EQ(rows(repair), 0);

    // Each opener again: the same three windows, a finished scan not rerun.
    home.openMetadataRepair();
    home.openModificationHistory();
    ASSERT_TRUE(test::waitUntil([&] { return !history->session().isLoading(); }));
    EXPECT_EQ(coordinator.controller(QStringLiteral("main.metadataRepair")), repair);
    EXPECT_EQ(coordinator.controller(QStringLiteral("main.modificationHistory")), history);
    EXPECT_EQ(coordinator.openKeys().size(), 3);
    EXPECT_FALSE(repair->session().isScanning());

    for (DamageRepairWidgetController* open : {review, history, repair})
        EXPECT_TRUE(open->window()->close());
    EXPECT_FALSE(coordinator.hasOpenWindows());
    EXPECT_FALSE(home.showModificationHistoryWindow());
    EXPECT_FALSE(home.showRunSuspiciousReviewWindow());
    work.runAll();
    platform::setScriptToolPath(std::nullopt);
    qunsetenv("MUSICSIM_LIBRARY");
}

} // namespace
} // namespace sorvi
