/*
 * Exercises the toolbar, the header emblem and the ambient background as real widgets, mostly by
 * rendering them to images and reading single pixels. The fixture swaps in its own accessibility
 * preferences and settings, and tests change these while a widget lives to see it follow without
 * being rebuilt. The background tests also watch frameRenders, which counts how often its picture
 * was built, to separate cheap repaints from costly ones. Where a widget must leave pixels alone,
 * the target image is filled with magenta first, so untouched places can be told apart.
 */
#include "FakeArtworkProvider.h"

#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "Home/Widgets/Visuals/HeaderEmblem.h"
#include "Home/Widgets/Visuals/HomeAmbientBackground.h"
#include "Home/Widgets/Visuals/HomeToolbar.h"
#include "platform/AccessibilityPreferences.h"
#include "platform/UserDefaults.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QHoverEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace sorvi {
namespace {

// Exposure and textures can take a while under the sanitizers.
bool waitUntil(const std::function<bool()>& done) { return test::waitUntil(done, 10000); }

using test::renderWidget;

// Installs private accessibility preferences and settings for one test.
class VisualsChromeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::setAccessibilityPreferences(&preferences);
        platform::UserDefaults::setSharedOverride(QLatin1String(platform::UserDefaults::StandardDomain), &defaults);
    }
    // Both overrides point to members of the fixture, so they must be taken back before those
    // members are destroyed. Widgets local to a test are already gone by now.
    void TearDown() override
    {
        platform::setAccessibilityPreferences(nullptr);
        platform::UserDefaults::setSharedOverride(QLatin1String(platform::UserDefaults::StandardDomain), nullptr);
    }
    // sendEvent delivers before it returns, so the effect can be checked on the next line. The
    // height is fixed at 10, as tests choose a button by x alone.
    void hover(QWidget* target, double x)
    {
        QHoverEvent event(QEvent::HoverMove, QPointF(x, 10), QPointF(x, 10), QPointF(x, 10));
        QApplication::sendEvent(target, &event);
    }

    platform::StaticAccessibilityPreferences preferences;
    platform::UserDefaults defaults{QLatin1String(platform::UserDefaults::StandardDomain), QString(), true};
};

TEST_F(VisualsChromeTest, ToolbarButtonsFollowRunAndRegroup)
{
    HomeToolbar toolbar;
    toolbar.show();
    HomeToolbarButton* regroup = toolbar.button(HomeToolbarAction::triggerRegroup);
    EXPECT_TRUE(regroup->isEnabled());
    EXPECT_EQ(regroup->toolTip(), localizedString(QStringLiteral("home_quick_trigger_regroup")));
    EXPECT_FALSE(regroup->isSpinning());

    toolbar.setRegroupRunning(true);
    EXPECT_FALSE(regroup->isEnabled());
    EXPECT_EQ(regroup->accessibleName(), localizedString(QStringLiteral("regroup_running")));
    EXPECT_TRUE(regroup->isSpinning());
    // Regrouping is still under way here; hiding alone must stop the spinner.
    toolbar.hide();
    EXPECT_FALSE(regroup->isSpinning()) << "no ticking while hidden";
    toolbar.show();
    toolbar.setRegroupRunning(false);
    EXPECT_FALSE(regroup->isSpinning());

    // Regroup has two separate reasons to be disabled, its own run and the general one. The
    // history button follows its own flag, and the remaining three buttons stay usable throughout.
    toolbar.setRunning(true);
    toolbar.setHistoryDisabled(true);
    EXPECT_FALSE(regroup->isEnabled());
    EXPECT_FALSE(toolbar.button(HomeToolbarAction::history)->isEnabled());
    for (HomeToolbarAction always :
        {HomeToolbarAction::metadataRepair, HomeToolbarAction::help, HomeToolbarAction::settings})
        EXPECT_TRUE(toolbar.button(always)->isEnabled());

    int settings = 0;
    QObject::connect(&toolbar, &HomeToolbar::settingsRequested, [&] { ++settings; });
    toolbar.button(HomeToolbarAction::settings)->click();
    EXPECT_EQ(settings, 1);
}

