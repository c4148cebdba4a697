/*
 * Starts real shell scripts and checks how children are grouped, read, paused, stopped and reaped.
 * Most tests connect a Finish record before the start, run the event loop until it is marked done,
 * and then look at the exit status and the output. Many scripts leave a sleeping helper behind and
 * print its pid, because the end of the shell alone does not show that its process group is gone.
 * The last test checks the same for a launcher call that runs into its time limit.
 */
#include "platform/ChildProcess.h"
#include "platform/ProcessLauncher.h"

#include "support/ProcessProbe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

using namespace sorvi;
using namespace sorvi::platform;

namespace {

ChildProcessSpec shell(const QString& script)
{
    ChildProcessSpec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"), script};
    return spec;
}

// The first line a child prints: the pid of the helper it left running.
qint64 readHelperPid(ChildProcess& child)
{
    // The output may arrive in pieces, so it is gathered until a newline shows that the pid is
    // complete. When nothing arrives in time the result is 0, which several tests rule out with
    // ASSERT_GT. Anything read after the newline is dropped, so a test that needs later output has
    // to read it itself.
    QByteArray output;
    test::waitUntil([&] {
        output += child.readAllStandardOutput();
        return output.contains('\n');
    });
    return output.left(output.indexOf('\n')).trimmed().toLongLong();
}

// Takes the arguments of the finished signal. done is needed because a child that ended with
// status 0 otherwise looks the same as one still running.
struct Finish
{
    bool done = false;
    int exitCode = 0;
    bool crashed = false;
    int signal = 0;
};

// Call this before start, so that a child which ends at once is still recorded. The record is
// filled by reference while the event loop runs.
void track(ChildProcess& child, Finish& finish)
{
    QObject::connect(&child, &ChildProcess::finished, [&finish](int code, bool crashed, int signal) {
        finish = {true, code, crashed, signal};
    });
}

} // namespace

TEST(ChildProcess, RunsInItsOwnProcessGroupAndReportsItsExitStatus)
{
    ChildProcess child;
    Finish finish;
    track(child, finish);
    // ps prints the group of the shell, whose pid is $$. The two agree only when the child leads a
    // group of its own, and pid() has to keep its value after the end for the comparison below.
    ASSERT_TRUE(child.start(shell(QStringLiteral("ps -o pgid= -p $$; exit 7"))));
    ASSERT_TRUE(test::waitUntil([&] { return finish.done; }));
    EXPECT_EQ(child.readAllStandardOutput().trimmed().toLongLong(), child.pid());
    EXPECT_EQ(finish.exitCode, 7);
    EXPECT_FALSE(finish.crashed);
}

TEST(ChildProcess, AnEmptyEnvironmentReachesTheChildEmpty)
{
    ChildProcess child;
    Finish finish;
    track(child, finish);
    ChildProcessSpec spec;
    spec.program = QStringLiteral("/usr/bin/env");
    // An environment that is set but empty must not be taken for a wish to inherit the parent's.
    // With no variables, env prints nothing.
    spec.environment = QProcessEnvironment();
    ASSERT_TRUE(child.start(spec));
    ASSERT_TRUE(test::waitUntil([&] { return finish.done; }));
    EXPECT_EQ(child.readAllStandardOutput(), QByteArray());
}

TEST(ChildProcess, StandardErrorIsAppendedToTheGivenFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("stderr.log"));
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("kept\n");
    existing.close();
    ChildProcess child;
    Finish finish;
    track(child, finish);
    ChildProcessSpec spec = shell(QStringLiteral("echo out; echo err >&2"));
    // The file already holds a line, so a writer that truncated it would lose "kept". Redirected
    // this way, standard error no longer comes through readAllStandardError.
    spec.standardErrorFile = path;
    ASSERT_TRUE(child.start(spec));
    ASSERT_TRUE(test::waitUntil([&] { return finish.done; }));
    EXPECT_EQ(child.readAllStandardOutput(), QByteArray("out\n"));
    EXPECT_EQ(child.readAllStandardError(), QByteArray());
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("kept\nerr\n"));
}

