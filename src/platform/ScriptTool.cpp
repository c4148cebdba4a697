#include "platform/ScriptTool.h"

#include "platform/ToolPaths.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace sorvi::platform {
namespace {
const QString toolName = QStringLiteral("osascript");

// The music host installed with the application: beside it in the build
// tree, in the private program folder once installed.
QString installedMusicHost()
{
    if (!QCoreApplication::instance())
        return {};
    const QString folder = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
        {folder + QStringLiteral("/sorvi-music-host"), folder + QStringLiteral("/../libexec/sorvi/sorvi-music-host")}) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}
} // namespace

QString scriptToolPath()
{
    // A stand-in named by the tool path (or found on the search path) wins;
    // otherwise the music host speaks for the Music app.
    const QString named = toolPath(toolName);
    if (QFileInfo(named).isExecutable())
        return named;
    const QString host = installedMusicHost();
    return host.isEmpty() ? named : host;
}

void setScriptToolPath(std::optional<QString> path) { setToolPathOverride(toolName, std::move(path)); }

QStringList scriptToolArguments() { return {QStringLiteral("-l"), QStringLiteral("JavaScript")}; }

QStringList supervisedScriptToolArguments(const QString& supervisorScript, qint64 applicationPid)
{
    return QStringList{supervisorScript, QString::number(applicationPid), QStringLiteral("--exec"), scriptToolPath()}
    + scriptToolArguments();
}

} // namespace sorvi::platform
