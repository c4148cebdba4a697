#pragma once

#include <optional>

namespace sorvi::platform {

// Whether windows can draw their own rounded, translucent frame: the window
// system must composite. Offscreen and uncomposited X servers get the plain
// titled window. SORVI_WINDOW_FRAME=plain|custom overrides the check.
bool customWindowFramesSupported();

// Tests force one answer; nullopt restores the check.
void setCustomWindowFramesOverride(std::optional<bool> supported);

} // namespace sorvi::platform
