// Starts the built application the way a desktop session would, with a
// private home, and ends it the way a session logout does.
#include "App/SharedDisplay.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

namespace platform = sorvi::platform;

// Offscreen and on a real X display (Xvfb in the test command).
class SorviBinary : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SorviBinary, StaysUpThenExitsCleanlyOnSigtermWithFirstLaunchSettings)
{
    const QString qpa = QString::fromLatin1(GetParam());
    std::optional<sorvi::test::SharedDisplay> display;
    if (qpa == u"xcb") {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "no X display; run the tests under xvfb-run";
        display.emplace();
    }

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
    // Up once the first launch has written its settings (the signal handlers
    // are in place by then); a loaded machine may take seconds to get there.
    const QString settings = root.filePath(QStringLiteral("XDG_CONFIG_HOME/Sorvi/ink.talvo.sorvimusic.json"));
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(settings) && waited.elapsed() < 30000 && !sorvi.waitForFinished(100)) { }
    EXPECT_FALSE(sorvi.waitForFinished(1000)) << "exited early: " << sorvi.readAll().toStdString();
    ASSERT_EQ(sorvi.state(), QProcess::Running);
    ASSERT_TRUE(QFile::exists(settings));

    ::kill(static_cast<pid_t>(sorvi.processId()), SIGTERM);
    ASSERT_TRUE(sorvi.waitForFinished(10000));
    EXPECT_EQ(sorvi.exitStatus(), QProcess::NormalExit) << sorvi.readAll().toStdString();
    EXPECT_EQ(sorvi.exitCode(), 0);

    QFile file(settings);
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

// Without a session bus address (a desktop without D-Bus, a shell with X
// forwarding) a termination signal at any moment of start-up ends the
// application within a few seconds, and nothing it started stays behind.
TEST(SorviStartup, EndsSoonWhenSignalledAtAnyMomentOfStartUp)
{
    const QString binary = qEnvironmentVariable("SORVI_BINARY_DIR") + QStringLiteral("/src/App/sorvi");
    ASSERT_TRUE(QFile::exists(binary)) << binary.toStdString();
    const QString qpa = qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("offscreen") : QStringLiteral("xcb");
    std::optional<sorvi::test::SharedDisplay> display;
    if (qpa == u"xcb")
        display.emplace();

    struct Launch
    {
        int delayMs;
        std::unique_ptr<QTemporaryDir> root;
        std::unique_ptr<QProcess> process;
        qint64 pid = 0;
        QElapsedTimer sinceSignal;
    };
    // Moments from just after the process starts to well after its window is
    // up; a few at a time, so the run stays short on two cores.
    std::vector<int> delays;
    for (int ms = 20; ms <= 2600; ms += 120)
        delays.push_back(ms);
    constexpr size_t together = 4;
    constexpr qint64 limitMs = 10000;

    for (size_t first = 0; first < delays.size(); first += together) {
        std::vector<Launch> batch;
        for (size_t i = first; i < std::min(delays.size(), first + together); ++i) {
            Launch launch;
            launch.delayMs = delays[i];
            launch.root = std::make_unique<QTemporaryDir>();
            ASSERT_TRUE(launch.root->isValid());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
                const QString folder = launch.root->filePath(QString::fromLatin1(name));
                QDir().mkpath(folder);
                environment.insert(QString::fromLatin1(name), folder);
            }
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), qpa);
            launch.process = std::make_unique<QProcess>();
            launch.process->setProcessEnvironment(environment);
            launch.process->setProcessChannelMode(QProcess::MergedChannels);
            // Its own process group: whatever it starts can be found after.
            launch.process->setChildProcessModifier([] { ::setsid(); });
            launch.process->start(binary, {});
            ASSERT_TRUE(launch.process->waitForStarted(5000));
            launch.pid = launch.process->processId();
            batch.push_back(std::move(launch));
        }
        QElapsedTimer clock;
        clock.start();
        std::vector<bool> signalled(batch.size(), false);
        std::vector<bool> ended(batch.size(), false);
        size_t left = batch.size();
        while (left > 0) {
            for (size_t i = 0; i < batch.size(); ++i) {
                Launch& launch = batch[i];
                if (!signalled[i] && clock.elapsed() >= launch.delayMs) {
                    ::kill(static_cast<pid_t>(launch.pid), SIGTERM);
                    launch.sinceSignal.start();
                    signalled[i] = true;
                }
                if (signalled[i] && !ended[i]) {
                    if (launch.process->state() == QProcess::NotRunning || launch.process->waitForFinished(1)) {
                        ended[i] = true;
                        --left;
                    } else if (launch.sinceSignal.elapsed() > limitMs) {
                        ADD_FAILURE() << "still running " << limitMs << " ms after SIGTERM sent " << launch.delayMs
                                      << " ms into start-up";
                        ::kill(-static_cast<pid_t>(launch.pid), SIGKILL);
                        launch.process->waitForFinished(5000);
                        ended[i] = true;
                        --left;
                    }
                }
            }
            QThread::msleep(5);
        }
        for (Launch& launch : batch) {
            SCOPED_TRACE(launch.delayMs);
            const QByteArray output = launch.process->readAll();
            if (launch.process->exitStatus() == QProcess::NormalExit) {
                EXPECT_EQ(launch.process->exitCode(), 0) << output.toStdString();
            }
            // Nothing of its group outlives it (an autolaunched bus, a child
            // stuck between fork and exec).
            QElapsedTimer grace;
            grace.start();
            while (::kill(-static_cast<pid_t>(launch.pid), 0) == 0 && grace.elapsed() < 3000)
                QThread::msleep(20);
            EXPECT_NE(::kill(-static_cast<pid_t>(launch.pid), 0), 0) << "a process of its group stayed behind";
            ::kill(-static_cast<pid_t>(launch.pid), SIGKILL);
        }
    }
}

} // namespace
