// Artwork lines, the carousel's pacing and the downloads with their cache,
// against a loopback HTTP server.
#include "Runner/ArtworkCarousel.h"
#include "Runner/RunArtworkFetcher.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QMap>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

QByteArray png(int size = 4)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes into bytes through the pointer, so bytes has to be declared first and
    // outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The address is taken as given, without the rewriting that ArtworkItem::parse() does, so tests
// can compare it directly.
ArtworkItem item(const QString& url, const QString& title = {}) { return ArtworkItem{QUrl(url), title, {}, {}}; }

TEST(ArtworkItem, ParsesLinesAndNormalisesURLs)
{
    // One line checks several rules at once: blanks around it are dropped, http becomes https, and
    // a field after the album is ignored.
    const auto full = ArtworkItem::parse(
        QStringLiteral(" \tARTWORK|http://img.test/a.jpg|T|A|B|extra\t"), QStringLiteral("ARTWORK|"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (ArtworkItem{QUrl(QStringLiteral("https://img.test/a.jpg")), "T", "A", "B"}));

    const auto urlOnly
        = ArtworkItem::parse(QStringLiteral("PRELOAD|https://img.test/b.jpg"), QStringLiteral("PRELOAD|"));
    ASSERT_TRUE(urlOnly);
    EXPECT_EQ(*urlOnly, (ArtworkItem{QUrl(QStringLiteral("https://img.test/b.jpg")), {}, {}, {}}));

    const auto markerOnly = ArtworkItem::parse(QStringLiteral("ARTWORK|"), QStringLiteral("ARTWORK|"));
    // Either outcome will do, a refused line or an item without an address, since callers get
    // nothing to download from both.
    EXPECT_TRUE(!markerOnly || !markerOnly->url) << "nothing to fetch or show";
    EXPECT_FALSE(ArtworkItem::parse(QStringLiteral("PRELOAD|https://x/a"), QStringLiteral("ARTWORK|")));

    struct Case
    {
        const char* text;
        std::optional<QString> expected;
    };
    const QList<Case> urls = {
        {"  http://img.test/a.jpg \n", QStringLiteral("https://img.test/a.jpg")},
        {"https://img.test/a b.jpg", QStringLiteral("https://img.test/a%20b.jpg")},
        {"https://img.test/東京.jpg", QStringLiteral("https://img.test/%E6%9D%B1%E4%BA%AC.jpg")},
        {"   ", std::nullopt},
    };
    // The second pass answers from the remembered addresses.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : urls) {
            const auto url = ArtworkItem::normalizedURL(QString::fromUtf8(c.text));
            // Comparing the fully encoded text shows the escapes themselves, such as %20 for the
            // blank, which the default form of a QUrl may print decoded.
            EXPECT_EQ(url ? std::optional(url->toString(QUrl::FullyEncoded)) : std::nullopt, c.expected) << c.text;
        }
    }

    EXPECT_EQ(item(QStringLiteral("https://x/1")).id(), QStringLiteral("https://x/1"));
    // Without an address the id is made of the trimmed texts that are not empty: the empty artist
    // leaves no gap between the bars.
    EXPECT_EQ((ArtworkItem{std::nullopt, " T ", "", "B"}).id(), QStringLiteral("T|B"));
    EXPECT_EQ(ArtworkItem{}.id(), QStringLiteral("artwork-placeholder"));
}

