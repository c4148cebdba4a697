// The remaining time of a real run: the history it leaves for the next run
// like it, and the sample lines of a verbose run's log.
#include "Runner/RunRemainingTime.h"
#include "Runner/ProgressETAEstimator.h"
#include "Runner/RunLog.h"
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// Checks what a run leaves behind about its own timing. One test plays a real run of ten tracks
// through a Runner and then looks in two places: the user defaults, where the profile is stored
// under historyKey(), and the run's log file, where a verbose run writes its samples. The other
// test pins the exact text of that key, which joins the script's fingerprint with the options,
// because a later run finds the profile only under an identical key.
TEST(RunRemainingTime, FinishedRunLeavesItsProfileAndVerboseLogsSamples)
{
    test::ScopedUserDefaults defaults;
    defaults->set(QStringLiteral("enableLogging"), true);
    test::FakeRunnerFolder folder;
    test::FakePrerequisites prerequisites;
    test::EventRecorder recorder;
    test::RecordingServices recording(recorder);
    QJsonArray steps;
    // Ten pauses of 0.6 s make a run of about 6 s: long enough for the duration check of more than
    // 5 s, and short enough that samples 5 s apart number two at most.
    for (int i = 1; i <= 10; ++i) {
        steps.append(QJsonObject{{"line", QStringLiteral("[%1/10] track").arg(i)}});
        steps.append(QJsonObject{{"sleep", 0.6}});
    }
    folder.writeScenario({{"steps", steps}});
    RunnerServices services = recording.services(prerequisites, folder.runnerScript());
    // With no estimation service handed in, the run still has to store a profile and log its
    // samples, as checked below.
    services.estimation = nullptr;
    Runner runner(services);
    RunConfig config;
    config.verbose = true;
    config.hanFamilyMode = QStringLiteral("smart");
    runner.run(config, RunTrigger::manual);
    // Waits for exit code 0 in particular, so a run that fails ends in a timeout here.
    ASSERT_TRUE(test::waitUntil([&] { return runner.status() == RunnerStatus::done(0); }, 30000));

    // Built anew from the same options and script file, as the next run like it would do.
    const QString key
        = RunRemainingTime::historyKey(config, RunRemainingTime::scriptFingerprint(folder.runnerScript()));
    const auto stored = platform::UserDefaults::standard().dataValue(key);
    ASSERT_TRUE(stored) << key.toStdString();
    const auto profiles = ProgressETAProfile::decodeList(*stored);
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->size(), 1);
    EXPECT_EQ(profiles->first().total, 10);
    EXPECT_GT(profiles->first().duration, 5.0);
    EXPECT_GE(profiles->first().observations.size(), 5);
    // The last observation has to be the finished state, 10 of 10.
    EXPECT_EQ(profiles->first().observations.last().completed, 10);

    QFile log(RunLog::fileURL(runner.diagnosticRunID()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The display part is either "< 1" or a whole number, while the writes part must be exactly 0.
    const QRegularExpression sample(QStringLiteral(
        R"(ETA_SAMPLE\|elapsed=\d+\.\d\|completed=\d+\|total=10\|remaining=\d+\.\d\|writes=0\|display=(< 1|\d+))"));
    const qsizetype samples = text.count(sample);
    EXPECT_GE(samples, 1);
    EXPECT_LE(samples, 2) << "at most one every 5 s";
    EXPECT_FALSE(runner.outputLines().join(QLatin1Char('\n')).contains(QLatin1String("ETA_SAMPLE|")))
        << "samples go to the log only";
}

TEST(RunRemainingTime, HistoryKeyFollowsTheScriptAndTheOptions)
{
    RunConfig config;
    config.languages = {QStringLiteral("jp"), QStringLiteral("kr")};
    config.hanFamilyMode = QStringLiteral("smart");
    // The languages are joined by a comma into one field. The region is not set, which leaves an
    // empty field between original_language and smart.
    EXPECT_EQ(RunRemainingTime::historyKey(config, QStringLiteral("ab")),
        QStringLiteral("Sorvi.ETA.v2.ab.false|false|false|false|jp,kr|false|0|true|true|original_language||smart|6|4"));
    // Turns the third of the leading flags to true, and the region below fills the empty field, so
    // each of the two options leads to a different history.
    config.ignoreCache = true;
    config.forceTargetRegionCode = QStringLiteral("JP");
    EXPECT_EQ(RunRemainingTime::historyKey(config, QStringLiteral("ab")),
        QStringLiteral(
            "Sorvi.ETA.v2.ab.false|false|true|false|jp,kr|false|0|true|true|original_language|JP|smart|6|4"));

    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("sorvim.py"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing writes out the buffered bytes, so that the fingerprint is taken from the full
    // content.
    file.close();
    EXPECT_EQ(RunRemainingTime::scriptFingerprint(script),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const QString missing = RunRemainingTime::scriptFingerprint(dir.filePath(QStringLiteral("gone.py")));
    EXPECT_EQ(missing.size(), 36) << "an unreadable script gets a fresh key that no run finds again";
    // Two calls for the same missing path must differ, or runs with unreadable scripts would share
    // a history.
    EXPECT_NE(missing, RunRemainingTime::scriptFingerprint(dir.filePath(QStringLiteral("gone.py"))));
}

} // namespace
} // namespace sorvi