TEST(ChildProcess, StopEscalatesToKillAndLeavesNoHelperBehind)
{
    ChildProcess child;
    Finish finish;
    track(child, finish);
    // Both the child and its helper ignore the polite signals.
    ASSERT_TRUE(child.start(shell(QStringLiteral("trap '' INT TERM; sleep 60 & echo $!; while :; do sleep 1; done"))));
    // An ignored signal stays ignored across exec, so the sleep started after the trap ignores
    // both signals too. Its pid on the output also proves that the trap is in place before the
    // stop begins.
    const qint64 helper = readHelperPid(child);
    ASSERT_GT(helper, 0);

    QElapsedTimer elapsed;
    elapsed.start();
    // Each pair is a signal and the milliseconds granted before the next step. Both signals are
    // ignored here, so about 100 + 100 ms pass before the kill; the check below asks for 150,
    // which leaves room for coarse timers.
    child.stopGroup({{SIGINT, 100}, {SIGTERM, 100}});
    ASSERT_TRUE(test::waitUntil([&] { return finish.done; }, 5000));
    EXPECT_GE(elapsed.elapsed(), 150);
    EXPECT_TRUE(finish.crashed);
    EXPECT_EQ(finish.signal, SIGKILL);
    EXPECT_TRUE(test::waitForProcessGone(helper, 3000));
}

TEST(ChildProcess, AHelperHoldingTheOutputDoesNotDelayTheEndAndIsKilled)
{
    ChildProcess child;
    Finish finish;
    track(child, finish);
    // The helper inherits the shell's standard output and keeps the pipe open for 60 seconds after
    // the shell has exited. Waiting for the end of the output would overrun the 3 second limit
    // below.
    ASSERT_TRUE(child.start(shell(QStringLiteral("sleep 60 & echo $!; exit 0"))));
    const qint64 helper = readHelperPid(child);
    ASSERT_TRUE(test::waitUntil([&] { return finish.done; }, 3000));
    EXPECT_EQ(finish.exitCode, 0);
    EXPECT_TRUE(test::waitForProcessGone(helper, 3000));
}

TEST(ChildProcess, DestroyingARunningChildKillsItsGroup)
{
    qint64 helper = 0;
    qint64 leader = 0;
    {
        ChildProcess child;
        // wait keeps the shell alive as long as its helper, so both are still running when the
        // block ends and the destructor has to deal with them.
        ASSERT_TRUE(child.start(shell(QStringLiteral("sleep 60 & echo $!; wait"))));
        helper = readHelperPid(child);
        leader = child.pid();
    }
    EXPECT_TRUE(test::waitForProcessGone(leader, 3000));
    EXPECT_TRUE(test::waitForProcessGone(helper, 3000));
}

TEST(ChildProcess, AMissingProgramIsReportedWithoutFinishing)
{
    ChildProcess child;
    Finish finish;
    track(child, finish);
    ChildProcessSpec spec;
    spec.program = QStringLiteral("/nonexistent/tool");
    EXPECT_FALSE(child.start(spec));
    EXPECT_FALSE(child.errorString().isEmpty());
    // No process was started, so there is no group to signal. The events run afterwards would
    // deliver a finished signal that had only been queued.
    EXPECT_FALSE(child.signalGroup(SIGTERM));
    test::processEvents(50);
    EXPECT_FALSE(finish.done);
}

