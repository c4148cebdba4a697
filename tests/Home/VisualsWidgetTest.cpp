#include "FakeArtworkProvider.h"

#include "Home/Visuals/VinylTexture.h"
#include "Home/Widgets/Visuals/CachedDropShadowEffect.h"
#include "Home/Widgets/Visuals/FrameRateLimiter.h"
#include "Home/Widgets/Visuals/VinylDiscView.h"
#include "Home/Widgets/Visuals/VinylNowPlayingView.h"
#include "platform/AccessibilityPreferences.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsDropShadowEffect>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numbers>

namespace sorvi {
namespace {

// Exposure and textures can take a while under the sanitizers.
bool waitUntil(const std::function<bool()>& done) { return test::waitUntil(done, 10000); }

using test::renderWidget;

class VinylDiscViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VinylDiscTextureCache::shared().clear();
        view.setClock([this] { return now; });
        view.resize(200, 200);
    }
    void showAndWaitForTexture()
    {
        view.show();
        ASSERT_TRUE(waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
        ASSERT_TRUE(waitUntil([&] { return !view.shownTexture().isNull(); }));
    }

    double now = 100;
    VinylDiscView view;
};

TEST_F(VinylDiscViewTest, RenderShowsTheDiscWithAnOpenCentreOnlyForColorful)
{
    struct Case
    {
        VinylAppearance appearance;
        int centreAlphaMin, centreAlphaMax;
    };
    // Off the spindle, inside the label: classic shows its dark body there;
    // colorful shows the label's faint white ground through the open centre.
    const Case cases[] = {{VinylAppearance::classic, 150, 180}, {VinylAppearance::colorful, 30, 45}};
    for (const Case& c : cases) {
        view.setAppearance(c.appearance, QImage(), false);
        showAndWaitForTexture();
        ASSERT_TRUE(
            waitUntil([&] { return view.model().appearance() == c.appearance && !view.model().textureNeedsUpdate(); }));
        // Classic is drawn from its frames once it turns and they are built;
        // at rest, and in colorful, there are none.
        EXPECT_FALSE(view.hasClassicFrames());
        if (c.appearance == VinylAppearance::classic) {
            view.setSpinning(true);
            ASSERT_TRUE(waitUntil([&] { return view.hasClassicFrames(); }));
        }
        const QImage image = renderWidget(view);
        const int centreAlpha = qAlpha(image.pixel(100 + 20, 100));
        EXPECT_GE(centreAlpha, c.centreAlphaMin) << int(c.appearance);
        EXPECT_LE(centreAlpha, c.centreAlphaMax) << int(c.appearance);
        EXPECT_GT(qAlpha(image.pixel(100, 20)), 150) << "the ring";
        EXPECT_EQ(qAlpha(image.pixel(3, 3)), 0) << "outside the disc";
        EXPECT_EQ(qAlpha(image.pixel(196, 196)), 0) << "outside the disc";
    }
}

// With what lies under it, the view paints opaque: the record over that
// picture, spinning or at rest, in either look.
TEST_F(VinylDiscViewTest, WithABackdropTheRecordPaintsOpaqueOverIt)
{
    QImage picture(300, 300, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, 90));
    const QPoint offset(40, 60);
    view.setBackdropSource([&] { return VinylDiscView::Backdrop{picture, offset}; });
    EXPECT_TRUE(view.testAttribute(Qt::WA_OpaquePaintEvent));
    for (VinylAppearance appearance : {VinylAppearance::classic, VinylAppearance::colorful}) {
        view.setAppearance(appearance, QImage(), false);
        showAndWaitForTexture();
        ASSERT_TRUE(
            waitUntil([&] { return view.model().appearance() == appearance && !view.model().textureNeedsUpdate(); }));
        for (bool spinning : {false, true}) {
            view.setSpinning(spinning);
            if (spinning && appearance == VinylAppearance::classic) {
                ASSERT_TRUE(waitUntil([&] { return view.hasClassicFrames(); }));
            }
            now += 0.5;
            const QImage image = renderWidget(view);
            for (const QPoint corner : {QPoint(3, 3), QPoint(196, 196), QPoint(196, 3)})
                EXPECT_EQ(image.pixel(corner), picture.pixel(corner + offset)) << int(appearance) << spinning;
            EXPECT_EQ(qAlpha(image.pixel(100, 20)), 255) << "the ring, opaque";
            EXPECT_NE(image.pixel(100, 20), picture.pixel(QPoint(100, 20) + offset)) << "the ring, drawn";
        }
        view.setSpinning(false);
    }
}

