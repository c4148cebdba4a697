#include "Common/AppSupport.h"
#include "Common/AppLog.h"
#include "Common/FileIO.h"
#include "platform/Locations.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

class LegacyRunnerFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(appSupportDirectory()).removeRecursively();
        QDir(legacyRunnerDirectory()).removeRecursively();
        // The log only creates its folder once per process.
        QDir().mkpath(QFileInfo(AppLog::logFileURL()).path());
        AppLog::flush();
        QFile::remove(AppLog::logFileURL());
    }

    static void put(const QString& folder, const QString& name, const QByteArray& contents)
    {
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static QString logText()
    {
        AppLog::flush();
        return QString::fromUtf8(contents(AppLog::logFileURL()));
    }
};

} // namespace

TEST_F(LegacyRunnerFiles, FolderIsCreatedUnderTheDataHome)
{
    const QString folder = appSupportDirectory();
    EXPECT_EQ(folder, platform::dataHomeDirectory() + QStringLiteral("/Sorvi"));
    EXPECT_TRUE(QDir(folder).exists());
}

TEST_F(LegacyRunnerFiles, StoreLocationsFollowFlags)
{
    const QString support = appSupportDirectory();
    const QString legacy = legacyRunnerDirectory();
    const QStringList plain = persistentStoreFileURLs(false, false);
    ASSERT_EQ(plain.size(), 12);
    EXPECT_EQ(plain.first(), support + QStringLiteral("/cache.json"));
    EXPECT_EQ(plain.last(), support + QStringLiteral("/pid_incremental_state_enhanced.json"));

    const QStringList all = persistentStoreFileURLs(true, true);
    ASSERT_EQ(all.size(), 48);
    EXPECT_EQ(all.mid(0, 12), plain);
    EXPECT_EQ(all[12], support + QStringLiteral("/cache.json.tmp"));
    EXPECT_EQ(all[24], legacy + QStringLiteral("/cache.json"));
    EXPECT_EQ(all[36], legacy + QStringLiteral("/cache.json.tmp"));
    EXPECT_EQ(persistentStoreFileURLs(true, false).size(), 24);
}

TEST_F(LegacyRunnerFiles, MissingLegacyFolderCopiesAndLogsNothing)
{
    EXPECT_TRUE(StorageMigration::copyLegacyCacheFiles().isEmpty());
    EXPECT_EQ(logText(), QStringLiteral("<missing>"));
}

TEST_F(LegacyRunnerFiles, CopiesOnlyMissingJsonObjectsAndLogsThemInOrder)
{
    const QString legacy = legacyRunnerDirectory();
    const QString support = appSupportDirectory();
    put(legacy, QStringLiteral("run_state.json"), "{\"legacy\":true}");
    put(support, QStringLiteral("run_state.json"), "{\"current\":true}");
    put(legacy, QStringLiteral("cache.json"), "[1,2]"); // not an object
    put(legacy, QStringLiteral("cache_v2.json"), "{}"); // empty object is fine
    put(legacy, QStringLiteral("cache_traditional.json"), "{\"k\":1}");
    put(legacy, QStringLiteral("cache_enhanced.json"), "not json");
    put(legacy, QStringLiteral("cache_v2.json.tmp"), "{}"); // temporary twins never move

    const QStringList copied = StorageMigration::copyLegacyCacheFiles();
    EXPECT_EQ(copied, (QStringList{QStringLiteral("cache_traditional.json"), QStringLiteral("cache_v2.json")}));
    EXPECT_EQ(contents(support + QStringLiteral("/run_state.json")), QByteArray("{\"current\":true}"));
    EXPECT_EQ(contents(support + QStringLiteral("/cache_traditional.json")), QByteArray("{\"k\":1}"));
    EXPECT_FALSE(QFile::exists(support + QStringLiteral("/cache.json")));
    EXPECT_FALSE(QFile::exists(support + QStringLiteral("/cache_v2.json.tmp")));
    // The legacy folder is left as it was.
    EXPECT_EQ(contents(legacy + QStringLiteral("/cache_v2.json")), QByteArray("{}"));

    const QString log = logText();
    EXPECT_TRUE(log.endsWith(QStringLiteral("] [StorageMigration] Copied legacy cache files to Application Support: "
                                            "cache_traditional.json, cache_v2.json\n")))
        << log.toStdString();
    EXPECT_EQ(log.count(QLatin1Char('\n')), 1);

    // A second start finds nothing left to copy.
    EXPECT_TRUE(StorageMigration::copyLegacyCacheFiles().isEmpty());
}

TEST_F(LegacyRunnerFiles, FailedCopyIsLoggedAndLeavesNoPartialFile)
{
    const QString legacy = legacyRunnerDirectory();
    const QString support = appSupportDirectory();
    put(legacy, QStringLiteral("run_state_v2.json"), "{\"a\":1}");
    // The disk fills up once the copy's temporary file is written.
    setAtomicWriteFault([support](const QString& path) -> std::optional<QString> {
        if (path.startsWith(support))
            return QStringLiteral("No space left on device");
        return std::nullopt;
    });
    const QStringList copied = StorageMigration::copyLegacyCacheFiles();
    setAtomicWriteFault({});

    EXPECT_TRUE(copied.isEmpty());
    EXPECT_FALSE(QFile::exists(support + QStringLiteral("/run_state_v2.json")));
    EXPECT_TRUE(
        logText().contains(QStringLiteral("[StorageMigration] Skipped run_state_v2.json: No space left on device")))
        << logText().toStdString();
    // Neither the file nor the temporary it was written through is left.
    EXPECT_EQ(QDir(support).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The next start copies it.
    EXPECT_EQ(StorageMigration::copyLegacyCacheFiles(), QStringList{QStringLiteral("run_state_v2.json")});
}
