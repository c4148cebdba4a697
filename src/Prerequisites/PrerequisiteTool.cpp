/*
 * Runs one program through the process launcher and folds the ways it can end into a single status
 * and text.
 */
#include "Prerequisites/PrerequisiteTool.h"

#include "platform/ProcessLauncher.h"

namespace sorvi {

std::pair<int, QString> runPrerequisiteTool(
    const QString& program, const QStringList& arguments, int timeoutMs, const QString& timedOutPrefix)
{
    platform::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.timeoutMs = timeoutMs;
    const platform::ProcessResult result = platform::processLauncher().run(request);
    if (!result.started)
        return {-1, result.errorString};
    const QString output = QString::fromUtf8(result.standardOutput + result.standardError);
    // Tested before the exit code is used; whatever the tool printed until then is kept behind the
    // prefix.
    if (result.timedOut)
        return {-1, timedOutPrefix + output};
    return {result.crashed ? -1 : result.exitCode, output};
}

} // namespace sorvi
