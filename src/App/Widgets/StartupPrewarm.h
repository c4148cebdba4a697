#pragma once

#include <thread>

namespace sorvi {

// Work the first frame needs that is shared by every thread, done on a
// thread of its own while the GUI thread builds the windows: the system's
// font list, which the first font the window measures would otherwise wait
// for. Made right after the application object; the thread ends before it.
class StartupPrewarm
{
public:
    StartupPrewarm();
    ~StartupPrewarm();
    StartupPrewarm(const StartupPrewarm&) = delete;
    StartupPrewarm& operator=(const StartupPrewarm&) = delete;

private:
    std::thread m_thread;
};

} // namespace sorvi
