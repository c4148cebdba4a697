#pragma once

#include "Runner/RunConfig.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace sorvi::platform {
class ChildProcess;
}

namespace sorvi {

class Runner;

// The bytes of output handed to the runner and not yet applied. Above the
// limit the reader stops reading the child, which then blocks on its full
// pipe, until half the limit is left: a burst waits in the child rather than
// in memory.
class RunnerOutputBacklog : public std::enable_shared_from_this<RunnerOutputBacklog>
{
public:
    explicit RunnerOutputBacklog(qsizetype limitBytes);

    // Any thread: counts bytes as waiting until the returned hold goes.
    std::shared_ptr<const void> hold(qsizetype bytes);
    qsizetype bytes() const;
    void setLimit(qsizetype bytes);

    // When over the limit, keeps resume and returns true: resume is called
    // once (from the thread that lets enough go) unless forgotten first.
    bool pauseIfFull(std::function<void()> resume);
    // No resume kept before is called after this returns.
    void forgetResume();

private:
    void release(qsizetype bytes);

    mutable QMutex m_mutex;
    qsizetype m_bytes = 0;
    qsizetype m_limit = 0;
    std::function<void()> m_resume;
};

// What the exit handling of one launched child needs.
struct RunnerLaunchRequest
{
    quint64 serial = 0;
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    QStringList temporaryFiles;
    QString snapshotPath;
    RunConfig config;
    QSet<QString> pendingIssueIDs;
    std::optional<QUuid> experienceToken;
};

// Lives on the runner's reader thread: owns the child, cuts its output into
// lines and handles its exit. Reads never block: after the exit only what the
// pipe already holds is taken, so a helper that kept the pipe open cannot
// hold the run up.
class RunnerOutputReader : public QObject
{
    Q_OBJECT
public:
    explicit RunnerOutputReader(Runner* runner);
    ~RunnerOutputReader() override;

    // Reader thread.
    void launch(const RunnerLaunchRequest& request);
    // SIGINT, then SIGTERM after 0.8 s, then SIGKILL 1.5 s later, to the
    // child of that launch while it runs.
    void stop(quint64 serial);
    void shutDown(); // kills the group at once
    void signalGroup(int signal); // nothing once the child has ended

    // Cuts bytes at LF and hands each line (lossy UTF-8) to the runner; a
    // longer line is cut to this many bytes, the rest dropped up to its LF.
    static constexpr qsizetype LineLimitBytes = 1 << 20;
    static void consumeBytes(
        QByteArray& buffer, const QByteArray& bytes, const std::function<void(const QString&)>& emitLine);
    // The same cut, each line handed on as its bytes: where it stands in
    // bytes, or, begun in an earlier read, in the buffer it was gathered in.
    static void cutLines(QByteArray& buffer, const QByteArray& bytes,
        const std::function<void(const QByteArray& block, qsizetype at, qsizetype size)>& emitLine);
    // What a read does: its lines cut and handed to the runner together.
    static void handOver(
        Runner& runner, QByteArray& buffer, const QByteArray& bytes, const std::optional<QUuid>& experienceToken);

private:
    void readAvailable();
    void handleExit(int exitCode, bool crashed, int signal);
    void flushTrailingOutput();
    void resumeReading(const platform::ChildProcess* child);

    Runner* m_runner;
    QPointer<platform::ChildProcess> m_child;
    RunnerLaunchRequest m_request;
    QByteArray m_buffer;
};

} // namespace sorvi
