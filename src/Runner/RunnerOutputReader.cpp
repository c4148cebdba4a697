/*
 * Runs a child process for each launch, turns its output bytes into lines for the runner, and
 * reports start, stop and exit through postToMain. A read passes from readAvailable through
 * handOver and cutLines to the runner, while an unfinished line waits in m_buffer for the next
 * read. The backlog counts outstanding bytes under its own mutex and decides when the child's
 * output is paused and resumed. At exit the remaining bytes and the trailing line go to the runner
 * before finalizeRun is posted.
 */
#include "Runner/RunnerOutputReader.h"

#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/LibrarySnapshot.h"
#include "Runner/RunInvocation.h"
#include "Runner/Runner.h"
#include "Runner/RunnerGroupRecord.h"
#include "platform/ChildProcess.h"

#include <algorithm>
#include <csignal>
#include <utility>
#include <vector>

namespace sorvi {

RunnerOutputBacklog::RunnerOutputBacklog(qsizetype limitBytes)
    : m_limit(limitBytes)
{ }

// The deleter of the returned pointer does the release, so copies of a hold count once. It also
// keeps the backlog alive, which must itself be owned by a shared_ptr.
std::shared_ptr<const void> RunnerOutputBacklog::hold(qsizetype bytes)
{
    {
        // Unlocked before the pointer is built: should that construction throw, the deleter runs
        // at once and takes this same non-recursive mutex.
        QMutexLocker lock(&m_mutex);
        m_bytes += bytes;
    }
    return std::shared_ptr<const void>(this, [self = shared_from_this(), bytes](const void*) { self->release(bytes); });
}

qsizetype RunnerOutputBacklog::bytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

void RunnerOutputBacklog::setLimit(qsizetype bytes)
{
    QMutexLocker lock(&m_mutex);
    m_limit = bytes;
}

// Test and store share one lock, so no release can slip between them and leave the reader paused.
// With a limit of 100, 100 waiting bytes pass, 101 pause, and 50 resume.
bool RunnerOutputBacklog::pauseIfFull(std::function<void()> resume)
{
    QMutexLocker lock(&m_mutex);
    if (m_bytes <= m_limit)
        return false;
    m_resume = std::move(resume);
    return true;
}

// Waits for a release that is just calling resume. A call already queued by it may still arrive
// later, hence the child check in resumeReading.
void RunnerOutputBacklog::forgetResume()
{
    QMutexLocker lock(&m_mutex);
    m_resume = {};
}

void RunnerOutputBacklog::release(qsizetype bytes)
{
    // The kept function must not call back into the backlog, whose mutex is held here.
    QMutexLocker lock(&m_mutex);
    m_bytes -= bytes;
    // Called under the lock, so that a forgotten resume is never called.
    if (m_resume && m_bytes <= m_limit / 2)
        std::exchange(m_resume, {})();
}

// The runner must outlive this reader, whose destructor still uses it.
RunnerOutputReader::RunnerOutputReader(Runner* runner)
    : m_runner(runner)
{ }

// A resume kept for this reader must not reach it once it is gone.
RunnerOutputReader::~RunnerOutputReader() { m_runner->outputBacklog().forgetResume(); }

// Decoding follows the cut, so a character split between two reads is whole again by then.
void RunnerOutputReader::consumeBytes(
    QByteArray& buffer, const QByteArray& bytes, const std::function<void(const QString&)>& emitLine)
{
    cutLines(buffer, bytes, [&emitLine](const QByteArray& block, qsizetype at, qsizetype size) {
        emitLine(QString::fromUtf8(block.constData() + at, size));
    });
}

void RunnerOutputReader::cutLines(QByteArray& buffer, const QByteArray& bytes,
    const std::function<void(const QByteArray& block, qsizetype at, qsizetype size)>& emitLine)
{
    // The buffer never holds a line feed, so only the new bytes are searched;
    // a line beyond the limit keeps its first LineLimitBytes bytes.
    qsizetype from = 0;
    // With "ab" in the buffer, the bytes "c\nde\nf" give "abc" from the buffer, then "de" at 2 in
    // bytes, and leave "f" for the next read.
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', from);
        const qsizetype stop = end < 0 ? bytes.size() : end;
        // Once the buffer is full, room is 0 and the rest of the line adds nothing; its line feed
        // empties the buffer for the next one.
        const qsizetype room = std::max<qsizetype>(LineLimitBytes - buffer.size(), 0);
        const qsizetype taken = std::min(stop - from, room);
        if (end < 0) {
            buffer.append(bytes.constData() + from, taken);
            return;
        }
        if (buffer.isEmpty()) {
            emitLine(bytes, from, taken);
        } else {
            buffer.append(bytes.constData() + from, taken);
            const QByteArray line = std::exchange(buffer, QByteArray());
            emitLine(line, 0, line.size());
        }
        from = end + 1;
    }
}

