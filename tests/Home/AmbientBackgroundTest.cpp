/*
 * Checks how artwork becomes a soft background, from the pixel functions through the renderer to
 * the model that shows the result. The renderer reduces an image to a 40 by 40 wash and keeps it
 * by URL; the model then makes that wash the base, fades it in over the base, or lets it wait for
 * the running fade to end. The model tests share a fixture in which downloads and fade ends happen
 * only when the test releases them, so late and stale answers can be played in a chosen order. The
 * model takes up artwork only while rendering is active.
 */
#include "FakeArtworkProvider.h"

#include "Home/Visuals/AmbientBackgroundModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::solidImage;

TEST(AmbientWashBlur, AUniformImageStaysUniform)
{
    const QColor colours[]
        = {Qt::red, Qt::white, Qt::black, QColor(12, 200, 90), QColor(255, 0, 0, 128), QColor(0, 0, 0, 0)};
    for (const QColor& colour : colours) {
        // At sigma 12, three sigmas are 36 pixels, which reaches past an edge from every pixel of
        // a 40 pixel image. If anything but the edge colour were mixed in there, the result would
        // no longer be uniform.
        for (double sigma : {1.0, 5.0, 12.0}) {
            const QImage source = solidImage(colour, 40);
            const QImage blurred = gaussianBlurClamped(source, sigma);
            ASSERT_EQ(blurred.size(), source.size());
            // Read back from the source rather than taken from the colour, so a change made by
            // storing the colour is not counted against the blur.
            const QRgb expected = source.pixel(0, 0);
            int differing = 0;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    differing += blurred.pixel(x, y) != expected;
            EXPECT_EQ(differing, 0) << colour.name(QColor::HexArgb).toStdString() << " sigma " << sigma;
        }
    }
}

TEST(AmbientWashBlur, SpreadsADotSymmetrically)
{
    // An odd size puts pixel 20 exactly in the middle, with 20 pixels on either side.
    QImage dot = solidImage(Qt::black, 41);
    dot.setPixel(20, 20, qRgb(255, 255, 255));
    const QImage blurred = gaussianBlurClamped(dot, 2);
    EXPECT_LT(qRed(blurred.pixel(20, 20)), 255);
    EXPECT_GT(qRed(blurred.pixel(22, 20)), 0);
    EXPECT_EQ(blurred.pixel(18, 20), blurred.pixel(22, 20));
    // Three pixels up against three to the right: the blur must spread equally along both axes.
    EXPECT_EQ(blurred.pixel(20, 17), blurred.pixel(23, 20));
    // The corner is 20 pixels away on each axis, ten sigmas, so nothing visible may arrive there.
    EXPECT_EQ(qRed(blurred.pixel(0, 0)), 0);
}

TEST(AmbientWashBlur, SaturationMovesColoursAwayFromGrey)
{
    const QImage grey = adjustedSaturation(solidImage(QColor(120, 120, 120)), 1.2);
    EXPECT_EQ(grey.pixelColor(0, 0), QColor(120, 120, 120));
    // Whatever the channel weights, the grey level of this colour lies between 100 and 200. With a
    // grey of 130, for instance, a factor of 1.2 takes red to 214 and green to 94.
    const QColor boosted = adjustedSaturation(solidImage(QColor(200, 100, 100)), 1.2).pixelColor(0, 0);
    EXPECT_GT(boosted.red(), 200);
    EXPECT_LT(boosted.green(), 100);
}

