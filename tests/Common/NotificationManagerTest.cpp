#include "Common/NotificationManager.h"

#include "platform/SystemLocale.h"
#include "support/TestSupport.h"

#include <QMutex>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace sorvi;
using platform::NotificationAuthorizationStatus;
using platform::NotificationRequest;

namespace {

// Answers status queries with a fixed status, at once or when released.
class FakeCenter final : public platform::DesktopNotifications
{
public:
    NotificationAuthorizationStatus status = NotificationAuthorizationStatus::authorized;
    bool deferAnswers = false;
    bool grantAuthorization = true;
    int statusQueries = 0;
    int authorizationRequests = 0;
    std::vector<NotificationRequest> added;
    std::vector<std::function<void()>> pending;

    void requestAuthorization(
        platform::NotificationAuthorizationOptions options, AuthorizationCompletion completion) override
    {
        ++authorizationRequests;
        lastOptions = options;
        pending.push_back([this, completion] { completion(grantAuthorization, QString()); });
        if (!deferAnswers)
            releaseAnswers();
    }
    void authorizationStatus(StatusCompletion completion) override
    {
        ++statusQueries;
        pending.push_back([this, completion] { completion(status); });
        if (!deferAnswers)
            releaseAnswers();
    }
    void add(const NotificationRequest& request) override { added.push_back(request); }

    void releaseAnswers()
    {
        auto answers = std::move(pending);
        pending.clear();
        for (auto& answer : answers)
            answer();
    }

    platform::NotificationAuthorizationOptions lastOptions;
};

class NotificationManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { platform::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")}); }
    void TearDown() override { platform::setPreferredLanguagesOverride(std::nullopt); }

    test::ScopedUserDefaults defaults;
    FakeCenter center;
    std::shared_ptr<NotificationManager> manager = NotificationManager::create(&center);
};

TEST_F(NotificationManagerTest, BlankTitleOrBodyPostsNothingWithoutAskingTheCenter)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("   "), QStringLiteral("Body")},
        {QStringLiteral("Title"), QStringLiteral(" \n\t\r ")},
        {QString(), QString()},
        {QStringLiteral("\u3000\u00a0"), QStringLiteral("Body")},
    };
    for (const auto& [title, body] : cases)
        manager->post(title, body);
    EXPECT_EQ(center.statusQueries, 0);
    EXPECT_TRUE(center.added.empty());
}

TEST_F(NotificationManagerTest, PostsTrimmedTextsOnlyWhenAuthorisedOrProvisional)
{
    const std::pair<NotificationAuthorizationStatus, bool> cases[] = {
        {NotificationAuthorizationStatus::notDetermined, false},
        {NotificationAuthorizationStatus::denied, false},
        {NotificationAuthorizationStatus::authorized, true},
        {NotificationAuthorizationStatus::provisional, true},
        {NotificationAuthorizationStatus::ephemeral, false},
    };
    for (const auto& [status, posts] : cases) {
        SCOPED_TRACE(static_cast<int>(status));
        center.added.clear();
        center.status = status;
        manager->post(QStringLiteral("  Network slow \n"), QStringLiteral("\tRetrying requests. "));
        ASSERT_EQ(center.added.size(), posts ? 1u : 0u);
        if (posts) {
            const NotificationRequest& request = center.added.front();
            EXPECT_EQ(request.title, QStringLiteral("Network slow"));
            EXPECT_EQ(request.body, QStringLiteral("Retrying requests."));
            EXPECT_TRUE(request.defaultSound);
            EXPECT_FALSE(QUuid::fromString(request.identifier).isNull()) << request.identifier.toStdString();
        }
    }
}

TEST_F(NotificationManagerTest, IdenticalPostsGiveTwoNotificationsWithDistinctIdentifiers)
{
    manager->post(QStringLiteral("Title"), QStringLiteral("Body"));
    manager->post(QStringLiteral("Title"), QStringLiteral("Body"));
    ASSERT_EQ(center.added.size(), 2u);
    EXPECT_NE(center.added[0].identifier, center.added[1].identifier);
}

TEST_F(NotificationManagerTest, AnswerArrivingAfterTheManagerIsGoneIsDropped)
{
    center.deferAnswers = true;
    manager->post(QStringLiteral("Title"), QStringLiteral("Body"));
    manager->postRunFinished(RunTrigger::manual, 0, std::nullopt);
    ASSERT_EQ(center.statusQueries, 2);
    manager.reset();
    center.releaseAnswers();
    EXPECT_TRUE(center.added.empty());
}

