#pragma once

#include <QString>

#include <chrono>

namespace sorvi {

// The journal's advisory lock, shared with the runner child: an exclusive
// flock on the lock file, held until the object goes away.
class JournalFileLock
{
public:
    enum class Result {
        Locked,
        OpenFailed,
        LockFailed,
        TimedOut, // another process kept the lock for the whole wait
    };

    explicit JournalFileLock(QString path);
    ~JournalFileLock();
    JournalFileLock(const JournalFileLock&) = delete;
    JournalFileLock& operator=(const JournalFileLock&) = delete;

    // Creates the file (0600) when missing, then polls for the lock until it
    // is granted or waitLimit has passed.
    Result acquire(std::chrono::milliseconds waitLimit, std::chrono::milliseconds pollInterval);
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
};

} // namespace sorvi
