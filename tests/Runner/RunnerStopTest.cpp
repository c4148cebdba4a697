// Stopping a run: the music app quitting, and a runner that ignores the
// interrupt and the terminate signals.
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "platform/MusicAppMonitor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

class FakeMusicAppMonitor final : public platform::MusicAppMonitor
{
public:
    FakeMusicAppMonitor() { platform::setMusicAppMonitor(this); }
    ~FakeMusicAppMonitor() override { platform::setMusicAppMonitor(nullptr); }
    bool isMusicAppRunning() const override { return running; }
    void quit()
    {
        running = false;
        emit musicAppTerminated();
    }
    bool running = true;
};

QString readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

class RunnerStop : public ::testing::Test
{
protected:
    std::unique_ptr<Runner> startRun(const QJsonArray& steps)
    {
        folder.writeScenario({{"signal_log", folder.file(QStringLiteral("signals.txt"))}, {"steps", steps}});
        auto runner = std::make_unique<Runner>(recording.services(prerequisites, folder.runnerScript()));
        RunConfig config;
        config.hanFamilyMode = QStringLiteral("smart");
        runner->run(config, RunTrigger::manual);
        const bool running = test::waitUntil(
            [&] { return runner->isRunning() && runner->outputLines().contains(QStringLiteral("ready")); }, 20000);
        EXPECT_TRUE(running);
        return runner;
    }

    test::ScopedUserDefaults defaults;
    FakeMusicAppMonitor monitor;
    test::FakeRunnerFolder folder;
    test::FakePrerequisites prerequisites;
    test::EventRecorder recorder;
    test::RecordingServices recording{recorder};
};

TEST_F(RunnerStop, MusicAppQuittingStopsTheRunAsCancelled)
{
    auto runner = startRun({QJsonObject{{"signals", QJsonObject{{"SIGINT", "exit:130"}}}},
        QJsonObject{{"line", "ready"}}, QJsonObject{{"sleep", 30}}});
    monitor.quit();
    ASSERT_TRUE(test::waitUntil([&] { return runner->status() == RunnerStatus::done(130); }, 15000));
    const QString log = readAll(RunLog::fileURL(runner->diagnosticRunID()));
    EXPECT_TRUE(log.contains(QLatin1String("INFO: Music.app exited; stopping the active run.")));
    EXPECT_TRUE(log.contains(QLatin1String("INFO: Stopping run and Music.app automation children...")));
    EXPECT_TRUE(log.contains(QLatin1String("INFO: Runner outcome=cancelled, exit_code=130")));
    EXPECT_FALSE(recorder.events().contains(QStringLiteral("recovery.recoverAndRestart 130")))
        << "a stopped run is never restarted";
    EXPECT_TRUE(recorder.events().contains(QStringLiteral("share.endRun"))) << "no share report after a stop";
}

TEST_F(RunnerStop, RunnerThatIgnoresSignalsIsKilledAfterTheEscalation)
{
    auto runner = startRun({QJsonObject{{"signals", QJsonObject{{"SIGINT", "record"}, {"SIGTERM", "record"}}}},
        QJsonObject{{"line", "ready"}}, QJsonObject{{"sleep", 30}}, QJsonObject{{"sleep", 30}},
        QJsonObject{{"sleep", 30}}});
    QElapsedTimer elapsed;
    elapsed.start();
    runner->stop();
    ASSERT_TRUE(test::waitUntil([&] { return runner->status().kind == RunnerStatus::Kind::done; }, 15000));
    EXPECT_GE(elapsed.elapsed(), 2000) << "SIGTERM after 0.8 s, SIGKILL 1.5 s later";
    EXPECT_EQ(runner->status(), RunnerStatus::done(9));
    EXPECT_EQ(readAll(folder.file(QStringLiteral("signals.txt"))), QStringLiteral("SIGINT\nSIGTERM\n"));
}

} // namespace
} // namespace sorvi
