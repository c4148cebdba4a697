// The share sheet's state: loading a scope's report, preparing the preview
// against answers that arrive in any order or too late, the export it
// keeps, and the hand-offs to the destinations.
#include "Sharing/RunShareSheetModel.h"
#include "ShareSheetFakes.h"
#include "ShareTestSupport.h"
#include "Sharing/ShareTexts.h"
#include "support/FakeTimerService.h"
#include "support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

QString uiText(const QString& key) { return localizedShareString(key, std::nullopt); }

ShareRestorationExample example(const QString& id, double updatedAt, const QString& artwork = {})
{
    ShareRestorationExample e = test::shareExample(id, updatedAt);
    if (!artwork.isEmpty())
        e.artworkURL = artwork;
    return e;
}

RunShareReport report(qint64 count, QList<ShareRestorationExample> examples, bool historical = false)
{
    RunShareReport r;
    r.id = QUuid::createUuid();
    r.completedAt = QDateTime(QDate(2026, 5, 30), QTime(9, 0), Qt::UTC);
    r.changedTrackCount = count;
    r.examples = std::move(examples);
    r.applied = true;
    r.historical = historical;
    return r;
}

RunShareHistoryStore::Load loaded(const RunShareReport& history)
{
    RunShareHistoryStore::Load load;
    load.report = history;
    return load;
}

QStringList ids(const std::optional<RunShareReport>& shown)
{
    QStringList result;
    if (shown) {
        for (const ShareRestorationExample& e : shown->examples)
            result << e.id;
    }
    return result;
}

QImage art(QRgb colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

ShareRegionContext region()
{
    ShareRegionContext context;
    context.languageSetting = QStringLiteral("en");
    context.timeZoneID = QStringLiteral("Europe/Berlin");
    return context;
}

class ShareSheetModel : public ::testing::Test
{
protected:
    void make(const RunShareReport& run)
    {
        model = std::make_unique<RunShareSheetModel>(run, fakes.sources(), &services, false, region());
    }
    // Lets the worker that ranks the examples answer.
    void settle() { test::processEvents(50); }
    bool waitFor(const std::function<bool()>& condition) { return test::waitUntil(condition, 5000); }
    std::optional<QString> exportNow()
    {
        std::optional<QString> path;
        bool answered = false;
        model->exportPoster([&](std::optional<QString> result) {
            path = result;
            answered = true;
        });
        EXPECT_TRUE(waitFor([&] { return answered; }));
        return path;
    }

    test::ScopedUserDefaults defaults;
    test::FakeTimerService timers;
    test::FakeSheetSources fakes;
    test::FakeShareServices services;
    std::unique_ptr<RunShareSheetModel> model;
};

TEST_F(ShareSheetModel, FillsTheHistoryPreviewFromTheOfflineIndexThenTheRefreshedOne)
{
    const RunShareReport run = report(2, {example("R1", 10, "https://art/r1")});
    const RunShareReport history
        = report(9, {example("H1", 30, "https://art/h1"), example("H2", 20, "https://art/h2"), example("H3", 5)}, true);
    make(run);
    EXPECT_TRUE(model->loading());
    EXPECT_FALSE(model->selectedReport());
    model->start();
    ASSERT_EQ(fakes.history.asked(), 1);
    EXPECT_EQ(fakes.historyAsked.value(0).id, run.id);
    EXPECT_EQ(fakes.offline.asked(), 0) << "the index is asked only once the history is in";

    fakes.history.release(0, loaded(history));
    settle();
    ASSERT_EQ(fakes.offline.asked(), 1);
    EXPECT_EQ(fakes.refreshed.asked(), 0);
    fakes.offline.release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->selectedReport().has_value(); }));
    // The refresh is asked at once; the preview does not wait for it.
    EXPECT_EQ(fakes.refreshed.asked(), 1);
    EXPECT_EQ(model->selectedScope(), QStringLiteral("history"));
    EXPECT_EQ(model->selectedReport()->changedTrackCount, 9);
    EXPECT_TRUE(model->selectedReport()->historical);
    EXPECT_EQ(ids(model->selectedReport()), (QStringList{"H1", "H2", "H3"}));
    EXPECT_EQ(model->loadingArtworkIDs(), (QSet<QString>{"H1", "H2"}));
    EXPECT_TRUE(model->loading());
    EXPECT_FALSE(model->isPreviewReady());
    const QUuid first = model->selectedReport()->id;

    // The refreshed index comes before any artwork: the second preparation
    // waits until the first has handled all of its artwork.
    fakes.refreshed.release(0, ShareChartIndex{});
    settle();
    EXPECT_EQ(model->selectedReport()->id, first);
    // Artwork answers in the other order; an answer that is no image still
    // completes the preview.
    fakes.art(QStringLiteral("https://art/h2")).release(0, std::nullopt);
    settle();
    EXPECT_EQ(model->loadingArtworkIDs(), (QSet<QString>{"H1"}));
    EXPECT_TRUE(model->loading());
    fakes.art(QStringLiteral("https://art/h1")).release(0, art(qRgb(200, 0, 0)));
    ASSERT_TRUE(waitFor([&] { return !model->loading(); }));
    EXPECT_TRUE(model->isPreviewReady());
    EXPECT_TRUE(model->artwork().contains(QStringLiteral("H1")));
    EXPECT_FALSE(model->artwork().contains(QStringLiteral("H2")));

    // The refreshed index chose the same examples: nothing changes, so the
    // exported file stays valid.
    settle();
    EXPECT_EQ(model->selectedReport()->id, first);
    EXPECT_EQ(fakes.artworkAsked.size(), 2);
}

