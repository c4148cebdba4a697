#pragma once

#include <functional>

namespace sorvi {

// Runs work once after a delay on the GUI thread. Models take one so tests
// can fire delayed finishes in any order; the default is a single-shot timer
// bound to the model's lifetime.
using DelayedCall = std::function<void(int milliseconds, std::function<void()> work)>;

} // namespace sorvi