TEST(ArtworkCarouselState, QueueKeepsTwelveNewestAndSkipsWhatWasShown)
{
    ArtworkCarouselState s;
    s.enqueue(item("https://x/ignored"));
    EXPECT_TRUE(s.pending.isEmpty()) << "not running";
    s.isRunning = true;
    // An item without an address is dropped, which is why the queue counted below holds two
    // entries after four calls.
    s.enqueue(ArtworkItem{std::nullopt, "no url", {}, {}});
    s.enqueue(item("https://x/same", "first"));
    s.enqueue(item("https://x/other"));
    // The same address again replaces the waiting item's texts but keeps its place ahead of the
    // other one.
    s.enqueue(item("https://x/same", "second"));
    ASSERT_EQ(s.pending.size(), 2);
    EXPECT_EQ(s.pending[0].title, QStringLiteral("second")) << "replaced in its place";

    for (int i = 0; i < 20; ++i)
        s.enqueue(item(QStringLiteral("https://x/%1").arg(i)));
    // Twenty-two addresses have been queued by now; the twelve newest are 8 to 19, so the two from
    // before the loop are gone as well.
    ASSERT_EQ(s.pending.size(), 12);
    EXPECT_EQ(s.pending.first().url, QUrl(QStringLiteral("https://x/8")));

    // Shown and recently shown items are not queued again.
    ArtworkCarouselState shown;
    shown.isRunning = true;
    // The times are four seconds apart, the shortest interval at which the next item is given out;
    // closer together the assertion would fail.
    for (int i = 0; i < 14; ++i) {
        shown.enqueue(item(QStringLiteral("https://x/%1").arg(i)));
        ASSERT_TRUE(shown.nextPresentation(i * 4.0));
    }
    // Fourteen items were shown and twelve are remembered, so 0, the first shown, has been
    // forgotten and may be queued again.
    EXPECT_EQ(shown.recentURLs.size(), 12);
    shown.enqueue(item("https://x/13")); // current
    shown.enqueue(item("https://x/5")); // recent
    shown.enqueue(item("https://x/0")); // dropped from the recent list
    ASSERT_EQ(shown.pending.size(), 1);
    EXPECT_EQ(shown.pending[0].url, QUrl(QStringLiteral("https://x/0")));
}

TEST(ArtworkCarousel, PresentsAtLeastFourSecondsApartWhileRunningVisibleAndUnpaused)
{
    // The carousel reads this variable as its clock, so the test moves time by assignment instead
    // of waiting.
    double uptime = 100;
    QStringList presented;
    ArtworkCarousel carousel(
        [&](const ArtworkItem& i) { presented.append(i.url->toString()); }, [&] { return uptime; });
    carousel.setRunning(true, false);
    carousel.enqueue(item("https://x/1"));
    carousel.enqueue(item("https://x/2"));
    carousel.scheduleNextPresentation();
    EXPECT_EQ(presented, QStringList{"https://x/1"}) << "the first one at once";
    EXPECT_TRUE(carousel.hasScheduledPresentation());
    uptime = 103.9;
    // Hiding and showing again makes the carousel look at its queue anew, which must not shorten
    // the interval.
    carousel.setVisible(false);
    carousel.setVisible(true);
    EXPECT_EQ(presented.size(), 1) << "3.9 s is too early";
    uptime = 104.0;
    carousel.setRunning(true, true);
    EXPECT_EQ(presented.size(), 1) << "nothing while paused";
    // The four seconds ran out during the pause, so the waiting item appears as soon as the pause
    // ends.
    carousel.setRunning(true, false);
    EXPECT_EQ(presented, (QStringList{"https://x/1", "https://x/2"}));

    carousel.enqueue(item("https://x/3"));
    carousel.setRunning(false, false);
    EXPECT_TRUE(carousel.state().pending.isEmpty()) << "a stop drops what waits";
    // The stop emptied the queue; the reset also takes away the item on show.
    carousel.reset();
    EXPECT_FALSE(carousel.state().current);
}

class RunArtwork : public ::testing::Test
{
protected:
    // Stands in for the sharing side and notes each call, so tests can tell what was passed on,
    // how often and for which run.
    struct Sharing final : RunSharing
    {
        void storeArtwork(const QByteArray& data, const QString& url, const QUuid& run) override
        {
            stored.append({url, data.size(), run});
        }
        QList<std::tuple<QString, qsizetype, QUuid>> stored;
    };

