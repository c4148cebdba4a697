#pragma once

#include <future>
#include <thread>

namespace sorvi {

// Work the first frame needs that is shared by every thread, done on
// threads of their own while the GUI thread starts the application and
// builds the windows: the system's font configuration and font list, which
// the first font the window measures would otherwise wait for, the string
// table of the stored language, and the image format plugins the first icon
// read from a file loads.
//
// Made at the top of main(), before the application object, told when that
// exists and waited for before it goes.
class StartupPrewarm
{
public:
    StartupPrewarm();
    ~StartupPrewarm() { wait(); }
    StartupPrewarm(const StartupPrewarm&) = delete;
    StartupPrewarm& operator=(const StartupPrewarm&) = delete;

    // The application object exists: Qt's font list and the settings may
    // be read. Called once, on the GUI thread.
    void applicationCreated();
    // Ends the threads; their work is long done by the time the event loop
    // ends.
    void wait();

private:
    bool m_applicationCreated = false;
    std::promise<bool> m_application; // whether the application object exists
    std::thread m_fonts;
    std::thread m_strings;
    std::thread m_imageFormats;
};

} // namespace sorvi
