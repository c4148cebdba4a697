#include "Services/Updates/UpdateManager.h"
#include "Services/Updates/UpdateSignature.h"
#include "Services/Updates/Updater.h"
#include "ServicesTestSupport.h"
#include "platform/BuildInfo.h"
#include "platform/UserDefaults.h"
#include "support/FakeTimerService.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

#include <gtest/gtest.h>

using namespace sorvi;
using test::LoopbackHttpServer;

namespace {

const QString StableFeed = QStringLiteral("/feeds/stable/appcast.xml");
const QString BetaFeed = QStringLiteral("/feeds/beta/appcast.xml");
constexpr qint64 RefreshMs = 1800 * 1000;
constexpr qint64 DayMs = qint64(24) * 3600 * 1000;
// The stored date of the last check is in seconds: a clock on a whole second
// reads back exactly.
const QDateTime WholeSecond(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

QByteArray feedBody(const QString& items)
{
    return (QStringLiteral("<rss xmlns:updater=\"urn:u\"><channel>") + items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

QString itemXml(const QString& version, const QString& url = {}, const QString& signature = {})
{
    QString enclosure = QStringLiteral("<enclosure updater:os=\"linux\"");
    if (!url.isEmpty())
        enclosure += QStringLiteral(" url=\"%1\"").arg(url);
    if (!signature.isEmpty())
        enclosure += QStringLiteral(" updater:signature=\"%1\"").arg(signature);
    return QStringLiteral("<item><updater:version>%1</updater:version>%2/></item>").arg(version, enclosure);
}

class UpdateManagerTest : public ::testing::Test
{
protected:
    UpdateManagerTest()
        : info(dictionary(server.url(QStringLiteral("/feeds")), key.publicKeyBase64()))
    { }

    static QVariantMap dictionary(const QVariant& base, const QVariant& publicKey)
    {
        QVariantMap map = test::ScopedInfoDictionary::withVersion(QStringLiteral("1.0"), QStringLiteral("44"));
        map.insert(QString::fromLatin1(platform::InfoKey::UpdateCheckURL), base);
        map.insert(QString::fromLatin1(platform::InfoKey::UpdatePublicKey), publicKey);
        return map;
    }

    std::unique_ptr<UpdateManager> make()
    {
        UpdateManagerEnvironment environment;
        environment.defaults = &defaults;
        environment.ssl = identity.clientConfiguration();
        environment.downloadFolder = folder.filePath(QStringLiteral("downloads"));
        environment.systemVersion = QStringLiteral("12.0.0");
        environment.feedTimeoutMs = 5000;
        environment.artistTableCheck = [this](bool force) { (force ? forcedChecks : plainChecks)++; };
        return std::make_unique<UpdateManager>(environment);
    }

    // A release whose download is signed by signer.
    void publish(const QString& feed, const QString& version, const QByteArray& payload, const QString& signature)
    {
        const QString path = QStringLiteral("/dl/Sorvi-%1.tar.gz").arg(version);
        server.route(path, 200, payload);
        server.route(feed, 200, feedBody(itemXml(version, server.url(path), signature)));
    }

    static void finishCheck(UpdateManager& manager)
    {
        manager.checkForUpdates();
        ASSERT_TRUE(test::waitUntil([&] { return !manager.isChecking(); }, 20000));
    }

    int armed(qint64 delayMs) const
    {
        int n = 0;
        for (const auto& timer : timers.armed())
            n += timer->delayMs == delayMs ? 1 : 0;
        return n;
    }

    LoopbackHttpServer::TlsIdentity identity = LoopbackHttpServer::TlsIdentity::makeSelfSigned();
    LoopbackHttpServer server{identity};
    test::SigningKey key;
    test::ScopedInfoDictionary info;
    test::FakeTimerService timers;
    QTemporaryDir folder;
    platform::UserDefaults defaults{QStringLiteral("test.updates"), folder.path(), true};
    std::atomic<int> forcedChecks{0};
    std::atomic<int> plainChecks{0};
};

} // namespace

TEST(UpdateSignature, AcceptsOnlyTheSignersSignatureOverTheExactBytes)
{
    const test::SigningKey signer;
    const test::SigningKey other;
    const QByteArray data("release archive");
    const QString signature = signer.sign(data);
    EXPECT_TRUE(verifyUpdateSignature(signer.publicKey(), signature, data));
    EXPECT_FALSE(verifyUpdateSignature(other.publicKey(), signature, data));
    EXPECT_FALSE(verifyUpdateSignature(signer.publicKey(), signature, data + "!"));
    EXPECT_FALSE(verifyUpdateSignature(signer.publicKey(), QStringLiteral("not base64 at all!"), data));
    EXPECT_FALSE(verifyUpdateSignature(signer.publicKey(), QString(), data));

    EXPECT_EQ(decodeUpdatePublicKey(signer.publicKeyBase64()), signer.publicKey());
    for (const QString& bad : {QString(), QStringLiteral("   "), QString::fromLatin1(QByteArray(31, 'k').toBase64()),
             QString::fromLatin1(QByteArray(33, 'k').toBase64()), QStringLiteral("@@@@")})
        EXPECT_FALSE(decodeUpdatePublicKey(bad)) << bad.toStdString();
}

TEST_F(UpdateManagerTest, OffersASignedReleaseAndNeverAnUnsignedOrWronglySignedOne)
{
    const QByteArray payload("the release archive");
    const test::SigningKey stranger;
    struct Case
    {
        const char* name;
        QString signature;
        QByteArray served;
        bool offered;
        const char* error;
    };
    const Case cases[] = {
        {"signed", key.sign(payload), payload, true, ""},
        {"unsigned", QString(), payload, false, "not signed"},
        {"signed by another key", stranger.sign(payload), payload, false, "signature check"},
        {"download changed after signing", key.sign(payload), payload + "tampered", false, "signature check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder.filePath(QStringLiteral("downloads"))).removeRecursively();
        publish(StableFeed, QStringLiteral("46"), c.served, c.signature);
        auto manager = make();
        QList<OfferedUpdate> offers;
        QObject::connect(manager.get(), &UpdateManager::updateOffered, [&](const OfferedUpdate& u) { offers << u; });
        finishCheck(*manager);
        ASSERT_EQ(offers.size(), c.offered ? 1 : 0);
        const QString saved = folder.filePath(QStringLiteral("downloads/Sorvi-46.tar.gz"));
        if (c.offered) {
            const auto update = offers.at(0);
            EXPECT_EQ(update.item.versionString, QStringLiteral("46"));
            EXPECT_EQ(update.filePath, saved);
            QFile file(saved);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), payload);
            EXPECT_TRUE(manager->error().isEmpty());
        } else {
            EXPECT_FALSE(QFile::exists(saved)) << "nothing unverified is kept";
            EXPECT_TRUE(manager->error().contains(QLatin1String(c.error))) << manager->error().toStdString();
        }
        EXPECT_TRUE(manager->lastCheckDate().isValid());
        EXPECT_TRUE(manager->canCheckForUpdates()) << "a finished check leaves the button usable";
    }
    EXPECT_TRUE(test::waitUntil([&] { return forcedChecks == 4; }));
    EXPECT_EQ(plainChecks, 0);
}

TEST_F(UpdateManagerTest, OffersNothingWhenTheFeedHasNoNewerBuild)
{
    server.route(StableFeed, 200, feedBody(itemXml(QStringLiteral("44")) + itemXml(QStringLiteral("43"))));
    auto manager = make();
    QList<OfferedUpdate> offers;
    QObject::connect(manager.get(), &UpdateManager::updateOffered, [&](const OfferedUpdate& u) { offers << u; });
    finishCheck(*manager);
    EXPECT_EQ(offers.size(), 0);
    EXPECT_TRUE(manager->error().isEmpty());
    EXPECT_TRUE(server.requestsFor(QStringLiteral("/dl/Sorvi-44.tar.gz")).isEmpty());
}

TEST_F(UpdateManagerTest, BetaUserIsPointedAtTheStableFeedOnlyForANewerStableBuild)
{
    struct Case
    {
        const char* stable;
        const char* beta;
        UpdateChannel expected;
    };
    const Case cases[] = {
        {"46", "45", UpdateChannel::stable},
        {"46", "46", UpdateChannel::beta},
        {"46", nullptr, UpdateChannel::stable},
        {"44", nullptr, UpdateChannel::beta},
        {nullptr, "45", UpdateChannel::beta},
    };
    const QUrl stableURL(server.url(StableFeed));
    const QUrl betaURL(server.url(BetaFeed));
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("stable %1 beta %2").arg(c.stable, c.beta).toStdString());
        server.route(StableFeed, 200, feedBody(c.stable ? itemXml(QString::fromLatin1(c.stable)) : QString()));
        server.route(BetaFeed, 200, feedBody(c.beta ? itemXml(QString::fromLatin1(c.beta)) : QString()));
        test::SystemLogCapture log;
        EXPECT_EQ(UpdateManager::decideBetaFeed(stableURL, betaURL, QStringLiteral("44"), QStringLiteral("12.0.0"),
                      5000, identity.clientConfiguration()),
            c.expected);
        EXPECT_EQ(log.count(QStringLiteral("selected stable feed for beta user")),
            c.expected == UpdateChannel::stable ? 1 : 0);
    }