TEST_F(VisualsChromeTest, LensSitsOnTheHoveredEnabledButton)
{
    preferences.setReduceMotion(true); // no animation: the lens lands at once
    HomeToolbar toolbar;
    toolbar.resize(toolbar.sizeHint());
    toolbar.show();
    // Button geometry is read next, so pending layout work has to be done first.
    QApplication::processEvents();
    HomeToolbarGroup* quick = toolbar.group(0);
    const QRect repair = toolbar.button(HomeToolbarAction::metadataRepair)->geometry();
    hover(quick, repair.center().x());
    // The lens and the button share the group's coordinates, which is why the rectangles compare
    // without mapping.
    EXPECT_EQ(quick->shownLensRect(), QRectF(repair));
    EXPECT_EQ(quick->lensOpacity(), 1);

    toolbar.setRunning(true); // regroup disabled
    // Moving from an enabled button to a disabled one has to fade the lens out rather than leave
    // it on the old button; with reduced motion this happens at once.
    hover(quick, toolbar.button(HomeToolbarAction::triggerRegroup)->geometry().center().x());
    EXPECT_EQ(quick->lensOpacity(), 0);
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(-1, -1));
    QApplication::sendEvent(quick, &leave);
    EXPECT_FALSE(quick->lens().lensVisible());
}

TEST_F(VisualsChromeTest, EmblemDrawsTheStoredLook)
{
    HeaderEmblem emblem;
    EXPECT_EQ(emblem.appearance(), HeaderEmblemAppearance::vinyl);
    QImage image = renderWidget(emblem);
    // The spindle hole at the centre, then the accent label around it.
    EXPECT_NEAR(image.pixelColor(32, 32).red(), 26, 2);
    const QColor accent = emblem.palette().color(QPalette::Highlight);
    // Six pixels below the centre is past the spindle hole and on the label, whose colour comes
    // from the palette's highlight.
    const QColor label = image.pixelColor(32, 32 + 6);
    EXPECT_NEAR(label.red(), accent.red(), 8);
    EXPECT_NEAR(label.blue(), accent.blue(), 8);

    // The emblem already exists, so this checks that it follows a change of the stored setting.
    defaults.set(QLatin1String(SettingKey::headerEmblemAppearance), QStringLiteral("resonance"));
    EXPECT_EQ(emblem.appearance(), HeaderEmblemAppearance::resonance);
    image = renderWidget(emblem);
    // The middle bar (30 high) passes through the centre in the bar colour.
    EXPECT_EQ(image.pixelColor(32, 32).rgb(), emblem.style().barColor.rgb());
    // The tallest bar, 30 high and centred on row 32, starts at row 17, so row 12 must not show
    // its colour.
    EXPECT_NE(image.pixelColor(32, 12).rgb(), emblem.style().barColor.rgb()) << "above the tallest bar";

    // The accent changes while the resonance look is shown; returning to vinyl must pick up the
    // new colour and not one remembered from earlier.
    QPalette palette = emblem.palette();
    palette.setColor(QPalette::Highlight, QColor(200, 30, 40));
    emblem.setPalette(palette);
    defaults.set(QLatin1String(SettingKey::headerEmblemAppearance), QStringLiteral("vinyl"));
    EXPECT_EQ(emblem.style().labelColor, QColor(200, 30, 40)) << "a new accent recolours the label";

    preferences.setReduceTransparency(true);
    EXPECT_EQ(emblem.style().background, HeaderEmblemStyle::Background::solid);
    image = renderWidget(emblem);
    // Row 3 lies close to the top edge, where a translucent background would show an alpha below
    // 255.
    EXPECT_EQ(qAlpha(image.pixel(32, 3)), 255) << "solid disc, no translucency";
}

