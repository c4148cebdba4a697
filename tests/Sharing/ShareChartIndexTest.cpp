// The chart index: strict decoding, identity keys, and the store's refresh
// against the loopback server (statuses, caps, a slow reply, the hourly
// pause).
#include "Sharing/ShareChartIndex.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

const QString kChartsPath = QStringLiteral("/v2/share/charts");

QJsonObject entry(const QString& key, qint64 bestRank)
{
    return {{"identityKey", key}, {"bestRank", bestRank}, {"lastChartedAt", 1.5}, {"placements", QJsonArray{}}};
}

QByteArray document(const QJsonArray& entries, double fetchedAt = 100, qint64 version = 1)
{
    return QJsonDocument(QJsonObject{{"version", version}, {"fetchedAt", fetchedAt}, {"entries", entries}})
        .toJson(QJsonDocument::Compact);
}

TEST(ShareChartIndex, StrictDecoding)
{
    const QByteArray full = R"({"version":1,"fetchedAt":7,"extra":true,"entries":[{"identityKey":"k","isrc":null,
        "title":"T","bestRank":3.0,"lastChartedAt":2,"currentRank":4,"placements":[{"trackID":"1","artworkURL":"u"}]}]})";
    const auto index = ShareChartIndex::decode(full);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->entries.size(), 1);
    EXPECT_EQ(index->entries[0].bestRank, 3) << "a whole number written as 3.0 is an integer";
    EXPECT_EQ(index->entries[0].currentRank, 4);
    EXPECT_FALSE(index->entries[0].isrc) << "null optional";
    EXPECT_EQ(index->entries[0].placements[0].artworkURL, QStringLiteral("u"));
    EXPECT_EQ(ShareChartIndex::decode(index->encode()), index);

    struct Case
    {
        const char* name;
        const char* json;
        bool decodes;
    };
    const QList<Case> cases = {
        {"minimal", R"({"version":1,"fetchedAt":0,"entries":[{"identityKey":"k","bestRank":1,"lastChartedAt":0,
            "placements":[]}]})",
            true},
        {"rank 3.5", R"({"version":1,"fetchedAt":0,"entries":[{"identityKey":"k","bestRank":3.5,"lastChartedAt":0,
            "placements":[]}]})",
            false},
        {"no placements", R"({"version":1,"fetchedAt":0,"entries":[{"identityKey":"k","bestRank":1,
            "lastChartedAt":0}]})",
            false},
        {"current rank as text", R"({"version":1,"fetchedAt":0,"entries":[{"identityKey":"k","bestRank":1,
            "lastChartedAt":0,"currentRank":"2","placements":[]}]})",
            false},
        {"placement without track", R"({"version":1,"fetchedAt":0,"entries":[{"identityKey":"k","bestRank":1,
            "lastChartedAt":0,"placements":[{"title":"T"}]}]})",
            false},
        {"placement not an object", R"({"version":1,"fetchedAt":0,"entries":[{"identityKey":"k","bestRank":1,
            "lastChartedAt":0,"placements":["1"]}]})",
            false},
        {"entry not an object", R"({"version":1,"fetchedAt":0,"entries":[7]})", false},
        {"no fetchedAt", R"({"version":1,"entries":[]})", false},
        {"version 1.0", R"({"version":1.0,"fetchedAt":0,"entries":[]})", true},
        {"not JSON", "{", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShareChartIndex::decode(c.json).has_value(), c.decodes) << c.name;
}

TEST(ShareChartIndex, IdentityKeys)
{
    const QChar us(0x1F);
    struct Case
    {
        const char* title;
        const char* artist;
        const char* album;
        std::optional<QString> key;
    };
    const QList<Case> cases = {
        {"Ｌｏｖｅ Song!", "The Band", "Hits, Vol. 1",
            QStringLiteral("lovesong") + us + QStringLiteral("theband") + us + QStringLiteral("hitsvol1")},
        {"T", "A", "-", QStringLiteral("t") + us + QStringLiteral("a") + us},
        {"T", "A", "", std::nullopt},
        // Outside the basic plane: a letter stays whole, a symbol goes whole
        // (no half of a surrogate pair is left behind).
        {"\U00020000🎵x", "Ça", "é\u0301",
            QStringLiteral("\U00020000x") + us + QStringLiteral("ça") + us + QStringLiteral("é\u0301")},
        {"𝐀𝐁", "A", "B", QStringLiteral("ab") + us + QStringLiteral("a") + us + QStringLiteral("b")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chartIdentityKey(QString::fromUtf8(c.title), QString::fromUtf8(c.artist), QString::fromUtf8(c.album)),
            c.key)
            << c.title;
    }
    EXPECT_FALSE(chartIdentityKey(QStringLiteral("T"), std::nullopt, QStringLiteral("B")));
}

// A store over a private shipped copy and the loopback server, with short
// time-outs and the fake clock.
class ShareChartIndexStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shippedPath = folder.filePath(QStringLiteral("share_chart_index.json"));
        QFile file(shippedPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(document({entry(QStringLiteral("shipped"), 9)}));
    }
    std::unique_ptr<ShareChartIndexStore> makeStore(const QString& base, int timeoutMs = 3000)
    {
        ShareChartIndexStore::Environment environment;
        environment.shippedIndexPath = shippedPath;
        environment.serviceBaseURL = [base] { return base; };
        environment.timeoutMs = timeoutMs;
        return std::make_unique<ShareChartIndexStore>(environment);
    }
    static QString firstKey(const std::optional<ShareChartIndex>& index)
    {
        return index && !index->entries.isEmpty() ? index->entries[0].identityKey : QStringLiteral("none");
    }

    QTemporaryDir folder;
    QString shippedPath;
    test::FakeClock clock;
    test::LoopbackHttpServer server;
};