void RunnerOutputReader::handOver(
    Runner& runner, QByteArray& buffer, const QByteArray& bytes, const std::optional<QUuid>& experienceToken)
{
    // The list of a read's lines is kept by the thread and reused: a long
    // burst does not fault a fresh one in per read.
    thread_local std::vector<Runner::OutputLineSpan> lines;
    lines.clear();
    QByteArray gathered;
    // Only the first line can come from the buffer, so one gathered array is enough. Sharing the
    // block keeps its data alive after cutLines drops its own copy.
    cutLines(buffer, bytes, [&](const QByteArray& block, qsizetype at, qsizetype size) {
        if (&block != &bytes)
            gathered = block;
        lines.emplace_back(at, size);
    });
    runner.appendOutputBytes(bytes, lines, gathered, experienceToken);
    // What an unusually large read made it grow to is not kept.
    if (lines.capacity() > 65536)
        std::vector<Runner::OutputLineSpan>().swap(lines);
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
    spec.pausableOutput = true;
    // The run's ID is unique to this child and inherited by its helpers.
    const QString runID = request.environment.value(QStringLiteral("SORVIM_RUN_ID"));
    if (!runID.isEmpty())
        spec.environmentTag = QStringLiteral("SORVIM_RUN_ID=") + runID;
    const quint64 serial = request.serial;
    Runner* runner = m_runner;
    if (!child->start(spec)) {
        // Copied before the child is deleted, as the posted function runs later.
        const QString error = child->errorString();
        delete child;
        runner->postToMain([runner, serial, error] { runner->launchFailed(serial, error); });
        return;
    }
    m_child = child;
    const qint64 pid = child->pid();
    // Should the application be killed, its next start ends this group.
    if (auto group = platform::processGroupIdentity(pid)) {
        group->environmentTag = spec.environmentTag;
        RunnerGroupRecord::save(RunnerGroupRecord::entryOfThisApplication(*group));
    }
    runner->postToMain([runner, serial, pid] { runner->launchSucceeded(serial, pid); });
}

void RunnerOutputReader::stop(quint64 serial)
{
    // A stop meant for an earlier launch must not hit the child of a newer one.
    if (!m_child || !m_child->isRunning() || m_request.serial != serial)
        return;
    m_child->stopGroup({{SIGINT, 800}, {SIGTERM, 1500}});
    Runner* runner = m_runner;
    runner->postToMain([runner, serial] { runner->stopTookEffect(serial); });
}

void RunnerOutputReader::signalGroup(int signal)
{
    if (m_child && m_child->isRunning())
        m_child->signalGroup(signal);
}

void RunnerOutputReader::shutDown()
{
    m_runner->outputBacklog().forgetResume();
    if (m_child) {
        // Disconnected first, so that deleting the child cannot call back into handleExit.
        m_child->disconnect(this);
        delete m_child;
        // The exit handling will not run: its files and record go here.
        removeFiles(m_request.temporaryFiles);
        RunnerGroupRecord::clear();
    }
}

void RunnerOutputReader::readAvailable()
{
    if (!m_child)
        return;
    const QByteArray bytes = m_child->readAllStandardOutput();
    if (!bytes.isEmpty())
        handOver(*m_runner, m_buffer, bytes, m_request.experienceToken);
    const platform::ChildProcess* child = m_child;
    // Runs on whichever thread drops the hold, with the backlog locked, so it only queues the work
    // for the reader's thread.
    const auto resume = [this, child] {
        QMetaObject::invokeMethod(
            this, [this, child] { resumeReading(child); }, Qt::QueuedConnection);
    };
    // A resume arriving before the pause is set does no harm: being queued, it runs after this
    // function returns.
    if (m_runner->outputBacklog().pauseIfFull(resume))
        m_child->setOutputPaused(true);
}

void RunnerOutputReader::resumeReading(const platform::ChildProcess* child)
{
    // The pointer is only compared, never followed: its child may be gone by now.
    if (m_child && m_child == child)
        m_child->setOutputPaused(false);
}

// Handles a last line that had no line feed, so it must follow the final handOver. An EXPERIENCE
// line needs the token and therefore goes through appendOutputLine.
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
    RunnerGroupRecord::clear();
    m_runner->outputBacklog().forgetResume();
    QByteArray rest;
    if (m_child) {
        m_child->disconnect(this);
        rest = m_child->readAllStandardOutput();
        // Deleted later because this handler is called from the child's own signal.
        m_child->deleteLater();
        m_child.clear();
    }
    const auto token = m_request.experienceToken;
    if (!rest.isEmpty())
        handOver(*m_runner, m_buffer, rest, token);
    flushTrailingOutput();
    m_runner->experienceReports().finishRun(token, 20);

    std::optional<std::pair<qint64, QStringList>> snapshot;
    // A failed read leaves snapshot empty and is logged; the run is finalized all the same.
    try {
        if (auto read = LibrarySnapshot::tryRead(m_request.snapshotPath, status != 0))
            snapshot = std::pair{read->count, QStringList(read->persistentIDs.begin(), read->persistentIDs.end())};
    } catch (const DomainError& error) {
        AppLog::write(QStringLiteral("[RuntimeIssue] Library cleanup deferred: ") + error.description());
    } catch (const std::exception& error) {
        AppLog::write(QStringLiteral("[RuntimeIssue] Library cleanup deferred: ") + QString::fromUtf8(error.what()));
    }
    Runner* runner = m_runner;
    // A copy, since the next launch overwrites m_request, perhaps before the main thread gets
    // here.
    const RunnerLaunchRequest request = m_request;
    runner->postToMain([runner, request, status, snapshot] {
        runner->finalizeRun(request.serial, status, request.config, snapshot, request.pendingIssueIDs);
    });
}

} // namespace sorvi
