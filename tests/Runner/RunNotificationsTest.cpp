// Run-finished notifications and their suppression, and the once-per-run
// network warning with its hint for Simplified Chinese.
#include "Common/NotificationManager.h"
#include "Runner/RunNotificationCenter.h"
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "platform/DesktopNotifications.h"

#include <QJsonArray>
#include <QMutex>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// Puts a recorder in the place of the desktop's notification service and checks which requests
// reach it. The recorder installs itself process-wide when built and clears that place when
// destroyed, so it has to exist before the code under test sends anything, and only one should
// live at a time. The network warning is driven by direct calls to noteNetworkIssue(), while the
// end-of-run message comes from a real Runner that plays a scripted scenario. Both are judged by
// the list that requests() returns.
class RecordingCenter final : public platform::DesktopNotifications
{
public:
    RecordingCenter() { platform::setDesktopNotifications(this); }
    ~RecordingCenter() override { platform::setDesktopNotifications(nullptr); }
    // Answers within the call itself, so permission is granted without an event loop having to
    // turn.
    void requestAuthorization(platform::NotificationAuthorizationOptions, AuthorizationCompletion completion) override
    {
        completion(true, {});
    }
    // Reads the field at the time of the call, so a test can change the answer halfway through.
    void authorizationStatus(StatusCompletion completion) override { completion(status); }
    void add(const platform::NotificationRequest& request) override
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
    }
    // Returns a copy made under the lock, which a caller can walk through while add() appends
    // more.
    QList<platform::NotificationRequest> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }
    // Not covered by the mutex, unlike the list of requests.
    platform::NotificationAuthorizationStatus status = platform::NotificationAuthorizationStatus::authorized;

private:
    mutable QMutex m_mutex;
    QList<platform::NotificationRequest> m_requests;
};

TEST(RunNotifications, NetworkWarningOnTheThirdIssueOrAtOnceWhenForced)
{
    test::ScopedUserDefaults defaults;
    RecordingCenter center;
    auto manager = NotificationManager::create(&center);
    Runner runner;
    RunNotificationCenter notifications(runner, manager.get());

    // Two unforced issues stay silent and the third sends the warning. The forced fourth adds
    // nothing, so the count stays at 1.
    notifications.noteNetworkIssue(QStringLiteral("timeout"), false);
    notifications.noteNetworkIssue(QStringLiteral("timeout"), false);
    EXPECT_TRUE(center.requests().isEmpty());
    notifications.noteNetworkIssue(QStringLiteral("timeout"), false);
    notifications.noteNetworkIssue(QStringLiteral("timeout"), true);
    ASSERT_EQ(center.requests().size(), 1) << "once per run, forced or not";
    EXPECT_EQ(center.requests()[0].title, QStringLiteral("Network Problems"));
    EXPECT_EQ(center.requests()[0].body, RunNotificationCenter::networkDegradedNotificationBody(false));

    // The reset lifts the once-per-run block. A single forced issue is then enough, without
    // counting to three, and the total goes from 1 to 2.
    notifications.resetRun();
    notifications.noteNetworkIssue(QStringLiteral("install failed"), true);
    EXPECT_EQ(center.requests().size(), 2) << "a new run may warn again, a forced issue at once";

    center.status = platform::NotificationAuthorizationStatus::denied;
    // Without this reset the warning already sent would block the next one, and the check would
    // pass whatever the permission says.
    notifications.resetRun();
    for (int i = 0; i < 3; ++i)
        notifications.noteNetworkIssue(QStringLiteral("timeout"), false);
    EXPECT_EQ(center.requests().size(), 2) << "nothing while notifications are denied";
}

