#include "platform/FileSafety.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvi::platform {
namespace {

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// rename(2) that fails with EEXIST instead of replacing the target.
bool renameNoReplace(const QByteArray& from, const QByteArray& to, int* errorCode)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        *errorCode = errno;
        return false;
    }
    // A file system without RENAME_NOREPLACE: a hard link claims the name
    // atomically, then the old name goes.
    if (::link(from.constData(), to.constData()) != 0) {
        *errorCode = errno;
        return false;
    }
    ::unlink(from.constData());
    return true;
}

} // namespace

BoundedRead readRegularFile(const QString& path, qint64 maxBytes)
{
    BoundedRead result;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a named pipe without a writer must not wait.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        result.status = code == ENOENT ? BoundedRead::Status::Missing : BoundedRead::Status::Failed;
        result.error = systemError(code);
        return result;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        result.status = BoundedRead::Status::Failed;
        result.error = systemError(errno);
    } else if (S_ISDIR(info.st_mode)) {
        result.status = BoundedRead::Status::Failed;
        result.error = QStringLiteral("a folder");
    } else if (!S_ISREG(info.st_mode)) {
        result.status = BoundedRead::Status::NotRegular;
        result.error = QStringLiteral("not a regular file");
    } else if (info.st_size > maxBytes) {
        result.status = BoundedRead::Status::TooLarge;
        result.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    } else {
        // The file may grow while it is read: one byte past the limit tells.
        QByteArray data;
        data.resize(qsizetype(info.st_size) + 1);
        qint64 total = 0;
        result.status = BoundedRead::Status::Read;
        for (;;) {
            if (total == data.size()) {
                if (total > maxBytes) {
                    result.status = BoundedRead::Status::TooLarge;
                    result.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
                    break;
                }
                data.resize(qsizetype(std::min<qint64>(maxBytes + 1, total * 2 + 4096)));
            }
            const ssize_t count = ::read(fd, data.data() + total, size_t(data.size() - total));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                result.status = BoundedRead::Status::Failed;
                result.error = systemError(errno);
                break;
            }
            if (count == 0)
                break;
            total += count;
        }
        if (result.ok()) {
            data.truncate(qsizetype(total));
            result.data = std::move(data);
        }
    }
    ::close(fd);
    return result;
}

QString moveAsideUniquely(const QString& path, const QString& word, QString* error)
{
    const QString stamp = clock().now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    const QString base = path + QLatin1Char('.') + word + QLatin1Char('-') + stamp;
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const QString target = attempt == 0 ? base : base + QLatin1Char('-') + QString::number(attempt);
        int code = 0;
        if (renameNoReplace(from, QFile::encodeName(target), &code))
            return target;
        if (code != EEXIST) {
            if (error)
                *error = systemError(code);
            return {};
        }
    }
    if (error)
        *error = QStringLiteral("no free name");
    return {};
}

QStringList findInterruptedReplacements(const QString& path)
{
    const QFileInfo target(path);
    static const QRegularExpression suffix(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    QStringList found;
    const QDir folder = target.absoluteDir();
    const QString prefix = target.fileName();
    const QStringList names
        = folder.entryList({prefix + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!suffix.match(QStringView(name).mid(prefix.size())).hasMatch())
            continue;
        const QString candidate = folder.filePath(name);
        const QFileInfo info(candidate);
        // Only regular files the writer made; a link is never followed.
        if (!info.isSymLink() && info.isFile())
            found.append(candidate);
    }
    return found;
}

QStringList removeInterruptedReplacements(const QString& path)
{
    QStringList removed;
    for (const QString& candidate : findInterruptedReplacements(path)) {
        if (QFile::remove(candidate))
            removed.append(candidate);
    }
    return removed;
}

bool openRegularFileNoFollow(QFile& file, const QString& path, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, systemError(errno));
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace sorvi::platform
