#include "platform/FreeMemory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace sorvi::platform {

void releaseFreeMemory()
{
#ifdef __GLIBC__
    // glibc keeps freed memory in its arenas (one per thread that
    // allocated) rather than unmapping it; this trims every arena.
    malloc_trim(0);
#endif
}

} // namespace sorvi::platform
