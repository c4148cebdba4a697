#include "App/LoginItemManager.h"

#include "Common/AppLog.h"
#include "Common/FileIO.h"
#include "platform/Locations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <vector>

using sorvi::LoginItemManager;

namespace {

QString readText(const QString& path) { return QString::fromUtf8(sorvi::readWholeFile(path).value_or(QByteArray())); }

class LoginItem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile::remove(LoginItemManager::autostartEntryPath());
        QDir(autostartFolder()).removeRecursively();
    }
    void TearDown() override { SetUp(); }
    static QString autostartFolder() { return sorvi::platform::configHomeDirectory() + QStringLiteral("/autostart"); }
};

TEST_F(LoginItem, RegisteringWritesAnAutostartEntryInThePrivateConfigFolder)
{
    const QString path = LoginItemManager::autostartEntryPath();
    ASSERT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/")));
    ASSERT_TRUE(path.endsWith(QStringLiteral("ink.talvo.sorvimusic.desktop")));

    LoginItemManager::apply(true);
    const QString entry = readText(path);
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=")
        + *LoginItemManager::execValue(QCoreApplication::applicationFilePath()) + QLatin1Char('\n')));

    LoginItemManager::apply(true); // again: still one entry, replaced in place
    EXPECT_EQ(readText(path), entry);

    LoginItemManager::apply(false);
    EXPECT_FALSE(QFile::exists(path));
    LoginItemManager::apply(false); // nothing to remove is not an error
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(LoginItem, FailureIsLoggedAndNothingIsThrown)
{
    // A plain file where the folder should be makes the write fail.
    QFile blocker(autostartFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LoginItemManager::apply(true);
    EXPECT_FALSE(QFileInfo(LoginItemManager::autostartEntryPath()).exists());
    sorvi::AppLog::flush();
    EXPECT_TRUE(readText(sorvi::AppLog::logFileURL()).contains(QStringLiteral("LoginItemManager error: ")));
    QFile::remove(autostartFolder());
}

TEST(LoginItemExec, PathsAreQuotedAndEscapedForTheExecLine)
{
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {"/usr/bin/sorvi", "/usr/bin/sorvi"},
        {"/opt/My Apps/sorvi", "\"/opt/My Apps/sorvi\""},
        // Inside quotes \" \$ \` \\ protect the shell characters; the file doubles every backslash.
        {"/tmp/a\"b$c`d\\e", "\"/tmp/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\""},
        {"/tmp/100%/sorvi", "/tmp/100%%/sorvi"},
        {"/tmp/line\nbreak", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(LoginItemManager::execValue(path), expected) << path.toStdString();
    EXPECT_FALSE(LoginItemManager::desktopEntry(QStringLiteral("/tmp/a\nExec=evil")).has_value());
}

} // namespace
