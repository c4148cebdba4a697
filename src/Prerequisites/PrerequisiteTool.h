#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace sorvi {

// Runs a tool of the setup (an interpreter, tar) in its own process group
// with a time limit: its exit status and its standard output followed by its
// standard error. The status is -1 when it did not start (the output is then
// why), crashed or timed out (the output then follows timedOutPrefix).
std::pair<int, QString> runPrerequisiteTool(
    const QString& program, const QStringList& arguments, int timeoutMs, const QString& timedOutPrefix);

} // namespace sorvi
