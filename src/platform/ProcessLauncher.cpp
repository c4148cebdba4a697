#include "platform/ProcessLauncher.h"

#include "platform/ChildProcess.h"

#include <QProcess>

#include <atomic>
#include <csignal>

namespace sorvi::platform {
namespace {
std::atomic<ProcessLauncher*> installed{nullptr};
} // namespace

ProcessResult QProcessLauncher::run(const ProcessRequest& request)
{
    ProcessResult result;
    QProcess process;
    placeInOwnProcessGroup(process);
    if (request.environment)
        process.setProcessEnvironment(*request.environment);
    if (!request.workingDirectory.isEmpty())
        process.setWorkingDirectory(request.workingDirectory);
    process.start(request.program, request.arguments);
    if (!process.waitForStarted()) {
        result.errorString = process.errorString();
        return result;
    }
    result.started = true;
    const qint64 group = process.processId();
    if (!request.standardInput.isEmpty())
        process.write(request.standardInput);
    process.closeWriteChannel();

    if (!process.waitForFinished(request.timeoutMs < 0 ? -1 : request.timeoutMs)) {
        if (process.state() != QProcess::NotRunning) {
            result.timedOut = true;
            signalProcessGroup(group, SIGKILL);
            process.waitForFinished(2000);
        }
    }
    // Nothing the child started may outlive it.
    signalProcessGroup(group, SIGKILL);
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.crashed = !result.timedOut && process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    if (result.timedOut || result.crashed)
        result.errorString = process.errorString();
    return result;
}

ProcessLauncher& processLauncher()
{
    static QProcessLauncher real;
    ProcessLauncher* current = installed.load();
    return current ? *current : real;
}

void setProcessLauncher(ProcessLauncher* replacement) { installed.store(replacement); }

} // namespace sorvi::platform
