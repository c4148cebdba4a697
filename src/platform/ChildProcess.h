#pragma once

#include <QList>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

class QSocketNotifier;
class QTimer;

namespace sorvi::platform {

struct ChildProcessSpec
{
    QString program;
    QStringList arguments;
    // nullopt: the child inherits the application's environment; otherwise
    // it gets exactly this one (an empty one stays empty).
    std::optional<QProcessEnvironment> environment;
    QString workingDirectory;
    // Standard error joins standard output.
    bool mergeChannels = false;
    // Standard input reads the null device instead of a pipe.
    bool nullStandardInput = false;
    // Standard output and error go to the null device.
    bool discardOutput = false;
    // Standard error is appended to this file instead of a pipe.
    QString standardErrorFile = {};
    // An entry ("NAME=value") of environment unique to this child: what
    // carries it when the child ends or is killed is killed with its group,
    // even a helper that started a session of its own.
    QString environmentTag = {};
    // Standard output (with standard error when merged) comes through a pipe
    // this object reads itself, so that its reading can be paused: a paused
    // child blocks once the pipe is full. Reads only on the event loop, so
    // not for waitForFinished with a talkative child.
    bool pausableOutput = false;
};

// One escalation step: the signal sent to the whole group, then the wait
// before the next step.
struct StopStep
{
    int signal = 0;
    int delayMs = 0;
};

// One child in a process group of its own, read asynchronously through
// signals on the owning thread (which needs an event loop). Signals go to the
// whole group, so helpers the child started are stopped with it. When the
// child ends, whatever is left of its group is killed; destroying the object
// kills the group and reaps the child.
class ChildProcess : public QObject
{
    Q_OBJECT

public:
    explicit ChildProcess(QObject* parent = nullptr);
    ~ChildProcess() override;

    // False when the child could not be started; errorString() says why and
    // finished() is not emitted.
    bool start(const ChildProcessSpec& spec);
    QString errorString() const { return m_errorString; }

    // Also the process-group id; 0 before a start.
    qint64 pid() const { return m_pid; }
    bool isRunning() const;

    qint64 write(const QByteArray& data);
    void closeWriteChannel();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    // Stops or resumes reading a pausable output. Once the child has ended,
    // what its pipe holds is read whether paused or not.
    void setOutputPaused(bool paused);

    // kill(-pgid, signal); false when the child is not running.
    bool signalGroup(int signal);
    // Sends each step's signal to the group and waits its delay unless the
    // child has ended meanwhile; ends with SIGKILL to the group.
    void stopGroup(const QList<StopStep>& steps);
    // SIGKILL to the group now.
    void killGroup();

    // Blocks; for worker threads only.
    bool waitForFinished(int msecs);

signals:
    void readyReadStandardOutput();
    void readyReadStandardError();
    // crashed is true (with the signal number) when a signal ended the child.
    void finished(int exitCode, bool crashed, int signal);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void runStopStep();
    void sweepGroup();
    void readOutputPipe();
    // Takes what the pipe holds now, up to a bound: a helper that kept the
    // pipe open may still be writing.
    void drainOutputPipe();
    void closeOutputPipe();

    QProcess m_process;
    QString m_environmentTag;
    QString m_errorString;
    qint64 m_pid = 0;
    bool m_ended = false;
    QList<StopStep> m_pendingSteps;
    QTimer* m_stopTimer = nullptr;
    // A pausable output's read end and what was read of it.
    bool m_readsOutput = false;
    int m_outputFd = -1;
    QSocketNotifier* m_outputNotifier = nullptr;
    QByteArray m_output;
    bool m_outputPaused = false;
};

// Sends a signal to a whole process group; false when none of it is left.
bool signalProcessGroup(qint64 pgid, int signal);

// Makes the child of a QProcess the leader of a new process group. Call
// before start().
void placeInOwnProcessGroup(QProcess& process);

} // namespace sorvi::platform