// A pausable output: while paused nothing is read, so a child that writes
// more than its pipe holds blocks; resumed, everything arrives in order,
// standard error merged where it was written.
TEST(ChildProcess, APausedOutputBlocksTheChildAndResumesWithNothingLost)
{
    QTemporaryDir folder;
    // Touching the marker is the script's last command, so the file exists only once all the
    // output has been written.
    const QString marker = folder.filePath(QStringLiteral("wrote-everything"));
    ChildProcess child;
    Finish finish;
    track(child, finish);
    QByteArray output;
    int reads = 0;
    QObject::connect(&child, &ChildProcess::readyReadStandardOutput, [&] {
        ++reads;
        output += child.readAllStandardOutput();
    });
    ChildProcessSpec spec
        = shell(QStringLiteral("echo first; echo second >&2; seq 1 200000; echo last >&2; touch '%1'").arg(marker));
    // The expected text depends on the merging: "second" and "last" go to standard error and must
    // still stand in their places among the numbers.
    spec.mergeChannels = true;
    spec.pausableOutput = true;
    child.setOutputPaused(true);
    ASSERT_TRUE(child.start(spec));
    // With its newlines, seq 1 200000 makes 1,288,895 bytes, far beyond the 64 KiB a Linux pipe
    // holds by default. The shell is therefore stuck long before the touch, however long it is
    // given.
    test::processEvents(1000);
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(QFile::exists(marker)) << "the child wrote past a full pipe nobody read";
    EXPECT_FALSE(finish.done);

    child.setOutputPaused(false);
    ASSERT_TRUE(test::waitUntil([&] { return finish.done; }, 20000));
    // Takes whatever had not been read by the handler when finished arrived.
    output += child.readAllStandardOutput();
    QByteArray expected = "first\nsecond\n";
    for (int i = 1; i <= 200000; ++i)
        expected += QByteArray::number(i) + '\n';
    expected += "last\n";
    // The size is compared first and the content only as a truth value, so a failure does not
    // print over a megabyte of text.
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected) << "the output was cut, reordered or lost across the pause";
    EXPECT_EQ(finish.exitCode, 0);
}

// After the exit what the pipe holds is taken even while paused, and a
// helper keeping the pipe open does not hold the end up.
TEST(ChildProcess, APausedOutputStillGivesWhatThePipeHeldAtTheExit)
{
    ChildProcess child;
    Finish finish;
    track(child, finish);
    // seq 1 5000 makes 23,893 bytes, which fit into a default Linux pipe. The shell can thus write
    // everything and exit although nobody reads.
    ChildProcessSpec spec = shell(QStringLiteral("sleep 60 & echo $!; seq 1 5000; exit 3"));
    spec.pausableOutput = true;
    child.setOutputPaused(true);
    ASSERT_TRUE(child.start(spec));
    ASSERT_TRUE(test::waitUntil([&] { return finish.done; }, 5000));
    EXPECT_EQ(finish.exitCode, 3);
    const QByteArray output = child.readAllStandardOutput();
    const qint64 helper = output.left(output.indexOf('\n')).toLongLong();
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(output.endsWith("\n4999\n5000\n"));
    // One line for the helper's pid and 5000 for the numbers.
    EXPECT_EQ(output.count('\n'), 5001);
    EXPECT_TRUE(test::waitForProcessGone(helper, 3000));
}

// A child blocked on its full pipe still gets the stop's signals and is
// reaped with its group.
TEST(ChildProcess, StopWhileTheOutputIsPausedEndsTheGroup)
{
    ChildProcess child;
    Finish finish;
    track(child, finish);
    ChildProcessSpec spec
        = shell(QStringLiteral("trap '' INT TERM; sleep 60 & echo $!; while :; do echo blocked-on-a-full-pipe; done"));
    spec.pausableOutput = true;
    ASSERT_TRUE(child.start(spec));
    const qint64 helper = readHelperPid(child);
    ASSERT_GT(helper, 0);
    // The pause comes after the pid has been read, since a paused output would never deliver it.
    // The 300 ms that follow let the endless echo fill the pipe and block.
    child.setOutputPaused(true);
    test::processEvents(300);
    child.stopGroup({{SIGINT, 100}, {SIGTERM, 100}});
    ASSERT_TRUE(test::waitUntil([&] { return finish.done; }, 5000));
    EXPECT_TRUE(finish.crashed);
    EXPECT_EQ(finish.signal, SIGKILL);
    EXPECT_TRUE(test::waitForProcessGone(helper, 3000));
    EXPECT_TRUE(test::waitForProcessGone(child.pid(), 3000));
}

TEST(ProcessLauncher, ATimeOutKillsTheWholeGroup)
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("helper.pid"));
    ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    // wait makes the shell last as long as the 60 second sleep, well past the limit of 300 ms. The
    // file hands the helper's pid to the test after both should be gone.
    request.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(pidFile)};
    request.timeoutMs = 300;
    const ProcessResult result = QProcessLauncher().run(request);
    EXPECT_TRUE(result.timedOut);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 helper = file.readAll().trimmed().toLongLong();
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(test::waitForProcessGone(helper, 3000));
}
