// A runner group that a killed application left behind is ended at the next
// start, and only that very group.
#include "Runner/RunnerGroupRecord.h"
#include "Runner/RunnerTestSupport.h"
#include "support/ProcessProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace sorvi {
namespace {

// A leader in a group of its own that leaves a helper behind which ignores
// SIGINT and SIGTERM, as a runner's helper can.
const char* const GroupScript = R"(
import os, signal, sys, time
if os.fork() == 0:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(os.getpid()))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    time.sleep(60)
    os._exit(0)
time.sleep(60)
)";

TEST(RunnerGroupRecord, TheNextStartEndsOnlyTheGroupAKilledInstanceLeft)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("helper.pid"));
    QProcess leader;
    leader.setChildProcessModifier([] { ::setpgid(0, 0); });
    leader.start(test::pythonExecutable(), {QStringLiteral("-c"), QString::fromLatin1(GroupScript), pidFile});
    ASSERT_TRUE(leader.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(pidFile); }, 10000));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 helper = file.readAll().toLongLong();
    const auto group = platform::processGroupIdentity(leader.processId());
    ASSERT_TRUE(group);

    struct Case
    {
        const char* name;
        RunnerGroupRecord::Entry entry;
    };
    platform::ProcessGroupIdentity otherLeader = *group;
    ++otherLeader.leaderStartTicks;
    platform::ProcessGroupIdentity otherBoot = *group;
    otherBoot.bootID = QStringLiteral("00000000-0000-0000-0000-000000000000");
    const Case untouched[] = {
        {"its application still runs", RunnerGroupRecord::entryOfThisApplication(*group)},
        {"the number now leads another group", {otherLeader, 0, 0}},
        {"recorded before a reboot", {otherBoot, 0, 0}},
    };
    for (const Case& c : untouched) {
        RunnerGroupRecord::save(c.entry);
        EXPECT_FALSE(RunnerGroupRecord::stopLeftover(RunnerGroupRecord::load(), 200)) << c.name;
        EXPECT_FALSE(test::processIsGone(helper)) << c.name;
    }

    // The application is killed: its child goes, the helper stays in the
    // group; the next start ends it, SIGKILL after the ignored SIGTERM.
    RunnerGroupRecord::save({*group, 0, 0});
    ::kill(pid_t(leader.processId()), SIGKILL);
    ASSERT_TRUE(leader.waitForFinished(10000));
    ASSERT_FALSE(test::processIsGone(helper));
    EXPECT_TRUE(RunnerGroupRecord::stopLeftover(RunnerGroupRecord::load(), 200));
    EXPECT_TRUE(test::waitForProcessGone(helper, 5000));
    EXPECT_FALSE(QFile::exists(RunnerGroupRecord::fileURL()));
    EXPECT_FALSE(RunnerGroupRecord::stopLeftover(RunnerGroupRecord::load(), 200)) << "nothing left to end";
}

} // namespace
} // namespace sorvi
