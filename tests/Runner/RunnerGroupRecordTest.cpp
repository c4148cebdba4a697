// A runner group that a killed application left behind is ended at the next
// start, and only that very group.
#include "Runner/RunnerGroupRecord.h"
#include "Runner/RunnerTestSupport.h"
#include "platform/FileSafety.h"
#include "support/LogWatch.h"
#include "support/ProcessProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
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

// A helper of the runner that starts a session of its own leaves the group;
// it keeps the run's ID in its environment, which finds it.
const char* const SessionScript = R"(
import os, signal, sys, time
if os.fork() == 0:
    os.setsid()
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(os.getpid()))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    time.sleep(60)
    os._exit(0)
time.sleep(60)
)";

TEST(RunnerGroupRecord, TheNextStartEndsAHelperThatLeftForASessionOfItsOwn)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("helper.pid"));
    const QString tag = QStringLiteral("SORVIM_RUN_ID=") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcessEnvironment environment;
    environment.insert(tag.section(QLatin1Char('='), 0, 0), tag.section(QLatin1Char('='), 1));
    QProcess leader;
    leader.setProcessEnvironment(environment);
    leader.setChildProcessModifier([] { ::setpgid(0, 0); });
    leader.start(test::pythonExecutable(), {QStringLiteral("-c"), QString::fromLatin1(SessionScript), pidFile});
    ASSERT_TRUE(leader.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(pidFile); }, 10000));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 helper = file.readAll().toLongLong();
    const auto cleanUp = qScopeGuard([helper] { ::kill(pid_t(helper), SIGKILL); });
    auto group = platform::processGroupIdentity(leader.processId());
    ASSERT_TRUE(group);
    ASSERT_NE(::getpgid(pid_t(helper)), pid_t(group->groupID)) << "the helper left the group";
    group->environmentTag = tag;

    // The application is killed, then its runner; the helper lives on
    // outside the group until the next start.
    RunnerGroupRecord::save({*group, 0, 0});
    ::kill(pid_t(leader.processId()), SIGKILL);
    ASSERT_TRUE(leader.waitForFinished(10000));
    ASSERT_FALSE(test::processIsGone(helper));
    EXPECT_TRUE(RunnerGroupRecord::stopLeftover(RunnerGroupRecord::load(), 200));
    EXPECT_TRUE(test::waitForProcessGone(helper, 5000));
    EXPECT_FALSE(QFile::exists(RunnerGroupRecord::fileURL()));
}

// The record is written through the atomic writer: a link planted at its
// path never gets what it points to replaced.
TEST(RunnerGroupRecord, StoreLinkToWhatIsNotARegularFileOrOutsideTheDataFolderIsLeftAlone)
{
    QTemporaryDir outside;
    const QString pipe = outside.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Tests cannot always make a device node: a file seen as one.
    const QString device = outside.filePath(QStringLiteral("device"));
    QFile deviceFile(device);
    ASSERT_TRUE(deviceFile.open(QIODevice::WriteOnly));
    deviceFile.write("device");
    deviceFile.close();
    platform::setFileTypeOverride([device](const QString& path) -> std::optional<unsigned> {
        if (QFileInfo(path).canonicalFilePath() == QFileInfo(device).canonicalFilePath())
            return S_IFCHR;
        return std::nullopt;
    });
    const auto restore = qScopeGuard([] { platform::setFileTypeOverride({}); });
    const QString missing = outside.filePath(QStringLiteral("missing.json"));

    const auto group = platform::processGroupIdentity(::getpgrp());
    const RunnerGroupRecord::Entry entry{
        group.value_or(platform::ProcessGroupIdentity{2, 1, QStringLiteral("boot"), {}}), 0, 0};
    for (const QString& target : {pipe, device, missing}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(RunnerGroupRecord::fileURL());
        ASSERT_TRUE(QFile::link(target, RunnerGroupRecord::fileURL()));
        const test::LogWatch log;
        RunnerGroupRecord::save(entry);
        EXPECT_EQ(QFile::symLinkTarget(RunnerGroupRecord::fileURL()), target);
        EXPECT_EQ(log.count(QStringLiteral("[Files] Nothing written: ") + RunnerGroupRecord::fileURL()), 1);
    }
    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_TRUE(deviceFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(deviceFile.readAll(), QByteArray("device"));
    EXPECT_FALSE(QFileInfo::exists(missing));
    QFile::remove(RunnerGroupRecord::fileURL());
}

} // namespace
} // namespace sorvi