    QUrl url(const QString& path) const { return QUrl(server.url(path)); }

    test::LoopbackHttpServer server;
    Sharing sharing;
    QUuid shareRun = QUuid::createUuid();
    // Declared last because it holds a pointer to sharing and a callback that reads shareRun.
    // Members are destroyed in reverse order, so the fetcher goes before the things it refers to.
    RunArtworkFetcher fetcher{&sharing, [this] { return shareRun; }};
};

TEST_F(RunArtwork, ConcurrentRequestsShareOneDownloadAndTheCacheAnswersLater)
{
    const QByteArray image = png();
    server.route(QStringLiteral("/a.png"), {200, image, {}, 200});
    QStringList calls;
    fetcher.fetchArtwork(url("/a.png"), [&](const std::optional<QImage>& i) { calls.append(i ? "first" : "none"); });
    // No events are processed between the two calls, so the first download is still under way when
    // the second caller joins it.
    fetcher.fetchArtwork(url("/a.png"), [&](const std::optional<QImage>& i) { calls.append(i ? "second" : "none"); });
    ASSERT_TRUE(test::waitUntil([&] { return calls.size() == 2; }, 10000));
    EXPECT_EQ(calls, (QStringList{"first", "second"}));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/a.png")).size(), 1);
    ASSERT_EQ(sharing.stored.size(), 1);
    // Two callers, but one call to the sharing side, with the downloaded bytes at their original
    // size and the run that the callback names.
    EXPECT_EQ(sharing.stored[0], std::make_tuple(url("/a.png").toString(), image.size(), shareRun));

    bool cached = false;
    fetcher.fetchArtwork(url("/a.png"), [&](const std::optional<QImage>& i) { cached = i.has_value(); });
    // Nothing waits between the request and this check, so the callback must have run inside
    // fetchArtwork(). The unchanged request count below confirms that the server was not asked.
    EXPECT_TRUE(cached) << "answered at once from the cache";
    EXPECT_EQ(server.requestsFor(QStringLiteral("/a.png")).size(), 1);
}

TEST_F(RunArtwork, FailuresGiveNothingAndOversizeIsCutOff)
{
    server.route(QStringLiteral("/missing.png"), 404, "<html>not found</html>");
    server.route(QStringLiteral("/text.png"), 200, "not an image");
    // 1024 bytes above the limit. The body is no image either, so the result alone does not tell
    // which of the two reasons stopped it.
    server.route(QStringLiteral("/huge.png"), 200, QByteArray(RunArtworkFetcher::MaxImageBytes + 1024, 'x'));
    QStringList results;
    for (const char* path : {"/missing.png", "/text.png", "/huge.png"})
        fetcher.fetchArtwork(url(QString::fromLatin1(path)),
            [&, path](const std::optional<QImage>& i) { results.append(path + QString(i ? " image" : " none")); });
    ASSERT_TRUE(test::waitUntil([&] { return results.size() == 3; }, 20000));
    // The order in which downloads end is not fixed, so the results are sorted before they are
    // compared.
    results.sort();
    EXPECT_EQ(results, (QStringList{"/huge.png none", "/missing.png none", "/text.png none"}));
    EXPECT_TRUE(sharing.stored.isEmpty());
    EXPECT_TRUE(fetcher.cachedURLs().isEmpty());
}

