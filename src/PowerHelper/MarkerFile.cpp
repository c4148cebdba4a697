#include "PowerHelper/MarkerFile.h"

#include "PowerHelper/PowerHelperProtocol.h"

#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvi::powerhelper {

QString MarkerLocation::path() const
{
    QString result = QString::fromStdString(base);
    for (const std::string& folder : folders)
        result += QLatin1Char('/') + QString::fromStdString(folder);
    return result + QLatin1Char('/') + QString::fromStdString(fileName);
}

std::optional<MarkerLocation> markerLocation(const QString& markerPath, const QString& home)
{
    if (home.isEmpty() || !home.startsWith(QLatin1Char('/')) || markerPath.contains(QChar(0)))
        return std::nullopt;
    QString base = home;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
    if (!markerPath.startsWith(prefix) || !markerPath.endsWith(QLatin1String(MarkerPathSuffix)))
        return std::nullopt;
    const QStringList parts = markerPath.mid(prefix.size()).split(QLatin1Char('/'));
    MarkerLocation location;
    location.base = base.toStdString();
    for (qsizetype index = 0; index < parts.size(); ++index) {
        const QString& part = parts.at(index);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
        if (index + 1 == parts.size())
            location.fileName = part.toStdString();
        else
            location.folders.push_back(part.toStdString());
    }
    return location;
}

namespace markerio {
namespace {

// The marker's folder, opened step by step from the base without
// following a link below the base; -1 with errno set on failure.
int openFolder(const MarkerLocation& location, bool create)
{
    int current = ::open(location.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0)
        return -1;
    for (const std::string& folder : location.folders) {
        int next = ::openat(current, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current, folder.c_str(), 0755) != 0 && errno != EEXIST) {
                const int saved = errno;
                ::close(current);
                errno = saved;
                return -1;
            }
            next = ::openat(current, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const int saved = errno;
        ::close(current);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        current = next;
    }
    return current;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int readFrom(int folder, const MarkerLocation& location, char* output, size_t capacity, size_t* length)
{
    const int file = ::openat(folder, location.fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return errno;
    struct stat status
    {
    };
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(file);
        return EINVAL;
    }
    size_t total = 0;
    while (total < capacity) {
        const ssize_t count = ::read(file, output + total, capacity - total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int saved = errno;
            ::close(file);
            return saved;
        }
        if (count == 0)
            break;
        total += static_cast<size_t>(count);
    }
    ::close(file);
    *length = total;
    return 0;
}

} // namespace

int write(const MarkerLocation& location, const char* content, size_t length, const char* temporaryName)
{
    const int folder = openFolder(location, true);
    if (folder < 0)
        return errno;
    const int file
        = ::openat(folder, temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) {
        const int saved = errno;
        ::close(folder);
        return saved;
    }
    int result = 0;
    size_t written = 0;
    while (written < length) {
        const ssize_t count = ::write(file, content + written, length - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            result = errno;
            break;
        }
        written += static_cast<size_t>(count);
    }
    if (result == 0 && ::fchmod(file, 0644) != 0)
        result = errno;
    if (result == 0 && ::fsync(file) != 0)
        result = errno;
    if (::close(file) != 0 && result == 0)
        result = errno;
    // rename replaces a link at the marker's name instead of following it.
    if (result == 0 && ::renameat(folder, temporaryName, folder, location.fileName.c_str()) != 0)
        result = errno;
    if (result != 0)
        ::unlinkat(folder, temporaryName, 0);
    ::close(folder);
    return result;
}

int read(const MarkerLocation& location, char* output, size_t capacity, size_t* length)
{
    *length = 0;
    const int folder = openFolder(location, false);
    if (folder < 0)
        return errno;
    const int result = readFrom(folder, location, output, capacity, length);
    ::close(folder);
    return result;
}

int removeIfNames(const MarkerLocation& location, const char* expected, size_t length)
{
    const int folder = openFolder(location, false);
    if (folder < 0)
        return errno;
    char content[256];
    size_t count = 0;
    int result = readFrom(folder, location, content, sizeof content, &count);
    if (result == 0) {
        size_t start = 0;
        while (start < count && isSpace(content[start]))
            ++start;
        while (count > start && isSpace(content[count - 1]))
            --count;
        bool same = count - start == length;
        for (size_t index = 0; same && index < length; ++index)
            same = content[start + index] == expected[index];
        if (!same)
            result = ESRCH;
        else if (::unlinkat(folder, location.fileName.c_str(), 0) != 0)
            result = errno;
    }
    ::close(folder);
    return result;
}

} // namespace markerio

} // namespace sorvi::powerhelper
