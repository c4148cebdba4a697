/*
 * Drives the record's rotation and texture bookkeeping with times passed in by hand, so no test
 * waits on a real clock. VinylRotor is tested first by itself; VinylDiscModel then steers its own
 * rotor, with setters storing wishes that updateSpinState turns into a start, pause or settle at
 * the given time. Clockwise angles are negative and one turn takes 16 seconds, so a spinning
 * record moves −π/8 per second. The last tests follow texture requests from being issued to being
 * shown, replaced or outdated.
 */
#include "Home/Visuals/VinylDiscModel.h"

#include <gtest/gtest.h>

#include <numbers>
#include <optional>

namespace sorvi {
namespace {

constexpr double pi = std::numbers::pi;
using State = VinylRotor::State;

// The folded range excludes −2π and includes 0: −2π becomes 0, a positive 0.5π drops a turn to
// −1.5π, and −4.5π gains two turns to reach −0.5π.
TEST(VinylRotor, FoldsAnglesIntoOneTurnBelowZero)
{
    const std::pair<double, double> cases[]
        = {{0, 0}, {-pi, -pi}, {-2 * pi, 0}, {-3 * pi, -pi}, {pi, -pi}, {0.5 * pi, -1.5 * pi}, {-4.5 * pi, -0.5 * pi}};
    for (const auto& [in, out] : cases)
        EXPECT_NEAR(VinylRotor::foldAngle(in), out, 1e-12) << in;
}

TEST(VinylRotor, SettlePlanTurnsOnToAWholeTurnAtLeastHalfATurnAway)
{
    struct Case
    {
        double from, to, duration;
    };
    // The durations fit 1.2 s plus 0.4 s per half turn travelled: from −1.5π to −4π is 2.5 half
    // turns, so 1.2 + 2.5 × 0.4 = 2.2 s.
    const Case cases[] = {
        {0, -2 * pi, 2.0},
        {-0.5 * pi, -2 * pi, 1.8},
        {-pi, -2 * pi, 1.6}, // exactly half a turn left: no extra turn
        {-1.5 * pi, -4 * pi, 2.2}, // less than half a turn left: one more
        {-1.99 * pi, -4 * pi, 2.0 + 0.01 * 0.4},
    };
    for (const Case& c : cases) {
        const VinylRotor::SettlePlan plan = VinylRotor::planSettle(c.from);
        EXPECT_NEAR(plan.to, c.to, 1e-9) << c.from;
        EXPECT_NEAR(plan.duration, c.duration, 1e-9) << c.from;
    }
}

TEST(VinylRotor, SettleEasingStartsSlowlyAndEndsGently)
{
    EXPECT_NEAR(VinylRotor::settleEasing(0), 0, 1e-6);
    EXPECT_NEAR(VinylRotor::settleEasing(1), 1, 1e-6);
    EXPECT_GT(VinylRotor::settleEasing(0.5), 0.5);
    double last = 0;
    for (int i = 1; i <= 20; ++i) {
        const double v = VinylRotor::settleEasing(i / 20.0);
        // A drop between two samples would show as the record turning backwards while it settles.
        EXPECT_GE(v, last);
        last = v;
    }
}

TEST(VinylRotor, TurnsClockwiseOnceIn16SecondsAndPausesInPlace)
{
    VinylRotor rotor;
    rotor.start(100);
    EXPECT_EQ(rotor.state(100), State::spinning);
    EXPECT_NEAR(rotor.angle(104), -0.5 * pi, 1e-9);
    rotor.pause(104);
    EXPECT_EQ(rotor.state(200), State::paused);
    EXPECT_NEAR(rotor.angle(200), -0.5 * pi, 1e-9);
    rotor.resume(200);
    // The 96 paused seconds don't count: 4 s before the pause and 4 s after it make half a turn.
    EXPECT_NEAR(rotor.angle(204), -pi, 1e-9);
    // By now 18 s of spinning have added up to −2.25π, which folds to −0.25π.
    EXPECT_NEAR(rotor.currentAngle(214), -0.25 * pi, 1e-9) << "a second turn folds back";
}

TEST(VinylRotor, SettlesToRestAndARestartContinuesFromTheSettleAngle)
{
    VinylRotor rotor;
    rotor.start(0);
    rotor.settle(4, true); // from −π/2: 1.5π to go in 1.8 s
    EXPECT_EQ(rotor.state(4.5), State::settling);
    const double during = rotor.currentAngle(4.9);
    EXPECT_LT(during, -0.5 * pi);
    // Starting in mid-settle must take over the angle reached so far; going back to the angle at
    // which the settle began would make the record jump.
    rotor.start(4.9);
    EXPECT_NEAR(rotor.currentAngle(4.9), during, 1e-9) << "no jump";
    EXPECT_EQ(rotor.state(5), State::spinning);

    rotor.settle(10, true);
    // A settle covers less than three half turns and so lasts under 2.4 s; ten seconds later the
    // time alone tells that it is over, before advance is called.
    EXPECT_EQ(rotor.state(20), State::rest);
    EXPECT_NEAR(rotor.currentAngle(20), 0, 1e-9);
    // advance drops the finished settle and leaves the rotor at exactly 0, hence the plain
    // equality below.
    rotor.advance(20);
    EXPECT_FALSE(rotor.hasSettle());
    EXPECT_EQ(rotor.angle(20), 0);

    rotor.start(30);
    rotor.settle(33, false);
    EXPECT_EQ(rotor.state(33), State::rest);
    EXPECT_EQ(rotor.angle(33), 0) << "an unanimated settle puts the record back at once";
}

VinylDiscModel::Visibility visible(double side = 200) { return {true, true, true, side, side}; }

TEST(VinylDiscModel, SpinStateFollowsVisibilityAndTheRun)
{
    struct Case
    {
        const char* name;
        VinylDiscModel::Visibility visibility;
        bool canAnimate;
    };
    // The size limit is strict and holds for both sides: 8 in either direction stops the
    // animation, 8.5 in both allows it.
    const Case cases[] = {
        {"visible", visible(), true},
        {"no window", {false, true, true, 200, 200}, false},
        {"window occluded or minimised", {true, false, true, 200, 200}, false},
        {"view hidden", {true, true, false, 200, 200}, false},
        {"8 points wide", {true, true, true, 8, 200}, false},
        {"8 points high", {true, true, true, 200, 8}, false},
        {"just over 8", {true, true, true, 8.5, 8.5}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VinylDiscModel::canAnimate(true, c.visibility), c.canAnimate) << c.name;
        EXPECT_FALSE(VinylDiscModel::canAnimate(false, c.visibility)) << c.name;
        VinylDiscModel model;
        model.setSpinning(true);
        model.updateSpinState(c.visibility, 0);
        EXPECT_EQ(model.rotor().state(0), c.canAnimate ? State::spinning : State::rest) << c.name;
    }
}

TEST(VinylDiscModel, OcclusionFreezesTheRecordAndVisibilityResumesIt)
{
    VinylDiscModel model;
    model.setSpinning(true);
    model.updateSpinState(visible(), 0);
    VinylDiscModel::Visibility occluded = visible();
    occluded.windowVisible = false;
    model.updateSpinState(occluded, 2);
    EXPECT_EQ(model.rotor().state(50), State::paused);
    EXPECT_FALSE(model.isAnimating(50)) << "nothing to draw while frozen";
    EXPECT_NEAR(model.rotor().angle(50), -pi / 4, 1e-9);
    // The 48 s out of sight add nothing: two seconds before and two after make a quarter turn.
    model.updateSpinState(visible(), 50);
    EXPECT_NEAR(model.rotor().angle(52), -pi / 2, 1e-9);
}

TEST(VinylDiscModel, StoppingPausesHoldsOrSettles)
{
    struct Case
    {
        const char* name;
        bool settlesOnStop;
        bool windowVisible;
        State after;
        std::optional<double> angleAfter;
    };
    // At the stop the record stands at −π/4. Settling from there has 1.75π to go, which takes 1.9
    // s, so 0.1 s later it is still moving and no angle is compared.
    const Case cases[] = {
        {"pause holds the angle", false, true, State::paused, -pi / 4},
        {"end of run settles", true, true, State::settling, std::nullopt},
        {"end of run while occluded snaps back", true, false, State::rest, 0},
    };
    for (const Case& c : cases) {
        VinylDiscModel model;
        model.setSpinning(true);
        model.updateSpinState(visible(), 0);
        model.setSpinning(false);
        model.setSettlesOnStop(c.settlesOnStop);
        VinylDiscModel::Visibility v = visible();
        v.windowVisible = c.windowVisible;
        // The stop takes effect here, so settlesOnStop has to be set before this call.
        model.updateSpinState(v, 2);
        EXPECT_EQ(model.rotor().state(2.1), c.after) << c.name;
        if (c.angleAfter) {
            EXPECT_NEAR(model.rotor().angle(2.1), *c.angleAfter, 1e-9) << c.name;
        }
    }
}

TEST(VinylDiscModel, TextureIsFetchedOnlyForANewSizeLookOrArtwork)
{
    VinylDiscModel model;
    EXPECT_FALSE(model.textureRequest(8, 2)) << "too small";
    auto request = model.textureRequest(100, 2);
    ASSERT_TRUE(request);
    // 100 × 2 = 200 pixels round up to 224, the next multiple of 32; 210 lands there too, while
    // 240 needs the following step.
    EXPECT_EQ(request->pixelSize, 224);
    // Records what is on screen; requests then stay empty until size, look or artwork differs from
    // it.
    model.textureShown(*request, false, 0);
    EXPECT_FALSE(model.textureRequest(100, 2));
    EXPECT_FALSE(model.textureRequest(105, 2)) << "same step of 32 pixels";
    EXPECT_TRUE(model.textureRequest(120, 2));

    QImage art(8, 8, QImage::Format_ARGB32);
    art.fill(Qt::red);
    EXPECT_FALSE(model.setAppearance(VinylAppearance::classic, art, true)) << "classic ignores artwork";
    EXPECT_TRUE(model.artwork().isNull());
    EXPECT_FALSE(model.labelVisible());

    EXPECT_TRUE(model.setAppearance(VinylAppearance::colorful, art, false));
    EXPECT_TRUE(model.labelVisible());
    EXPECT_FALSE(model.setAppearance(VinylAppearance::colorful, art, false)) << "same look, same image";
    QImage equal(8, 8, QImage::Format_ARGB32);
    equal.fill(Qt::red);
    EXPECT_TRUE(model.setAppearance(VinylAppearance::colorful, equal, false)) << "equal content, new image";
    EXPECT_TRUE(model.textureRequest(100, 2));
}

TEST(VinylDiscModel, CrossfadesOnlyAtAnUnchangedPixelSizeAndDropsStaleTextures)
{
    QImage a(8, 8, QImage::Format_ARGB32), b(8, 8, QImage::Format_ARGB32);
    struct Case
    {
        const char* name;
        bool crossfade;
        bool hadTexture;
        double newSide;
        bool fades;
    };
    const Case cases[] = {
        {"same size with crossfade", true, true, 100, true},
        {"size changed", true, true, 200, false},
        {"nothing shown yet", true, false, 100, false},
        {"crossfade not asked", false, true, 100, false},
    };
    for (const Case& c : cases) {
        VinylDiscModel model;
        model.setAppearance(VinylAppearance::colorful, a, false);
        model.textureShown(*model.textureRequest(100, 2), true, 0);
        model.setAppearance(VinylAppearance::colorful, b, c.crossfade);
        const auto request = model.textureRequest(c.newSide, 2);
        ASSERT_TRUE(request) << c.name;
        // A fade needs the crossfade wish, a texture already on screen and an unchanged pixel
        // size; a side of 200 moves to a larger step.
        EXPECT_EQ(model.textureShown(*request, c.hadTexture, 10), c.fades) << c.name;
        // The fade still runs after 0.14 s and is over by 0.29 s.
        EXPECT_EQ(model.textureFadeProgress(10.14).has_value(), c.fades) << c.name;
        EXPECT_FALSE(model.textureFadeProgress(10.29)) << c.name;
        // The flag is cleared either way.
        model.setAppearance(VinylAppearance::colorful, a, false);
        EXPECT_FALSE(model.textureShown(*model.textureRequest(c.newSide, 2), true, 20)) << c.name;
    }

    VinylDiscModel model;
    model.setAppearance(VinylAppearance::colorful, a, false);
    const auto old = model.textureRequest(100, 2);
    model.setAppearance(VinylAppearance::colorful, b, false);
    // A request made for the earlier artwork is recognisable as outdated, so a texture that
    // arrives late can be dropped.
    EXPECT_FALSE(model.isCurrent(*old));
    EXPECT_TRUE(model.isCurrent(*model.textureRequest(100, 2)));
}

} // namespace
} // namespace sorvi