TEST_F(VisualsChromeTest, EmblemFitsWholeIntoASmallerSlot)
{
    // The header's 52-point slot: the disc is scaled, its round edge kept.
    preferences.setReduceTransparency(true);
    HeaderEmblem emblem;
    emblem.setFixedSize(52, 52);
    const QImage image = renderWidget(emblem);
    const QPointF centre(26, 26);
    int cut = 0, missing = 0;
    for (int y = 0; y < 52; ++y) {
        for (int x = 0; x < 52; ++x) {
            // Distances are taken from pixel centres, hence the 0.5. The disc's radius is 26; the
            // band between 25 and 27.2 is left unchecked because pixels on the smoothed edge may
            // be partly covered.
            const double distance = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
            const int alpha = qAlpha(image.pixel(x, y));
            if (distance > 27.2 && alpha > 0)
                ++cut; // a corner painted: the disc is larger than the slot
            if (distance < 25 && alpha < 255)
                ++missing;
        }
    }
    EXPECT_EQ(cut, 0) << "the disc reaches beyond its slot and is cut square";
    EXPECT_EQ(missing, 0);
    // Without this, a disc scaled down too far could only be caught by the count of missing
    // pixels.
    EXPECT_GT(qAlpha(image.pixel(26, 1)), 0) << "the disc reaches the top of its slot";
}

TEST_F(VisualsChromeTest, BackgroundIsPlainWithReduceTransparencyAndTintedOtherwise)
{
    test::FakeArtworkProvider provider;
    HomeAmbientBackground background(provider);
    background.resize(300, 200);
    QPalette palette = background.palette();
    // In a neutral grey, red and blue are equal, so the extra blue in the corner can only come
    // from the highlight colour.
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    palette.setColor(QPalette::Highlight, QColor(0, 90, 255));
    background.setPalette(palette);

    QImage tinted = renderWidget(background);
    const QColor corner = tinted.pixelColor(2, 2);
    EXPECT_GT(corner.blue(), corner.red() + 10) << "the accent gradient shows at the top-leading corner";

    preferences.setReduceTransparency(true);
    const QImage plain = renderWidget(background);
    // A corner, the middle and the opposite corner must match the window colour exactly, which
    // leaves no room for a remaining gradient.
    for (const QPoint& p : {QPoint(2, 2), QPoint(150, 100), QPoint(297, 197)})
        EXPECT_EQ(plain.pixelColor(p), QColor(240, 240, 240));
}

// What lies in front repaints the background many times a second: its
// picture is built once per size and look, and repaints copy it.
TEST_F(VisualsChromeTest, BackgroundIsBuiltOncePerSizeAndLook)
{
    test::FakeArtworkProvider provider;
    HomeAmbientBackground background(provider);
    background.resize(300, 200);
    const QImage first = renderWidget(background);
    // Identical pictures alone would not prove reuse; the build count of 1 after 21 renderings
    // does.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(renderWidget(background), first);
    EXPECT_EQ(background.frameRenders(), 1);

    background.resize(320, 200);
    EXPECT_EQ(renderWidget(background).size(), QSize(320, 200));
    // The old picture has the wrong size, so a resize costs one build, and so does the palette
    // change below.
    EXPECT_EQ(background.frameRenders(), 2);

    QPalette palette = background.palette();
    palette.setColor(QPalette::Window, QColor(20, 20, 20));
    background.setPalette(palette);
    const QImage dark = renderWidget(background);
    EXPECT_EQ(background.frameRenders(), 3);
    // Both points lie near the bottom right, away from the tinted top-leading corner, so the
    // window colour decides the comparison.
    EXPECT_LT(dark.pixelColor(300, 190).lightness(), first.pixelColor(290, 190).lightness());
}

// A widget in front that paints every pixel it shows: the background leaves
// its place alone, and paints there again once the cover no longer is one.
TEST_F(VisualsChromeTest, BackgroundIsNotCopiedUnderAnOpaqueCover)
{
    test::FakeArtworkProvider provider;
    QWidget window;
    window.resize(300, 200);
    HomeAmbientBackground background(provider, &window);
    background.setGeometry(window.rect());
    QWidget stage(&window); // not opaque itself, as the record's stage
    stage.setGeometry(50, 40, 200, 150);
    QWidget cover(&stage); // paints nothing: what shows is what lay there
    cover.setGeometry(20, 10, 100, 100);
    cover.setAttribute(Qt::WA_OpaquePaintEvent);
    // The cover is a grandchild of the window and not a child of the background, so its place must
    // be worked out through the stage: 50 + 20 and 40 + 10 put its corner at (70, 50).
    background.addOpaqueCover(&cover);
    window.show();
    const auto rendered = [&] {
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::magenta);
        // Leaving out DrawWindowBackground keeps the window from filling the image itself, which
        // would hide the magenta that marks unpainted places.
        window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage covered = rendered();
    // The middle of the cover, (120, 100) in the window.
    EXPECT_EQ(covered.pixelColor(70 + 50, 50 + 50), QColor(Qt::magenta)) << "under the cover";
    EXPECT_NE(covered.pixelColor(10, 10), QColor(Qt::magenta));
    EXPECT_NE(covered.pixelColor(60, 45), QColor(Qt::magenta)) << "the stage beside the cover";

    // Registration as a cover is not enough: the attribute is looked at again for the next
    // repaint, and without it the background must paint here, or a hole would remain.
    cover.setAttribute(Qt::WA_OpaquePaintEvent, false);
    EXPECT_NE(rendered().pixelColor(70 + 50, 50 + 50), QColor(Qt::magenta));
}

