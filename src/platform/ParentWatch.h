#pragma once

namespace sorvi::platform {

// Ends this process (SIGKILL) as soon as the process that started it ends,
// so a child never outlives the application (or the supervisor) it works
// for. A parent already gone by the time this is called ends it at once.
void endWithParent();

} // namespace sorvi::platform
