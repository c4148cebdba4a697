#include "Runner/RunnerOutputReader.h"

#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/LibrarySnapshot.h"
#include "Runner/RunInvocation.h"
#include "Runner/Runner.h"
#include "platform/ChildProcess.h"

#include <csignal>

namespace sorvi {

RunnerOutputReader::RunnerOutputReader(Runner* runner)
    : m_runner(runner)
{ }

void RunnerOutputReader::consumeBytes(
    QByteArray& buffer, const QByteArray& bytes, const std::function<void(const QString&)>& emitLine)
{
    buffer.append(bytes);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = buffer.indexOf('\n', start);
        if (end < 0)
            break;
        emitLine(QString::fromUtf8(buffer.constData() + start, end - start));
        start = end + 1;
    }
    if (start > 0)
        buffer.remove(0, start);
}

void RunnerOutputReader::launch(const RunnerLaunchRequest& request)
{
    m_request = request;
    m_buffer.clear();
    auto* child = new platform::ChildProcess(this);
    connect(child, &platform::ChildProcess::readyReadStandardOutput, this, &RunnerOutputReader::readAvailable);
    connect(child, &platform::ChildProcess::finished, this, &RunnerOutputReader::handleExit);
    platform::ChildProcessSpec spec;
    spec.program = request.program;
    spec.arguments = request.arguments;
    spec.environment = request.environment;
    spec.mergeChannels = true;
    const quint64 serial = request.serial;
    Runner* runner = m_runner;
    if (!child->start(spec)) {
        const QString error = child->errorString();
        delete child;
        runner->postToMain([runner, serial, error] { runner->launchFailed(serial, error); });
        return;
    }
    m_child = child;
    const qint64 pid = child->pid();
    runner->postToMain([runner, serial, pid] { runner->launchSucceeded(serial, pid); });
}

void RunnerOutputReader::stop()
{
    if (m_child && m_child->isRunning())
        m_child->stopGroup({{SIGINT, 800}, {SIGTERM, 1500}});
}

void RunnerOutputReader::shutDown()
{
    if (m_child) {
        m_child->disconnect(this);
        delete m_child;
    }
}

void RunnerOutputReader::readAvailable()
{
    if (!m_child)
        return;
    const QByteArray bytes = m_child->readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    const auto token = m_request.experienceToken;
    consumeBytes(m_buffer, bytes, [this, &token](const QString& line) { m_runner->appendOutputLine(line, token); });
}

void RunnerOutputReader::flushTrailingOutput()
{
    if (m_buffer.isEmpty()) {
        m_runner->flushOutputNow();
        return;
    }
    const QString text = QString::fromUtf8(m_buffer);
    m_buffer.clear();
    if (RunnerLine::withoutConsolePrefix(text).startsWith(QLatin1String("EXPERIENCE|"))) {
        m_runner->appendOutputLine(text, m_request.experienceToken);
        m_runner->flushOutputNow();
        return;
    }
    m_runner->flushOutputNow(text);
}

void RunnerOutputReader::handleExit(int exitCode, bool crashed, int signal)
{
    // The termination status: the exit code, or the signal that ended it.
    const int status = crashed ? signal : exitCode;
    removeFiles(m_request.temporaryFiles);
    QByteArray rest;
    if (m_child) {
        m_child->disconnect(this);
        rest = m_child->readAllStandardOutput();
        m_child->deleteLater();
        m_child.clear();
    }
    const auto token = m_request.experienceToken;
    if (!rest.isEmpty())
        consumeBytes(m_buffer, rest, [this, &token](const QString& line) { m_runner->appendOutputLine(line, token); });
    flushTrailingOutput();
    m_runner->experienceReports().finishRun(token, 20);

    std::optional<std::pair<qint64, QStringList>> snapshot;
    try {
        if (auto read = LibrarySnapshot::tryRead(m_request.snapshotPath, status != 0))
            snapshot = std::pair{read->count, QStringList(read->persistentIDs.begin(), read->persistentIDs.end())};
    } catch (const DomainError& error) {
        AppLog::write(QStringLiteral("[RuntimeIssue] Library cleanup deferred: ") + error.description());
    } catch (const std::exception& error) {
        AppLog::write(QStringLiteral("[RuntimeIssue] Library cleanup deferred: ") + QString::fromUtf8(error.what()));
    }
    Runner* runner = m_runner;
    const RunnerLaunchRequest request = m_request;
    runner->postToMain([runner, request, status, snapshot] {
        runner->finalizeRun(request.serial, status, request.config, snapshot, request.pendingIssueIDs);
    });
}

} // namespace sorvi