TEST(AmbientWashRenderer, MakesAFortyPixelWashKeptByUrl)
{
    AmbientWashRenderer renderer;
    const QUrl url(QStringLiteral("https://art/a"));
    // A null image gives a null wash and leaves no entry, so the real artwork can still be made
    // under the same URL afterwards.
    EXPECT_TRUE(renderer.makeAmbientWashImage(url, QImage()).isNull());
    EXPECT_FALSE(renderer.cachedWash(url));
    const QImage wash = renderer.makeAmbientWashImage(url, solidImage(Qt::red, 600));
    EXPECT_EQ(wash.size(), QSize(40, 40));
    EXPECT_EQ(wash.pixelColor(20, 20), QColor(Qt::red));
    ASSERT_TRUE(renderer.cachedWash(url));
    // The URL alone is the key: the blue image is ignored and the red wash comes back, the equal
    // cacheKey showing that it is the same image data.
    EXPECT_EQ(renderer.makeAmbientWashImage(url, solidImage(Qt::blue)).cacheKey(), wash.cacheKey());
    // With the first wash this makes one more than the limit. That wash was both made and last
    // asked for before the others, so it is the one to go whether age or use decides.
    for (int i = 0; i < AmbientWashRenderer::cacheLimit; ++i)
        renderer.makeAmbientWashImage(QUrl(QStringLiteral("https://art/n%1").arg(i)), solidImage(Qt::green));
    EXPECT_FALSE(renderer.cachedWash(url)) << "at most 48 kept";
}

class AmbientBackgroundModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before any item, so that no fade in these tests waits on a real timer.
        model.setDelayedCall(delays.hook());
        for (const char* name : {"a", "b", "c", "d"})
            readyWash(QString::fromLatin1(name));
    }
    // An artwork already downloaded and blurred, so a request reaches the
    // fade logic at once.
    QUrl readyWash(const QString& name)
    {
        // Both caches are needed: without the provider's image the model would wait for a
        // download, and without the renderer's wash it would wait for the blur.
        const QUrl u = url(name);
        provider.cache(u, solidImage(Qt::red));
        renderer.makeAmbientWashImage(u, solidImage(Qt::red));
        return u;
    }
    static QUrl url(const QString& name) { return QUrl(QStringLiteral("https://art/") + name); }
    static QUrl url(const char* name) { return url(QString::fromLatin1(name)); }
    static ArtworkItem item(const char* name) { return {url(name), {}, {}, {}}; }
    QUrl baseUrl() const { return model.base().url; }
    QUrl incomingUrl() const { return model.incoming() ? model.incoming()->url : QUrl(); }
    QUrl pendingUrl() const { return model.pending() ? model.pending()->url : QUrl(); }

    test::FakeArtworkProvider provider;
    AmbientWashRenderer renderer;
    test::ManualDelays delays;
    // Declared last because it is constructed from the provider and the renderer, and so that it
    // is destroyed before them.
    AmbientBackgroundModel model{provider, renderer};
};

TEST_F(AmbientBackgroundModelTest, OnlyTheNewestWaitingWashFadesInNext)
{
    model.setRenderActive(true);
    EXPECT_TRUE(model.base().isPlaceholder());
    model.setItem(item("a"));
    EXPECT_EQ(incomingUrl(), url("a"));
    EXPECT_TRUE(model.isTransitioning());
    model.setItem(item("b"));
    model.setItem(item("c"));
    EXPECT_EQ(pendingUrl(), url("c"));
    // Waiting washes start no delay of their own; only the fade to a has one.
    ASSERT_EQ(delays.calls.size(), 1);
    EXPECT_EQ(delays.calls.at(0).first, 1200);
    // Ending the fade makes a the base and moves c from waiting to incoming, which starts the
    // second delay. The finished call stays in the list, so the next one has index 1; b is never
    // shown.
    delays.run(0);
    EXPECT_EQ(baseUrl(), url("a"));
    EXPECT_EQ(incomingUrl(), url("c"));
    EXPECT_FALSE(model.pending());
    ASSERT_EQ(delays.calls.size(), 2);
    delays.run(1);
    EXPECT_EQ(baseUrl(), url("c"));
    EXPECT_FALSE(model.isTransitioning());
}