struct RunFinishedCase
{
    const char* name;
    RunTrigger trigger;
    int exitCode;
    std::optional<QString> lastError;
    QString title;
    QString body;
};

TEST_F(NotificationManagerTest, RunFinishedTitleAndBodyFollowTriggerExitCodeAndErrorLine)
{
    const RunFinishedCase cases[] = {
        {"scheduled success", RunTrigger::scheduled, 0, QStringLiteral("ignored on success"),
            QStringLiteral("Scheduled Run Finished"), QStringLiteral("Scheduled run completed successfully.")},
        {"blank error line", RunTrigger::manual, 2, QStringLiteral(" \n\t"), QStringLiteral("Manual Run Finished"),
            QStringLiteral("Manual run ended with exit code 2.")},
        {"no error line", RunTrigger::scheduled, -9, std::nullopt, QStringLiteral("Scheduled Run Finished"),
            QStringLiteral("Scheduled run ended with exit code -9.")},
        {"trimmed error line", RunTrigger::manual, 1, QStringLiteral("\n  Music app not responding  \r\n"),
            QStringLiteral("Manual Run Finished"),
            QStringLiteral("Manual run failed with exit code 1: Music app not responding")},
        // Placeholders inside the error line are text, not further arguments.
        {"placeholders in error line", RunTrigger::manual, 3, QStringLiteral("bad value %1 at %2"),
            QStringLiteral("Manual Run Finished"),
            QStringLiteral("Manual run failed with exit code 3: bad value %1 at %2")},
    };
    for (const RunFinishedCase& c : cases) {
        SCOPED_TRACE(c.name);
        center.added.clear();
        manager->postRunFinished(c.trigger, c.exitCode, c.lastError);
        ASSERT_EQ(center.added.size(), 1u);
        EXPECT_EQ(center.added.front().title, c.title);
        EXPECT_EQ(center.added.front().body, c.body);
        EXPECT_TRUE(center.added.front().defaultSound);
        EXPECT_EQ(runFinishedNotificationBody(c.trigger, c.exitCode, c.lastError), c.body);
    }
}

TEST_F(NotificationManagerTest, RunFinishedErrorLineIsRedactedBeforeItIsShown)
{
    manager->postRunFinished(RunTrigger::manual, 1,
        QStringLiteral("HTTP 401 for https://api.example.test/v1/songs?token=s3cr3t "
                       "Authorization: Bearer eyJhbGciOi.payload"));
    ASSERT_EQ(center.added.size(), 1u);
    const QString body = center.added.front().body;
    EXPECT_FALSE(body.contains(QStringLiteral("s3cr3t"))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("eyJhbGciOi"))) << body.toStdString();
    EXPECT_TRUE(body.startsWith(QStringLiteral("Manual run failed with exit code 1: HTTP 401 for ")))
        << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("<redacted>")));
}

TEST_F(NotificationManagerTest, RunFinishedPostsNothingUnlessAllowed)
{
    center.status = NotificationAuthorizationStatus::denied;
    manager->postRunFinished(RunTrigger::scheduled, 1, QStringLiteral("failed"));
    EXPECT_EQ(center.statusQueries, 1);
    EXPECT_TRUE(center.added.empty());
}

TEST_F(NotificationManagerTest, PermissionIsRequestedOnceAndRecordedWhateverTheAnswer)
{
    const QString key = QString::fromLatin1(NotificationManager::PermissionRequestedKey);
    center.grantAuthorization = false;
    center.deferAnswers = true;
    manager->requestPermissionOnce(defaults.defaults());
    ASSERT_EQ(center.authorizationRequests, 1);
    EXPECT_TRUE(center.lastOptions.alert);
    EXPECT_TRUE(center.lastOptions.sound);
    EXPECT_FALSE(defaults->contains(key)) << "recorded before the request completed";

    center.releaseAnswers();
    EXPECT_EQ(defaults->storedBool(key), std::optional<bool>(true));

    manager->requestPermissionOnce(defaults.defaults());
    EXPECT_EQ(center.authorizationRequests, 1);
}

TEST(NotificationManagerShared, UsesTheInstalledServiceAtEachPost)
{
    FakeCenter center;
    platform::setDesktopNotifications(&center);
    NotificationManager::shared().post(QStringLiteral("Title"), QStringLiteral("Body"));
    platform::setDesktopNotifications(nullptr);
    NotificationManager::shared().post(QStringLiteral("Title"), QStringLiteral("Body"));
    EXPECT_EQ(center.added.size(), 1u);
    EXPECT_EQ(&NotificationManager::shared(), &NotificationManager::shared());
}

} // namespace
