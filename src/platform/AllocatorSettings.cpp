#include "platform/AllocatorSettings.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace sorvi::platform {

void configureAllocator()
{
#ifdef __GLIBC__
    // glibc raises its threshold for mapping a block of its own to the size
    // of every such block freed, so after a long run tens of megabytes of
    // freed tables stay in the heap. Fixed thresholds give them back at once.
    // Trimming the heap afterwards (malloc_trim) is no way out: it holds the
    // GUI thread's arena while it returns pages, and the GUI thread waits.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // Each worker thread would otherwise get an arena of its own, and each
    // keeps the free blocks of its busiest moment: the reader's bursts, the
    // review's encoding and the list's rebuild never reused one another's.
    // In few arenas each phase reuses what the one before freed. Two, not
    // one: with a single lock the journal's decoding threads wait on one
    // another, and a first append takes half as long again.
    mallopt(M_ARENA_MAX, 2);
    // Small blocks freed in a burst (a long run's records, lines and texts)
    // otherwise wait unmerged in the fast bins, and the next larger request
    // in that arena merges them all at once while holding its lock: a paint
    // on the GUI thread stood 40-80 ms in one malloc. Without fast bins each
    // free merges its own block, and the per-thread caches still take the
    // common small churn.
    mallopt(M_MXFAST, 0);
#endif
}

} // namespace sorvi::platform