TEST(RunNotifications, SimplifiedChineseHint)
{
    struct Case
    {
        const char* code;
        QStringList preferred;
        bool expected;
    };
    // An explicit language code decides alone: zh-Hant stays false even with zh-Hans-CN preferred.
    // With "system" the first preferred language decides, so en-US ahead of zh-Hans-CN gives
    // false, as does an empty list.
    const QList<Case> cases = {
        {"zh-Hans", {}, true},
        {"zh-CN", {"en-US"}, true},
        {"zh-Hant", {"zh-Hans-CN"}, false},
        {"system", {"zh-Hans-CN", "en"}, true},
        {"system", {"zh-CN"}, true},
        {"system", {"zh-Hant-TW"}, false},
        {"system", {"en-US", "zh-Hans-CN"}, false},
        {"system", {}, false},
        {"ja", {"zh-Hans"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            RunNotificationCenter::prefersSimplifiedChineseHints(QString::fromLatin1(c.code), c.preferred), c.expected)
            << c.code << " " << c.preferred.join(QLatin1Char(',')).toStdString();

    const QString plain = RunNotificationCenter::networkDegradedNotificationBody(false);
    const QString hinted = RunNotificationCenter::networkDegradedNotificationBody(true);
    // The hint is added after the unchanged plain text and a line break. The size check below
    // makes sure that something follows the break.
    EXPECT_TRUE(hinted.startsWith(plain + QLatin1Char('\n')));
    EXPECT_GT(hinted.size(), plain.size() + 1);
}

class RunFinishedNotification : public ::testing::Test
{
protected:
    // Plays a run whose only step is to exit with the given code, and returns what had been
    // requested shortly after it ended.
    QList<platform::NotificationRequest> finish(RunTrigger trigger, IncrementalDiscoveryMode mode, int exitCode)
    {
        folder.writeScenario({{"steps", QJsonArray{QJsonObject{{"exit", exitCode}}}}});
        RunnerServices services = recording.services(prerequisites, folder.runnerScript());
        // With no notification service handed in, the runner's requests arrive at the fixture's
        // center, where the tests count them.
        services.notifications = nullptr;
        Runner runner(services);
        RunConfig config;
        config.allLibrary = true;
        config.hanFamilyMode = QStringLiteral("smart");
        config.incrementalDiscoveryMode = mode;
        runner.run(config, trigger);
        // Compares the kind and not the whole status, because the exit code differs between the
        // tests.
        EXPECT_TRUE(test::waitUntil([&] { return runner.status().kind == RunnerStatus::Kind::done; }, 20000));
        // The status can turn to done before the notification is sent. The extra time lets a late
        // one arrive, which matters most where none is expected.
        test::processEvents(50);
        return center.requests();
    }

    test::ScopedUserDefaults defaults;
    RecordingCenter center;
    test::FakeRunnerFolder folder;
    test::FakePrerequisites prerequisites;
    // Must stay declared ahead of recording, which is built from it.
    test::EventRecorder recorder;
    test::RecordingServices recording{recorder};
};

// The child prints no track before it exits with 0, so this check has nothing to tell.
TEST_F(RunFinishedNotification, QuietScheduledCheckForNewTracksIsSuppressed)
{
    EXPECT_TRUE(finish(RunTrigger::scheduled, IncrementalDiscoveryMode::persistentId, 0).isEmpty());
}

// The same run as above except for exit code 1, which is enough to lift the suppression.
TEST_F(RunFinishedNotification, FailedScheduledCheckIsNotified)
{
    const auto requests = finish(RunTrigger::scheduled, IncrementalDiscoveryMode::persistentId, 1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].title, QStringLiteral("Scheduled Run Finished"));
    EXPECT_EQ(requests[0].body, QStringLiteral("Scheduled run ended with exit code 1."));
}

// Differs from the suppressed case in the trigger alone: a run started by hand reports its
// success.
TEST_F(RunFinishedNotification, ManualRunIsNotified)
{
    const auto requests = finish(RunTrigger::manual, IncrementalDiscoveryMode::persistentId, 0);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].body, QStringLiteral("Manual run completed successfully."));
}

} // namespace
} // namespace sorvi
