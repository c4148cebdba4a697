#pragma once

#include <QLockFile>
#include <QString>

namespace sorvi::test {

// One application window on the shared virtual display at a time: display
// tests find windows by title and picture the whole screen, so any test that
// maps a window there holds this while its application runs.
class SharedDisplay
{
public:
    SharedDisplay()
    {
        m_lock.setStaleLockTime(0);
        m_lock.lock();
    }

private:
    QLockFile m_lock{QStringLiteral(SORVI_TEST_BINARY_DIR "/display-tests.lock")};
};

} // namespace sorvi::test
