#include "platform/ChildProcess.h"

#include "platform/ProcessGroupIdentity.h"

#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvi::platform {

bool signalProcessGroup(qint64 pgid, int signal)
{
    if (pgid <= 1)
        return false;
    return ::kill(-static_cast<pid_t>(pgid), signal) == 0;
}

void placeInOwnProcessGroup(QProcess& process)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

ChildProcess::ChildProcess(QObject* parent)
    : QObject(parent)
{
    placeInOwnProcessGroup(m_process);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ChildProcess::readyReadStandardOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &ChildProcess::readyReadStandardError);
    connect(&m_process, &QProcess::finished, this, &ChildProcess::onFinished);
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_ended) {
        m_process.disconnect(this);
        signalProcessGroup(m_pid, SIGKILL);
        m_process.waitForFinished(5000);
        killProcessesWithEnvironmentEntry(m_environmentTag);
    }
}

bool ChildProcess::start(const ChildProcessSpec& spec)
{
    if (m_pid > 0) {
        m_errorString = QStringLiteral("The child process was already started.");
        return false;
    }
    if (spec.environment)
        m_process.setProcessEnvironment(*spec.environment);
    if (!spec.workingDirectory.isEmpty())
        m_process.setWorkingDirectory(spec.workingDirectory);
    m_process.setProcessChannelMode(spec.mergeChannels ? QProcess::MergedChannels : QProcess::SeparateChannels);
    if (spec.nullStandardInput)
        m_process.setStandardInputFile(QProcess::nullDevice());
    if (spec.discardOutput) {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
    } else if (!spec.standardErrorFile.isEmpty()) {
        m_process.setStandardErrorFile(spec.standardErrorFile, QIODevice::Append);
    }
    m_environmentTag = spec.environmentTag;
    m_process.start(spec.program, spec.arguments);
    // Waiting for the exec makes the group exist before anyone signals it.
    if (!m_process.waitForStarted(-1)) {
        m_errorString = m_process.errorString();
        return false;
    }
    m_pid = m_process.processId();
    return true;
}

bool ChildProcess::isRunning() const { return m_pid > 0 && !m_ended; }

qint64 ChildProcess::write(const QByteArray& data) { return m_process.write(data); }

void ChildProcess::closeWriteChannel() { m_process.closeWriteChannel(); }

QByteArray ChildProcess::readAllStandardOutput() { return m_process.readAllStandardOutput(); }

QByteArray ChildProcess::readAllStandardError() { return m_process.readAllStandardError(); }

bool ChildProcess::signalGroup(int signal)
{
    if (!isRunning())
        return false;
    return signalProcessGroup(m_pid, signal);
}

void ChildProcess::stopGroup(const QList<StopStep>& steps)
{
    if (!isRunning())
        return;
    m_pendingSteps = steps;
    m_pendingSteps.append(StopStep{SIGKILL, 0});
    if (!m_stopTimer) {
        m_stopTimer = new QTimer(this);
        m_stopTimer->setSingleShot(true);
        // Each step's delay is the grace the group gets; a coarse timer may
        // cut it short by a twentieth.
        m_stopTimer->setTimerType(Qt::PreciseTimer);
        connect(m_stopTimer, &QTimer::timeout, this, &ChildProcess::runStopStep);
    }
    m_stopTimer->stop();
    runStopStep();
}

void ChildProcess::runStopStep()
{
    if (!isRunning() || m_pendingSteps.isEmpty()) {
        m_pendingSteps.clear();
        return;
    }
    const StopStep step = m_pendingSteps.takeFirst();
    signalProcessGroup(m_pid, step.signal);
    if (!m_pendingSteps.isEmpty())
        m_stopTimer->start(std::max(0, step.delayMs));
}

void ChildProcess::killGroup()
{
    if (isRunning())
        signalProcessGroup(m_pid, SIGKILL);
}

bool ChildProcess::waitForFinished(int msecs)
{
    if (!isRunning())
        return true;
    return m_process.waitForFinished(msecs);
}

void ChildProcess::onFinished(int exitCode, QProcess::ExitStatus status)
{
    m_ended = true;
    if (m_stopTimer)
        m_stopTimer->stop();
    m_pendingSteps.clear();
    // Helpers the child left behind would keep pipes or the library busy.
    sweepGroup();
    int signal = 0;
    if (status == QProcess::CrashExit)
        signal = exitCode;
    emit finished(status == QProcess::CrashExit ? -1 : exitCode, status == QProcess::CrashExit, signal);
}

void ChildProcess::sweepGroup()
{
    if (m_pid > 0)
        signalProcessGroup(m_pid, SIGKILL);
    killProcessesWithEnvironmentEntry(m_environmentTag);
}

} // namespace sorvi::platform
