// Starts the built application the way a desktop session would, with a
// private home, and ends it the way a session logout does.
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

namespace platform = sorvi::platform;

// Offscreen always; a real X display (Xvfb in the test command) when there
// is one.
class SorviBinary : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SorviBinary, StaysUpThenExitsCleanlyOnSigtermWithFirstLaunchSettings)
{
    const QString qpa = QString::fromLatin1(GetParam());
    if (qpa == u"xcb" && qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display";

    const QString binary = qEnvironmentVariable("SORVI_BINARY_DIR") + QStringLiteral("/src/App/sorvi");
    ASSERT_TRUE(QFile::exists(binary)) << binary.toStdString();

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = root.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        environment.insert(QString::fromLatin1(name), folder);
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), qpa);
    // No session bus: nothing reaches the desktop's notification service.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    QProcess sorvi;
    sorvi.setProcessEnvironment(environment);
    sorvi.setProcessChannelMode(QProcess::MergedChannels);
    sorvi.start(binary, {});
    ASSERT_TRUE(sorvi.waitForStarted(5000));
    EXPECT_FALSE(sorvi.waitForFinished(2000)) << "exited early: " << sorvi.readAll().toStdString();
    ASSERT_EQ(sorvi.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(sorvi.processId()), SIGTERM);
    ASSERT_TRUE(sorvi.waitForFinished(10000));
    EXPECT_EQ(sorvi.exitStatus(), QProcess::NormalExit) << sorvi.readAll().toStdString();
    EXPECT_EQ(sorvi.exitCode(), 0);

    QFile file(root.filePath(QStringLiteral("XDG_CONFIG_HOME/Sorvi/ink.talvo.sorvimusic.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject values
        = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("values")).toObject();
    const auto stored = [&](const char* key) { return values.value(QString::fromLatin1(key)).toObject(); };
    EXPECT_EQ(
        stored("scheduleMode").value(QStringLiteral("string")).toString(), QStringLiteral("incremental_discovery"));
    EXPECT_EQ(stored("preventClosedLidSleepMode").value(QStringLiteral("string")).toString(), QStringLiteral("off"));
    EXPECT_TRUE(stored("albumProtectionEnabled").value(QStringLiteral("bool")).toBool());
    EXPECT_EQ(stored("menuBarMode").value(QStringLiteral("string")).toString(), QStringLiteral("always"));
    EXPECT_EQ(stored("lastSeenBuildNumber").value(QStringLiteral("int")).toVariant().toLongLong(),
        platform::infoValue(QString::fromLatin1(platform::InfoKey::Version)).toString().toLongLong());
}

INSTANTIATE_TEST_SUITE_P(Platforms, SorviBinary, ::testing::Values("offscreen", "xcb"));

} // namespace
