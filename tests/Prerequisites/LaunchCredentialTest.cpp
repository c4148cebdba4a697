#include "Common/Localization.h"
#include "Prerequisites/AppleDeveloperCredentials.h"
#include "Prerequisites/AppleDeveloperLaunch.h"
#include "Prerequisites/AppleDeveloperTokenSigning.h"
#include "Prerequisites/AppleDeveloperTokenVerification.h"
#include "Prerequisites/PrerequisiteTestSupport.h"
#include "platform/AlertPresenter.h"
#include "platform/DesktopNotifications.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingAlertPresenter.h"

#include <QCoreApplication>
#include <QMutex>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace sorvi;
using namespace sorvi::test;
using Credential = AppleDeveloperLaunchCredential;

namespace {

class FakeNotifications final : public platform::DesktopNotifications
{
public:
    FakeNotifications() { platform::setDesktopNotifications(this); }
    ~FakeNotifications() override { platform::setDesktopNotifications(nullptr); }
    void requestAuthorization(platform::NotificationAuthorizationOptions, AuthorizationCompletion done) override
    {
        done(true, {});
    }
    void authorizationStatus(StatusCompletion done) override
    {
        done(platform::NotificationAuthorizationStatus::authorized);
    }
    void add(const platform::NotificationRequest& request) override
    {
        QMutexLocker locker(&mutex);
        added.append(request);
    }
    int count()
    {
        QMutexLocker locker(&mutex);
        return static_cast<int>(added.size());
    }
    QMutex mutex;
    QList<platform::NotificationRequest> added;
};

// Counts the settings requests while it lives.
struct SettingsRequests
{
    SettingsRequests()
    {
        connection = QObject::connect(
            &PrerequisiteEvents::instance(), &PrerequisiteEvents::openAppleTokenSettingsRequested, [this] { ++count; });
    }
    ~SettingsRequests() { QObject::disconnect(connection); }
    int size() const { return count; }
    int count = 0;
    QMetaObject::Connection connection;
};

class LaunchCredentialTest : public ::testing::Test
{
protected:
    // A pasted token that expired yesterday: configured but unusable.
    void storeExpiredToken()
    {
        const QByteArray claims = QStringLiteral(R"({"iss":"TEAM123456","exp":%1})")
                                      .arg(QDateTime::currentDateTimeUtc().addDays(-1).toSecsSinceEpoch())
                                      .toLatin1();
        const QString token
            = QString::fromLatin1(AppleDeveloperToken::base64URLEncode(R"({"alg":"ES256","kid":"KEY1234567"})") + '.'
                + AppleDeveloperToken::base64URLEncode(claims) + ".c2ln");
        AppleDeveloperToken::saveCredentials({AppleDeveloperTokenSource::pastedToken, {}, {}, {}, token});
    }
    QString expiredText() const
    {
        return AppleDeveloperTokenError::of(AppleDeveloperTokenError::Kind::expired).localizedDescription();
    }
    QString note() const { return localizedString(QStringLiteral("apple_token_fallback_log")).arg(expiredText()); }
    QString blocked() const
    {
        return localizedString(QStringLiteral("apple_token_blocked_message")).arg(expiredText());
    }

