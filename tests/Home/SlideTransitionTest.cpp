/*
 * Checks the slide for each of the four flag pairs: turning the direction round swaps the signs of
 * the 16-point offsets, while reduced motion gives both directions the same result with zero
 * offsets.
 */
#include "Home/Visuals/SlideTransition.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

TEST(AsymmetricSlideTransition, MirrorsWithDirectionAndStandsStillWithReduceMotion)
{
    struct Case
    {
        bool forward, reduceMotion;
        SlideTransition expected;
    };
    const Case cases[] = {
        {true, false, {false, 16, -16, true}},
        {false, false, {false, -16, 16, true}},
        {true, true, {true, 0, 0, false}},
        {false, true, {true, 0, 0, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asymmetricSlideTransition(c.forward, c.reduceMotion), c.expected)
            << c.forward << " " << c.reduceMotion;
}

} // namespace
} // namespace sorvi