// A run announces artwork faster than it downloads: a few downloads at a
// time, the newest waiting ones kept, the older given up at once; a failed
// address is not asked for again in the run.
TEST_F(RunArtwork, DownloadsAreBoundedAndFailuresRemembered)
{
    // With four downloads and sixteen waiting places this is 25 addresses, five more than can be
    // held.
    constexpr int announced = RunArtworkFetcher::MaxConcurrentDownloads + RunArtworkFetcher::MaxWaitingDownloads + 5;
    const QByteArray image = png();
    QMap<int, bool> answers;
    for (int i = 0; i < announced; ++i) {
        server.route(QStringLiteral("/%1.png").arg(i), {200, image, {}, 300});
        fetcher.fetchArtwork(url(QStringLiteral("/%1.png").arg(i)),
            [&answers, i](const std::optional<QImage>& got) { answers.insert(i, got.has_value()); });
    }
    // The first four download; of the rest the newest sixteen wait and the
    // five before them are given up.
    const int givenUp = announced - RunArtworkFetcher::MaxConcurrentDownloads - RunArtworkFetcher::MaxWaitingDownloads;
    // No events have been processed since the loop, so these answers were given from within
    // fetchArtwork() as newer requests pushed the older ones out.
    ASSERT_EQ(answers.size(), givenUp);
    // Indices 4 to 8 are the oldest that had to wait. The default of true makes an absent answer
    // fail as well.
    for (int i = RunArtworkFetcher::MaxConcurrentDownloads; i < RunArtworkFetcher::MaxConcurrentDownloads + givenUp;
         ++i)
        EXPECT_EQ(answers.value(i, true), false) << i;
    ASSERT_TRUE(
        test::waitUntil([&] { return server.requests().size() == RunArtworkFetcher::MaxConcurrentDownloads; }, 10000));
    // That no fifth request comes cannot be waited for; events are processed for a while to give
    // one the chance to show up.
    test::processEvents(100);
    EXPECT_EQ(server.requests().size(), RunArtworkFetcher::MaxConcurrentDownloads) << "the rest wait their turn";
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == announced; }, 30000));
    // Twenty requests for 25 addresses: those given up were not sent to the server at all.
    EXPECT_EQ(server.requests().size(), announced - givenUp);
    EXPECT_EQ(answers.values().count(true), announced - givenUp);

    server.route(QStringLiteral("/missing.png"), 404);
    int failures = 0;
    // An image would add 100, so the sum reaches 1 and then 2 only if both answers are failures.
    fetcher.fetchArtwork(url("/missing.png"), [&](const std::optional<QImage>& got) { failures += got ? 100 : 1; });
    ASSERT_TRUE(test::waitUntil([&] { return failures == 1; }, 10000));
    fetcher.fetchArtwork(url("/missing.png"), [&](const std::optional<QImage>& got) { failures += got ? 100 : 1; });
    EXPECT_EQ(failures, 2) << "answered at once";
    EXPECT_EQ(server.requestsFor(QStringLiteral("/missing.png")).size(), 1);
}

TEST_F(RunArtwork, CacheKeepsTheFortyEightMostRecentlyAdded)
{
    const QByteArray image = png();
    int answered = 0;
    // One image more than the cache holds, so exactly the first one is pushed out.
    for (int i = 0; i < 49; ++i) {
        server.route(QStringLiteral("/%1.png").arg(i), 200, image);
        fetcher.fetchArtwork(url(QStringLiteral("/%1.png").arg(i)), [&](const std::optional<QImage>&) { ++answered; });
        // One at a time, so the order of addition is the order of the loop.
        ASSERT_TRUE(test::waitUntil([&] { return answered == i + 1; }, 10000));
    }
    // The list runs from the oldest addition to the newest, so its two ends show what was dropped
    // and what was kept.
    const QList<QUrl> cached = fetcher.cachedURLs();
    ASSERT_EQ(cached.size(), 48);
    EXPECT_EQ(cached.first(), url("/1.png")) << "the oldest went";
    EXPECT_EQ(cached.last(), url("/48.png"));
    fetcher.fetchArtwork(url("/0.png"));
    ASSERT_TRUE(test::waitUntil([&] { return server.requestsFor(QStringLiteral("/0.png")).size() == 2; }, 10000))
        << "an evicted image is downloaded again";
}

