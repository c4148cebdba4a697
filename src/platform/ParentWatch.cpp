#include "platform/ParentWatch.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace sorvi::platform {

void endWithParent()
{
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the signal was asked for.
    if (::getppid() != parent)
        ::raise(SIGKILL);
}

} // namespace sorvi::platform
