// The share coordinator: the prompt policy, the gates an offer waits at
// (read through a fake window registry), showing, replacing and dismissing
// the panel, and the panel's frame over the main window.
#include "Sharing/RunShareCoordinator.h"
#include "Sharing/ShareRunArtworkCache.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

class FakePanelHost final : public SharePanelHost
{
public:
    std::optional<MainWindow> mainWindow() const override { return main; }
    bool repairWindowShowing() const override { return repairShowing; }
    void restoreMainWindow() override
    {
        ++restored;
        if (main)
            main->minimized = false;
    }
    void bringMainWindowForward() override
    {
        ++broughtForward;
        if (main)
            main->visible = true;
    }
    void showPanel(const SharePresentation& presentation) override
    {
        if (!attached)
            ++attachments;
        attached = true;
        shown.append(presentation);
    }
    bool isPanelAttached() const override { return attached; }
    void endPanel() override { ++endRequests; }
    // The sheet's completion, as the window system reports it.
    void finishEnding()
    {
        attached = false;
        emit panelEnded();
    }
    void windowChanged() { emit windowEvent(); }

    std::optional<MainWindow> main = MainWindow{true, false, false};
    bool repairShowing = false;
    bool attached = false;
    int attachments = 0;
    int restored = 0;
    int broughtForward = 0;
    int endRequests = 0;
    QList<SharePresentation> shown;
};

// The catalogue artwork host is the loopback address here.
QVariantMap withLoopbackCatalogue()
{
    QVariantMap dictionary = platform::infoDictionary();
    dictionary.insert(QString::fromLatin1(platform::InfoKey::CatalogArtworkHost), QStringLiteral("127.0.0.1"));
    return dictionary;
}

RunShareReport runReport(qint64 count)
{
    RunShareReport report;
    report.id = QUuid::createUuid();
    report.completedAt = QDateTime::currentDateTimeUtc();
    report.changedTrackCount = count;
    report.applied = true;
    return report;
}

class ShareCoordinator : public ::testing::Test
{
protected:
    ShareCoordinator()
        : cache(QString())
    {
        RunShareCoordinator::Environment environment;
        environment.recordHistory = [this](const RunShareReport& report) { recorded.append(report); };
        environment.policy = [this] { return policy; };
        environment.artworkCache = &cache;
        environment.resetArtworkStore = [this] { ++storeResets; };
        coordinator = std::make_unique<RunShareCoordinator>(environment);
        coordinator->setHost(&host);
    }
    void settle() { test::processEvents(10); }

    test::ScopedInfoDictionary info{withLoopbackCatalogue()};
    ShareRunArtworkCache cache;
    FakePanelHost host;
    SharePromptPolicy policy = SharePromptPolicy::always;
    QList<RunShareReport> recorded;
    int storeResets = 0;
    std::unique_ptr<RunShareCoordinator> coordinator;
};

TEST_F(ShareCoordinator, ThePolicyDecidesWhetherAFinishedRunIsOffered)
{
    struct Case
    {
        SharePromptPolicy policy;
        bool userStarted;
        bool offered;
    };
    const QList<Case> cases{
        {SharePromptPolicy::always, false, true},
        {SharePromptPolicy::manualOnly, true, true},
        {SharePromptPolicy::manualOnly, false, false},
        {SharePromptPolicy::never, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.policy).toStdString() + (c.userStarted ? " started by the user" : " scheduled"));
        host.shown.clear();
        host.attached = false;
        policy = c.policy;
        const QUuid run = cache.beginRun();
        cache.store(QByteArray("img"), QStringLiteral("https://127.0.0.1/image/thumb/a/100x100bb.jpg"), run);
        const RunShareReport report = runReport(3);
        coordinator->runDidFinish(report, c.userStarted, false);
        settle();
        EXPECT_EQ(coordinator->latestReport()->id, report.id);
        EXPECT_EQ(recorded.last().id, report.id) << "the history learns of every run";
        EXPECT_EQ(host.shown.size(), c.offered ? 1 : 0);
        // A run not offered drops its poster artwork at once.
        EXPECT_EQ(cache.keys().isEmpty(), !c.offered);
    }
}

