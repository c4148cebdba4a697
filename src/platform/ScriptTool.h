#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi::platform {

// The script tool, which runs JavaScript-for-Automation programs against the
// Music app: the tool path "osascript" when something is there (tests point
// it at a stand-in), else the music host installed with the application.
QString scriptToolPath();
void setScriptToolPath(std::optional<QString> path);

// The tool's arguments for a program read from standard input.
QStringList scriptToolArguments();

// The supervisor's command line around the tool: the supervisor script, the
// application's process ID, "--exec", the tool and its arguments. The
// program is the Python interpreter.
QStringList supervisedScriptToolArguments(const QString& supervisorScript, qint64 applicationPid);

} // namespace sorvi::platform