TEST_F(ShareSheetModel, ARepeatedPreparationKeepsTheReportAndItsExport)
{
    make(report(1, {example("R1", 10)}));
    model->setScope(QStringLiteral("run"));
    model->start();
    EXPECT_EQ(fakes.history.asked(), 0) << "the run scope needs no history";
    fakes.offline.release(0, ShareChartIndex{});
    ASSERT_TRUE(waitFor([&] { return model->isPreviewReady(); }));
    const QUuid shown = model->selectedReport()->id;
    const std::optional<QString> path = exportNow();
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFileInfo(*path).isFile());
    EXPECT_EQ(model->exportedPath(), path);

    fakes.refreshed.release(0, std::nullopt);
    settle();
    EXPECT_EQ(model->selectedReport()->id, shown);
    EXPECT_EQ(model->exportedPath(), path);
    EXPECT_EQ(exportNow(), path);
    EXPECT_EQ(fakes.renders, 1);

    // A new poster language forgets the file; the next export writes anew.
    model->setLanguage(QStringLiteral("ja"));
    EXPECT_FALSE(model->exportedPath());
    const std::optional<QString> second = exportNow();
    ASSERT_TRUE(second);
    EXPECT_NE(second, path);
    EXPECT_EQ(fakes.renders, 2);
}

TEST_F(ShareSheetModel, ALateHistoryAnswerNeverReachesTheRunScope)
{
    const RunShareReport run = report(3, {example("R1", 10)});
    make(run);
    model->start();
    ASSERT_EQ(fakes.history.asked(), 1);
    model->setScope(QStringLiteral("run"));
    fakes.offline.release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->isPreviewReady(); }));
    EXPECT_EQ(model->selectedScope(), QStringLiteral("run"));
    const QUuid shown = model->selectedReport()->id;

    fakes.history.release(0, loaded(report(40, {example("H1", 50)}, true)));
    settle();
    EXPECT_FALSE(model->historyReport()) << "the late history is dropped";
    EXPECT_EQ(model->selectedReport()->id, shown);
    EXPECT_EQ(model->selectedReport()->changedTrackCount, 3);

    // Back to the history: it is asked again, and the preview is not ready
    // while it shows the other scope's report.
    model->setScope(QStringLiteral("history"));
    EXPECT_EQ(fakes.history.asked(), 2);
    EXPECT_FALSE(model->isPreviewReady());
}

TEST_F(ShareSheetModel, AnswersAfterTheSheetClosedTouchNothing)
{
    make(report(3, {example("R1", 10, "https://art/r1")}));
    model->setScope(QStringLiteral("run"));
    model->start();
    fakes.offline.release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->selectedReport().has_value(); }));
    ASSERT_TRUE(model->loading());
    int changes = 0;
    QObject::connect(model.get(), &RunShareSheetModel::changed, [&] { ++changes; });
    model->close();
    fakes.art(QStringLiteral("https://art/r1")).release(0, art(qRgb(1, 2, 3)));
    fakes.refreshed.release(0, std::nullopt);
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(model->loading());
    EXPECT_TRUE(model->artwork().isEmpty());
    EXPECT_EQ(fakes.offline.asked(), 1);
}

