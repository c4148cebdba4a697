#include "Services/Notices/RemoteNoticeManager.h"
#include "platform/UserDefaults.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace sorvi;
using test::LoopbackHttpServer;

namespace {

QJsonObject copy(const QString& title = QStringLiteral("Hello"), std::optional<QString> action = std::nullopt)
{
    QJsonObject object{{"title", title}, {"message", QStringLiteral("A message.")}};
    if (action)
        object.insert(QStringLiteral("action_title"), *action);
    return object;
}

QJsonObject notice(const QString& id, QJsonObject extra = {})
{
    QJsonObject object{{"id", id}, {"localizations", QJsonObject{{"en", copy()}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QByteArray feed(const QJsonArray& notices, int schema = 1)
{
    return QJsonDocument(QJsonObject{{"schema", schema}, {"notices", notices}}).toJson(QJsonDocument::Compact);
}

RemoteNotice decoded(const QJsonObject& object)
{
    const auto result = RemoteNotice::fromJson(object);
    EXPECT_TRUE(result.has_value());
    return result.value_or(RemoteNotice{});
}

const QDateTime Now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

} // namespace

TEST(RemoteNoticeFeed, ReadsTheFeedAndRefusesWhatBreaksIt)
{
    QJsonArray twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(notice(QStringLiteral("n%1").arg(i)));
    // Exactly at the size cap: padding after the JSON is white space.
    QByteArray atCap = feed(twenty);
    atCap.append(QByteArray(MaxRemoteNoticeFeedBytes - atCap.size(), ' '));
    ASSERT_EQ(parseRemoteNoticeFeed(atCap)->size(), 20);
    EXPECT_FALSE(parseRemoteNoticeFeed(atCap + ' '));

    QJsonArray twentyOne = twenty;
    twentyOne.append(notice(QStringLiteral("n20")));
    EXPECT_FALSE(parseRemoteNoticeFeed(feed(twentyOne)));
    EXPECT_FALSE(parseRemoteNoticeFeed(feed(twenty, 2)));
    EXPECT_FALSE(parseRemoteNoticeFeed("[]"));
    EXPECT_FALSE(parseRemoteNoticeFeed("{\"schema\":1}"));
    EXPECT_FALSE(parseRemoteNoticeFeed("{\"schema\":1,\"notices\":"));
    EXPECT_EQ(parseRemoteNoticeFeed(feed({}))->size(), 0);

    // A broken notice is left out; the rest of the feed stands.
    const auto mixed = parseRemoteNoticeFeed(
        feed({notice(QStringLiteral("a"), {{"minBuild", "3"}}), 7, QJsonObject{{"id", "no-copies"}},
            notice(QStringLiteral("b"), {{"min_build", 3}, {"action_url", "https://x.y"}}),
            notice(QStringLiteral("c"), {{"localizations", QJsonObject{{"en", QJsonObject{{"title", "t"}}}}}})}));
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->size(), 1);
    EXPECT_EQ(mixed->first().id, QStringLiteral("b"));
    EXPECT_EQ(mixed->first().minBuild, 3) << "snake-case keys reach their fields";
    EXPECT_EQ(mixed->first().actionUrl, QStringLiteral("https://x.y"));
    EXPECT_EQ(camelCaseKey(QStringLiteral("action_title")), QStringLiteral("actionTitle"));
    EXPECT_EQ(camelCaseKey(QStringLiteral("_ends_at_")), QStringLiteral("_endsAt_"));
}

TEST(RemoteNoticeFeed, EligibilityFollowsEveryRule)
{
    const QString version = QStringLiteral("1.2.0");
    const qint64 build = 57;
    const qint64 now = Now.toSecsSinceEpoch();
    QJsonObject manyLanguages;
    for (int i = 0; i < 31; ++i)
        manyLanguages.insert(i == 0 ? QStringLiteral("en") : QStringLiteral("l%1").arg(i), copy());
    struct Case
    {
        const char* name;
        QJsonObject extra;
        bool eligible;
    };
    const Case cases[] = {
        {"plain", {}, true},
        {"build window of one build", {{"minBuild", 57}, {"maxBuild", 57}}, true},
        {"build below", {{"minBuild", 58}}, false},
        {"build above", {{"maxBuild", 56}}, false},
        {"max below min", {{"minBuild", 5}, {"maxBuild", 4}}, false},
        {"negative min", {{"minBuild", -1}}, false},
        {"starts now", {{"startsAt", now}}, true},
        {"ends now", {{"endsAt", now}}, false},
        {"starts equal ends", {{"startsAt", 10}, {"endsAt", 10}}, false},
        {"not yet", {{"startsAt", now + 1}}, false},
        {"empty versions", {{"versions", QJsonArray{}}}, false},
        {"other version", {{"versions", QJsonArray{"1.2"}}}, false},
        {"own version", {{"versions", QJsonArray{"1.2.0"}}}, true},
        {"blank version entry", {{"versions", QJsonArray{"1.2.0", " "}}}, false},
        {"http action", {{"actionUrl", "http://x.y"}, {"localizations", QJsonObject{{"en", copy("t", "Go")}}}}, false},
        {"action with a user",
            {{"actionUrl", "https://me@x.y"}, {"localizations", QJsonObject{{"en", copy("t", "Go")}}}}, false},
        {"https action with its title",
            {{"actionUrl", "https://x.y/p"}, {"localizations", QJsonObject{{"en", copy("t", "Go")}}}}, true},
        {"action without its title", {{"actionUrl", "https://x.y/p"}}, false},
        {"no English copy", {{"localizations", QJsonObject{{"fr", copy()}}}}, false},
        {"31 languages", {{"localizations", manyLanguages}}, false},
        {"a long title in another language",
            {{"localizations", QJsonObject{{"en", copy()}, {"fr", copy(QString(161, QLatin1Char('t')))}}}}, false},
        {"a title of 160 units", {{"localizations", QJsonObject{{"en", copy(QString(160, QLatin1Char('t')))}}}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoded(notice(QStringLiteral("n.1_a-b"), c.extra)).isEligible(version, build, Now), c.eligible)
            << c.name;
    EXPECT_FALSE(decoded(notice(QStringLiteral("has blank"))).isEligible(version, build, Now));
    EXPECT_FALSE(decoded(notice(QString(129, QLatin1Char('a')))).isEligible(version, build, Now));
    EXPECT_TRUE(decoded(notice(QString(128, QLatin1Char('a')))).isEligible(version, build, Now));
}

namespace {

class RemoteNoticeManagerTest : public ::testing::Test
{
protected:
    std::unique_ptr<RemoteNoticeManager> make(std::optional<QUrl> endpoint = std::nullopt, qint64 build = 57)
    {
        RemoteNoticeManager::Environment environment;
        environment.defaults = &defaults;
        environment.endpoint = endpoint ? endpoint : QUrl(server.url(QStringLiteral("/notices.json?channel=x")));
        environment.version = QStringLiteral("1.2.0");
        environment.build = build;
        environment.ssl = identity.clientConfiguration();
        environment.timeoutMs = 5000;
        return std::make_unique<RemoteNoticeManager>(environment);
    }

    static void refresh(RemoteNoticeManager& manager, const QDateTime& now)
    {
        bool done = false;
        manager.refresh(now, QStringLiteral("fr"), [&] { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return done; }, 10000));
    }

    qsizetype requests() const { return server.requestsFor(QStringLiteral("/notices.json")).size(); }

    LoopbackHttpServer::TlsIdentity identity = LoopbackHttpServer::TlsIdentity::makeSelfSigned();
    LoopbackHttpServer server{identity};
    QTemporaryDir folder;
    platform::UserDefaults defaults{QStringLiteral("test.notices"), folder.path(), true};
};

} // namespace

TEST_F(RemoteNoticeManagerTest, ServesTheFirstUnseenNoticeForAnHourAfterAFetch)
{
    server.route(
        QStringLiteral("/notices.json"), 200, feed({notice(QStringLiteral("b")), notice(QStringLiteral("a"))}));
    auto manager = make();
    refresh(*manager, Now);
    ASSERT_EQ(requests(), 1);
    const auto request = server.requestsFor(QStringLiteral("/notices.json")).first();
    EXPECT_EQ(QUrlQuery(QUrl(request.path).query()).toString(), QStringLiteral("version=1.2.0&build=57&locale=fr"))
        << "the endpoint's own query is replaced";
    EXPECT_EQ(request.headers.value("accept"), QList<QByteArray>{"application/json"});

    EXPECT_EQ(manager->currentNotice(Now.addMSecs(3'599'900))->id, QStringLiteral("b"));
    EXPECT_FALSE(manager->currentNotice(Now.addSecs(3600)));
    refresh(*manager, Now.addSecs(10));
    EXPECT_EQ(requests(), 1) << "no check is due";

    manager->acknowledge(QStringLiteral("b"));
    manager->acknowledge(QStringLiteral("b"));
    EXPECT_EQ(manager->currentNotice(Now)->id, QStringLiteral("a"));
    manager->acknowledge(QStringLiteral("a"));
    EXPECT_EQ(defaults.stringArray(QLatin1String(RemoteNoticeManager::AcknowledgedIDsKey)), (QStringList{"a", "b"}));
    EXPECT_FALSE(manager->currentNotice(Now));
}

TEST_F(RemoteNoticeManagerTest, AFailedCheckDropsTheNoticesAndWaitsFiveMinutes)
{
    server.route(QStringLiteral("/notices.json"), 200, feed({notice(QStringLiteral("a"))}));
    auto manager = make();
    refresh(*manager, Now);
    server.route(QStringLiteral("/notices.json"), 200, feed({}, 2));
    refresh(*manager, Now.addSecs(3600));
    EXPECT_EQ(requests(), 2);
    EXPECT_FALSE(manager->currentNotice(Now.addSecs(3601)));
    refresh(*manager, Now.addSecs(3600 + 299));
    EXPECT_EQ(requests(), 2);
    server.route(QStringLiteral("/notices.json"), 500, "{}");
    refresh(*manager, Now.addSecs(3600 + 300));
    EXPECT_EQ(requests(), 3);
    EXPECT_EQ(manager->nextCheck(), Now.addSecs(3600 + 600));
}

TEST_F(RemoteNoticeManagerTest, OneCheckAtATimeAndACancelledOneIsRetriedAtOnce)
{
    server.route(QStringLiteral("/notices.json"), 200, feed({notice(QStringLiteral("a"))}), 800);
    auto manager = make();
    bool secondDone = false;
    manager->refresh(Now, QStringLiteral("en"));
    manager->refresh(Now, QStringLiteral("en"), [&] { secondDone = true; });
    EXPECT_TRUE(secondDone) << "a refresh during a check returns at once";
    manager->cancelRefresh();
    EXPECT_FALSE(manager->isChecking());
    server.route(QStringLiteral("/notices.json"), 200, feed({notice(QStringLiteral("a"))}));
    refresh(*manager, Now.addSecs(1));
    EXPECT_EQ(manager->currentNotice(Now.addSecs(1))->id, QStringLiteral("a"));
    test::processEvents(1000);
    EXPECT_EQ(manager->fetchedAt(), Now.addSecs(1)) << "the cancelled answer is dropped";
}

TEST_F(RemoteNoticeManagerTest, WithoutAnHttpsEndpointOrABuildNothingIsFetched)
{
    const auto plainHttp = make(QUrl(QStringLiteral("http://127.0.0.1:1/n")));
    const auto noBuild = make(std::nullopt, -1);
    for (RemoteNoticeManager* manager : {plainHttp.get(), noBuild.get()}) {
        bool done = false;
        manager->refresh(Now, QStringLiteral("en"), [&] { done = true; });
        EXPECT_TRUE(done);
        EXPECT_FALSE(manager->isChecking());
        EXPECT_FALSE(manager->nextCheck().isValid());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}
