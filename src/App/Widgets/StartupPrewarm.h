#pragma once

#include <thread>

namespace sorvi {

// Work the first frame needs that is shared by every thread, done on
// threads of their own while the GUI thread builds the windows: the system's
// font list, which the first font the window measures would otherwise wait
// for, and the string table of the stored language. Made right after the
// application object; the threads end before it.
class StartupPrewarm
{
public:
    StartupPrewarm();
    ~StartupPrewarm();
    StartupPrewarm(const StartupPrewarm&) = delete;
    StartupPrewarm& operator=(const StartupPrewarm&) = delete;

private:
    std::thread m_fonts;
    std::thread m_strings;
};

} // namespace sorvi