TEST_F(RunArtwork, DownloadsOfAnEarlierRunAreDiscarded)
{
    server.route(QStringLiteral("/slow.png"), {200, png(), {}, 300});
    bool called = false;
    fetcher.fetchArtwork(url("/slow.png"), [&](const std::optional<QImage>&) { called = true; });
    // The new run begins while the download is still under way, since no events have been
    // processed after the request.
    fetcher.beginRun();
    // The answer gets time to arrive, so that the checks below test its being discarded and not
    // merely its being late.
    test::processEvents(800);
    EXPECT_FALSE(called) << "the waiting caller of the earlier run is dropped";
    EXPECT_TRUE(fetcher.cachedURLs().isEmpty());
    EXPECT_TRUE(sharing.stored.isEmpty());
}

TEST_F(RunArtwork, ALaterRunTakesCacheableArtworkFromTheDiskCache)
{
    const QByteArray image = png();
    // max-age lets the answer be kept for a day; the other routes in these tests are given no such
    // header.
    server.route(QStringLiteral("/kept.png"), {200, image, {{"Cache-Control", "max-age=86400"}}, 0});
    int answered = 0;
    fetcher.fetchArtwork(url("/kept.png"), [&](const std::optional<QImage>& i) { answered += i ? 1 : 100; });
    ASSERT_TRUE(test::waitUntil([&] { return answered == 1; }, 10000));

    // The next run starts with an empty image cache, and so does another
    // fetcher (the next launch): the bytes come from the disk.
    fetcher.beginRun();
    RunArtworkFetcher later{&sharing, [this] { return shareRun; }};
    for (RunArtworkFetcher* f : {&fetcher, &later})
        f->fetchArtwork(url("/kept.png"), [&](const std::optional<QImage>& i) { answered += i ? 1 : 100; });
    // One from the first fetch and one from each of the two fetchers; a failure would add 100 and
    // the sum would miss 3 for good.
    ASSERT_TRUE(test::waitUntil([&] { return answered == 3; }, 10000));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/kept.png")).size(), 1);
}

