/*
 * Checks how record textures are sized, coloured, drawn and cached. A view's side and scale become
 * a stepped pixel size, artwork yields an accent colour, and the renderers draw a classic or
 * colorful disc from these. VinylDiscTextureCache ties them together: it keys textures on pixel
 * size, look and, for colorful, the identity of the artwork, and drops old ones by count and by
 * bytes. Small images painted in memory serve as artwork, so expected colours and costs can be
 * worked out by hand.
 */
#include "Home/Visuals/VinylTexture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

namespace sorvi {
namespace {

TEST(VinylTexturePixelSize, QuantisesToStepsOf32Between96And768)
{
    struct Case
    {
        double side;
        double scale;
        int expected;
    };
    // The side times the scale, with the scale taken as at least 1, is rounded up to a multiple of
    // 32 and then held between 96 and 768. For 200 at 0.5 that means 200 pixels, not 100, and so
    // 224.
    const Case cases[] = {
        {40, 2, 96}, // 80 effective: the floor
        {0, 2, 96},
        {48, 2, 96},
        {48.5, 2, 128}, // 97 rounds up to the next step
        {50, 2, 128},
        {64, 2, 128}, // same step as 50 @2x: one texture
        {100, 1, 128},
        {200, 0.5, 224}, // a scale below 1 is ignored
        {383, 2, 768},
        {300, 3, 768}, // capped
        {-10, 2, 96},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vinylTexturePixelSize(c.side, c.scale), c.expected) << c.side << " @" << c.scale;
}

// Paints the rectangles in order over a plain ground. The default grey has no saturation and so
// adds no weight to any hue, which lets a case count its coloured pixels exactly.
QImage patterned(std::initializer_list<std::pair<QRect, QColor>> fills, const QColor& ground = QColor(128, 128, 128))
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(ground);
    QPainter painter(&image);
    for (const auto& [rect, color] : fills)
        painter.fillRect(rect, color);
    return image;
}

TEST(VinylAccentColor, PicksTheHeaviestSaturatedHueOfSyntheticImages)
{
    const QColor fallback = defaultVinylAccent();
    struct Case
    {
        const char* name;
        QImage image;
        QColor expected;
    };
    // A fully saturated, bright pixel weighs 1.35, and a hue must gather more than 2 to replace
    // the fallback. The winner's saturation is capped at 0.88 and its brightness raised to at
    // least 0.65: the teal has saturation 2/3, which stays, and brightness 0.6, which becomes
    // 0.65.
    const Case cases[] = {
        {"null image", QImage(), fallback},
        {"pure red: saturation capped at 0.88", patterned({}, Qt::red), QColor::fromHsvF(0, 0.88f, 1)},
        {"dark blue: brightness raised to 0.65", patterned({}, QColor::fromRgbF(0, 0, 0.4f)),
            QColor::fromHsvF(240.0f / 360, 0.88f, 0.65f)},
        {"grey only", patterned({}), fallback},
        {"too transparent", patterned({}, QColor::fromRgbF(1, 0, 0, 0.4f)), fallback},
        {"nearly black", patterned({}, QColor::fromRgbF(0.07f, 0, 0)), fallback},
        {"one red pixel weighs 1.35, not above 2", patterned({{QRect(0, 0, 1, 1), Qt::red}}), fallback},
        {"two red pixels weigh 2.7", patterned({{QRect(0, 0, 2, 1), Qt::red}}), QColor::fromHsvF(0, 0.88f, 1)},
        {"equal red and green: the earlier bin wins",
            patterned({{QRect(0, 0, 16, 32), Qt::red}, {QRect(16, 0, 16, 32), Qt::green}}),
            QColor::fromHsvF(0, 0.88f, 1)},
        {"more green than red", patterned({{QRect(0, 0, 10, 32), Qt::red}, {QRect(10, 0, 22, 32), Qt::green}}),
            QColor::fromHsvF(120.0f / 360, 0.88f, 1)},
        {"muted teal keeps its saturation", patterned({}, QColor::fromRgbF(0.2f, 0.6f, 0.6f)),
            QColor::fromHsvF(0.5f, 2.0f / 3, 0.65f)},
    };
    for (const Case& c : cases) {
        const QColor got = vinylAccentColor(c.image);
        // The tolerance of 0.01 leaves room for the rounding of 8-bit colour channels.
        EXPECT_NEAR(got.redF(), c.expected.redF(), 0.01) << c.name;
        EXPECT_NEAR(got.greenF(), c.expected.greenF(), 0.01) << c.name;
        EXPECT_NEAR(got.blueF(), c.expected.blueF(), 0.01) << c.name;
        EXPECT_FLOAT_EQ(got.alphaF(), 1.0f) << c.name;
    }
}

TEST(VinylAccentColor, ScalesLargeImagesToTheThumbnail)
{
    QImage large(400, 300, QImage::Format_RGB32);
    large.fill(Qt::blue);
    const QColor got = vinylAccentColor(large);
    EXPECT_NEAR(got.hsvHueF(), 240.0 / 360, 0.01);
}

// Takes positions as fractions of the image, so the same spot on the disc can be tested at each
// size; 1 maps to the last pixel, not one past it.
int alphaAt(const QImage& image, double fx, double fy)
{
    return qAlpha(image.pixel(int(fx * (image.width() - 1)), int(fy * (image.height() - 1))));
}

TEST(VinylTextureRender, DiscAlphaAtCentreRingAndOutside)
{
    for (int size : {96, 384, 768}) {
        const QImage classic = renderClassicVinylTexture(size);
        const QImage colorful = renderColorfulVinylTexture(size, Qt::red);
        ASSERT_EQ(classic.size(), QSize(size, size));
        ASSERT_EQ(colorful.size(), QSize(size, size));
        // Classic is a dark disc throughout, black at about 0.65 in the middle.
        EXPECT_NEAR(alphaAt(classic, 0.5, 0.5), 166, 12) << size;
        EXPECT_GT(alphaAt(classic, 0.5, 0.1), 200) << size;
        // Colorful leaves its centre (38 % of the diameter) open for the label.
        EXPECT_EQ(alphaAt(colorful, 0.5, 0.5), 0) << size;
        // The opening reaches 19 % of the diameter from the centre. A height of 0.38 is 12 % away
        // and still inside it, while 0.25 is 25 % away and on the ring.
        EXPECT_EQ(alphaAt(colorful, 0.5, 0.38), 0) << size;
        EXPECT_GT(alphaAt(colorful, 0.5, 0.25), 200) << size;
        // Corners lie outside the disc.
        for (const QImage* image : {&classic, &colorful}) {
            EXPECT_EQ(alphaAt(*image, 0.02, 0.02), 0) << size;
            EXPECT_EQ(alphaAt(*image, 0.98, 0.98), 0) << size;
        }
    }
}

TEST(VinylTextureRender, ColorfulTakesTheAccentHue)
{
    const QImage texture = renderColorfulVinylTexture(384, QColor::fromRgbF(0.1f, 0.3f, 0.9f));
    // Row 60 of 384 lies about 34 % of the diameter above the centre, between the label opening at
    // 19 % and the rim at 50 %.
    const QColor ring = texture.pixelColor(192, 60);
    EXPECT_GT(ring.blue(), ring.red());
    EXPECT_GT(ring.blue(), ring.green());
}

// Each call makes a separate image with its own cache key, even for the same colour; the cache
// tests depend on that.
QImage artwork(const QColor& color)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

TEST(VinylDiscTextureCache, OneClassicTexturePerPixelSizeWhateverTheArtwork)
{
    VinylDiscTextureCache cache;
    const QImage first = cache.texture(96, VinylAppearance::classic, artwork(Qt::red));
    const QImage second = cache.texture(96, VinylAppearance::classic, artwork(Qt::blue));
    const QImage none = cache.texture(96, VinylAppearance::classic, QImage());
    // Equal cache keys mean that the very same image came back, not a second rendering that looks
    // alike.
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_EQ(first.cacheKey(), none.cacheKey());
    EXPECT_EQ(cache.count(), 1);
    EXPECT_NE(cache.texture(128, VinylAppearance::classic, QImage()).cacheKey(), first.cacheKey());
    EXPECT_EQ(cache.count(), 2);
}

TEST(VinylDiscTextureCache, ColorfulKeysOnArtworkIdentityNotContent)
{
    VinylDiscTextureCache cache;
    const QImage art = artwork(Qt::red);
    const QImage sameObject = art; // a shared copy is the same image
    const QImage equalContent = artwork(Qt::red);
    const QImage a = cache.texture(96, VinylAppearance::colorful, art);
    EXPECT_EQ(cache.texture(96, VinylAppearance::colorful, sameObject).cacheKey(), a.cacheKey());
    EXPECT_NE(cache.texture(96, VinylAppearance::colorful, equalContent).cacheKey(), a.cacheKey());
    // Colorful without artwork is its own texture, not the classic one.
    EXPECT_NE(cache.texture(96, VinylAppearance::colorful, QImage()).cacheKey(),
        cache.texture(96, VinylAppearance::classic, QImage()).cacheKey());
    // Two artworks, colorful without artwork and classic make four entries; sameObject added none.
    EXPECT_EQ(cache.count(), 4);
    // The key keeps its artwork alive and counts its bytes.
    EXPECT_EQ(cache.totalCost(), 4 * 96 * 96 * 4 + 2 * 64 * 64 * 4);
}

TEST(VinylDiscTextureCache, KeepsAtMostTwelveTexturesAndSixteenMebibytes)
{
    VinylDiscTextureCache cache;
    for (int step = 0; step < 13; ++step)
        cache.texture(96 + 32 * step, VinylAppearance::classic, QImage());
    // The thirteen sizes from 96 to 480 take about 5 MB together, so it is the count limit that
    // drops one here, not the byte limit.
    EXPECT_EQ(cache.count(), 12);
    EXPECT_LE(cache.totalCost(), VinylDiscTextureCache::costLimit);
    // The least recently used (the first, 96) went first.
    EXPECT_FALSE(cache.cached(VinylTextureKey::make(96, VinylAppearance::classic, QImage())));
    EXPECT_TRUE(cache.cached(VinylTextureKey::make(128, VinylAppearance::classic, QImage())));

    cache.clear();
    // About 2.3 MB each (768² × 4 plus the artwork): seven fit in 16 MiB.
    QList<QImage> arts;
    for (int i = 0; i < 8; ++i) {
        arts.append(artwork(QColor::fromHsv(i * 40, 255, 255)));
        cache.texture(768, VinylAppearance::colorful, arts.last());
    }
    // Seven entries of 2,375,680 bytes make 16,629,760, just below the 16,777,216 of 16 MiB; the
    // eighth pushes the first one out.
    EXPECT_EQ(cache.count(), 7);
    EXPECT_LE(cache.totalCost(), VinylDiscTextureCache::costLimit);
    EXPECT_TRUE(cache.cached(VinylTextureKey::make(768, VinylAppearance::colorful, arts.last())));
    EXPECT_FALSE(cache.cached(VinylTextureKey::make(768, VinylAppearance::colorful, arts.first())));
}

TEST(VinylDiscTextureCache, RendersOffTheCallingThreadAndAnswersOnIt)
{
    VinylDiscTextureCache cache;
    QObject context;
    QImage delivered;
    QThread* renderedOn = nullptr;
    cache.textureAsync(512, VinylAppearance::classic, QImage(), &context, [&](const QImage& texture) {
        delivered = texture;
        // Notes the thread that runs the callback; the rendering itself is only shown to be
        // elsewhere by the empty result right after the call.
        renderedOn = QThread::currentThread();
    });
    EXPECT_TRUE(delivered.isNull()) << "a miss must not render on the calling thread";
    QElapsedTimer timer;
    timer.start();
    // The answer arrives through this thread's event loop, so a plain wait without processing
    // events would run into the time limit.
    while (delivered.isNull() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(delivered.size(), QSize(512, 512));
    EXPECT_EQ(renderedOn, QThread::currentThread());
    // A hit answers at once.
    bool immediate = false;
    cache.textureAsync(512, VinylAppearance::classic, QImage(), &context, [&](const QImage&) { immediate = true; });
    // No events are processed in between, so the callback must have run before textureAsync
    // returned.
    EXPECT_TRUE(immediate);
}

} // namespace
} // namespace sorvi