    PrerequisitesSandbox sandbox;
    RecordingAlertPresenter presenter;
    FakeNotifications notifications;
};

TEST_F(LaunchCredentialTest, UsableOrAbsentCredentialsLaunchWithoutAsking)
{
    for (bool interactive : {true, false}) {
        EXPECT_EQ(AppleDeveloperToken::launchCredential(interactive), Credential::launch(std::nullopt, std::nullopt));
    }
    const QString token
        = QString::fromLatin1(AppleDeveloperToken::base64URLEncode(R"({"alg":"ES256","kid":"KEY1234567"})") + '.'
            + AppleDeveloperToken::base64URLEncode(R"({"iss":"TEAM123456","exp":4102444800})") + ".c2ln");
    AppleDeveloperToken::saveCredentials({AppleDeveloperTokenSource::pastedToken, {}, {}, {}, token});
    EXPECT_EQ(AppleDeveloperToken::launchCredential(true), Credential::launch(token, std::nullopt));
    EXPECT_TRUE(presenter.shown.isEmpty());
    EXPECT_EQ(notifications.count(), 0);
}

TEST_F(LaunchCredentialTest, TheAlertDecidesAnUnusableCredential)
{
    struct Case
    {
        const char* name;
        int button;
        Credential expected; // filled below
        bool approves;
        bool opensSettings;
    };
    storeExpiredToken();
    const Case cases[] = {
        {"use official", 0, Credential::launch(std::nullopt, note()), true, false},
        {"open settings", 1, Credential::stop(blocked()), false, true},
        {"cancel", 2, Credential::stop(blocked()), false, false},
        {"closed", -1, Credential::stop(blocked()), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfficialFallbackApproval::shared().setApproved(false);
        sandbox.defaults().set(QLatin1String(AppleDeveloperToken::ShowAdvancedSettingsKey), false);
        presenter.shown.clear();
        presenter.answer = c.button;
        SettingsRequests opened;

        EXPECT_EQ(AppleDeveloperToken::launchCredential(true), c.expected);
        ASSERT_EQ(presenter.shown.size(), 1);
        EXPECT_EQ(presenter.shown.first().buttons.size(), 3);
        EXPECT_TRUE(presenter.shown.first().informativeText.contains(expiredText()));
        EXPECT_EQ(OfficialFallbackApproval::shared().approved(), c.approves);
        EXPECT_EQ(
            sandbox.defaults().boolValue(QLatin1String(AppleDeveloperToken::ShowAdvancedSettingsKey)), c.opensSettings);
        EXPECT_EQ(opened.size(), c.opensSettings ? 1 : 0);

        // An approval is remembered: no second alert.
        if (c.approves) {
            EXPECT_EQ(AppleDeveloperToken::launchCredential(true), c.expected);
            EXPECT_EQ(presenter.shown.size(), 1);
        }
    }
    EXPECT_EQ(notifications.count(), 0);

    // Saving a credential forgets the approval, so a failing new one asks again.
    storeExpiredToken();
    presenter.shown.clear();
    AppleDeveloperToken::launchCredential(true);
    EXPECT_EQ(presenter.shown.size(), 1);
}

TEST_F(LaunchCredentialTest, NobodyToAskMeansANotificationEachTime)
{
    storeExpiredToken();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(AppleDeveloperToken::launchCredential(false), Credential::launch(std::nullopt, note()));
        EXPECT_EQ(notifications.count(), attempt);
    }
    EXPECT_TRUE(presenter.shown.isEmpty());
    EXPECT_FALSE(OfficialFallbackApproval::shared().approved());
    EXPECT_TRUE(notifications.added.first().body.contains(expiredText()));
}

TEST_F(LaunchCredentialTest, AWorkerAsksThroughTheGuiThread)
{
    storeExpiredToken();
    presenter.answer = 0;
    auto worker = std::async(std::launch::async, [] { return AppleDeveloperToken::launchCredential(true, 5000); });
    ASSERT_TRUE(
        waitUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    EXPECT_EQ(worker.get(), Credential::launch(std::nullopt, note()));
    EXPECT_EQ(presenter.onGuiThread, QList<bool>{true});
}

TEST_F(LaunchCredentialTest, AWorkerNeverDeadlocksAgainstAGuiThreadWaitingOnIt)
{
    storeExpiredToken();
    presenter.answer = 2;
    // The GUI thread blocks on the worker without running its event loop.
    auto worker = std::async(std::launch::async, [] { return AppleDeveloperToken::launchCredential(true, 300); });
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deadlocked";
    EXPECT_EQ(worker.get(), Credential::launch(std::nullopt, note()));
    EXPECT_EQ(notifications.count(), 1) << "the user is told instead";
    processEvents(100);
    EXPECT_TRUE(presenter.shown.isEmpty()) << "a withdrawn alert never shows up later";
}

TEST_F(LaunchCredentialTest, TokenSettingsOpenOnTheGuiThreadFromAnyThread)
{
    SettingsRequests opened;
    std::async(std::launch::async, [] { AppleDeveloperToken::openTokenSettings(); }).get();
    EXPECT_EQ(opened.size(), 0) << "handed over, not run on the worker";
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_TRUE(sandbox.defaults().boolValue(QLatin1String(AppleDeveloperToken::ShowAdvancedSettingsKey)));
}

class VerificationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sandbox.endpoints().appleMusicAPIBaseURL = server.url();
        sandbox.applyEndpoints();
    }
    std::optional<AppleDeveloperToken::VerificationResult> verify(const QString& token)
    {
        std::optional<AppleDeveloperToken::VerificationResult> result;
        TokenVerificationTask* task = TokenVerificationTask::start(token);
        QObject::connect(task, &TokenVerificationTask::finished,
            [&](const AppleDeveloperToken::VerificationResult& answer) { result = answer; });
        waitUntil([&] { return result.has_value(); }, 10000);
        return result;
    }

    PrerequisitesSandbox sandbox;
    LoopbackHttpServer server;
};

TEST_F(VerificationTest, StatusesDecideTheOutcome)
{
    using Result = AppleDeveloperToken::VerificationResult;
    const std::pair<int, Result> cases[] = {
        {200, Result::accepted()},
        {401, Result::rejected()},
        {403, Result::rejected()},
        {500, Result::inconclusive(QStringLiteral("HTTP 500"))},
        {429, Result::inconclusive(QStringLiteral("HTTP 429"))},
        {404, Result::inconclusive(QStringLiteral("HTTP 404"))},
    };
    for (const auto& [status, expected] : cases) {
        server.route(QStringLiteral("/v1/storefronts/us"), status, R"({"data":[]})");
        EXPECT_EQ(verify(QStringLiteral("tok.en.x")), expected) << status;
    }
    const auto requests = server.requestsFor(QStringLiteral("/v1/storefronts/us"));
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().method, QByteArray("GET"));
    EXPECT_EQ(requests.first().path, QStringLiteral("/v1/storefronts/us"));
    EXPECT_EQ(requests.first().headers.value("authorization"), QList<QByteArray>{"Bearer tok.en.x"});
}

TEST_F(VerificationTest, NoServerIsInconclusiveAndACancelledCheckStaysSilent)
{
    sandbox.endpoints().appleMusicAPIBaseURL = refusedURL();
    sandbox.applyEndpoints();
    const auto refused = verify(QStringLiteral("t"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, AppleDeveloperToken::VerificationResult::Kind::inconclusive);
    EXPECT_FALSE(refused->reason.isEmpty());

    sandbox.endpoints().appleMusicAPIBaseURL = server.url();
    sandbox.applyEndpoints();
    server.route(QStringLiteral("/v1/storefronts/us"), 200, {}, 500);
    TokenVerificationTask* task = TokenVerificationTask::start(QStringLiteral("t"));
    bool finished = false;
    QObject::connect(task, &TokenVerificationTask::finished, [&] { finished = true; });
    task->cancel();
    processEvents(1000);
    EXPECT_FALSE(finished);
}

} // namespace
