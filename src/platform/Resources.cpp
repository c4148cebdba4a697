#include "platform/Resources.h"

#include "platform/BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace sorvi::platform {

namespace {

QString installedResourcesDirectory()
{
    if (QCoreApplication::instance()) {
        const QString besideBinary = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/sorvi");
        if (QFileInfo(besideBinary + QStringLiteral("/lproj")).isDir())
            return QDir::cleanPath(besideBinary);
    }
    if (QFileInfo(QStringLiteral(SORVI_RESOURCES_INSTALL_DIR "/lproj")).isDir())
        return QStringLiteral(SORVI_RESOURCES_INSTALL_DIR);
    return QStringLiteral(SORVI_RESOURCES_SOURCE_DIR);
}

} // namespace

QString resourcesDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("SORVI_RESOURCES_DIR");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    // Looked for once: every string lookup asks. Before the application
    // object exists the binary's folder is unknown, so nothing is kept.
    if (!QCoreApplication::instance())
        return installedResourcesDirectory();
    static const QString installed = installedResourcesDirectory();
    return installed;
}

QString resourcePath(const QString& name, const QString& type, const QString& subdirectory)
{
    QString path = resourcesDirectory();
    if (!subdirectory.isEmpty())
        path += QLatin1Char('/') + subdirectory;
    path += QLatin1Char('/') + name;
    if (!type.isEmpty())
        path += QLatin1Char('.') + type;
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace sorvi::platform
