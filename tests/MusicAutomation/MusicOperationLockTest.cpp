#include "MusicAutomation/MusicOperationLock.h"

#include "Common/DomainError.h"
#include "platform/Locations.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <dirent.h>
#include <system_error>

using namespace sorvi;

namespace {

int openDescriptorCount()
{
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder))
            ++count;
        ::closedir(folder);
    }
    return count;
}

// Leaves the lock free whatever a test did.
struct LockTest : ::testing::Test
{
    void TearDown() override
    {
        for (const char* owner : {"runner", "regroup", "repair"})
            releaseMusicOperationLock(QString::fromLatin1(owner));
    }
};

} // namespace

TEST_F(LockTest, OneOwnerAtATimeAndNeverReentrant)
{
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    EXPECT_FALSE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    EXPECT_FALSE(tryAcquireMusicOperationLock(QStringLiteral("regroup")));

    // Only the holder can let go.
    releaseMusicOperationLock(QStringLiteral("repair"));
    EXPECT_FALSE(tryAcquireMusicOperationLock(QStringLiteral("regroup")));
    releaseMusicOperationLock(QStringLiteral("runner"));
    releaseMusicOperationLock(QStringLiteral("runner"));
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("regroup")));
}

TEST_F(LockTest, TheLockFileStaysBehindPrivateAndReusable)
{
    releaseMusicOperationLock(QStringLiteral("runner"));
    ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("repair")));
    releaseMusicOperationLock(QStringLiteral("repair"));
    const QFileInfo file(musicOperationLockFilePath());
    ASSERT_TRUE(file.exists());
    EXPECT_EQ(file.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("repair")));
}

TEST_F(LockTest, AnotherProcessHoldingTheFileKeepsEveryoneOutWithoutLeaks)
{
    QDir().mkpath(QFileInfo(musicOperationLockFilePath()).path());
    QProcess holder;
    holder.start(QStringLiteral("python3"),
        {QStringLiteral("-c"),
            QStringLiteral("import fcntl,sys\nf=open(sys.argv[1],'a')\nfcntl.flock(f,fcntl.LOCK_EX)\n"
                           "print('held',flush=True)\nsys.stdin.read()"),
            musicOperationLockFilePath()});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("held"));

    const int before = openDescriptorCount();
    for (int attempt = 0; attempt < 20; ++attempt)
        EXPECT_FALSE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    EXPECT_EQ(openDescriptorCount(), before);

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
}

TEST_F(LockTest, AFileWhereTheFolderBelongsIsAnErrorAndLeavesTheLockFree)
{
    const QString folder = platform::dataHomeDirectory() + QStringLiteral("/Sorvi");
    const QString aside = folder + QStringLiteral(".aside");
    QDir().rename(folder, aside);
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_THROW(tryAcquireMusicOperationLock(QStringLiteral("runner")), DomainError);
    QFile::remove(folder);
    QDir().rename(aside, folder);
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
}
