/*
 * Checks how now-playing artwork gets replaced, from the value type that accepts or refuses an
 * answer, through the stage's proportions, to the model that joins requests, downloads and fade
 * ends. The state tests call beginRequest and apply by hand. The model tests go through setItem,
 * while the fake provider holds downloads and ManualDelays holds fade ends until a test releases
 * them by index. Images are compared by cacheKey, which copies share, so a check asks for the same
 * image data and not just an equal picture.
 */
#include "FakeArtworkProvider.h"

#include "Home/Visuals/ArtworkPresentationState.h"
#include "Home/Visuals/VinylNowPlayingModel.h"
#include "Home/Visuals/VinylTexture.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::solidImage;

// An empty url gives an item with no URL at all rather than one with an empty QUrl. Artist and
// album are fixed, so two items built here differ in URL and title alone.
ArtworkItem item(const QString& url, const QString& title = QStringLiteral("Title"))
{
    return {url.isEmpty() ? std::nullopt : std::optional(QUrl(url)), title, QStringLiteral("Artist"),
        QStringLiteral("Album")};
}

TEST(ArtworkPresentationState, AcceptsOnlyTheLatestRequestAndCrossfadesRealChanges)
{
    const QImage red = solidImage(Qt::red), blue = solidImage(Qt::blue);
    const ArtworkItem a = item(QStringLiteral("https://art/a")), b = item(QStringLiteral("https://art/b"));
    // Shares a's URL but not its title: a different item whose picture address has not changed.
    const ArtworkItem bSameUrl = item(QStringLiteral("https://art/a"), QStringLiteral("Other title"));
    const ArtworkItem noUrl = item(QString());

    struct Case
    {
        const char* name;
        bool startWithImage; // current shows red for item a
        // What beginRequest is given. The answer passed to apply differs from it in one row,
        // "answer for another item", which must be refused although its ID is the current one.
        std::optional<ArtworkItem> requested;
        std::optional<ArtworkItem> answered;
        // Answers with the ID the state held before this row's own request began.
        bool staleID;
        QImage image;
        bool animated;
        bool accepted;
        bool crossfade;
    };
    const Case cases[] = {
        {"answer to an older request", true, b, b, true, blue, true, false, false},
        {"answer for another item", true, b, a, false, blue, true, false, false},
        {"failed download for an item with URL", true, b, b, false, QImage(), true, false, false},
        {"item without URL shows at once", true, noUrl, noUrl, false, QImage(), true, true, false},
        {"no item shows at once", true, std::nullopt, std::nullopt, false, QImage(), true, true, false},
        {"new URL while animated crossfades", true, b, b, false, blue, true, true, true},
        {"same URL replaces without crossfade", true, bSameUrl, bSameUrl, false, blue, true, true, false},
        {"not animated switches at once", true, b, b, false, blue, false, true, false},
        {"nothing shown before: no crossfade", false, b, b, false, blue, true, true, false},
    };
    for (const Case& c : cases) {
        ArtworkPresentationState state = ArtworkPresentationState::initial();
        if (c.startWithImage) {
            const QUuid first = state.beginRequest(a);
            // Red goes in unanimated through the same request and answer steps, so the row starts
            // with a current frame and no previous one.
            ASSERT_TRUE(state.apply(red, a, first, false));
        }
        // Copied before the row's request begins. A refused answer must leave these values
        // standing, and so must beginRequest itself.
        const ArtworkPresentationFrame before = state.current;
        const QUuid transitionBefore = state.transitionID;
        // Has to be read before beginRequest, which puts a new ID in its place.
        const QUuid stale = state.requestID;
        const QUuid id = state.beginRequest(c.requested);
        const bool accepted = state.apply(c.image, c.answered, c.staleID ? stale : id, c.animated);
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(state.previous.has_value(), c.crossfade) << c.name;
        if (accepted) {
            EXPECT_EQ(state.current.item, c.answered) << c.name;
            EXPECT_EQ(state.current.image.cacheKey(), c.image.cacheKey()) << c.name;
            // A null image goes through the same function, so an item without URL takes the accent
            // that function gives for no picture.
            EXPECT_EQ(state.current.accent, vinylAccentColor(c.image)) << c.name;
            // Each accepted answer gets a new transition ID, with or without a crossfade.
            EXPECT_NE(state.transitionID, transitionBefore) << c.name;
            if (c.crossfade) {
                // The frame being faded out is kept in previous: red leaves while blue is already
                // current.
                EXPECT_EQ(state.previous->image.cacheKey(), red.cacheKey()) << c.name;
            }
        } else {
            EXPECT_EQ(state.current.item, before.item) << c.name;
            EXPECT_EQ(state.current.image.cacheKey(), before.image.cacheKey()) << c.name;
            EXPECT_EQ(state.transitionID, transitionBefore) << c.name;
        }
    }
}

