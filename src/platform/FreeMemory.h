#pragma once

namespace sorvi::platform {

// Hands the memory the allocator holds free back to the system, so that
// what a long run took and let go of no longer counts against the process.
// Any thread; it can take a while, so not the GUI thread.
void releaseFreeMemory();

} // namespace sorvi::platform
