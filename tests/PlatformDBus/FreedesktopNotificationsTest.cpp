/*
 * Drives the notification client against an in-process fake server on the session bus and checks
 * what arrives there. The fixture starts the server before each case; the tests then call the
 * client and turn the event loop until a callback has stored its answer or the server's received
 * list has grown. Both ends live in this process, so waiting without the event loop would keep the
 * server from replying.
 */
#include "platform/dbus/FreedesktopNotifications.h"

#include "Common/NotificationManager.h"
#include "FakeNotificationServer.h"
#include "platform/SystemLocale.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>

#include <gtest/gtest.h>

#include <optional>

using namespace sorvi;
using platform::FreedesktopNotifications;
using platform::NotificationAuthorizationStatus;
using platform::NotificationRequest;

namespace {

// Read once and shared, so that the server claims the very name the client calls.
const QString serviceName = test::FakeNotificationServer::uniqueServiceName();

// Runs against a notification server of its own under a bus name of its own,
// so it never reaches a desktop's real notification server.
class FreedesktopNotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // bus or a server.
        ASSERT_TRUE(bus.isConnected()) << "No D-Bus session bus is reachable; run the tests under dbus-run-session.";
        QString error;
        ASSERT_TRUE(server.start(serviceName, &error)) << error.toStdString();
    }

    // The status the client reports, waited for on the event loop so the
    // in-process server can answer.
    std::optional<NotificationAuthorizationStatus> status()
    {
        QMutex mutex;
        std::optional<NotificationAuthorizationStatus> answer;
        // The answer is stored under a lock, so the helper does not depend on which thread runs
        // the callback. If none comes before the wait ends, the result stays empty.
        client.authorizationStatus([&](NotificationAuthorizationStatus value) {
            QMutexLocker lock(&mutex);
            answer = value;
        });
        test::waitUntil([&] {
            QMutexLocker lock(&mutex);
            return answer.has_value();
        });
        // Called while mutex and answer still exist: the callback refers to both, and may not have
        // fully returned when the poll sees the value.
        client.waitForQueuedCalls();
        return answer;
    }

    // Works like status(). The pair holds whether permission was granted and the error text; an
    // empty optional means no answer came.
    std::optional<std::pair<bool, QString>> requestAuthorization()
    {
        QMutex mutex;
        std::optional<std::pair<bool, QString>> answer;
        client.requestAuthorization({.alert = true, .sound = true}, [&](bool granted, const QString& error) {
            QMutexLocker lock(&mutex);
            answer = {granted, error};
        });
        test::waitUntil([&] {
            QMutexLocker lock(&mutex);
            return answer.has_value();
        });
        client.waitForQueuedCalls();
        return answer;
    }

    // The identifier follows from the title alone, so two requests titled "Run finished" both
    // carry "id-Run finished".
    static NotificationRequest request(const QString& title, const QString& body, bool sound = true)
    {
        return {QStringLiteral("id-") + title, title, body, sound};
    }

    // Declared before the client, so the client is destroyed first, while the server object still
    // exists.
    test::FakeNotificationServer server;
    FreedesktopNotifications client{QStringLiteral("Sorvi"), 2000, serviceName};
};

TEST(FreedesktopNotifications, CallsTheFreedesktopServiceByDefault)
{
    EXPECT_EQ(FreedesktopNotifications().serviceName(), QStringLiteral("org.freedesktop.Notifications"));
}

// The same client is asked before and after the server leaves the bus, so an answer remembered
// from the first round would fail the second.
TEST_F(FreedesktopNotificationsTest, ReachableServerAuthorisesAndAMissingOneDoesNot)
{
    EXPECT_EQ(status(), NotificationAuthorizationStatus::authorized);
    const auto granted = requestAuthorization();
    ASSERT_TRUE(granted.has_value());
    EXPECT_TRUE(granted->first);

    server.stop();
    // A missing server leaves the status undetermined, while an explicit request is answered with
    // a refusal and a reason.
    EXPECT_EQ(status(), NotificationAuthorizationStatus::notDetermined);
    const auto refused = requestAuthorization();
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->first);
    EXPECT_FALSE(refused->second.isEmpty());
}