    // Both feeds too slow: the beta feed stays and each failure is logged.
    server.route(StableFeed, 200, feedBody(itemXml(QStringLiteral("46"))), 3000);
    server.route(BetaFeed, 200, feedBody(itemXml(QStringLiteral("45"))), 3000);
    test::SystemLogCapture log;
    EXPECT_EQ(UpdateManager::decideBetaFeed(stableURL, betaURL, QStringLiteral("44"), QStringLiteral("12.0.0"), 300,
                  identity.clientConfiguration()),
        UpdateChannel::beta);
    EXPECT_EQ(log.count(QStringLiteral("Failed to load appcast feed")), 2);
}

TEST_F(UpdateManagerTest, BetaUserDownloadsFromTheFeedTheChoiceNamed)
{
    defaults.set(QStringLiteral("updateChannel"), QStringLiteral("beta"));
    const QByteArray stablePayload("stable 46");
    const QByteArray betaPayload("beta 45");
    publish(StableFeed, QStringLiteral("46"), stablePayload, key.sign(stablePayload));
    publish(BetaFeed, QStringLiteral("45"), betaPayload, key.sign(betaPayload));
    auto manager = make();
    QList<OfferedUpdate> offers;
    QObject::connect(manager.get(), &UpdateManager::updateOffered, [&](const OfferedUpdate& u) { offers << u; });
    finishCheck(*manager);
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers.at(0).item.versionString, QStringLiteral("46"));
    EXPECT_EQ(manager->effectiveFeedChannel(), UpdateChannel::stable);
    EXPECT_TRUE(server.requestsFor(QStringLiteral("/dl/Sorvi-45.tar.gz")).isEmpty());

    // A newer beta build takes the beta user back to the beta feed.
    const QByteArray newerBeta("beta 47");
    publish(BetaFeed, QStringLiteral("47"), newerBeta, key.sign(newerBeta));
    finishCheck(*manager);
    ASSERT_EQ(offers.size(), 2);
    EXPECT_EQ(offers.at(1).item.versionString, QStringLiteral("47"));
    EXPECT_EQ(manager->feedURLString(), server.url(BetaFeed));
}

