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
    QByteArray output;
    test::waitUntil([&] {
        output += child.readAllStandardOutput();
        return output.contains('\n');
    });
    return output.left(output.indexOf('\n')).trimmed().toLongLong();
}

struct Finish
{
    bool done = false;
    int exitCode = 0;
    bool crashed = false;
    int signal = 0;
};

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
    const qint64 helper = readHelperPid(child);
    ASSERT_GT(helper, 0);

    QElapsedTimer elapsed;
    elapsed.start();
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
    EXPECT_FALSE(child.signalGroup(SIGTERM));
    test::processEvents(50);
    EXPECT_FALSE(finish.done);
}

TEST(ProcessLauncher, ATimeOutKillsTheWholeGroup)
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("helper.pid"));
    ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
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