TEST_F(ShareSheetModel, ArtworkFetchedForOneScopeIsReusedByTheOther)
{
    const QString shared = QStringLiteral("https://art/shared");
    make(report(1, {example("R1", 10, shared), example("R2", 9)}));
    model->start();
    fakes.history.release(0, loaded(report(5, {example("H1", 10, shared)}, true)));
    settle();
    fakes.offline.release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->selectedReport().has_value(); }));
    fakes.art(shared).release(0, art(qRgb(0, 0, 200)));
    ASSERT_TRUE(waitFor([&] { return model->isPreviewReady(); }));

    model->setScope(QStringLiteral("run"));
    fakes.offline.release(1, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->selectedScope() == QStringLiteral("run"); }));
    // Published complete: the artwork came from the sheet's own cache, and
    // an example without an address never waits.
    EXPECT_TRUE(model->loadingArtworkIDs().isEmpty());
    EXPECT_FALSE(model->loading());
    EXPECT_TRUE(model->isPreviewReady());
    EXPECT_TRUE(model->artwork().contains(QStringLiteral("R1")));
    EXPECT_EQ(fakes.artworkAsked, QStringList{shared});
}

TEST_F(ShareSheetModel, WithoutAnIndexTheThreeLatestShowInAStableOrder)
{
    make(report(5, {example("A", 1), example("B", 7), example("C", 3), example("D", 7), example("E", 5)}));
    model->setScope(QStringLiteral("run"));
    model->start();
    fakes.offline.release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->selectedReport().has_value(); }));
    EXPECT_EQ(ids(model->selectedReport()), (QStringList{"B", "D", "E"}));
}

TEST_F(ShareSheetModel, AFailedHistoryIsToldAndTriedAgainAfterASwitch)
{
    make(report(2, {example("R1", 10)}));
    model->start();
    fakes.history.release(0, RunShareHistoryStore::Load{std::nullopt, QStringLiteral("unreadable"), {}, {}});
    ASSERT_TRUE(waitFor([&] { return model->historyError(); }));
    EXPECT_FALSE(model->loading());
    EXPECT_FALSE(model->selectedReport()) << "the run's report is no substitute for the history";
    EXPECT_EQ(exportNow(), std::nullopt);
    EXPECT_EQ(model->status(), uiText(QStringLiteral("history_error")));
    EXPECT_EQ(fakes.offline.asked(), 0);

    model->setScope(QStringLiteral("run"));
    EXPECT_FALSE(model->historyError());
    EXPECT_TRUE(model->status().isEmpty());
    fakes.offline.release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->isPreviewReady(); }));
    model->setScope(QStringLiteral("history"));
    EXPECT_EQ(fakes.history.asked(), 2);
}

TEST_F(ShareSheetModel, ThePreparingNoticeGoesWhenTheLastArtworkArrives)
{
    make(report(2, {example("R1", 10, "https://art/1"), example("R2", 9, "https://art/2")}));
    model->setScope(QStringLiteral("run"));
    model->start();
    fakes.offline.release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->selectedReport().has_value(); }));
    EXPECT_EQ(exportNow(), std::nullopt);
    EXPECT_EQ(model->status(), uiText(QStringLiteral("preparing")));
    EXPECT_FALSE(model->exportError());
    fakes.art(QStringLiteral("https://art/1")).release(0, art(qRgb(9, 9, 9)));
    settle();
    EXPECT_EQ(model->status(), uiText(QStringLiteral("preparing")));
    fakes.art(QStringLiteral("https://art/2")).release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->isPreviewReady(); }));
    EXPECT_TRUE(model->status().isEmpty());
    EXPECT_TRUE(exportNow().has_value());
}

