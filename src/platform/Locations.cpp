#include "platform/Locations.h"

#include <QDir>
#include <QMutex>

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

void setLocationsOverride(std::optional<Locations> locations)
{
    QMutexLocker lock(&overrideMutex);
    overrideLocations = std::move(locations);
}

} // namespace sorvi::platform
