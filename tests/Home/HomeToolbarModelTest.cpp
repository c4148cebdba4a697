/*
 * Checks the home toolbar's logic without opening a window: which buttons are enabled or show
 * progress, and how the hover lens moves between them. The button list is a function of three
 * flags, so a table of cases covers it. The lens keeps state: it is told the button frames first
 * and is then fed pointer positions, and its answer depends on where the earlier calls left it.
 * runSteps therefore plays a whole sequence on one lens and starts the next sequence with a new
 * one.
 */
#include "Home/Visuals/HomeToolbarModel.h"

#include <gtest/gtest.h>

#include <optional>

namespace sorvi {
namespace {

using Change = HomeToolbarLens::Change;

TEST(HomeToolbarButtons, RegroupAndHistoryFollowTheRunAndTheRegroup)
{
    struct Case
    {
        bool running, historyDisabled, regrouping;
        const char* regroupKey;
        bool regroupProgress, regroupEnabled, historyEnabled;
    };
    // The flags are varied apart from each other: row three regroups with no run and history stays
    // on, row four turns history off with no run and regroup stays on.
    const Case cases[] = {
        {false, false, false, "home_quick_trigger_regroup", false, true, true},
        {true, true, false, "home_quick_trigger_regroup", false, false, false},
        {false, false, true, "regroup_running", true, false, true},
        {false, true, false, "home_quick_trigger_regroup", false, true, false},
    };
    for (const Case& c : cases) {
        const QList<HomeToolbarButtonSpec> buttons = homeToolbarButtons(c.running, c.historyDisabled, c.regrouping);
        // Fatal on purpose, because the fixed indexes below would read past the end of a shorter
        // list.
        ASSERT_EQ(buttons.size(), 5);
        EXPECT_EQ(buttons[0].textKey, QLatin1String(c.regroupKey));
        EXPECT_EQ(buttons[0].showsProgress, c.regroupProgress);
        EXPECT_EQ(buttons[0].enabled, c.regroupEnabled);
        EXPECT_EQ(buttons[2].enabled, c.historyEnabled);
        // Repair, help and settings are never disabled, also during a run.
        for (int i : {1, 3, 4}) {
            EXPECT_TRUE(buttons[i].enabled) << i;
            EXPECT_FALSE(buttons[i].showsProgress) << i;
        }
    }
}

struct Step
{
    std::optional<double> x; // none: the pointer leaves
    bool reduceMotion;
    Change change;
    bool animated;
    bool visibleAfter;
    const char* rectAfter; // key of the button the lens sits on
};

void runSteps(const char* name, std::initializer_list<Step> steps)
{
    // The frames are 38 wide and touch, so the centres lie at 22, 60, 98 and 136. Only c is
    // disabled.
    const QMap<QString, HomeToolbarItemFrame> frames{
        {QStringLiteral("a"), {QRectF(3, 2, 38, 32), true}},
        {QStringLiteral("b"), {QRectF(41, 2, 38, 32), true}},
        {QStringLiteral("c"), {QRectF(79, 2, 38, 32), false}},
        {QStringLiteral("d"), {QRectF(117, 2, 38, 32), true}},
    };
    HomeToolbarLens lens;
    lens.report(frames);
    int index = 0;
    for (const Step& step : steps) {
        const HomeToolbarLens::Update update
            = step.x ? lens.pointerMoved(*step.x, step.reduceMotion) : lens.hoverEnded(step.reduceMotion);
        EXPECT_EQ(int(update.change), int(step.change)) << name << " step " << index;
        EXPECT_EQ(update.animated, step.animated) << name << " step " << index;
        EXPECT_EQ(lens.lensVisible(), step.visibleAfter) << name << " step " << index;
        // A null key skips the position check. After a hide the lens keeps its last frame, so "b"
        // is still expected once the pointer has left.
        if (step.rectAfter) {
            EXPECT_EQ(lens.lensRect(), frames.value(QString::fromLatin1(step.rectAfter)).rect)
                << name << " step " << index;
        }
        ++index;
    }
}

TEST(HomeToolbarLens, TracksThePointerBetweenEnabledButtons)
{
    runSteps("first hover fades in, then slides",
        {{10, false, Change::appear, true, true, "a"}, {20, false, Change::none, false, true, "a"},
            {62, false, Change::slide, true, true, "b"}, {std::nullopt, false, Change::hide, true, false, "b"}});
    // At 95 the nearest centre is 98, the disabled c, so the lens hides. At 100 it is still c and
    // there is nothing left to hide. At 140 it is d, and a hidden lens appears rather than slides.
    runSteps("disabled button hides; the neighbour fades in instead of sliding",
        {{60, false, Change::appear, true, true, "b"}, {95, false, Change::hide, true, false, nullptr},
            {100, false, Change::none, false, false, nullptr}, {140, false, Change::appear, true, true, "d"}});
    runSteps("reduce motion jumps without animation",
        {{10, true, Change::appear, false, true, "a"}, {62, true, Change::appear, false, true, "b"},
            {std::nullopt, true, Change::hide, false, false, "b"}});
    runSteps("nearest horizontal centre wins, wherever the pointer is vertically",
        {{-30, false, Change::appear, true, true, "a"}, {59, false, Change::slide, true, true, "b"},
            {400, false, Change::slide, true, true, "d"}});
    // 41 is 19 away from both 22 and 60.
    runSteps("halfway between two centres picks the left one", {{41, false, Change::appear, true, true, "a"}});
}

TEST(HomeToolbarLens, DoesNothingBeforeFramesAreKnownAndMergesReports)
{
    HomeToolbarLens lens;
    EXPECT_EQ(lens.pointerMoved(10, false).change, Change::none);
    EXPECT_FALSE(lens.lensVisible());
    // Reports merge by key: a and b arrive in separate calls and both stay known, and the third
    // call replaces a alone.
    lens.report({{QStringLiteral("a"), {QRectF(0, 0, 38, 32), true}}});
    lens.report({{QStringLiteral("b"), {QRectF(38, 0, 38, 32), true}}});
    lens.report({{QStringLiteral("a"), {QRectF(0, 0, 38, 32), false}}});
    EXPECT_EQ(lens.itemFrames().size(), 2);
    EXPECT_FALSE(lens.itemFrames().value(QStringLiteral("a")).isEnabled) << "the later report wins";
    EXPECT_EQ(lens.pointerMoved(5, false).change, Change::none) << "disabled, lens hidden";
}

} // namespace
} // namespace sorvi