// The hand-offs as Linux makes them, each against the fake services.
TEST_F(ShareSheetModel, EachDestinationHandsThePosterOnItsOwnWay)
{
    using D = PosterSocialDestination;
    make(report(4, {example("R1", 10)}));
    model->setScope(QStringLiteral("run"));
    model->start();
    fakes.offline.release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->isPreviewReady(); }));

    struct Case
    {
        D destination;
        bool copies;
        std::optional<QString> host; // of the page opened
        QString status;
        bool reveals = false;
    };
    const QList<Case> cases{
        {D::wechat, true, std::nullopt, QStringLiteral("wechat_missing")},
        {D::qq, true, std::nullopt, QStringLiteral("qq_hint")},
        {D::x, true, QStringLiteral("x.com"), QStringLiteral("x_hint")},
        {D::telegram, true, QStringLiteral("t.me"), QStringLiteral("paste_hint")},
        {D::threads, true, QStringLiteral("www.threads.net"), QStringLiteral("paste_hint")},
        {D::weibo, true, QStringLiteral("weibo.com"), QStringLiteral("weibo_hint")},
        {D::xiaohongshu, true, QStringLiteral("creator.xiaohongshu.com"), QStringLiteral("paste_hint")},
        {D::discord, true, QStringLiteral("discord.com"), QStringLiteral("paste_hint")},
        {D::line, true, QStringLiteral("line.me"), QStringLiteral("line_missing")},
        {D::instagram, false, QStringLiteral("www.instagram.com"), QStringLiteral("instagram_hint"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(displayName(c.destination).toStdString());
        services = {};
        model->resetExportState();
        model->shareToDestination(c.destination);
        ASSERT_TRUE(waitFor([&] { return model->status() == uiText(c.status); })) << model->status().toStdString();
        EXPECT_FALSE(model->exportError());
        EXPECT_EQ(services.copies, c.copies ? 1 : 0);
        if (c.copies) {
            EXPECT_FALSE(QImage::fromData(services.copiedImage).isNull());
            EXPECT_EQ(services.copiedText, model->shareText());
            EXPECT_TRUE(model->copyConfirmation());
        }
        ASSERT_EQ(services.opened.size(), c.host ? 1 : 0);
        if (c.host) {
            EXPECT_EQ(services.opened.first().host(), *c.host);
        }
        EXPECT_EQ(services.revealed, c.reveals ? QStringList{*model->exportedPath()} : QStringList());
    }
}

TEST_F(ShareSheetModel, FailedHandOffsTurnTheStatusLineRed)
{
    make(report(4, {example("R1", 10)}));
    model->setScope(QStringLiteral("run"));
    model->start();
    fakes.offline.release(0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model->isPreviewReady(); }));

    services.copySucceeds = false;
    model->shareToDestination(PosterSocialDestination::x);
    ASSERT_TRUE(waitFor([&] { return model->exportError(); }));
    EXPECT_EQ(model->status(), uiText(QStringLiteral("copy_error")));
    EXPECT_TRUE(services.opened.isEmpty()) << "nothing opens after a failed copy";
    EXPECT_FALSE(model->copyConfirmation());

    // A page that does not open still leaves the poster on the clipboard,
    // and the status line says so.
    services = {};
    services.openSucceeds = false;
    model->shareToDestination(PosterSocialDestination::telegram);
    ASSERT_TRUE(waitFor([&] { return model->status() == uiText(QStringLiteral("open_error_copied")); }));
    EXPECT_TRUE(model->exportError());
    EXPECT_EQ(services.copies, 1);
    model->shareToDestination(PosterSocialDestination::instagram);
    ASSERT_TRUE(waitFor([&] { return model->status() == uiText(QStringLiteral("open_error")); }));
    EXPECT_TRUE(model->exportError());
}

TEST_F(ShareSheetModel, TheCopyBannerWaitsForTheUserToSeeIt)
{
    make(report(4, {}));
    model->showCopyConfirmation();
    ASSERT_EQ(timers.armed().size(), 1);
    EXPECT_EQ(timers.armed().first()->delayMs, RunShareSheetModel::CopyConfirmationMs);
    // In the background the banner stays; coming back starts a new wait.
    fakes.active = false;
    test::FakeTimerService::fire(timers.armed().first());
    EXPECT_TRUE(model->copyConfirmation());
    fakes.active = true;
    model->applicationBecameActive();
    ASSERT_EQ(timers.armed().size(), 1);
    test::FakeTimerService::fire(timers.armed().first());
    EXPECT_FALSE(model->copyConfirmation());

    // A second copy before the first wait ends restarts it.
    model->showCopyConfirmation();
    const auto first = timers.armed().first();
    model->showCopyConfirmation();
    EXPECT_FALSE(first->armed);
    ASSERT_EQ(timers.armed().size(), 1);
    test::FakeTimerService::fire(timers.armed().first());
    EXPECT_FALSE(model->copyConfirmation());
}

} // namespace
} // namespace sorvi
