#include "Stores/JournalFileLock.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace sorvi {

JournalFileLock::JournalFileLock(QString path)
    : m_path(std::move(path))
{ }

JournalFileLock::~JournalFileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

JournalFileLock::Result JournalFileLock::acquire(
    std::chrono::milliseconds waitLimit, std::chrono::milliseconds pollInterval)
{
    const QByteArray path = QFile::encodeName(m_path);
    do {
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return Result::OpenFailed;
    }

    // Polled rather than blocking, so a holder that never lets go cannot
    // hang the application.
    const QDeadlineTimer deadline(waitLimit);
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return Result::Locked;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            m_error = QString::fromLocal8Bit(std::strerror(error));
            ::close(m_fd);
            m_fd = -1;
            return Result::LockFailed;
        }
        if (deadline.hasExpired())
            break;
        std::this_thread::sleep_for(
            std::min(pollInterval, std::chrono::milliseconds(deadline.remainingTime()) + std::chrono::milliseconds(1)));
    }
    m_error = QStringLiteral("the journal lock is held by another process");
    ::close(m_fd);
    m_fd = -1;
    return Result::TimedOut;
}

} // namespace sorvi
