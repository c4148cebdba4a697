#include "platform/Clock.h"

#include <atomic>

namespace sorvi::platform {
namespace {
SystemClock systemClock;
std::atomic<Clock*> installed{nullptr};
} // namespace

Clock& clock()
{
    Clock* current = installed.load();
    return current ? *current : systemClock;
}

void setClock(Clock* replacement) { installed.store(replacement); }

} // namespace sorvi::platform