TEST_F(FreedesktopNotificationsTest, EachRequestBecomesANewNotification)
{
    // Both requests share title, body and identifier and differ only in sound, yet they must
    // arrive as two notifications.
    client.add(request(QStringLiteral("Run finished"), QStringLiteral("All good."), true));
    client.add(request(QStringLiteral("Run finished"), QStringLiteral("All good."), false));
    ASSERT_TRUE(test::waitUntil([this] { return server.received.size() == 2; }));

    for (const auto& notification : server.received) {
        EXPECT_EQ(notification.appName, QStringLiteral("Sorvi"));
        EXPECT_EQ(notification.replacesId, 0u) << "a notification must never replace another";
        EXPECT_EQ(notification.summary, QStringLiteral("Run finished"));
        EXPECT_EQ(notification.body, QStringLiteral("All good."));
        EXPECT_TRUE(notification.actions.isEmpty());
        EXPECT_EQ(notification.expireTimeout, -1);
    }
    EXPECT_EQ(server.received[0].hints.value(QStringLiteral("sound-name")).toString(),
        QString::fromLatin1(FreedesktopNotifications::DefaultSoundName));
    // Without sound the hint is left out altogether, not sent empty.
    EXPECT_FALSE(server.received[1].hints.contains(QStringLiteral("sound-name")));
}

TEST_F(FreedesktopNotificationsTest, BodyIsEscapedOnlyForServersThatReadMarkup)
{
    const QString title = QStringLiteral("A < B & C");
    const QString body = QStringLiteral("token=<redacted> & <b>bold</b>");
    // A server that lists only "body" gets the text as it is; one that adds "body-markup" gets
    // "<b>" as "&lt;b&gt;". The summary stays unescaped in both cases.
    const std::pair<QStringList, QString> cases[] = {
        {{QStringLiteral("body")}, body},
        {{QStringLiteral("body"), QStringLiteral("body-markup")},
            QStringLiteral("token=&lt;redacted&gt; &amp; &lt;b&gt;bold&lt;/b&gt;")},
    };
    for (const auto& [capabilities, expectedBody] : cases) {
        SCOPED_TRACE(capabilities.join(u',').toStdString());
        server.received.clear();
        // Changed while the client lives on, so the second case passes only if the client follows
        // the server's current capabilities.
        server.capabilities = capabilities;
        client.add(request(title, body));
        ASSERT_TRUE(test::waitUntil([this] { return server.received.size() == 1; }));
        EXPECT_EQ(server.received[0].body, expectedBody);
        EXPECT_EQ(server.received[0].summary, title);
    }
}

TEST_F(FreedesktopNotificationsTest, RunFinishedNotificationReachesTheServerWithoutTheSecret)
{
    platform::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")});
    test::ScopedUserDefaults defaults;
    server.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup")};
    const auto manager = NotificationManager::create(&client);
    // The expected body shows three steps: the outer spaces and newline are trimmed, the password
    // value becomes "<redacted>", and that marker is then escaped because this server reads
    // markup.
    manager->postRunFinished(RunTrigger::scheduled, 4, QStringLiteral("  password=hunter2 rejected\n"));
    ASSERT_TRUE(test::waitUntil([this] { return server.received.size() == 1; }));
    client.waitForQueuedCalls();
    platform::setPreferredLanguagesOverride(std::nullopt);

    EXPECT_EQ(server.received[0].summary, QStringLiteral("Scheduled Run Finished"));
    EXPECT_EQ(server.received[0].body,
        QStringLiteral("Scheduled run failed with exit code 4: password=&lt;redacted&gt; rejected"));
}

} // namespace
