#include "platform/ScriptTool.h"

#include "platform/ToolPaths.h"

namespace sorvi::platform {
namespace {
const QString toolName = QStringLiteral("osascript");
} // namespace

QString scriptToolPath() { return toolPath(toolName); }

void setScriptToolPath(std::optional<QString> path) { setToolPathOverride(toolName, std::move(path)); }

QStringList scriptToolArguments() { return {QStringLiteral("-l"), QStringLiteral("JavaScript")}; }

QStringList supervisedScriptToolArguments(const QString& supervisorScript, qint64 applicationPid)
{
    return QStringList{supervisorScript, QString::number(applicationPid), QStringLiteral("--exec"), scriptToolPath()}
    + scriptToolArguments();
}

} // namespace sorvi::platform
