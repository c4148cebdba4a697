// The run's artwork cache (limits, eviction by chart rank) and the artwork
// store (memory, hand-over from the run, downloads over loopback TLS).
#include "ShareTestSupport.h"
#include "Sharing/ShareArtworkStore.h"
#include "Sharing/ShareChartIndex.h"
#include "Sharing/ShareRunArtworkCache.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// The catalogue artwork host is the loopback address for these tests.
QVariantMap loopbackCatalogue()
{
    QVariantMap dictionary = platform::infoDictionary();
    dictionary.insert(QString::fromLatin1(platform::InfoKey::CatalogArtworkHost), QStringLiteral("127.0.0.1"));
    return dictionary;
}

QString art(int n, const QString& size = QStringLiteral("100x100bb.jpg"))
{
    return QStringLiteral("https://127.0.0.1/image/thumb/%1/").arg(n) + size;
}

QString key(int n) { return QStringLiteral("https://127.0.0.1/image/thumb/%1/").arg(n); }

class ShareRunArtworkCacheTest : public ::testing::Test
{
protected:
    // A chart index ranking artwork n: {n, currentRank or none, bestRank}.
    QString chartIndex(const QList<std::tuple<int, std::optional<qint64>, qint64>>& ranks)
    {
        ShareChartIndex index;
        for (const auto& [n, current, best] : ranks) {
            ShareChartIndex::Entry entry;
            entry.identityKey = QString::number(n);
            entry.bestRank = best;
            entry.currentRank = current;
            entry.placements = {{QStringLiteral("t"), {}, {}, {}, art(n, QStringLiteral("600x600bb.png"))},
                {QStringLiteral("u"), {}, {}, {}, QStringLiteral("http://127.0.0.1/not-https.jpg")}};
            index.entries.append(entry);
        }
        const QString path = folder.filePath(QStringLiteral("index.json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(index.encode());
        return path;
    }

    test::ScopedInfoDictionary info{loopbackCatalogue()};
    QTemporaryDir folder;
};

TEST_F(ShareRunArtworkCacheTest, KeepsTheNewest64WithoutRanks)
{
    ShareRunArtworkCache cache(QString{});
    const QUuid run = cache.beginRun();
    for (int n = 0; n < 65; ++n)
        cache.store("img", art(n), run);
    const QStringList keys = cache.keys();
    ASSERT_EQ(keys.size(), 64);
    EXPECT_EQ(keys.first(), key(1)) << "the oldest went";
    EXPECT_EQ(cache.byteCount(), 64 * 3);
}

TEST_F(ShareRunArtworkCacheTest, EvictionOrderByChartRank)
{
    const QByteArray big(7'000'000, 'x');
    struct Case
    {
        const char* name;
        QList<std::tuple<int, std::optional<qint64>, qint64>> ranks;
        int evicted;
    };
    const QList<Case> cases = {
        {"no index: oldest", {}, 0},
        {"oldest unranked", {{0, 5, 1}, {2, 1, 1}}, 1},
        {"the newest is the only unranked", {{0, 5, 1}, {1, 6, 1}, {2, 7, 1}}, 3},
        {"highest score", {{0, 5, 1}, {1, std::nullopt, 1}, {2, 7, 1}, {3, 6, 1}}, 1},
        {"equal scores: oldest", {{0, 5, 1}, {1, 9, 1}, {2, 9, 1}, {3, 6, 1}}, 1},
    };
    for (const Case& c : cases) {
        ShareRunArtworkCache cache(c.ranks.isEmpty() ? QString{} : chartIndex(c.ranks));
        const QUuid run = cache.beginRun();
        for (int n = 0; n < 4; ++n)
            cache.store(big, art(n), run);
        QStringList expected{key(0), key(1), key(2), key(3)};
        expected.removeAll(key(c.evicted));
        EXPECT_EQ(cache.keys(), expected) << c.name;
        EXPECT_EQ(cache.byteCount(), 21'000'000) << c.name;
    }
}

TEST_F(ShareRunArtworkCacheTest, StoreTakeAndRuns)
{
    ShareRunArtworkCache cache(QString{});
    const QUuid run = cache.beginRun();
    cache.store(QByteArray(ShareRunArtworkCache::MaxImageBytes, 'x'), art(1), run);
    cache.store(QByteArray(ShareRunArtworkCache::MaxImageBytes + 1, 'x'), art(2), run);
    cache.store("a", QStringLiteral("https://elsewhere.example/image/thumb/3/1.jpg"), run);
    cache.store("b", art(4), QUuid::createUuid());
    EXPECT_EQ(cache.keys(), QStringList{key(1)});

    // Another size of the same artwork replaces it, counted once, as newest.
    cache.store("c", art(5), run);
    cache.store("dd", art(1, QStringLiteral("600x600bb.png")), run);
    EXPECT_EQ(cache.keys(), (QStringList{key(5), key(1)}));
    EXPECT_EQ(cache.byteCount(), 3);

    EXPECT_EQ(cache.take(art(1, QStringLiteral("30x30.jpg"))), QByteArray("dd"));
    EXPECT_FALSE(cache.take(art(1)));
    EXPECT_EQ(cache.byteCount(), 1);

    cache.endRun(QUuid::createUuid());
    EXPECT_EQ(cache.keys(), QStringList{key(5)}) << "another run's end changes nothing";
    cache.endRun(run);
    EXPECT_TRUE(cache.keys().isEmpty());
    EXPECT_NE(cache.current(), run);
    cache.store("e", art(6), run);
    EXPECT_TRUE(cache.keys().isEmpty()) << "the ended run stores nothing";
}

class ShareArtworkStoreTest : public ::testing::Test
{
protected:
    std::unique_ptr<ShareArtworkStore> makeStore(std::optional<QSslConfiguration> ssl)
    {
        return std::make_unique<ShareArtworkStore>(ShareArtworkStore::Environment{&cache, 3000, std::move(ssl)});
    }

    test::ScopedInfoDictionary info{loopbackCatalogue()};
    ShareRunArtworkCache cache{QString{}};
    test::LoopbackHttpServer::TlsIdentity identity = test::LoopbackHttpServer::TlsIdentity::makeSelfSigned();
    test::LoopbackHttpServer server{identity};
};

TEST_F(ShareArtworkStoreTest, DownloadsOverTlsTrustedForItselfAlone)
{
    ASSERT_FALSE(identity.certificate.isNull());
    server.route(QStringLiteral("/image/thumb/7/300x300bb.jpg"), 200, "jpeg bytes");
    const QString url = server.url(QStringLiteral("/image/thumb/7/{w}x{h}{c}.{f}"));

    // The certificate is trusted by nobody else: the default configuration
    // refuses the server.
    EXPECT_FALSE(makeStore(std::nullopt)->image(url).result());

    auto store = makeStore(identity.clientConfiguration());
    EXPECT_EQ(store->image(url).result(), QByteArray("jpeg bytes"));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/image/thumb/7/300x300bb.jpg")).size(), 1);
    EXPECT_EQ(store->image(url).result(), QByteArray("jpeg bytes"));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/image/thumb/7/300x300bb.jpg")).size(), 1) << "kept in memory";

    store->reset();
    server.route(QStringLiteral("/image/thumb/8/big.jpg"),
        test::LoopbackHttpServer::Response{200, {}, {}, 0, ShareArtworkStore::MaxImageBytes + 1});
    EXPECT_FALSE(store->image(server.url(QStringLiteral("/image/thumb/8/big.jpg"))).result());
    server.route(QStringLiteral("/image/thumb/9/gone.jpg"), 404, "no");
    EXPECT_FALSE(store->image(server.url(QStringLiteral("/image/thumb/9/gone.jpg"))).result());
    EXPECT_EQ(store->image(url).result(), QByteArray("jpeg bytes"));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/image/thumb/7/300x300bb.jpg")).size(), 2) << "downloaded again";
}

TEST_F(ShareArtworkStoreTest, TakesTheRunsImageAndRefusesOtherHosts)
{
    auto store = makeStore(identity.clientConfiguration());
    const QUuid run = cache.beginRun();
    const QString url = server.url(QStringLiteral("/image/thumb/1/600x600bb.jpg"));
    cache.store("from the run", server.url(QStringLiteral("/image/thumb/1/100x100bb.jpg")), run);
    EXPECT_EQ(store->image(url).result(), QByteArray("from the run"));
    EXPECT_TRUE(cache.keys().isEmpty()) << "moved, not copied";
    EXPECT_EQ(store->image(url).result(), QByteArray("from the run"));

    for (const QString& refused : {QStringLiteral("https://localhost:%1/a.jpg").arg(server.port()),
             QStringLiteral("http://127.0.0.1:%1/a.jpg").arg(server.port()), QStringLiteral("not a url")})
        EXPECT_FALSE(store->image(refused).result()) << refused.toStdString();
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
} // namespace sorvi
