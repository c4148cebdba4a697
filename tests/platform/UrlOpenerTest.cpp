#include "platform/UrlOpener.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

// Puts the stand-in xdg-open first on PATH for the scope.
class XdgUrlOpenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        savedPath = qgetenv("PATH");
        // The folder is put in front of PATH and does not replace it, so the other programs are
        // still found.
        qputenv("PATH", test::supportPath(QStringLiteral("urlopener")).toUtf8() + ':' + savedPath);
        qputenv("SORVI_FAKE_XDG_OPEN_LOG", logPath().toUtf8());
    }
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        qunsetenv("SORVI_FAKE_XDG_OPEN_LOG");
    }

    QString logPath() const { return folder.filePath(QStringLiteral("xdg-open.log")); }
    QString loggedArguments() const
    {
        QFile log(logPath());
        // A log that does not exist yet reads as empty, so it can be polled.
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    QTemporaryDir folder;
    QByteArray savedPath;
};

TEST_F(XdgUrlOpenerTest, HandsTheEncodedUrlOverAsOneArgument)
{
    platform::XdgUrlOpener opener;
    ASSERT_TRUE(opener.open(QUrl::fromLocalFile(QStringLiteral("/opt/sorvi/help/en/quick start.html"))));
    ASSERT_TRUE(test::waitUntil([this] { return !loggedArguments().isEmpty(); }));
    EXPECT_EQ(loggedArguments(), QStringLiteral("file:///opt/sorvi/help/en/quick%20start.html\n"));
}

TEST_F(XdgUrlOpenerTest, RefusesWhatIsNotAnAbsoluteUrl)
{
    platform::XdgUrlOpener opener;
    for (const QUrl& url : {QUrl(), QUrl(QStringLiteral("--help")), QUrl(QStringLiteral("help/en/home.html"))}) {
        EXPECT_FALSE(opener.open(url)) << url.toString().toStdString();
    }
    // Gives a program started by mistake time to write its log.
    test::processEvents(200);
    EXPECT_TRUE(loggedArguments().isEmpty());
}

} // namespace