TEST_F(UpdateManagerTest, StartIsIdempotentAndTheRefreshTimerRunsEvery1800Seconds)
{
    // Checked just now: the next automatic check is a full day away.
    const test::FakeClock clock(WholeSecond);
    defaults.set(QString::fromLatin1(Updater::LastCheckDateKey), double(clock.now().toSecsSinceEpoch()));
    defaults.set(QStringLiteral("updateChannel"), QStringLiteral("beta"));
    server.route(StableFeed, 200, feedBody(itemXml(QStringLiteral("46"))));
    server.route(BetaFeed, 200, feedBody(itemXml(QStringLiteral("45"))));
    auto manager = make();
    int done = 0;
    // Start-up and the settings window start it at the same moment.
    manager->start([&] { ++done; });
    manager->start([&] { ++done; });
    ASSERT_TRUE(test::waitUntil([&] { return done == 2; }));
    manager->start([&] { ++done; });
    ASSERT_TRUE(test::waitUntil([&] { return done == 3; }));
    EXPECT_EQ(armed(RefreshMs), 1);
    EXPECT_EQ(armed(DayMs), 1) << "one automatic-check schedule";
    EXPECT_EQ(manager->effectiveFeedChannel(), UpdateChannel::stable);
    EXPECT_EQ(plainChecks + forcedChecks, 0) << "starting is no check";
    EXPECT_TRUE(server.requestsFor(QStringLiteral("/dl/Sorvi-46.tar.gz")).isEmpty());

    // A firing refreshes the choice: the beta feed now holds the newest build.
    server.route(BetaFeed, 200, feedBody(itemXml(QStringLiteral("47"))));
    const qsizetype before = server.requestsFor(BetaFeed).size();
    for (const auto& timer : timers.armed())
        if (timer->delayMs == RefreshMs)
            test::FakeTimerService::fire(timer);
    ASSERT_TRUE(test::waitUntil([&] { return manager->effectiveFeedChannel() == UpdateChannel::beta; }));
    EXPECT_EQ(server.requestsFor(BetaFeed).size(), before + 1);

    // An unrelated setting changes nothing; auto checks off removes both timers.
    const qsizetype timersBefore = timers.all().size();
    defaults.set(QStringLiteral("somethingElse"), true);
    test::processEvents(20);
    EXPECT_EQ(timers.all().size(), timersBefore);
    defaults.set(QStringLiteral("autoCheckForUpdates"), false);
    ASSERT_TRUE(test::waitUntil([&] { return armed(RefreshMs) == 0; }));
    EXPECT_EQ(armed(DayMs), 0);
    // Switching the channel resets the cycle once (no schedule while checks are off).
    defaults.set(QStringLiteral("autoCheckForUpdates"), true);
    ASSERT_TRUE(test::waitUntil([&] { return armed(DayMs) == 1 && armed(RefreshMs) == 1; }));
    defaults.set(QStringLiteral("updateChannel"), QStringLiteral("stable"));
    ASSERT_TRUE(test::waitUntil([&] { return armed(RefreshMs) == 0; }));
    EXPECT_EQ(armed(DayMs), 1);
    EXPECT_EQ(manager->feedURLString(), server.url(StableFeed));
}