TEST_F(VinylDiscViewTest, ColorfulLabelShowsTheArtwork)
{
    QImage art(50, 80, QImage::Format_ARGB32_Premultiplied);
    art.fill(Qt::green);
    view.setAppearance(VinylAppearance::colorful, art, false);
    showAndWaitForTexture();
    const QImage image = renderWidget(view);
    EXPECT_EQ(image.pixelColor(100 + 20, 100), QColor(Qt::green));
    // Beyond the label (0.34 of the side) the ring's tint shows instead.
    EXPECT_NE(image.pixelColor(100 + 40, 100), QColor(Qt::green));
}

TEST_F(VinylDiscViewTest, TheLabelIsDrawnOncePerArtworkAcrossFrames)
{
    QImage art(40, 40, QImage::Format_ARGB32_Premultiplied);
    art.fill(Qt::green);
    view.setAppearance(VinylAppearance::colorful, art, false);
    view.setSpinning(true);
    showAndWaitForTexture();
    renderWidget(view);
    const int afterFirstFrame = view.labelRenderCount();
    EXPECT_GE(afterFirstFrame, 1);
    for (int i = 0; i < 5; ++i) {
        now += 0.25; // the record turns between frames
        renderWidget(view);
    }
    EXPECT_EQ(view.labelRenderCount(), afterFirstFrame);

    QImage other(40, 40, QImage::Format_ARGB32_Premultiplied);
    other.fill(Qt::blue);
    view.setAppearance(VinylAppearance::colorful, other, false);
    const QImage image = renderWidget(view);
    EXPECT_EQ(view.labelRenderCount(), afterFirstFrame + 1);
    EXPECT_EQ(image.pixelColor(100 + 20, 100), QColor(Qt::blue)) << "the label shows the new artwork";
}

TEST_F(VinylDiscViewTest, FrameTimerRunsOnlyWhileTurningAndVisible)
{
    showAndWaitForTexture();
    EXPECT_FALSE(view.isTicking()) << "at rest";
    view.setSpinning(true);
    EXPECT_TRUE(view.isTicking());
    now += 4;
    EXPECT_NEAR(view.model().rotor().angle(now), -std::numbers::pi / 2, 1e-9);

    view.hide();
    EXPECT_FALSE(view.isTicking());
    EXPECT_EQ(view.model().rotor().state(now), VinylRotor::State::paused);
    now += 30;
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.isTicking(); }));
    EXPECT_NEAR(view.model().rotor().angle(now), -std::numbers::pi / 2, 1e-9) << "continues from its angle";

    view.showMinimized();
    ASSERT_TRUE(waitUntil([&] { return !view.isTicking(); }));
    view.showNormal();
    ASSERT_TRUE(waitUntil([&] { return view.isTicking(); }));

    view.setSettlesOnStop(true);
    view.setSpinning(false);
    EXPECT_EQ(view.model().rotor().state(now), VinylRotor::State::settling);
    EXPECT_TRUE(view.isTicking());
    now += 3;
    ASSERT_TRUE(waitUntil([&] { return !view.isTicking(); }));
    EXPECT_EQ(view.model().rotor().angle(now), 0);
}

TEST_F(VinylDiscViewTest, TinyOrWindowlessViewsNeverTurn)
{
    view.resize(8, 8);
    view.setSpinning(true);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    QApplication::processEvents();
    EXPECT_TRUE(view.shownTexture().isNull());
    EXPECT_FALSE(view.isTicking());
    EXPECT_EQ(view.model().rotor().state(now), VinylRotor::State::rest);

    VinylDiscView windowless;
    windowless.resize(100, 100);
    windowless.setSpinning(true);
    windowless.refresh();
    EXPECT_FALSE(windowless.isTicking());
    ASSERT_TRUE(waitUntil([&] { return !windowless.shownTexture().isNull(); }));
    EXPECT_EQ(windowless.shownTexture().width(), 224) << "scale 2 without a window";
}

