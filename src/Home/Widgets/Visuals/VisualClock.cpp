/*
 * Makes clocks that count seconds from the first reading, with one starting point shared by every
 * clock made here.
 */
#include "Home/Widgets/Visuals/VisualClock.h"

#include <QElapsedTimer>

namespace sorvi {

VisualClock monotonicVisualClock()
{
    return [] {
        static const QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return started.nsecsElapsed() / 1e9;
    };
}

} // namespace sorvi