TEST_F(UpdateManagerTest, StableUserFetchesNoFeedAndGetsNoRefreshTimer)
{
    auto manager = make();
    bool done = false;
    manager->start([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(armed(RefreshMs), 0);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(manager->feedURLString(), server.url(StableFeed));
    // Any other stored channel text counts as stable.
    defaults.set(QStringLiteral("updateChannel"), QStringLiteral("Beta"));
    EXPECT_FALSE(manager->isBetaSelected());
}

TEST_F(UpdateManagerTest, WithoutAnHttpsFeedOrAnEd25519KeyNothingIsConfigured)
{
    EXPECT_EQ(UpdateManager::feedURL(UpdateChannel::beta)->toString(), server.url(BetaFeed));
    const QString key64 = key.publicKeyBase64();
    struct Case
    {
        const char* name;
        QVariant base;
        QVariant publicKey;
        bool configured;
    };
    const Case cases[] = {
        {"absent address", QVariant(), key64, false},
        {"empty address", QString(), key64, false},
        {"blank address", QStringLiteral("  \n"), key64, false},
        {"address not a text", 42, key64, false},
        {"ftp", QStringLiteral("ftp://sorvi.talvo.ink/u"), key64, false},
        {"plain http", QStringLiteral("http://sorvi.talvo.ink/u"), key64, false},
        {"no host", QStringLiteral("https:///u"), key64, false},
        {"upper-case scheme", QStringLiteral("HTTPS://sorvi.talvo.ink/u"), key64, true},
        {"blank key", QStringLiteral("https://sorvi.talvo.ink/u"), QStringLiteral("  "), false},
        {"short key", QStringLiteral("https://sorvi.talvo.ink/u"), QString::fromLatin1(QByteArray(16, 'x').toBase64()),
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedInfoDictionary replaced(dictionary(c.base, c.publicKey));
        auto manager = make();
        EXPECT_EQ(manager->isConfigured(), c.configured);
        if (c.configured)
            continue;
        if (c.publicKey == key64) {
            EXPECT_FALSE(UpdateManager::feedURL(UpdateChannel::stable));
        }
        manager->checkForUpdates();
        ASSERT_TRUE(test::waitUntil([&] { return !manager->isChecking(); }));
        EXPECT_FALSE(manager->canCheckForUpdates());
    }
    EXPECT_TRUE(test::waitUntil([&] { return forcedChecks == 9; }))
        << "the artist-table check runs even without updates";
}

// Automatic checks are due a day after the last one, across launches: one
// that is overdue runs when the updater starts.
TEST_F(UpdateManagerTest, UpdateCheckRunsAtStartWhenTheLastIsADayOld)
{
    server.route(StableFeed, 200, feedBody(itemXml(QStringLiteral("44"))));
    const test::FakeClock clock(WholeSecond);
    constexpr qint64 HourMs = 3600 * 1000;
    struct Case
    {
        const char* name;
        std::optional<qint64> lastCheckAgoMs;
        qint64 dueInMs;
    };
    const Case cases[] = {
        {"never checked", std::nullopt, 0},
        {"checked 25 hours ago", 25 * HourMs, 0},
        {"checked an hour ago", HourMs, DayMs - HourMs},
        {"checked in the future (the clock was set back)", -HourMs, DayMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.remove(QString::fromLatin1(Updater::LastCheckDateKey));
        if (c.lastCheckAgoMs)
            defaults.set(QString::fromLatin1(Updater::LastCheckDateKey),
                double(clock.now().toMSecsSinceEpoch() - *c.lastCheckAgoMs) / 1000.0);
        auto manager = make();
        bool started = false;
        manager->start([&] { started = true; });
        ASSERT_TRUE(test::waitUntil([&] { return started; }));
        const auto schedule = timers.armed();
        ASSERT_EQ(schedule.size(), 1);
        EXPECT_EQ(schedule.at(0)->delayMs, c.dueInMs);
        EXPECT_FALSE(schedule.at(0)->repeating);
    }

    // The overdue check runs when its timer fires, then the next is a day away.
    defaults.remove(QString::fromLatin1(Updater::LastCheckDateKey));
    const qsizetype before = server.requestsFor(StableFeed).size();
    auto manager = make();
    bool started = false;
    manager->start([&] { started = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started; }));
    ASSERT_EQ(armed(0), 1);
    test::FakeTimerService::fire(timers.armed().at(0));
    EXPECT_EQ(armed(0), 0);
    EXPECT_EQ(armed(DayMs), 1);
    EXPECT_TRUE(test::waitUntil([&] { return server.requestsFor(StableFeed).size() == before + 1; }, 20000));
    EXPECT_TRUE(test::waitUntil([&] { return manager->lastCheckDate() == clock.now(); }, 20000));
    EXPECT_TRUE(test::waitUntil([&] { return plainChecks == 1; })) << "with the artist-table check, unforced";
    EXPECT_EQ(manager->statusText(), QStringLiteral("Sorvi is up to date."));
}

// A feed that does not parse is no answer: the check fails and says so.
TEST_F(UpdateManagerTest, UpdateCheckOfAFeedThatDoesNotParseIsAnError)
{
    const QByteArray whole
        = feedBody(itemXml(QStringLiteral("46"), server.url(QStringLiteral("/dl/x")), key.sign("x")));
    struct Case
    {
        const char* name;
        QByteArray body;
    };
    const Case cases[] = {
        {"cut in the middle of an item", whole.left(whole.indexOf("<enclosure") + 12)},
        {"cut after its last item", whole.left(whole.indexOf("</channel>"))},
        {"empty", QByteArray()},
        {"a page that is no XML", "<!DOCTYPE html><html><body><p>Sign in<br></body></html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(StableFeed, 200, c.body);
        auto manager = make();
        QList<OfferedUpdate> offers;
        QObject::connect(manager.get(), &UpdateManager::updateOffered, [&](const OfferedUpdate& u) { offers << u; });
        finishCheck(*manager);
        EXPECT_TRUE(offers.isEmpty());
        EXPECT_TRUE(manager->error().contains(QLatin1String("cut short"))) << manager->error().toStdString();
        EXPECT_EQ(manager->statusText(), manager->error());
    }
    // The whole feed offers nothing newer here: up to date, and said so.
    server.route(StableFeed, 200, feedBody(itemXml(QStringLiteral("44"))));
    auto manager = make();
    finishCheck(*manager);
    EXPECT_TRUE(manager->error().isEmpty());
    EXPECT_EQ(manager->statusText(), QStringLiteral("Sorvi is up to date."));
}
