// Back-pressure on the child's output: what was read and not yet applied
// stays within a bound, the child waits instead, and nothing is lost.
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "support/ProcessProbe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace sorvi {
namespace {

constexpr qsizetype Limit = 256 << 10;
// Room for one read past the limit: a read is what the pipe held.
constexpr qsizetype ReadSlack = 64 << 10;

class RunnerBackPressure : public ::testing::Test
{
protected:
    RunnerBackPressure()
    {
        // About 4 MB of lines, numbered, with characters of several bytes:
        // reads cut them anywhere.
        QFile file(output());
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < 40000; ++i) {
            const QString line
                = QStringLiteral("line %1 東京 ñ %2").arg(i, 6, 10, QLatin1Char('0')).arg(QString(60, u'x'));
            lines.append(line);
            file.write(line.toUtf8() + '\n');
        }
    }

    QString output() const { return folder.file(QStringLiteral("output.txt")); }
    QString marker() const { return folder.file(QStringLiteral("wrote-everything")); }

    // Starts a run that plays the output, and stops serving the main thread
    // once it began: nothing read is applied from then on.
    std::unique_ptr<Runner> startBurstWithoutTakingIt(const QJsonArray& before, const QJsonArray& after)
    {
        QJsonArray steps = before;
        steps.append(QJsonObject{{"line", "ready"}});
        steps.append(QJsonObject{{"play", output()}});
        // The marker file is made once everything was written.
        steps.append(QJsonObject{{"first_time", marker()}, {"steps", QJsonArray()}});
        for (const QJsonValue& step : after)
            steps.append(step);
        folder.writeScenario({{"dump", folder.file(QStringLiteral("dump.json"))}, {"steps", steps}});
        auto runner = std::make_unique<Runner>(recording.services(prerequisites, folder.runnerScript()));
        runner->setOutputBacklogLimitBytes(Limit);
        RunConfig config;
        config.hanFamilyMode = QStringLiteral("smart");
        runner->run(config, RunTrigger::manual);
        // Once the child's lines flow ("ready" may have scrolled out).
        EXPECT_TRUE(test::waitUntil(
            [&] {
                const QStringList& shown = runner->outputLines();
                return shown.contains(QStringLiteral("ready"))
                    || (!shown.isEmpty() && shown.last().startsWith(QLatin1String("line ")));
            },
            20000));
        for (int i = 0; i < 40; ++i) {
            QThread::msleep(50);
            largestBacklog = std::max(largestBacklog, runner->outputBacklogBytes());
        }
        return runner;
    }

    qint64 childPid() const
    {
        QFile dump(folder.file(QStringLiteral("dump.json")));
        dump.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(dump.readAll()).object().value(QStringLiteral("pid")).toInteger();
    }

    test::ScopedUserDefaults defaults;
    test::FakeRunnerFolder folder;
    test::FakePrerequisites prerequisites;
    test::EventRecorder recorder;
    test::RecordingServices recording{recorder};
    QStringList lines;
    qsizetype largestBacklog = 0;
};

TEST_F(RunnerBackPressure, ABurstBeyondTheLimitWaitsInTheChildAndArrivesWhole)
{
    auto runner = startBurstWithoutTakingIt({}, {QJsonObject{{"line", "after"}}});
    EXPECT_GT(largestBacklog, 0);
    EXPECT_LE(largestBacklog, Limit + ReadSlack) << "the reader went on reading what nobody took";
    EXPECT_FALSE(QFile::exists(marker())) << "the child was never held up";

    ASSERT_TRUE(test::waitUntil([&] { return runner->status().kind == RunnerStatus::Kind::done; }, 120000));
    EXPECT_TRUE(QFile::exists(marker()));
    EXPECT_EQ(runner->status(), RunnerStatus::done(0));
    // Every line echoed once, in order, across the pauses (the runner's
    // own lines stand before and after the child's).
    QStringList echoed;
    for (const QString& event : recorder.events())
        if (event.startsWith(QLatin1String("console [Sorvi] ")))
            echoed.append(event.mid(16));
    QStringList expected = lines;
    expected.prepend(QStringLiteral("ready"));
    expected.append(QStringLiteral("after"));
    echoed = echoed.mid(echoed.indexOf(QStringLiteral("ready")));
    echoed = echoed.first(echoed.lastIndexOf(QStringLiteral("after")) + 1);
    ASSERT_EQ(echoed.size(), expected.size());
    EXPECT_TRUE(echoed == expected) << "lines were lost, cut or reordered";
    // The runner's own closing lines may follow the child's, shown or not
    // yet when the status turns.
    const QStringList shown = runner->outputLines();
    const qsizetype afterAt = shown.lastIndexOf(QStringLiteral("after"));
    ASSERT_GT(afterAt, 0);
    EXPECT_EQ(shown.at(afterAt - 1), lines.last());
    for (const QString& line : shown.sliced(afterAt + 1))
        EXPECT_FALSE(line.startsWith(QLatin1String("line "))) << "a child's line came after its last";
    EXPECT_TRUE(test::waitUntil([&] { return runner->outputBacklogBytes() == 0; }));
}

// The child, blocked on its full pipe while nothing is taken, ignores the
// polite signals; the stop's escalation still ends it, its helper with it.
TEST_F(RunnerBackPressure, AStopWhileReadingIsHeldUpEndsTheGroup)
{
    const QString helperPidFile = folder.file(QStringLiteral("helper.pid"));
    auto runner = startBurstWithoutTakingIt(
        {QJsonObject{{"signals", QJsonObject{{"SIGINT", "ignore"}, {"SIGTERM", "ignore"}}}},
            QJsonObject{
                {"grandchild", QJsonObject{{"seconds", 60}, {"pidfile", helperPidFile}, {"ignore_signals", true}}}}},
        {QJsonObject{{"sleep", 60}}});
    ASSERT_FALSE(QFile::exists(marker()));
    const qint64 child = childPid();
    QFile pidFile(helperPidFile);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 helper = pidFile.readAll().trimmed().toLongLong();
    ASSERT_GT(child, 0);
    ASSERT_GT(helper, 0);

    runner->stop();
    // The escalation runs on the reader's thread: the main thread still
    // takes nothing while it does.
    EXPECT_TRUE(test::waitForProcessGone(child, 10000));
    EXPECT_TRUE(test::waitForProcessGone(helper, 3000));
    ASSERT_TRUE(test::waitUntil([&] { return runner->status().kind == RunnerStatus::Kind::done; }, 60000));
    EXPECT_EQ(runner->status(), RunnerStatus::done(9));
    EXPECT_FALSE(runner->isRunning());
}

TEST_F(RunnerBackPressure, ShuttingDownWhileReadingIsHeldUpEndsTheGroup)
{
    const QString helperPidFile = folder.file(QStringLiteral("helper.pid"));
    auto runner = startBurstWithoutTakingIt(
        {QJsonObject{{"grandchild", QJsonObject{{"seconds", 60}, {"pidfile", helperPidFile}}}}}, {});
    ASSERT_FALSE(QFile::exists(marker()));
    const qint64 child = childPid();
    QFile pidFile(helperPidFile);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 helper = pidFile.readAll().trimmed().toLongLong();
    ASSERT_GT(helper, 0);
    QElapsedTimer elapsed;
    elapsed.start();
    runner.reset();
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_TRUE(test::waitForProcessGone(child, 3000));
    EXPECT_TRUE(test::waitForProcessGone(helper, 3000));
}

} // namespace
} // namespace sorvi
