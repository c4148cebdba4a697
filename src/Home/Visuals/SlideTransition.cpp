/*
 * Works out the start and end offsets of a page change, mirrored by direction, or the identity
 * under reduced motion.
 */
#include "Home/Visuals/SlideTransition.h"

namespace sorvi {

SlideTransition asymmetricSlideTransition(bool forward, bool reduceMotion)
{
    if (reduceMotion)
        return {true, 0, 0, false};
    const double shift = 16;
    return {false, forward ? shift : -shift, forward ? -shift : shift, true};
}

} // namespace sorvi