TEST(ArtworkPresentationState, StartsEmptyWithTheDefaultAccent)
{
    const ArtworkPresentationState state = ArtworkPresentationState::initial();
    EXPECT_TRUE(state.current.image.isNull());
    EXPECT_FALSE(state.current.item);
    EXPECT_EQ(state.current.accent, QColor::fromRgbF(0.48f, 0.51f, 0.56f));
    EXPECT_FALSE(state.previous);
    EXPECT_NE(state.transitionID, state.requestID);
}

TEST(VinylStageGeometry, ProportionsFollowTheStageSide)
{
    struct Case
    {
        double side;
        VinylAppearance appearance;
        double disc, card, offset, discTop, captionPadding, captionWidth;
    };
    // For side 500 the disc is 367.04 wide and centred: (500 - 367.04) / 2 = 66.48 from the top.
    // The caption padding is 18 minus that, -48.48. The caption is as wide as the disc but at
    // least 120, which is why side 100, with a disc of 73.408, still gets 120. The colorful look
    // differs in its disc offset of 0.
    const Case cases[] = {
        {500, VinylAppearance::classic, 367.04, 204.6, 62, 66.48, -48.48, 367.04},
        {500, VinylAppearance::colorful, 367.04, 204.6, 0, 66.48, -48.48, 367.04},
        {100, VinylAppearance::classic, 73.408, 40.92, 12.4, 13.296, 4.704, 120},
        {0, VinylAppearance::classic, 0, 0, 0, 0, 18, 120},
    };
    for (const Case& c : cases) {
        const VinylStageGeometry g = VinylStageGeometry::forSide(c.side, c.appearance);
        EXPECT_NEAR(g.discDiameter, c.disc, 1e-9) << c.side;
        EXPECT_NEAR(g.cardSide, c.card, 1e-9) << c.side;
        EXPECT_NEAR(g.discOffset, c.offset, 1e-9) << c.side;
        EXPECT_NEAR(g.discTop, c.discTop, 1e-9) << c.side;
        EXPECT_NEAR(g.captionTopPadding, c.captionPadding, 1e-9) << c.side;
        EXPECT_NEAR(g.captionMaxWidth, c.captionWidth, 1e-9) << c.side;
    }
    // A stage without a side has no height, even with a caption of 60. Otherwise the height is
    // disc, gap of 18 and caption, here 445.04.
    EXPECT_EQ(VinylStageGeometry::blockHeight(0, 60), 0);
    EXPECT_NEAR(VinylStageGeometry::blockHeight(500, 60), 367.04 + 18 + 60, 1e-9);
}

class VinylNowPlayingModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook keeps a pointer to delays, so fade ends land in its list and no timer has to
        // run out.
        model.setDelayedCall(delays.hook());
        // Crossfades are skipped while rendering is inactive, so without this the fade tests would
        // have nothing to observe.
        model.setRenderActive(true);
    }
    QImage shownImage() const { return model.presentation().current.image; }

    test::FakeArtworkProvider provider;
    test::ManualDelays delays;
    // Declared last: it is constructed from provider, and it is destroyed before the delays its
    // hook points to.
    VinylNowPlayingModel model{provider};
};

TEST_F(VinylNowPlayingModelTest, OnlyTheLatestItemIsEverShownWhateverTheAnswerOrder)
{
    const QImage first = solidImage(Qt::red), second = solidImage(Qt::blue);
    model.setItem(item(QStringLiteral("https://art/1")));
    model.setItem(item(QStringLiteral("https://art/2")));
    // The second item does not withdraw the first download, so both callbacks can still be
    // answered.
    ASSERT_EQ(provider.pendingFetches(), 2);
    provider.deliver(1, second);
    EXPECT_EQ(shownImage().cacheKey(), second.cacheKey());
    provider.deliver(0, first); // the older download finishes late
    EXPECT_EQ(shownImage().cacheKey(), second.cacheKey());
    EXPECT_EQ(model.presentation().current.item, item(QStringLiteral("https://art/2")));
}