TEST(VinylNowPlayingView, LaysOutRecordAndCardFromTheStageSide)
{
    platform::StaticAccessibilityPreferences preferences;
    platform::setAccessibilityPreferences(&preferences);
    test::FakeArtworkProvider provider;
    VinylNowPlayingView stage(provider);
    double published = -1;
    QObject::connect(&stage, &VinylNowPlayingView::stageBlockHeightChanged, [&](double h) { published = h; });
    stage.resize(500, 800);
    stage.show();
    QApplication::processEvents();
    // W = 500: record 367.04 wide, moved right by 62 behind a 204.6 card.
    const QRect disc = stage.disc()->geometry();
    const QRect card = stage.card()->geometry();
    EXPECT_NEAR(disc.width(), 367, 1);
    EXPECT_NEAR(disc.top(), 66.48, 1);
    EXPECT_NEAR(card.width(), 204.6, 1);
    EXPECT_NEAR(card.left(), (500 - (367.04 + 62)) / 2, 1);
    EXPECT_NEAR(disc.left() - card.left(), 62, 1);
    EXPECT_NEAR(card.center().y(), disc.center().y(), 1);
    EXPECT_TRUE(stage.card()->isVisible());
    EXPECT_GT(published, 367.04 + 18);
    EXPECT_NEAR(published, stage.stageBlockHeight(), 1e-9);

    stage.model().setAppearance(VinylAppearance::colorful);
    EXPECT_FALSE(stage.card()->isVisible());
    EXPECT_NEAR(stage.disc()->geometry().center().x(), 250, 1) << "colorful: the record alone, centred";

    stage.setRunning(true);
    EXPECT_TRUE(stage.disc()->model().isSpinning());
    preferences.setReduceMotion(true);
    EXPECT_FALSE(stage.disc()->model().isSpinning()) << "reduce motion holds the record";
    platform::setAccessibilityPreferences(nullptr);
}

// The record behind the artwork card repaints at the display's rate; the
// card's shadow is blurred again only when the card itself changes.
TEST(VinylNowPlayingView, TheCardShadowIsBlurredOncePerLook)
{
    QWidget stage;
    stage.resize(300, 300);
    auto* behind = new QWidget(&stage);
    behind->setGeometry(0, 0, 300, 300);
    auto* card = new ArtworkCardView(&stage);
    card->setGeometry(80, 80, 140, 140);
    auto* shadow = qobject_cast<CachedDropShadowEffect*>(card->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    stage.show();
    ASSERT_TRUE(waitUntil([&] { return stage.windowHandle() && stage.windowHandle()->isExposed(); }));
    behind->repaint();
    const int afterFirstPaint = shadow->shadowRenders();
    EXPECT_GE(afterFirstPaint, 1);
    for (int i = 0; i < 10; ++i)
        behind->repaint();
    EXPECT_EQ(shadow->shadowRenders(), afterFirstPaint);

    ArtworkPresentationFrame frame;
    frame.image = QImage(40, 40, QImage::Format_ARGB32_Premultiplied);
    frame.image.fill(Qt::red);
    card->setFrames(frame, std::nullopt, 1);
    behind->repaint();
    EXPECT_EQ(shadow->shadowRenders(), afterFirstPaint + 1);
    QImage shown = stage.grab().toImage();
    EXPECT_EQ(shown.pixelColor(150, 150), QColor(Qt::red)) << "the card shows its new artwork";
}

// The card's shadow is made from the card's own drawing, not by rendering
// the widget, and for a card shown with its window on another thread; on the
// screen it is Qt's drop shadow of that card, whether the card shows its note
// or artwork, in either palette.
TEST(VinylNowPlayingView, TheCardShadowLooksAsQtsDropShadowOfTheCard)
{
    const auto stageWith = [](bool qtsOwnShadow, const QPalette& palette, const QImage& artwork) {
        auto stage = std::make_unique<QWidget>();
        stage->setPalette(palette);
        stage->setAutoFillBackground(true);
        stage->resize(320, 320);
        auto* card = new ArtworkCardView(stage.get());
        card->setGeometry(70, 60, 180, 180);
        if (!artwork.isNull()) {
            ArtworkPresentationFrame frame;
            frame.image = artwork;
            card->setFrames(frame, std::nullopt, 1);
        }
        if (qtsOwnShadow) {
            auto* plain = new QGraphicsDropShadowEffect;
            plain->setColor(QColor::fromRgbF(0, 0, 0, 0.35f));
            plain->setBlurRadius(36);
            plain->setOffset(0, 10);
            card->setGraphicsEffect(plain);
        }
        return stage;
    };
    QImage artwork(60, 40, QImage::Format_ARGB32_Premultiplied);
    artwork.fill(QColor(40, 160, 90));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(28, 28, 30));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 240));
    for (const bool shownFirst : {false, true}) {
        for (const QPalette& palette : {QPalette(), dark}) {
            for (const QImage& shown : {QImage(), artwork}) {
                const auto cached = stageWith(false, palette, shown);
                auto* effect = cached->findChild<CachedDropShadowEffect*>();
                ASSERT_NE(effect, nullptr);
                if (shownFirst) {
                    cached->show();
                    ASSERT_TRUE(waitUntil([&] { return effect->shadowRenders() > 0; }));
                    EXPECT_EQ(effect->preparedRenders(), 1) << "made on another thread as the card was shown";
                }
                const auto reference = stageWith(true, palette, shown);
                const QImage a = cached->grab().toImage().convertToFormat(QImage::Format_ARGB32);
                const QImage b = reference->grab().toImage().convertToFormat(QImage::Format_ARGB32);
                ASSERT_EQ(a.size(), b.size());
                EXPECT_LE(test::largestChannelDifference(a, b), 2)
                    << "shown first " << shownFirst << ", artwork " << !shown.isNull() << ", window "
                    << palette.color(QPalette::Window).name().toStdString();
                // Not two blank pictures: the shadow darkens below the card.
                EXPECT_LT(qGray(a.pixel(160, 245)), qGray(a.pixel(160, 312)));
            }
        }
    }
}

