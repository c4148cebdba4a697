#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi::platform {

struct ProcessRequest
{
    QString program;
    QStringList arguments;
    // nullopt: the child inherits the application's environment.
    std::optional<QProcessEnvironment> environment;
    QString workingDirectory;
    QByteArray standardInput;
    // Milliseconds; negative waits for ever. A child past its limit is killed
    // with its whole process group.
    int timeoutMs = -1;
};

struct ProcessResult
{
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorString;

    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
};

// Runs a child process, in a process group of its own, to completion; the
// group is killed once the child ends. The real launcher uses QProcess; tests
// install a fake that records requests and answers with canned results.
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;
    virtual ProcessResult run(const ProcessRequest& request) = 0;
};

class QProcessLauncher final : public ProcessLauncher
{
public:
    ProcessResult run(const ProcessRequest& request) override;
};

ProcessLauncher& processLauncher();
void setProcessLauncher(ProcessLauncher* replacement);

} // namespace sorvi::platform