TEST_F(VinylNowPlayingModelTest, ALateCrossfadeEndNeverEndsANewerOne)
{
    // Cached images need no delivery, so each setItem below changes the frame before it returns.
    provider.cache(QUrl(QStringLiteral("https://art/a")), solidImage(Qt::red));
    provider.cache(QUrl(QStringLiteral("https://art/b")), solidImage(Qt::green));
    provider.cache(QUrl(QStringLiteral("https://art/c")), solidImage(Qt::blue));
    model.setItem(item(QStringLiteral("https://art/a")));
    EXPECT_TRUE(delays.calls.isEmpty()) << "nothing to fade from";
    model.setItem(item(QStringLiteral("https://art/b")));
    model.setItem(item(QStringLiteral("https://art/c")));
    // Two fades, a to b and b to c, each with its own delayed end; showing a scheduled none.
    ASSERT_EQ(delays.calls.size(), 2);
    EXPECT_EQ(delays.calls.at(0).first, 280);
    delays.run(0); // b's fade ends while c's runs
    // The first callback belongs to the replaced a-to-b fade. If it cleared previous regardless,
    // the running b-to-c fade would be cut off.
    ASSERT_TRUE(model.presentation().previous);
    EXPECT_EQ(model.presentation().previous->item, item(QStringLiteral("https://art/b")));
    delays.run(1);
    EXPECT_FALSE(model.presentation().previous);
}

TEST_F(VinylNowPlayingModelTest, FailedDownloadKeepsTheFrameAndNoUrlShowsAtOnce)
{
    provider.cache(QUrl(QStringLiteral("https://art/a")), solidImage(Qt::red));
    model.setItem(item(QStringLiteral("https://art/a")));
    const ArtworkPresentationFrame shown = model.presentation().current;
    model.setItem(item(QStringLiteral("https://art/missing")));
    // A null image is how a failed download answers; the frame for a must survive it.
    provider.deliver(0, QImage());
    EXPECT_EQ(model.presentation().current.item, shown.item);
    EXPECT_EQ(shownImage().cacheKey(), shown.image.cacheKey());
    EXPECT_EQ(model.presentation().current.accent, shown.accent);

    model.setItem(item(QString(), QStringLiteral("No art")));
    EXPECT_EQ(model.presentation().current.item->title, QStringLiteral("No art"));
    EXPECT_TRUE(shownImage().isNull());
    EXPECT_EQ(model.presentation().current.accent, defaultVinylAccent());
    // The fake keeps delivered fetches in its list, so the 1 is the failed download and the item
    // without URL added nothing.
    EXPECT_EQ(provider.pendingFetches(), 1) << "an item without URL downloads nothing";
}

TEST_F(VinylNowPlayingModelTest, ReducedMotionOrHiddenWindowSwitchesWithoutCrossfade)
{
    provider.cache(QUrl(QStringLiteral("https://art/a")), solidImage(Qt::red));
    provider.cache(QUrl(QStringLiteral("https://art/b")), solidImage(Qt::green));
    provider.cache(QUrl(QStringLiteral("https://art/c")), solidImage(Qt::blue));
    model.setItem(item(QStringLiteral("https://art/a")));
    model.setRenderActive(false);
    model.setItem(item(QStringLiteral("https://art/b")));
    EXPECT_FALSE(model.presentation().previous);
    model.setRenderActive(true);
    model.setReduceMotion(true);
    model.setItem(item(QStringLiteral("https://art/c")));
    EXPECT_FALSE(model.presentation().previous);
    // Covers all three items: a had nothing to fade from, b came while rendering was inactive, and
    // c under reduced motion.
    EXPECT_TRUE(delays.calls.isEmpty());
}

TEST_F(VinylNowPlayingModelTest, RecordAndCaptionFollowTheRun)
{
    struct Case
    {
        bool running, paused, reduceMotion;
        bool spinning, settles;
        const char* emptyKey;
    };
    // The record spins only when running, not paused and without reduced motion. Settling and the
    // caption key depend on running alone, so the last row, idle with reduced motion, still
    // settles.
    const Case cases[] = {
        {false, false, false, false, true, "gallery_empty"},
        {true, false, false, true, false, "artwork_loading"},
        {true, true, false, false, false, "artwork_loading"},
        {true, false, true, false, false, "artwork_loading"},
        {false, false, true, false, true, "gallery_empty"},
    };
    // One model serves all rows, so each row sets all three flags and inherits nothing from the
    // one before.
    for (const Case& c : cases) {
        model.setRunning(c.running);
        model.setPaused(c.paused);
        model.setReduceMotion(c.reduceMotion);
        EXPECT_EQ(model.isSpinning(), c.spinning);
        EXPECT_EQ(model.settlesOnStop(), c.settles);
        EXPECT_EQ(model.emptyCaptionKey(), QLatin1String(c.emptyKey));
    }
}

} // namespace
} // namespace sorvi
