#include "platform/IdleSleepInhibitor.h"

#include <atomic>

namespace sorvi::platform {
namespace {
std::atomic<IdleSleepInhibitor*> installed{nullptr};
} // namespace

IdleSleepInhibitor& idleSleepInhibitor()
{
    static NullIdleSleepInhibitor none;
    IdleSleepInhibitor* inhibitor = installed.load();
    return inhibitor ? *inhibitor : none;
}

void setIdleSleepInhibitor(IdleSleepInhibitor* inhibitor) { installed.store(inhibitor); }

} // namespace sorvi::platform
