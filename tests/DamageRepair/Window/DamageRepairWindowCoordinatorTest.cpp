#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "Common/Localization.h"
#include "DamageRepair/Window/RepairFailureText.h"
#include "HeadlessWindows.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "support/LogWatch.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace sorvi;
using namespace sorvi::test;

namespace {

DamageRepairWindowSession::Request review(const QString& key, QList<DamageRepairCandidate> candidates,
    std::function<void(const QList<DamageRepairCandidate>&)> completion = {})
{
    auto request = *DamageRepairWindowSession::requestForKey(key);
    request.candidates = std::move(candidates);
    request.completion = std::move(completion);
    return request;
}

} // namespace

TEST(DamageRepairWindowCoordinator, SixSessionKeys)
{
    const struct
    {
        const char* key;
        DamageRepairReviewScope scope;
        DamageRepairMode mode;
    } cases[] = {
        {"main.metadataRepair", DamageRepairReviewScope::repairWorkflow, DamageRepairMode::repair},
        {"main.suspiciousReview", DamageRepairReviewScope::repairWorkflow, DamageRepairMode::repair},
        {"main.dryRunReview", DamageRepairReviewScope::dryRunReview, DamageRepairMode::repair},
        {"main.modificationHistory", DamageRepairReviewScope::modificationHistory,
            DamageRepairMode::modificationHistory},
        {"settings.repair", DamageRepairReviewScope::repairWorkflow, DamageRepairMode::repair},
        {"settings.restore", DamageRepairReviewScope::restoreWorkflow, DamageRepairMode::restoreOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto request = DamageRepairWindowSession::requestForKey(c.key);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->windowIdentifier, QStringLiteral("damageRepair.") + c.key);
        EXPECT_EQ(request->persistenceScope, c.scope);
        EXPECT_EQ(request->mode, c.mode);
    }
    EXPECT_FALSE(DamageRepairWindowSession::requestForKey("main.other"));
    EXPECT_EQ(DamageRepairWindowController::contentSize(DamageRepairMode::repair), QSize(960, 680));
    EXPECT_EQ(DamageRepairWindowController::contentSize(DamageRepairMode::restoreOnly), QSize(920, 620));
}

TEST(DamageRepairWindowCoordinator, OpensFocusesByKeyAndGuardsTheClose)
{
    Windows windows;
    QList<QList<DamageRepairCandidate>> completions;
    const auto completion = [&](const QList<DamageRepairCandidate>& list) { completions.append(list); };

    ASSERT_TRUE(windows.coordinator.open(review("main.suspiciousReview", {track("A")}, completion)));
    HeadlessController* first = windows.open("main.suspiciousReview");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->focusCount, 1);
    EXPECT_EQ(first->session().windowIdentifier(), "damageRepair.main.suspiciousReview");

    // The same key again refreshes that window and brings it forward.
    auto again = review("main.suspiciousReview", {track("B"), track("C")}, completion);
    again.isLoading = true;
    ASSERT_TRUE(windows.coordinator.open(again));
    EXPECT_EQ(windows.made.size(), 1);
    EXPECT_EQ(first->focusCount, 2);
    EXPECT_EQ(first->session().candidates().size(), 2);
    EXPECT_TRUE(first->session().isLoading());

    // While a repair runs the close is refused with a beep.
    first->sheet().startAcceptCurrent({"B"});
    EXPECT_FALSE(first->close());
    EXPECT_EQ(first->beeps, 1);
    EXPECT_TRUE(windows.coordinator.isOpen("main.suspiciousReview"));
    first->sheet().endRepair(std::nullopt);

    EXPECT_TRUE(first->close());
    first->finishSession(); // a second close report completes nothing more
    ASSERT_EQ(completions.size(), 1);
    EXPECT_EQ(completions[0].size(), 2);
    EXPECT_FALSE(windows.coordinator.isOpen("main.suspiciousReview"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(windows.made[0].isNull());

    // Reopening the key builds a new window.
    ASSERT_TRUE(windows.coordinator.open(review("main.suspiciousReview", {track("D")})));
    EXPECT_EQ(windows.made.size(), 2);
}

TEST(DamageRepairWindowCoordinator, ANewerWindowUnderTheKeyStaysRegistered)
{
    Windows windows;
    windows.coordinator.open(review("settings.repair", {}));
    HeadlessController* older = windows.open("settings.repair");
    auto* newer = new HeadlessController(
        std::make_unique<DamageRepairWindowSession>(review("settings.repair", {})), windows.work);
    windows.coordinator.registerController("settings.repair", newer);
    older->close();
    EXPECT_EQ(windows.coordinator.controller("settings.repair"), newer);
    newer->didClose = [&] { windows.coordinator.forgetController("settings.repair", newer); };
    newer->close();
    EXPECT_FALSE(windows.coordinator.isOpen("settings.repair"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(windows.made[0].isNull());
}

TEST(DamageRepairWindowCoordinator, NoWindowWithoutAFactory)
{
    DamageRepairWindowCoordinator coordinator;
    EXPECT_FALSE(coordinator.open(review("main.dryRunReview", {track("A")})));
    EXPECT_FALSE(coordinator.isOpen("main.dryRunReview"));
}

TEST(DamageRepairWindowCoordinator, MetadataRepairWindowScansOnceAndShowsTheEmptyResult)
{
    Windows windows;
    std::atomic_int counts = 0;
    windows.coordinator.setWindowFactory([&](std::unique_ptr<DamageRepairWindowSession> session) {
        auto request = *DamageRepairWindowSession::requestForKey(session->key());
        request.isLoading = session->isLoading();
        request.scanScripts = [&](const QString&, double, const std::function<void()>&) {
            ++counts;
            return QStringLiteral("0");
        };
        auto* controller
            = new HeadlessController(std::make_unique<DamageRepairWindowSession>(std::move(request)), windows.work);
        windows.made.append(controller);
        return controller;
    });
    windows.coordinator.openMetadataRepairWindow();
    HeadlessController* window = windows.open("main.metadataRepair");
    ASSERT_TRUE(window);
    const DamageRepairWindowSession& session = window->session();
    EXPECT_TRUE(session.isScanning());
    ASSERT_TRUE(session.scanPhase());
    EXPECT_EQ(
        DamageRepairWindowSession::scanPhaseText(*session.scanPhase()), localizedString("damage_scan_reading_library"));
    windows.coordinator.openMetadataRepairWindow(); // comes forward, no second scan
    EXPECT_EQ(window->focusCount, 2);
    ASSERT_TRUE(waitUntil([&] { return !session.isScanning(); }));
    EXPECT_EQ(counts.load(), 1);
    EXPECT_TRUE(session.scanCompleted());
    EXPECT_FALSE(session.scanPhase());
    EXPECT_FALSE(session.isLoading());
    EXPECT_EQ(session.emptyMessageOverride(), localizedString("damage_scan_no_candidates"));
    EXPECT_EQ(
        DamageRepairWindowSession::scanPhaseText({DamageScanPhase::reading, 3, 10}), "Reading library: 3 of 10 tracks");
}

TEST(DamageRepairWindowCoordinator, ClosingDuringTheScanCompletesOnceAndIgnoresTheResult)
{
    std::atomic_bool release = false;
    QList<QList<DamageRepairCandidate>> completions;
    auto request = *DamageRepairWindowSession::requestForKey("main.metadataRepair");
    request.completion = [&](const QList<DamageRepairCandidate>& list) { completions.append(list); };
    request.scanScripts = [&](const QString&, double, const std::function<void()>&) {
        while (!release)
            QThread::msleep(1);
        return QStringLiteral("0");
    };
    HeldWork work;
    HeadlessController window(std::make_unique<DamageRepairWindowSession>(request), work);
    DamageRepairWindowSession& session = window.session();
    session.startScan();
    session.startScan(); // one at a time
    session.requestClose();
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !session.isScanning(); }));
    processEvents(20);
    ASSERT_EQ(completions.size(), 1);
    EXPECT_TRUE(completions[0].isEmpty());
    EXPECT_FALSE(session.scanCompleted());
    session.startScan(); // closed: no scan
    EXPECT_FALSE(session.isScanning());
}