TEST_F(ShareCoordinator, AnOfferWaitsAtEachClosedGateAndGoesOnAWindowEvent)
{
    using M = SharePanelHost::MainWindow;
    struct Case
    {
        const char* name;
        std::optional<M> main;
        bool repair;
        bool activate;
        bool waits;
    };
    const QList<Case> cases{
        {"no main window", std::nullopt, false, true, true},
        {"hidden main window", M{false, false, false}, false, false, true},
        {"hidden main window, activating", M{false, false, false}, false, true, false},
        {"minimised main window", M{false, true, false}, false, false, true},
        {"minimised main window, activating", M{false, true, false}, false, true, false},
        {"another sheet on the main window", M{true, false, true}, false, true, true},
        {"a repair window showing", M{true, false, false}, true, true, true},
        {"all clear", M{true, false, false}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.shown.clear();
        host.attached = false;
        host.main = c.main;
        host.repairShowing = c.repair;
        const int restoredBefore = host.restored;
        const RunShareReport report = runReport(5);
        coordinator->present(report, c.activate, true);
        EXPECT_TRUE(host.shown.isEmpty()) << "never shown synchronously";
        settle();
        EXPECT_EQ(host.shown.isEmpty(), c.waits);
        EXPECT_EQ(coordinator->isWaiting(), c.waits);
        EXPECT_EQ(host.restored - restoredBefore, c.main && c.main->minimized && c.activate ? 1 : 0);
        if (!c.waits)
            continue;
        // The obstacle goes away; the next window event lets the offer through.
        host.main = M{true, false, false};
        host.repairShowing = false;
        settle();
        EXPECT_TRUE(host.shown.isEmpty()) << "waits for a window event";
        host.windowChanged();
        settle();
        ASSERT_EQ(host.shown.size(), 1);
        EXPECT_EQ(host.shown.first().report.id, report.id);
        EXPECT_FALSE(coordinator->isWaiting());
    }
}

TEST_F(ShareCoordinator, ActivatingBringsTheMainWindowForward)
{
    coordinator->present(runReport(1), true, false);
    settle();
    EXPECT_EQ(host.broughtForward, 1);
    coordinator->present(runReport(1), false, false);
    settle();
    EXPECT_EQ(host.broughtForward, 1);
    EXPECT_EQ(host.attachments, 1) << "a second report replaces the content in place";
    EXPECT_EQ(host.shown.size(), 2);
}

TEST_F(ShareCoordinator, DismissingEndsOnceAndAReportThatCameMeanwhileFollows)
{
    const QUuid run = cache.beginRun();
    cache.store(QByteArray("img"), QStringLiteral("https://127.0.0.1/image/thumb/b/100x100bb.jpg"), run);
    coordinator->present(runReport(1), false, true);
    settle();
    ASSERT_TRUE(host.attached);
    EXPECT_EQ(coordinator->presentedCacheSession(), run);

    coordinator->dismiss();
    coordinator->dismiss();
    EXPECT_EQ(host.endRequests, 1);
    EXPECT_TRUE(coordinator->isDismissing());
    const RunShareReport later = runReport(2);
    coordinator->present(later, false, true);
    settle();
    EXPECT_EQ(host.shown.size(), 1) << "nothing shows while the panel is going";

    host.finishEnding();
    EXPECT_FALSE(coordinator->isDismissing());
    EXPECT_EQ(storeResets, 1);
    EXPECT_TRUE(cache.keys().isEmpty()) << "the shown run's artwork is dropped";
    ASSERT_EQ(host.shown.size(), 2);
    EXPECT_EQ(host.shown.last().report.id, later.id);

    // Dismissing with nothing attached does nothing.
    host.attached = false;
    coordinator->dismiss();
    EXPECT_EQ(host.endRequests, 1);
}

TEST_F(ShareCoordinator, ClosingTheMainWindowDismissesThePanel)
{
    coordinator->present(runReport(1), false, true);
    settle();
    ASSERT_TRUE(host.attached);
    emit host.mainWindowClosing();
    EXPECT_EQ(host.endRequests, 1);
}

TEST_F(ShareCoordinator, SettingsOpenTheLatestReportOrAnEmptyHistory)
{
    coordinator->presentFromSettings();
    settle();
    ASSERT_EQ(host.shown.size(), 1);
    const SharePresentation empty = host.shown.first();
    EXPECT_TRUE(empty.report.historical);
    EXPECT_TRUE(empty.report.applied);
    EXPECT_EQ(empty.report.changedTrackCount, 0);
    EXPECT_TRUE(empty.report.examples.isEmpty());
    EXPECT_TRUE(empty.activate);
    EXPECT_FALSE(empty.animate);

    const RunShareReport report = runReport(7);
    coordinator->runDidFinish(report, true, false);
    settle();
    coordinator->presentFromSettings();
    settle();
    EXPECT_EQ(host.shown.last().report.id, report.id);
    EXPECT_FALSE(host.shown.last().animate);
}

TEST(ShareSheetFrame, FitsOverTheMainWindowAtMostAtItsOwnSize)
{
    EXPECT_EQ(fittedShareSheetFrame(QRectF(100, 100, 1000, 800)), QRectF(220, 190, 760, 620));
    EXPECT_EQ(fittedShareSheetFrame(QRectF(0, 0, 600, 500)), QRectF(24, 24, 552, 452));
    EXPECT_EQ(fittedShareSheetFrame(QRectF(0, 0, 428, 358)), QRectF(24, 24, 380, 310));
    EXPECT_EQ(fittedShareSheetFrame(QRectF(0, 0, 808, 668)).size(), QSizeF(760, 620));
}

} // namespace
} // namespace sorvi
