// Run log files: clean-up of old logs and failures that end the log early.
#include "Runner/RunLog.h"
#include "Common/AppLog.h"
#include "Runner/RunnerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <utime.h>

namespace sorvi {
namespace {

// Checks RunLog against real files, from two sides. For clean-up, touch() fills a temporary folder
// with files of chosen size and age, and cleanupOldRunLogs() is given a function that reads the
// modification time touch() set. For logs that end early, the writeBytes hook is replaced so that
// writing fails at a chosen call, and the test then reads back the run's own file and the
// application log.
void touch(const QString& path, qint64 size, int ageSeconds)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    if (size > 0)
        file.resize(size);
    file.close();
    // Set after the file is closed, since writing or resizing it later would move the modification
    // time back to now.
    const time_t when = time(nullptr) - ageSeconds;
    utimbuf times{when, when};
    utime(QFile::encodeName(path).constData(), &times);
}

TEST(RunLogCleanup, KeepsTenNewestAndAtMostTwoGibibytes)
{
    QTemporaryDir dir;
    // Files made in one burst share a birth time; the ages are set on the
    // modification time and read from there.
    auto modified = [](const QFileInfo& info) { return info.lastModified(); };
    // Ages fall from 100 s for number 0 to 89 s for number 11. Of twelve logs ten may stay, so 0
    // and 1 go, and each takes its summary along.
    for (int i = 0; i < 12; ++i) {
        touch(dir.filePath(QStringLiteral("sorvi_%1.log").arg(i)), 10, 100 - i);
        touch(dir.filePath(QStringLiteral("sorvi_%1.summary.json").arg(i)), 1, 100 - i);
    }
    // Both are far older than the run logs yet must stay: one has the prefix but not the ending of
    // a run log, the other the ending but not the prefix.
    touch(dir.filePath(QStringLiteral("sorvi_old.txt")), 1, 1000);
    touch(dir.filePath(QStringLiteral("app.log")), 1, 1000);
    RunLog::cleanupOldRunLogs(dir.path(), modified);
    QStringList left = QDir(dir.path()).entryList(QDir::Files);
    for (const char* gone : {"sorvi_0.log", "sorvi_1.log", "sorvi_0.summary.json", "sorvi_1.summary.json"})
        EXPECT_FALSE(left.contains(QLatin1String(gone))) << gone;
    for (const char* kept : {"sorvi_2.log", "sorvi_11.log", "sorvi_2.summary.json", "sorvi_old.txt", "app.log"})
        EXPECT_TRUE(left.contains(QLatin1String(kept))) << kept;

    QTemporaryDir big;
    const qint64 oneAndAHalf = 1536LL * 1024 * 1024; // sparse files
    // The newest, b2, takes 1.5 GiB. Adding b1 would make 3 GiB, over the limit of 2, so b1 and b0
    // go although three files are well under the limit of ten.
    for (int i = 0; i < 3; ++i)
        touch(big.filePath(QStringLiteral("sorvi_b%1.log").arg(i)), oneAndAHalf, 100 - i);
    RunLog::cleanupOldRunLogs(big.path(), modified);
    EXPECT_EQ(QDir(big.path()).entryList(QDir::Files), QStringList{QStringLiteral("sorvi_b2.log")});
}

TEST(RunLogFile, WriteFailureEndsTheLogAndReportsIt)
{
    RunLog log;
    int writes = 0;
    // The first two calls reach the file. From the third on, the counter alone makes the result
    // false and the file is not touched.
    log.writeBytes = [&writes](QFile& file, const QByteArray& bytes) {
        return ++writes <= 2 && file.write(bytes) == bytes.size() && file.flush();
    };
    log.start(QStringLiteral("run-a"));
    EXPECT_TRUE(log.isOpen());
    log.write(QStringLiteral("INFO: refused by a full disk"));
    EXPECT_FALSE(log.isOpen());
    log.write(QStringLiteral("INFO: dropped"));
    log.finish(); // nothing to finish
    QFile file(RunLog::fileURL(QStringLiteral("run-a")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QLatin1String("=== Sorvi Log Started: ")));
    EXPECT_FALSE(text.contains(QLatin1String("Log Ended")));
    EXPECT_FALSE(text.contains(QLatin1String("dropped")));
    // The failure message has to be in the file before it is read below.
    AppLog::flush();
    QFile app(AppLog::logFileURL());
    ASSERT_TRUE(app.open(QIODevice::ReadOnly));
    EXPECT_TRUE(app.readAll().contains("[Runner] Log write failed for run_id=run-a: "));

    RunLog header;
    // Here the very first write fails, so start() itself must leave the log closed.
    header.writeBytes = [](QFile&, const QByteArray&) { return false; };
    header.start(QStringLiteral("run-b"));
    EXPECT_FALSE(header.isOpen());
    EXPECT_EQ(QFileInfo(RunLog::fileURL(QStringLiteral("run-b"))).size(), 0);
}

} // namespace
} // namespace sorvi