TEST(DamageRepairWindowCoordinator, RepairMendsFailedScanSaysWhyInWordsAndScansAgain)
{
    int calls = 0;
    const QString raw = QStringLiteral("execution error: Error: Application isn't running. (-600)");
    auto request = *DamageRepairWindowSession::requestForKey("main.metadataRepair");
    request.scanScripts = [&](const QString&, double, const std::function<void()>&) -> QString {
        if (++calls == 1)
            throw DirtyTrackToolError::scriptFailure(raw);
        return QStringLiteral("0");
    };
    HeldWork work;
    HeadlessController window(std::make_unique<DamageRepairWindowSession>(request), work);
    DamageRepairWindowSession& session = window.session();
    const LogWatch log;
    session.startScan();
    ASSERT_TRUE(waitUntil([&] { return !session.isScanning(); }));
    ASSERT_TRUE(session.scanError());
    // Said in words; the tool's text is in the log only.
    EXPECT_EQ(*session.scanError(),
        QStringLiteral("Damage scan failed: The music library is not running. Start it, then scan again."));
    EXPECT_TRUE(log.text().contains(QStringLiteral("[DamageRepair] Damage scan failed: ") + raw));
    EXPECT_TRUE(session.scanPhase()); // the error view stays
    session.startScan();
    EXPECT_FALSE(session.scanError());
    ASSERT_TRUE(waitUntil([&] { return !session.isScanning(); }));
    EXPECT_TRUE(session.scanCompleted());
}

TEST(DamageRepairWindowCoordinator, RepairMendsScanFailuresInWords)
{
    const struct
    {
        QString failure;
        bool cancelled;
        const char* words;
    } cases[] = {
        {"execution error: Error: Not authorized to send Apple events to Music. (-1743)", false,
            "Sorvi is not allowed to control the music library. Allow it in the system settings, then scan again."},
        {"JXA execution timed out after 600s.", false,
            "The music library did not answer in time. Scan again; a large library can take a few minutes."},
        {"Metadata repair scan returned 9/10 tracks.", false, "The library changed while Sorvi read it. Scan again."},
        {"The damage scan was cancelled.", true, "The scan was stopped before it finished."},
        {"Could not parse track count: x", false,
            "Sorvi could not read the music library. Scan again; the log has the details."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scanFailureWords(c.failure, c.cancelled), QString::fromUtf8(c.words)) << c.failure.toStdString();
}

TEST(DamageRepairWindowCoordinator, RestoredFrameIsPulledOntoTheScreen)
{
    const QRect visible(0, 0, 1280, 800);
    const struct
    {
        QRect frame;
        QRect expected;
    } cases[] = {
        {{100, 100, 960, 680}, {100, 100, 960, 680}},
        {{900, 500, 960, 680}, {296, 96, 960, 680}},
        {{-400, -50, 960, 680}, {24, 24, 960, 680}},
        {{0, 0, 2000, 1000}, {24, 24, 1232, 752}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DamageRepairWindowController::clampedFrame(c.frame, visible), c.expected);
    EXPECT_EQ(DamageRepairWindowController::clampedFrame({5, 5, 100, 100}, QRect(0, 0, 40, 40)), QRect(10, 10, 20, 20));
}
