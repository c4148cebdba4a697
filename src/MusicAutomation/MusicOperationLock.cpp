#include "MusicAutomation/MusicOperationLock.h"

#include "Common/DomainError.h"
#include "platform/Locations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace sorvi {
namespace {

struct LockState
{
    std::mutex guard;
    std::optional<QString> owner;
    int descriptor = -1;
};

LockState& state()
{
    static auto* shared = new LockState;
    return *shared;
}

QString applicationFolder() { return platform::dataHomeDirectory() + QStringLiteral("/Sorvi"); }

[[noreturn]] void throwPosix(int code)
{
    // A value that names no error is reported as an I/O error.
    if (code <= 0)
        code = EIO;
    throw std::system_error(code, std::generic_category());
}

} // namespace

QString musicOperationLockFilePath() { return applicationFolder() + QStringLiteral("/regroup_operation.lock"); }

bool tryAcquireMusicOperationLock(const QString& owner)
{
    LockState& lock = state();
    std::lock_guard guard(lock.guard);
    if (lock.owner)
        return false;

    const QString folder = applicationFolder();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw DomainError(QStringLiteral("NSCocoaErrorDomain"), 512,
            QStringLiteral("The folder “%1” could not be created.").arg(folder));

    const QByteArray path = QFile::encodeName(musicOperationLockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throwPosix(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return false;
        throwPosix(code);
    }
    lock.descriptor = fd;
    lock.owner = owner;
    return true;
}

void releaseMusicOperationLock(const QString& owner)
{
    LockState& lock = state();
    std::lock_guard guard(lock.guard);
    if (!lock.owner || *lock.owner != owner)
        return;
    lock.owner.reset();
    if (lock.descriptor >= 0) {
        ::flock(lock.descriptor, LOCK_UN);
        ::close(lock.descriptor);
        lock.descriptor = -1;
    }
}

} // namespace sorvi