// The record repaints only what lies under it at every frame: such a repaint
// leaves the background alone, even after its look changed, and the next one
// reaching past the cover shows the new look there.
TEST_F(VisualsChromeTest, BackgroundTakesANewLookAtTheFirstRepaintBesideItsCover)
{
    test::FakeArtworkProvider provider;
    QWidget window;
    window.resize(300, 200);
    HomeAmbientBackground background(provider, &window);
    background.setGeometry(window.rect());
    QWidget stage(&window); // not opaque itself, as the record's stage
    stage.setGeometry(window.rect());
    QWidget cover(&stage);
    cover.setGeometry(100, 50, 100, 100);
    cover.setAttribute(Qt::WA_OpaquePaintEvent);
    background.addOpaqueCover(&cover);
    window.show();
    // An empty region makes QWidget::render take the whole widget; any other limits the repaint as
    // an update of that part would.
    const auto rendered = [&](const QRegion& region) {
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::magenta);
        window.render(&image, QPoint(), region, QWidget::DrawChildren);
        return image;
    };
    const QColor before = rendered(QRegion()).pixelColor(50, 100);
    // The count is taken after the first full rendering, so the checks below measure only builds
    // caused by the new palette.
    const int renders = background.frameRenders();

    QPalette palette = background.palette();
    palette.setColor(QPalette::Window, QColor(20, 20, 20));
    background.setPalette(palette);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(rendered(QRegion(cover.geometry())).pixelColor(150, 100), QColor(Qt::magenta));
    // Building the new look for a repaint that lies wholly under the cover would be wasted work;
    // the change is kept pending instead.
    EXPECT_EQ(background.frameRenders(), renders) << "nothing of it showed";

    // Moving the left edge by −60 makes the region start at x = 40 instead of 100, so a strip
    // beside the cover needs painting and the pending look is built once.
    const QImage beside = rendered(QRegion(cover.geometry().adjusted(-60, 0, 0, 0)));
    EXPECT_EQ(background.frameRenders(), renders + 1);
    EXPECT_LT(beside.pixelColor(50, 100).lightness(), before.lightness() - 40) << "the new look beside the cover";
    EXPECT_EQ(beside.pixelColor(150, 100), QColor(Qt::magenta)) << "still nothing under the cover";
}

TEST_F(VisualsChromeTest, BackgroundFadesInANewArtworkOnlyWhileRendering)
{
    test::FakeArtworkProvider provider;
    const QUrl url(QStringLiteral("https://art/background"));
    // The image is cached before the item is set, so the missing artwork below is due to the
    // inactive state and not to a slow load.
    provider.cache(url, test::solidImage(Qt::red, 80));
    HomeAmbientBackground background(provider);
    background.resize(300, 200);
    background.show();
    background.setItem(ArtworkItem{url, {}, {}, {}});
    QApplication::processEvents();
    EXPECT_FALSE(background.model().incoming()) << "not rendering: ignored";
    // The item is not set a second time: activating the rendering is enough to take up the one
    // given earlier.
    background.setRenderActive(true);
    ASSERT_TRUE(waitUntil([&] { return background.model().incoming().has_value(); }));
    EXPECT_TRUE(background.isFading());
    background.hide();
    EXPECT_FALSE(background.isFading()) << "a hidden background stops animating";
    // Hiding ends the fade at its final value, so the new artwork stands at full opacity instead
    // of stopping halfway.
    EXPECT_EQ(background.incomingOpacity(), 1);
}

} // namespace
} // namespace sorvi
