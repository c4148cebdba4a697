#include "platform/FileSafety.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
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

QMutex fileTypeMutex;
FileTypeOverride fileTypeOverride;

unsigned fileType(const QString& path, mode_t actual)
{
    FileTypeOverride override;
    {
        QMutexLocker lock(&fileTypeMutex);
        override = fileTypeOverride;
    }
    if (override) {
        if (const std::optional<unsigned> type = override(path))
            return *type;
    }
    return unsigned(actual & S_IFMT);
}

QString typeName(unsigned type)
{
    switch (type) {
    case S_IFDIR:
        return QStringLiteral("a folder");
    case S_IFCHR:
        return QStringLiteral("a character device");
    case S_IFBLK:
        return QStringLiteral("a block device");
    case S_IFIFO:
        return QStringLiteral("a named pipe");
    case S_IFSOCK:
        return QStringLiteral("a socket");
    default:
        return QStringLiteral("not a regular file");
    }
}

// The real folder of path (links resolved) joined with its last name; empty
// when the folder does not exist or the name is not a file's.
QString inRealFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return {};
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    char real[PATH_MAX];
    if (!::realpath(QFile::encodeName(folder).constData(), real))
        return {};
    const QString resolved = QFile::decodeName(real);
    return resolved == u"/" ? resolved + name : resolved + QLatin1Char('/') + name;
}

// Where a chain of links ends, followed as the kernel follows it: the last
// name is not a link (or names nothing). Empty when the chain loops, is too
// long or passes through a folder that does not exist.
QString finalLinkTarget(const QString& path)
{
    QString current = inRealFolder(path);
    for (int hop = 0; hop < 40 && !current.isEmpty(); ++hop) {
        const QByteArray name = QFile::encodeName(current);
        struct stat info = {};
        if (::lstat(name.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(name.constData(), buffer, sizeof buffer);
        if (length <= 0 || size_t(length) >= sizeof buffer)
            return {};
        QString target = QFile::decodeName(QByteArray(buffer, length));
        if (!target.startsWith(QLatin1Char('/')))
            target = current.left(current.lastIndexOf(QLatin1Char('/')) + 1) + target;
        current = inRealFolder(target);
    }
    return {};
}

bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && path.startsWith(folder) && path.size() > folder.size()
        && (folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/'));
}

// The regular files (never links) of folderPath named by glob followed by
// ".XXXXXX" (six letters or digits) whose first part names accepts.
QStringList interruptedReplacements(
    const QString& folderPath, const QString& glob, const std::function<bool(QStringView target)>& names)
{
    static const QRegularExpression suffix(QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QDir folder(folderPath);
    QStringList found;
    const QStringList entries
        = folder.entryList({glob + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : entries) {
        if (name.size() <= 7 || !suffix.match(name).hasMatch() || !names(QStringView(name).chopped(7)))
            continue;
        const QString candidate = folder.filePath(name);
        const QFileInfo info(candidate);
        if (!info.isSymLink() && info.isFile())
            found.append(candidate);
    }
    return found;
}

QStringList removeAll(const QStringList& candidates)
{
    QStringList removed;
    for (const QString& candidate : candidates) {
        if (QFile::remove(candidate))
            removed.append(candidate);
    }
    return removed;
}

} // namespace

void setFileTypeOverride(FileTypeOverride override)
{
    QMutexLocker lock(&fileTypeMutex);
    fileTypeOverride = std::move(override);
}

ReplacementTarget replacementTarget(const QString& path, const QString& danglingLinkRoot)
{
    struct stat info = {};
    // Nothing there (or nothing that can be looked at): the writer creates
    // the file, or fails and says why.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {path, {}};
    if (!S_ISLNK(info.st_mode)) {
        const unsigned type = fileType(path, info.st_mode);
        if (type == S_IFREG)
            return {path, {}};
        return {{}, QStringLiteral("%1 is %2").arg(path, typeName(type))};
    }
    const QString target = finalLinkTarget(path);
    if (target.isEmpty())
        return {{}, QStringLiteral("%1 is a link that cannot be followed").arg(path)};
    if (::lstat(QFile::encodeName(target).constData(), &info) == 0) {
        const unsigned type = fileType(target, info.st_mode);
        if (type == S_IFREG)
            return {target, {}};
        return {{}, QStringLiteral("%1 is a link to %2 (%3)").arg(path, typeName(type), target)};
    }
    if (errno != ENOENT)
        return {{}, QStringLiteral("%1 is a link to %2: %3").arg(path, target, systemError(errno))};
    // A dangling link: its target would be created, which only ever happens
    // inside the given folder.
    char root[PATH_MAX];
    const QString realRoot
        = danglingLinkRoot.isEmpty() || !::realpath(QFile::encodeName(danglingLinkRoot).constData(), root)
        ? QString()
        : QFile::decodeName(root);
    if (isInside(target, realRoot))
        return {target, {}};
    return {{}, QStringLiteral("%1 is a link to a missing file outside the data folder (%2)").arg(path, target)};
}

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    auto nanoseconds = [](const struct timespec& time) { return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), nanoseconds(info.st_mtim),
        nanoseconds(info.st_ctim)};
}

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
    const QString fileName = target.fileName();
    return interruptedReplacements(
        target.absolutePath(), fileName, [&fileName](QStringView name) { return name == fileName; });
}

QStringList removeInterruptedReplacements(const QString& path) { return removeAll(findInterruptedReplacements(path)); }

QStringList removeInterruptedReplacementsIn(const QString& folder, const QString& targetSuffix)
{
    return removeAll(
        interruptedReplacements(folder, QLatin1Char('*') + targetSuffix, [&targetSuffix](QStringView name) {
            return name.size() > targetSuffix.size() && name.endsWith(targetSuffix);
        }));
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
