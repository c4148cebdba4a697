#pragma once

namespace sorvi::platform {

// Sets how the allocator hands memory back to the system, before the
// application allocates much: large blocks (a run's buffers and tables) go
// back as soon as they are freed rather than staying in the heap.
void configureAllocator();

} // namespace sorvi::platform
