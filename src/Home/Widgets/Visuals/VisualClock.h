#pragma once

#include <functional>

namespace sorvi {

// Seconds on a monotonic clock, for animations; views take a replacement
// so tests can step time.
using VisualClock = std::function<double()>;
VisualClock monotonicVisualClock();

} // namespace sorvi