TEST_F(ShareChartIndexStoreTest, AcceptsOnlyA200WithinTheLimits)
{
    auto entries = [](qsizetype count) {
        QJsonArray array;
        for (qsizetype i = 0; i < count; ++i)
            array.append(entry(QStringLiteral("served"), 1));
        return array;
    };
    struct Case
    {
        const char* name;
        int status;
        QByteArray body;
        const char* expected;
    };
    const QList<Case> cases = {
        {"ok", 200, document(entries(1)), "served"},
        {"not modified", 304, document(entries(1)), "shipped"},
        {"missing", 404, {}, "shipped"},
        {"server error", 500, document(entries(1)), "shipped"},
        {"version 2", 200, document(entries(1), 100, 2), "shipped"},
        {"10,000 entries", 200, document(entries(10'000)), "served"},
        {"10,001 entries", 200, document(entries(10'001)), "shipped"},
        {"undecodable", 200, "{\"version\":1}", "shipped"},
    };
    for (const Case& c : cases) {
        server.route(kChartsPath, c.status, c.body);
        auto store = makeStore(server.url(QStringLiteral("/")));
        EXPECT_EQ(firstKey(store->refresh().result()), QLatin1String(c.expected)) << c.name;
        EXPECT_EQ(firstKey(store->availableIndex().result()), QLatin1String(c.expected)) << c.name;
    }
    const auto requests = server.requestsFor(kChartsPath);
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kChartsPath) << "no query";
}

TEST_F(ShareChartIndexStoreTest, BodyCapIsEnforcedWhileStreaming)
{
    // Exactly at the cap: padded with white space to 10,000,000 bytes.
    QByteArray exact = document({entry(QStringLiteral("served"), 1)});
    exact.append(QByteArray(ShareChartIndexStore::MaxBodyBytes - exact.size(), ' '));
    server.route(kChartsPath, 200, exact);
    EXPECT_EQ(firstKey(makeStore(server.url())->refresh().result()), QStringLiteral("served"));

    // Far over the cap: the transfer stops soon after the cap instead of
    // the whole body being read first.
    const qint64 huge = 400'000'000;
    server.route(kChartsPath, test::LoopbackHttpServer::Response{200, {}, {}, 0, huge});
    const qint64 sentBefore = server.bodyBytesSent(kChartsPath);
    EXPECT_EQ(firstKey(makeStore(server.url())->refresh().result()), QStringLiteral("shipped"));
    const qint64 sent = server.bodyBytesSent(kChartsPath) - sentBefore;
    EXPECT_GT(sent, ShareChartIndexStore::MaxBodyBytes);
    EXPECT_LT(sent, huge / 4);
}

TEST_F(ShareChartIndexStoreTest, SlowReplyTimesOut)
{
    server.route(kChartsPath, 200, document({entry(QStringLiteral("served"), 1)}), 3000);
    auto store = makeStore(server.url(), 200);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(firstKey(store->refresh().result()), QStringLiteral("shipped"));
    EXPECT_LT(elapsed.elapsed(), 2500);
}

TEST_F(ShareChartIndexStoreTest, AsksAtMostHourly)
{
    server.route(kChartsPath, 500);
    auto store = makeStore(server.url());
    EXPECT_EQ(firstKey(store->refresh().result()), QStringLiteral("shipped"));
    clock.advance(10 * 60 * 1000);
    server.route(kChartsPath, 200, document({entry(QStringLiteral("served"), 1)}));
    EXPECT_EQ(firstKey(store->refresh().result()), QStringLiteral("shipped"));
    EXPECT_EQ(server.requestsFor(kChartsPath).size(), 1);
    clock.advance(51 * 60 * 1000);
    EXPECT_EQ(firstKey(store->refresh().result()), QStringLiteral("served"));
    EXPECT_EQ(server.requestsFor(kChartsPath).size(), 2);
    EXPECT_EQ(firstKey(store->availableIndex().result()), QStringLiteral("served"));
}

TEST_F(ShareChartIndexStoreTest, WithoutAnyIndexEveryRefreshAsks)
{
    QFile::remove(shippedPath);
    server.route(kChartsPath, 503);
    auto store = makeStore(server.url());
    EXPECT_FALSE(store->availableIndex().result());
    EXPECT_FALSE(store->refresh().result());
    EXPECT_FALSE(store->refresh().result());
    EXPECT_EQ(server.requestsFor(kChartsPath).size(), 2);
}

TEST_F(ShareChartIndexStoreTest, PlainHttpOnlyOnLoopback)
{
    struct Case
    {
        const char* url;
        bool allowed;
    };
    for (const Case& c : QList<Case>{{"https://api.example/v1", true}, {"http://127.0.0.1:8080", true},
             {"http://localhost/x", true}, {"http://[::1]:80", true}, {"http://api.example", false},
             {"ftp://127.0.0.1", false}, {"https:///path", false}})
        EXPECT_EQ(isAllowedServiceURL(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

} // namespace
} // namespace sorvi
