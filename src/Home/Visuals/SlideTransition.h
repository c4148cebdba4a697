#pragma once

namespace sorvi {

// A page change that slides and fades: the new page comes in from one side
// while the old one leaves to the other. The set-up wizard animates its
// pages with it.
struct SlideTransition
{
    bool identity = false; // no movement, no fade
    double insertionFromX = 0; // where the new page starts, relative to its place
    double removalToX = 0; // where the old page ends
    bool fades = false;

    friend bool operator==(const SlideTransition&, const SlideTransition&) = default;
};

// Forward: in from 16 points right, out 16 points left; backward mirrored.
// Reduce motion gives the identity transition.
SlideTransition asymmetricSlideTransition(bool forward, bool reduceMotion);

} // namespace sorvi