TEST_F(AmbientBackgroundModelTest, RequestingTheWashFadingInDropsTheWaitingOne)
{
    model.setRenderActive(true);
    model.setItem(item("a"));
    model.setItem(item("b"));
    EXPECT_EQ(pendingUrl(), url("b"));
    // The request matches the wash already fading in, so that fade runs on without a restart and b
    // is forgotten.
    model.setItem(item("a"));
    EXPECT_FALSE(model.pending());
    delays.run(0);
    EXPECT_EQ(baseUrl(), url("a"));
    EXPECT_EQ(delays.calls.size(), 1) << "no further fade";
}

TEST_F(AmbientBackgroundModelTest, ALateFadeEndNeverReplacesANewerBase)
{
    model.setRenderActive(true);
    model.setItem(item("a")); // fade to a under way
    model.setReduceMotion(true);
    model.setItem(item("b")); // shown at once
    EXPECT_EQ(baseUrl(), url("b"));
    EXPECT_FALSE(model.incoming());
    // The delay started for a was not taken back when b replaced it, so its end must notice that a
    // is no longer incoming.
    delays.run(0); // a's fade ends late
    EXPECT_EQ(baseUrl(), url("b"));
    EXPECT_FALSE(model.isTransitioning());
}

TEST_F(AmbientBackgroundModelTest, HiddenWindowIgnoresArtworkUntilShownAgain)
{
    // The item is remembered while rendering is inactive, and activation alone starts its fade.
    model.setItem(item("a"));
    EXPECT_TRUE(model.base().isPlaceholder());
    EXPECT_FALSE(model.incoming());
    model.setRenderActive(true);
    EXPECT_EQ(incomingUrl(), url("a"));
}

TEST_F(AmbientBackgroundModelTest, DownloadsAnswerOnlyTheirOwnPreparation)
{
    model.setRenderActive(true);
    model.setItem(item("fresh"));
    ASSERT_EQ(provider.pendingFetches(), 1);
    model.setRenderActive(false); // the window is hidden meanwhile
    // Hiding the window ended the preparation this fetch belonged to, so even a good image must
    // change nothing.
    provider.deliver(0, solidImage(Qt::blue));
    EXPECT_TRUE(model.base().isPlaceholder());
    EXPECT_FALSE(model.incoming());

    model.setRenderActive(true); // prepares the same artwork again
    // The answered fetch keeps index 0, so the new one is delivered as index 1.
    ASSERT_EQ(provider.pendingFetches(), 2);
    provider.deliver(1, QImage()); // it never loads
    EXPECT_TRUE(model.base().isPlaceholder());
    EXPECT_FALSE(model.incoming());
}

TEST_F(AmbientBackgroundModelTest, NoArtworkLeadsBackToThePlaceholder)
{
    // With reduced motion each change reaches the base at once, which is why no delay may have
    // been requested by the end.
    model.setReduceMotion(true);
    model.setRenderActive(true);
    model.setItem(item("a"));
    EXPECT_EQ(baseUrl(), url("a"));
    model.setItem(ArtworkItem{});
    EXPECT_TRUE(model.base().isPlaceholder());
    model.setItem(std::nullopt);
    EXPECT_TRUE(model.base().isPlaceholder());
    EXPECT_TRUE(delays.calls.isEmpty());
}

TEST_F(AmbientBackgroundModelTest, BlursOffTheGuiThreadWhenNotCached)
{
    model.setRenderActive(true);
    const QUrl u = url("uncached");
    // Only the image is cached, not its wash, so the model skips the download but still has to
    // blur.
    provider.cache(u, solidImage(Qt::blue, 300));
    model.setItem(ArtworkItem{u, {}, {}, {}});
    EXPECT_FALSE(model.incoming()) << "the blur answers later";
    QElapsedTimer timer;
    timer.start();
    // The finished blur reaches the model through the event loop, so events must be processed
    // while waiting; the time limit turns a lost answer into a failure instead of a hang.
    while (!model.incoming() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    ASSERT_TRUE(model.incoming());
    EXPECT_EQ(model.incoming()->url, u);
    EXPECT_EQ(model.incoming()->image.size(), QSize(40, 40));
}

} // namespace
} // namespace sorvi
