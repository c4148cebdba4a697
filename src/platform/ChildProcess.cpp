#include "platform/ChildProcess.h"

#include "platform/ProcessGroupIdentity.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace sorvi::platform {

namespace {

// What is taken of the pipe after the child ended: it holds at most its own
// size then, unless a helper still writes to it.
constexpr qsizetype TrailingOutputLimitBytes = 4 << 20;

} // namespace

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
    closeOutputPipe();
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
    int outputPipe[2] = {-1, -1};
    if (spec.pausableOutput && !spec.discardOutput) {
        // Close-on-exec, so that no other child started meanwhile inherits
        // an end; only the read end is non-blocking (the flag is shared with
        // the child's copy of the write end).
        if (::pipe2(outputPipe, O_CLOEXEC) != 0
            || ::fcntl(outputPipe[0], F_SETFL, ::fcntl(outputPipe[0], F_GETFL) | O_NONBLOCK) != 0) {
            m_errorString
                = QStringLiteral("Could not create the output pipe: ") + QString::fromLocal8Bit(strerror(errno));
            for (const int fd : outputPipe)
                if (fd >= 0)
                    ::close(fd);
            return false;
        }
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        if (spec.mergeChannels)
            m_process.setStandardErrorFile(QProcess::nullDevice());
        // Runs after QProcess set up the child's descriptors: ours replace
        // them.
        const int writeEnd = outputPipe[1];
        const bool merged = spec.mergeChannels;
        m_process.setChildProcessModifier([writeEnd, merged] {
            ::setpgid(0, 0);
            if (::dup2(writeEnd, STDOUT_FILENO) < 0 || (merged && ::dup2(writeEnd, STDERR_FILENO) < 0))
                ::_exit(127);
        });
    }
    m_environmentTag = spec.environmentTag;
    m_process.start(spec.program, spec.arguments);
    // Waiting for the exec makes the group exist before anyone signals it.
    const bool started = m_process.waitForStarted(-1);
    if (outputPipe[1] >= 0)
        ::close(outputPipe[1]);
    if (!started) {
        m_errorString = m_process.errorString();
        if (outputPipe[0] >= 0)
            ::close(outputPipe[0]);
        return false;
    }
    m_pid = m_process.processId();
    if (outputPipe[0] >= 0) {
        m_readsOutput = true;
        m_outputFd = outputPipe[0];
        m_outputNotifier = new QSocketNotifier(m_outputFd, QSocketNotifier::Read, this);
        m_outputNotifier->setEnabled(!m_outputPaused);
        connect(m_outputNotifier, &QSocketNotifier::activated, this, &ChildProcess::readOutputPipe);
    }
    return true;
}

bool ChildProcess::isRunning() const { return m_pid > 0 && !m_ended; }

qint64 ChildProcess::write(const QByteArray& data) { return m_process.write(data); }

void ChildProcess::closeWriteChannel() { m_process.closeWriteChannel(); }

QByteArray ChildProcess::readAllStandardOutput()
{
    if (m_readsOutput)
        return std::exchange(m_output, QByteArray());
    return m_process.readAllStandardOutput();
}

QByteArray ChildProcess::readAllStandardError() { return m_process.readAllStandardError(); }

void ChildProcess::setOutputPaused(bool paused)
{
    m_outputPaused = paused;
    if (m_outputNotifier)
        m_outputNotifier->setEnabled(!paused);
}

void ChildProcess::readOutputPipe()
{
    // One read of what the pipe holds per wake-up, as a pipe read by Qt
    // gives it: the notifier wakes again while more is there.
    int available = 0;
    if (::ioctl(m_outputFd, FIONREAD, &available) != 0)
        available = 0;
    QByteArray chunk(std::max(available, 1), Qt::Uninitialized);
    ssize_t got = 0;
    do
        got = ::read(m_outputFd, chunk.data(), size_t(chunk.size()));
    while (got < 0 && errno == EINTR);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // Its end: every writer closed it.
        closeOutputPipe();
        return;
    }
    if (got < 0)
        return;
    chunk.truncate(got);
    if (m_output.isEmpty())
        m_output = std::move(chunk);
    else
        m_output.append(chunk);
    emit readyReadStandardOutput();
}

void ChildProcess::drainOutputPipe()
{
    qsizetype taken = 0;
    while (m_outputFd >= 0 && taken < TrailingOutputLimitBytes) {
        char block[65536];
        const ssize_t got = ::read(m_outputFd, block, sizeof block);
        if (got > 0) {
            m_output.append(block, got);
            taken += got;
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void ChildProcess::closeOutputPipe()
{
    if (m_outputNotifier) {
        m_outputNotifier->setEnabled(false);
        m_outputNotifier->deleteLater();
        m_outputNotifier = nullptr;
    }
    if (m_outputFd >= 0) {
        ::close(m_outputFd);
        m_outputFd = -1;
    }
}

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
    // What the child wrote is in the pipe by now; nothing more is waited for.
    if (m_outputFd >= 0) {
        drainOutputPipe();
        closeOutputPipe();
    }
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
