#include "platform/Locations.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvi::platform {
namespace {

QMutex overrideMutex;
std::optional<Locations> overrideLocations;

QString envOr(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

} // namespace

Locations currentLocations()
{
    {
        QMutexLocker lock(&overrideMutex);
        if (overrideLocations)
            return *overrideLocations;
    }
    Locations result;
    result.home = envOr("HOME", QDir::homePath());
    result.dataHome = envOr("XDG_DATA_HOME", result.home + QStringLiteral("/.local/share"));
    result.configHome = envOr("XDG_CONFIG_HOME", result.home + QStringLiteral("/.config"));
    result.temp = envOr("TMPDIR", QStringLiteral("/tmp"));
    return result;
}

QString homeDirectory() { return currentLocations().home; }
QString dataHomeDirectory() { return currentLocations().dataHome; }
QString configHomeDirectory() { return currentLocations().configHome; }
QString temporaryDirectory() { return currentLocations().temp; }

QString cacheHomeDirectory() { return envOr("XDG_CACHE_HOME", homeDirectory() + QStringLiteral("/.cache")); }
QString applicationCacheDirectory() { return cacheHomeDirectory() + QStringLiteral("/Sorvi"); }

QString privateSubdirectory(const QString& parent, const QString& name, QString* error)
{
    const QString path = parent + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(path);
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return fail(QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    if (info.st_uid != ::getuid())
        return fail(QString::fromLocal8Bit(std::strerror(EPERM)));
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return path;
}

QString privateTemporaryDirectory(QString* error)
{
    return privateSubdirectory(temporaryDirectory(), QStringLiteral("sorvi-%1").arg(::getuid()), error);
}

void setLocationsOverride(std::optional<Locations> locations)
{
    QMutexLocker lock(&overrideMutex);
    overrideLocations = std::move(locations);
}

} // namespace sorvi::platform