// A look that changes between the card's showing and its first paint is
// not painted with the picture made ahead for the old one.
TEST(VinylNowPlayingView, ACardChangedBeforeItsFirstPaintShowsItsNewLook)
{
    QWidget stage;
    stage.resize(300, 300);
    auto* card = new ArtworkCardView(&stage);
    card->setGeometry(80, 80, 140, 140);
    auto* shadow = stage.findChild<CachedDropShadowEffect*>();
    ASSERT_NE(shadow, nullptr);
    stage.show();
    ArtworkPresentationFrame frame;
    frame.image = QImage(40, 40, QImage::Format_ARGB32_Premultiplied);
    frame.image.fill(Qt::red);
    card->setFrames(frame, std::nullopt, 1);
    ASSERT_TRUE(waitUntil([&] { return shadow->shadowRenders() > 0; }));
    EXPECT_EQ(shadow->preparedRenders(), 0);
    EXPECT_EQ(stage.grab().toImage().pixelColor(150, 150), QColor(Qt::red));

    card->resize(150, 150);
    const QImage resized = stage.grab().toImage();
    EXPECT_EQ(resized.pixelColor(155, 155), QColor(Qt::red)) << "a new size, a new picture";
    EXPECT_EQ(resized.pixelColor(222, 155), QColor(Qt::red)) << "reaching past the old size";
}

// However often its parts ask, a window paints at most once a frame, and
// what was asked for within a frame is painted at the next.
TEST(FrameRateLimiter, PaintsAWindowAtMostOnceAFrame)
{
    QWidget window;
    window.resize(120, 80);
    auto* part = new QWidget(&window);
    part->setGeometry(10, 10, 40, 40);
    struct PaintCount : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } count;
    part->installEventFilter(&count);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    FrameRateLimiter limiter(&window, 50);
    QApplication::processEvents();
    count.paints = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 240) {
        part->update();
        QApplication::processEvents();
        QThread::msleep(2);
    }
    // Five frames in 240 ms, give or take the first and a late one.
    EXPECT_GE(count.paints, 2);
    EXPECT_LE(count.paints, 7);
    const int before = count.paints;
    part->update();
    EXPECT_TRUE(waitUntil([&] { return count.paints > before; })) << "the held repaint still comes";
}

TEST(VinylNowPlayingView, AnItemWithoutUrlIsShownAtOnce)
{
    test::FakeArtworkProvider provider;
    VinylNowPlayingView stage(provider);
    stage.resize(400, 600);
    stage.show();
    stage.setItem(ArtworkItem{std::nullopt, QStringLiteral("Song"), QStringLiteral("Singer"), QString()});
    ASSERT_TRUE(stage.model().presentation().current.item);
    EXPECT_EQ(stage.model().presentation().current.item->title, QStringLiteral("Song"));
    EXPECT_EQ(provider.pendingFetches(), 0);
}

} // namespace
} // namespace sorvi