// Artwork lines as the runner writes them, over HTTPS (an http address is
// asked for as https): however an address is spelled it is downloaded
// once, a line naming a downloaded one is queued at once, lines naming one
// still downloading are all answered by its download, and a failed one
// shows nothing and is not asked for again.
TEST(RunArtworkLines, SpellingsOfAnAddressShareItsDownloadAndItsOutcome)
{
    const auto identity = test::LoopbackHttpServer::TlsIdentity::makeSelfSigned();
    test::LoopbackHttpServer server(identity);
    // The default TLS configuration belongs to the whole process. The old one is saved as restore
    // is constructed, before the change below, and put back even when a failed assertion leaves
    // the test early.
    struct TrustedByDefault
    {
        QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        ~TrustedByDefault() { QSslConfiguration::setDefaultConfiguration(saved); }
    } restore;
    // Set before the fetcher exists, so that its requests accept the self-signed certificate of
    // the test server.
    QSslConfiguration::setDefaultConfiguration(identity.clientConfiguration());
    const QByteArray image = png();
    for (const char* path : {"/a.png", "/a%20b.png", "/c.png"})
        server.route(QString::fromLatin1(path), {200, image, {}, 100});
    server.route(QStringLiteral("/missing.png"), 404);

    // The clock stands still at 0, so the four seconds after the first item do not pass.
    // Everything queued later stays in the pending list, where pendingTitles() can read it. There
    // is no sharing side here.
    RunArtworkFetcher fetcher(nullptr, {}, [] { return 0.0; });
    fetcher.setRunning(true, false);
    const QString https = server.url();
    // The server speaks only TLS on this port, so a line with this address succeeds only if its
    // scheme is changed and its port is kept.
    const QString http = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    auto pendingTitles = [&fetcher] {
        QStringList titles;
        for (const ArtworkItem& item : fetcher.carousel().state().pending)
            titles.append(item.title);
        return titles;
    };
    auto requests = [&server](const char* path) { return server.requestsFor(QString::fromLatin1(path)).size(); };

    fetcher.handleLine(QStringLiteral("ARTWORK|%1/a.png|A1|Artist|Album").arg(https), false);
    // Nothing is on show yet, so the first item skips the queue as soon as its download has ended.
    ASSERT_TRUE(test::waitUntil([&] { return fetcher.currentArtwork().has_value(); }, 10000));
    EXPECT_EQ(*fetcher.currentArtwork(),
        (ArtworkItem{QUrl(https + QStringLiteral("/a.png")), QStringLiteral("A1"), QStringLiteral("Artist"),
            QStringLiteral("Album")}));

    // The address has a bare blank here and %20 in the next line; both must lead to the route
    // registered in encoded form.
    fetcher.handleLine(QStringLiteral("ARTWORK|%1/a b.png|B1").arg(https), false);
    ASSERT_TRUE(test::waitUntil([&] { return !pendingTitles().isEmpty(); }, 10000));
    EXPECT_EQ(pendingTitles(), QStringList{"B1"}) << "shown after the first one's four seconds";

    // Downloaded addresses, spelled otherwise: queued at once, in place.
    fetcher.handleLine(QStringLiteral(" \tPRELOAD|%1/a%20b.png|B2|x|y\t").arg(http), true);
    // B2 replaced B1, as both name the same address, and did so without any waiting.
    EXPECT_EQ(pendingTitles(), QStringList{"B2"});
    EXPECT_EQ(fetcher.carousel().state().pending[0].url, QUrl(https + QStringLiteral("/a%20b.png")));
    fetcher.handleLine(QStringLiteral("ARTWORK| %1/a.png |A2").arg(http), false);
    EXPECT_EQ(pendingTitles(), QStringList{"B2"}) << "the one on show is not queued again";

    // Two lines while the address downloads: the later one's item is kept.
    fetcher.handleLine(QStringLiteral("ARTWORK|%1/c.png|C1").arg(https), false);
    fetcher.handleLine(QStringLiteral("PRELOAD|%1/c.png|C2").arg(http), true);
    // The address of C1 and C2 is still downloading, so neither is queued yet; the one download
    // then answers both lines, and C2 as the later replaces C1.
    EXPECT_EQ(pendingTitles(), QStringList{"B2"});
    ASSERT_TRUE(test::waitUntil([&] { return pendingTitles().size() == 2; }, 10000));
    EXPECT_EQ(pendingTitles(), (QStringList{"B2", "C2"}));

    fetcher.handleLine(QStringLiteral("ARTWORK|%1/missing.png|M1").arg(https), false);
    ASSERT_TRUE(test::waitUntil([&] { return requests("/missing.png") == 1; }, 10000));
    // A failure changes nothing that could be waited for, so the 404 gets time to reach the
    // fetcher before the address is named again.
    test::processEvents(300);
    // None of these may queue anything or cause a request: the failed address spelled with http,
    // an empty one, a blank one, a marker without its bar, and a preload line passed as an artwork
    // line.
    for (const QString& line : {QStringLiteral("ARTWORK|%1/missing.png|M2").arg(http), QStringLiteral("ARTWORK||T|A|B"),
             QStringLiteral("ARTWORK| \t|T"), QStringLiteral("ARTWORK"),
             QStringLiteral("PRELOAD|%1/a.png|wrong marker").arg(https)})
        fetcher.handleLine(line, false);
    test::processEvents(300);
    EXPECT_EQ(pendingTitles(), (QStringList{"B2", "C2"}));
    // Four addresses and one request each, although a.png, a%20b.png, c.png and missing.png were
    // each named more than once.
    EXPECT_EQ(server.requests().size(), 4);
    for (const char* path : {"/a.png", "/a%20b.png", "/c.png", "/missing.png"})
        EXPECT_EQ(requests(path), 1) << path;
}

} // namespace
} // namespace sorvi
