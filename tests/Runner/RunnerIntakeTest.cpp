// Reading and intake: lines cut at LF as lossy UTF-8, chunks of eight, and
// the final flush.
#include "Common/AppLog.h"
#include "Runner/Runner.h"
#include "Runner/RunnerOutputReader.h"
#include "Runner/RunnerTestSupport.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace sorvi {
namespace {

TEST(RunnerOutputReading, LinesAreCutAtLineFeedsAndDecodedLossily)
{
    struct Case
    {
        const char* name;
        QList<QByteArray> reads;
        QStringList lines;
        QByteArray rest;
    };
    const Case cases[] = {
        {"rest kept for the next read", {"A\nB", "C\n"}, {"A", "BC"}, ""},
        {"character split across reads", {"x\xE6\x9D", "\xB1y\n"}, {QStringLiteral("x東y")}, ""},
        {"invalid byte replaced",
            {"a\xFF"
             "b\n"},
            {QStringLiteral("a\uFFFDb")}, ""},
        {"carriage return stays", {"dos\r\n"}, {"dos\r"}, ""},
        {"empty lines", {"\n\nz"}, {"", ""}, "z"},
    };
    for (const auto& c : cases) {
        QByteArray buffer;
        QStringList lines;
        for (const QByteArray& read : c.reads)
            RunnerOutputReader::consumeBytes(buffer, read, [&lines](const QString& l) { lines.append(l); });
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(buffer, c.rest) << c.name;
    }
}

// A runner that never ends its line cannot grow memory: the line keeps its
// first LineLimitBytes bytes and the rest up to its line feed is dropped.
TEST(RunnerOutputReading, AnEndlessLineIsCutToTheLimit)
{
    constexpr qsizetype limit = RunnerOutputReader::LineLimitBytes;
    QByteArray buffer;
    QStringList lines;
    const auto emitLine = [&lines](const QString& l) { lines.append(l); };
    const QByteArray read(65536, 'x');
    for (qsizetype fed = 0; fed < 3 * limit; fed += read.size()) {
        RunnerOutputReader::consumeBytes(buffer, read, emitLine);
        ASSERT_LE(buffer.size(), limit);
    }
    RunnerOutputReader::consumeBytes(buffer, "yy\nnext\n", emitLine);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString(limit, QLatin1Char('x')));
    EXPECT_EQ(lines[1], QStringLiteral("next"));
    EXPECT_TRUE(buffer.isEmpty());
}

class RunnerIntake : public ::testing::Test
{
protected:
    RunnerIntake()
    {
        RunnerServices services;
        services.console = [this](const QString& line) {
            QMutexLocker lock(&mutex);
            console.append(line);
        };
        runner = std::make_unique<Runner>(services);
        QObject::connect(runner.get(), &Runner::outputLinesAppended, [this](qsizetype n) { chunks.append(int(n)); });
    }

    QMutex mutex;
    QStringList console;
    QList<int> chunks;
    std::unique_ptr<Runner> runner;
};

TEST_F(RunnerIntake, BurstIsAppliedInChunksOfEightInOrder)
{
    std::thread reader([this] {
        for (int i = 0; i < 17; ++i)
            runner->appendOutputLine(QStringLiteral("INFO: line %1").arg(i));
    });
    reader.join();
    ASSERT_TRUE(test::waitUntil([this] { return runner->outputLines().size() == 17; }));
    EXPECT_EQ(chunks, (QList<int>{8, 8, 1}));
    EXPECT_EQ(runner->outputLines().first(), QStringLiteral("INFO: line 0"));
    EXPECT_EQ(runner->outputLines().last(), QStringLiteral("INFO: line 16"));
}

TEST_F(RunnerIntake, PrefixedLinesKeepTheirPrefixAndAreHandledAlike)
{
    runner->appendOutputLine(QStringLiteral("[Sorvi] STATE|waiting_music_sync"));
    ASSERT_TRUE(test::waitUntil([this] { return !runner->outputLines().isEmpty(); }));
    EXPECT_EQ(runner->outputLines(), QStringList{QStringLiteral("[Sorvi] STATE|waiting_music_sync")});
    EXPECT_EQ(runner->preparationState(), RunnerPreparationState::waitingForMusicSync);
    QMutexLocker lock(&mutex);
    EXPECT_EQ(console, QStringList{QStringLiteral("[Sorvi] STATE|waiting_music_sync")});
}

TEST_F(RunnerIntake, FinalFlushAppliesEverythingBeforeReturning)
{
    std::thread exitHandler([this] {
        for (int i = 0; i < 5; ++i)
            runner->appendOutputLine(QStringLiteral("INFO: before %1").arg(i));
        runner->flushOutputNow(QStringLiteral("last words"));
    });
    // The exit handling waits for the main thread; serve it.
    ASSERT_TRUE(test::waitUntil([this] { return runner->outputLines().size() == 6; }));
    exitHandler.join();
    EXPECT_EQ(runner->outputLines().last(), QStringLiteral("last words"));
    QMutexLocker lock(&mutex);
    EXPECT_EQ(console.size(), 5) << "the final line is not echoed";
    EXPECT_FALSE(console.contains(QStringLiteral("[Sorvi] last words")));
}

// The backlog a long burst leaves for the exit handling's flush is applied
// with turns of the event loop between slices (here: between chunks), and
// still all of it before the flush returns.
TEST_F(RunnerIntake, FinalFlushFromTheExitHandlingLetsTheEventLoopTurn)
{
    runner->setDrainSliceMs(0);
    // Each batch posts a marker: when the loop turns before the next batch,
    // the marker sees the line count the batch left.
    QList<qsizetype> atBatch;
    QList<qsizetype> atMarker;
    QObject::connect(runner.get(), &Runner::outputLinesAppended, runner.get(), [&] {
        atBatch.append(runner->outputLines().size());
        QMetaObject::invokeMethod(
            runner.get(), [&] { atMarker.append(runner->outputLines().size()); }, Qt::QueuedConnection);
    });
    std::atomic<bool> returned{false};
    std::thread exitHandler([&] {
        for (int i = 0; i < 40; ++i)
            runner->appendOutputLine(QStringLiteral("INFO: burst %1").arg(i));
        runner->flushOutputNow(QStringLiteral("last words"));
        returned = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return returned.load(); }));
    exitHandler.join();
    EXPECT_EQ(runner->outputLines().size(), 41);
    EXPECT_EQ(runner->outputLines().last(), QStringLiteral("last words"));
    QCoreApplication::processEvents();
    EXPECT_GT(atBatch.size(), 1);
    EXPECT_EQ(atMarker, atBatch);
}

// The reader hands over the lines of a read together: each still goes its
// own way, in order.
TEST_F(RunnerIntake, TheLinesOfOneReadKeepTheirOrderAndRoutes)
{
    runner->appendOutputLines({QStringLiteral("INFO: first"), QStringLiteral("DIAGNOSTIC|x"),
        QStringLiteral("[Sorvi] [3/10] Processing"), QStringLiteral("ISSUE|e30="), QStringLiteral("INFO: last")});
    runner->flushOutputNow();
    EXPECT_EQ(runner->outputLines(),
        (QStringList{QStringLiteral("INFO: first"), QStringLiteral("[Sorvi] [3/10] Processing"),
            QStringLiteral("ISSUE|e30="), QStringLiteral("INFO: last")}));
    EXPECT_EQ(runner->total(), 10);
    QMutexLocker lock(&mutex);
    EXPECT_EQ(console,
        (QStringList{QStringLiteral("[Sorvi] INFO: first"), QStringLiteral("[Sorvi] [3/10] Processing"),
            QStringLiteral("[Sorvi] INFO: last")}));
}

TEST_F(RunnerIntake, ConsoleEchoIsRedactedAndSkipsQuietLines)
{
    runner->appendOutputLine(QStringLiteral("INFO: url https://user:pw@host/x?token=abc"));
    runner->appendOutputLine(QStringLiteral("ISSUE|e30="));
    runner->appendOutputLine(QStringLiteral("DIAGNOSTIC|x"));
    runner->flushOutputNow();
    QMutexLocker lock(&mutex);
    ASSERT_EQ(console.size(), 1);
    EXPECT_FALSE(console.first().contains(QLatin1String("pw@")));
    EXPECT_FALSE(console.first().contains(QLatin1String("token=abc")));
    EXPECT_EQ(runner->outputLines().size(), 2) << "diagnostic lines go only to the run log";
}

// Every echoed line is redacted, plain ASCII or not: a secret handed to a
// child is masked by value, and the patterns still see words spelt with
// letters that fold to ASCII.
TEST_F(RunnerIntake, ConsoleEchoMasksRegisteredSecretsInEveryLine)
{
    const QString secret = QStringLiteral("sk-live-4f9c2e7a1b");
    AppLog::addSecret(secret);
    runner->appendOutputLines({QStringLiteral("INFO: plain ") + secret,
        QStringLiteral("[Sorvi] Processing 東京の夜 ") + secret + QStringLiteral(" \u017Fecret=abc"),
        QStringLiteral("INFO: 東京 nothing to mask")});
    runner->flushOutputNow();
    QMutexLocker lock(&mutex);
    EXPECT_EQ(console,
        (QStringList{QStringLiteral("[Sorvi] INFO: plain <redacted>"),
            QStringLiteral("[Sorvi] Processing 東京の夜 <redacted> \u017Fecret=<redacted>"),
            QStringLiteral("[Sorvi] INFO: 東京 nothing to mask")}));
}

// What a line did to a runner, as far as it shows.
class RecordingNeighbours final : public RunArtwork, public RunNotifications
{
public:
    void handleLine(const QString& line, bool preload) override
    {
        seen.append((preload ? QStringLiteral("preload ") : QStringLiteral("artwork ")) + line);
    }
    void noteNetworkIssue(const QString& message, bool) override { seen.append(QStringLiteral("network ") + message); }
    QStringList seen;
};

QStringList observed(const Runner& runner, const RecordingNeighbours& neighbours)
{
    QStringList state = neighbours.seen;
    for (const RuntimeIssueRecord& issue : runner.runIssueRecords())
        state.append(QStringLiteral("issue %1 %2 %3").arg(issue.persistentID, issue.reason).arg(issue.firstSeen));
    for (const QString& pid : runner.resolvedRuntimeIssuePIDs())
        state.append(QStringLiteral("resolved ") + pid);
    for (const DryRunResolveRecord& resolve : runner.dryRunResolveRecords())
        state.append(QStringLiteral("resolve %1 %2 %3").arg(resolve.persistentID, resolve.status, resolve.sortAlbum));
    state.append(QStringLiteral("error ") + runner.lastErrorText());
    state.append(QStringLiteral("preparation %1 %2")
                     .arg(int(runner.preparationState()))
                     .arg(runner.libraryPreparationProgress() ? runner.libraryPreparationProgress()->completed : -1));
    state.append(QStringLiteral("batch %1 %2")
                     .arg(runner.activeBatchKey().value_or(QStringLiteral("-")))
                     .arg(runner.batchResolveProgress() ? runner.batchResolveProgress()->done : -1));
    state.append(QStringLiteral("wait ") + runner.networkWaitUntil().value_or(QDateTime()).toString(Qt::ISODateWithMs));
    state.append(QStringLiteral("progress %1/%2").arg(runner.current()).arg(runner.total()));
    state.append(QStringLiteral("hint ") + runner.latestChinaAppleProxyHintReason());
    state.append(QStringLiteral("nothing new %1").arg(runner.currentRunFoundNoLibraryAdditions()));
    state.append(runner.outputLines());
    return state;
}

// Lines are parsed where they are read and applied on the main thread: each
// kind, malformed payloads included, ends as when the main thread reads it.
TEST(RunnerIntakeParsing, EveryLineKindEndsAsWhenAppliedDirectly)
{
    const QJsonObject issue{{"pid", "00000000000000A1"}, {"title", "t"}, {"artist", "a"}, {"album", "b"},
        {"reason", "no match"}, {"category", "c"}, {"ts", 100}};
    const QJsonObject resolve{{"pid", "00000000000000D4"}, {"title", "t"}, {"artist", "a"}, {"album", "Alb"},
        {"album_artist", "aa"}, {"sort_album", ""}, {"sort_artist", ""}, {"sort_album_artist", ""}, {"genre", "g"},
        {"status", "UPDATED"}, {"review_required", true}};
    QJsonObject resolveWithBadFlag = resolve;
    resolveWithBadFlag.insert(QStringLiteral("review_required"), QStringLiteral("yes"));
    const QStringList payloads
        = test::payloadLines({{"ISSUE", issue}, {"ISSUE", QJsonObject{{"pid", "00000000000000C3"}, {"title", "t"}}},
            {"ISSUE_RESOLVED", QJsonObject{{"pid", "00000000000000A1"}}}, {"DRYRESOLVE", resolve},
            {"DRYRESOLVE", resolveWithBadFlag}, {"UPDATEDWRITE", QJsonObject{{"pid", "00000000000000E5"}}}});
    ASSERT_EQ(payloads.size(), 6);
    QStringList lines = payloads;
    lines.append({QStringLiteral("[Sorvi] ") + payloads[0], QStringLiteral("ISSUE|not base64! ERROR: broken"),
        QStringLiteral("DRYRESOLVE|e30= apple_cn_proxy_hint: via proxy"), QStringLiteral("STATE|waiting_music_sync"),
        QStringLiteral("[Sorvi] PREPARATION|albums|2|4"), QStringLiteral("PREPARATION|albums|5|4"),
        QStringLiteral("STATE|resolving_catalog_batch"), QStringLiteral("BATCH_ACTIVE|k1"),
        QStringLiteral("BATCH_ACTIVE|k1|apple_cn_proxy_hint: ERROR: x"),
        QStringLiteral("BATCH_PROGRESS|k1|catalog|5|10|3"), QStringLiteral("NETWORK_WAIT|rate|-5"),
        QStringLiteral("NETWORK_WAIT|rate|60"), QStringLiteral("[3/10] Processing"),
        QStringLiteral("PROGRESS: ===== Batch 11-20/50"), QStringLiteral("Error: Estimated run time: 2 minutes"),
        QStringLiteral("ARTWORK|http://x/a.jpg|T|A|B"), QStringLiteral("[Sorvi] PRELOAD|http://x/b.jpg"),
        QStringLiteral("WARN: search api 403"), QStringLiteral("Backend search skipped/failed: connection refused"),
        QStringLiteral("library unchanged, tracks already cached"), QStringLiteral("STATE|preparing")});

    // Each line a second after the last: no progress is held back.
    test::FakeClock clock;
    RecordingNeighbours readNeighbours;
    RecordingNeighbours directNeighbours;
    RunnerServices services;
    services.console = [](const QString&) {};
    services.artwork = &readNeighbours;
    services.notifications = &readNeighbours;
    Runner read(services);
    services.artwork = &directNeighbours;
    services.notifications = &directNeighbours;
    Runner direct(services);
    for (const QString& line : std::as_const(lines)) {
        clock.advance(1000);
        std::thread reader([&] { read.appendOutputLines({line}); });
        reader.join();
        read.flushOutputNow();
        direct.applyOutputLine({line});
        ASSERT_EQ(observed(read, readNeighbours), observed(direct, directNeighbours)) << line.toStdString();
    }
    // The last line of an output, cut short by the exit, is parsed as well.
    read.flushOutputNow(payloads[3]);
    direct.applyOutputLine({payloads[3]});
    EXPECT_EQ(observed(read, readNeighbours), observed(direct, directNeighbours));

    // What the lines did, so the comparison is not between two idle runners.
    EXPECT_EQ(read.runIssueRecords().keys(), QStringList{QStringLiteral("00000000000000A1")});
    EXPECT_EQ(read.dryRunResolveRecords().keys(), QStringList{QStringLiteral("00000000000000D4")});
    EXPECT_EQ(read.latestChinaAppleProxyHintReason(), QStringLiteral("ERROR: x"));
    EXPECT_EQ(read.lastErrorText(), QStringLiteral("Error: Estimated run time: 2 minutes"));
    EXPECT_EQ(read.preparationState(), RunnerPreparationState::preparing);
    EXPECT_EQ(read.total(), 50);
    EXPECT_EQ(readNeighbours.seen.size(), 4);
}

// Tracks of one album repeat its texts; the run's records store each once,
// and each record still reads its own values.
TEST(RunnerIntakeParsing, RecordsOfARunShareTheTextsTheyRepeat)
{
    const auto track = [](const char* pid, const char* title, const char* album, const char* genre) {
        return QJsonObject{{"pid", pid}, {"title", title}, {"artist", "アーティスト"}, {"album", album},
            {"album_artist", "アーティスト"}, {"sort_album", ""}, {"sort_artist", "Artist"},
            {"sort_album_artist", "Artist"}, {"genre", genre}, {"status", "found"}, {"target_code", "jp"}};
    };
    const QStringList lines = test::payloadLines({{"DRYRESOLVE", track("00000000000000D1", "一", "夜", "J-Pop")},
        {"DRYRESOLVE", track("00000000000000D2", "二", "夜", "Rock")},
        {"DRYRESOLVE", track("00000000000000D3", "三", "朝", "J-Pop")},
        {"ISSUE",
            QJsonObject{{"pid", "00000000000000A1"}, {"title", "四"}, {"artist", "アーティスト"}, {"album", "朝"},
                {"reason", "no match"}, {"category", "not_found"}, {"target_code", "jp"}}}});
    RunnerServices services;
    services.console = [](const QString&) {};
    Runner runner(services);
    runner.applyOutputLine(lines);

    const auto& records = runner.dryRunResolveRecords();
    ASSERT_EQ(records.size(), 3);
    const DryRunResolveRecord& one = records.value(QStringLiteral("00000000000000D1"));
    const DryRunResolveRecord& two = records.value(QStringLiteral("00000000000000D2"));
    const DryRunResolveRecord& three = records.value(QStringLiteral("00000000000000D3"));
    EXPECT_EQ(one.title, QStringLiteral("一"));
    EXPECT_EQ(two.genre, QStringLiteral("Rock"));
    EXPECT_EQ(three.album, QStringLiteral("朝"));
    EXPECT_EQ(three.sortAlbum, QStringLiteral("朝"));
    EXPECT_EQ(one.sortArtist, QStringLiteral("Artist"));
    const RuntimeIssueRecord& issue = runner.runIssueRecords()[QStringLiteral("00000000000000A1")];
    EXPECT_EQ(issue.reason, QStringLiteral("no match"));

    // Equal texts in one place, whichever field or record they came in.
    for (const QString* text : {&one.albumArtist, &two.artist, &two.albumArtist, &three.artist, &issue.artist})
        EXPECT_EQ(text->constData(), one.artist.constData());
    EXPECT_EQ(one.sortAlbumArtist.constData(), one.sortArtist.constData());
    EXPECT_EQ(two.album.constData(), one.album.constData());
    EXPECT_EQ(issue.album.constData(), three.album.constData());
    EXPECT_EQ(three.genre.constData(), one.genre.constData());
    EXPECT_EQ(three.status.constData(), two.status.constData());
    EXPECT_EQ(issue.targetCode->constData(), one.targetCode->constData());
    EXPECT_NE(two.genre.constData(), one.genre.constData());
}

// A track reported again keeps one record, the later one, in its first
// place; the records are handed on in the table's own storage, not copied.
TEST(RunnerIntakeParsing, ALaterDryRunRecordOfATrackTakesTheEarlierOnesPlace)
{
    const auto track = [](const char* pid, const char* album, const char* status) {
        return QJsonObject{{"pid", pid}, {"title", "t"}, {"artist", "a"}, {"album", album}, {"album_artist", ""},
            {"sort_album", ""}, {"sort_artist", ""}, {"sort_album_artist", ""}, {"genre", "g"}, {"status", status}};
    };
    const QString one = QStringLiteral("00000000000000D1");
    const QString two = QStringLiteral("00000000000000D2");
    RunnerServices services;
    services.console = [](const QString&) {};
    Runner runner(services);
    runner.applyOutputLine(test::payloadLines({{"DRYRESOLVE", track("00000000000000D1", "夜", "found")},
        {"DRYRESOLVE", track("00000000000000D2", "朝", "found")}}));
    runner.applyOutputLine(test::payloadLines({{"DRYRESOLVE", track("00000000000000D1", "昼", "review")}}));

    const auto& records = runner.dryRunResolveRecords();
    EXPECT_EQ(records.keys(), (QStringList{one, two}));
    EXPECT_EQ(records.value(one).album, QStringLiteral("昼"));
    EXPECT_EQ(records.value(one).status, QStringLiteral("review"));
    EXPECT_EQ(records.value(two).album, QStringLiteral("朝"));
    EXPECT_FALSE(records.contains(QStringLiteral("00000000000000D3")));
    const QList<DryRunResolveRecord> handedOn = records.values();
    ASSERT_EQ(handedOn.size(), 2);
    EXPECT_EQ(handedOn.constData(), &*records.begin());
}

// The reader hands a read's lines over as their bytes, decoded where they
// are read and kept as bytes until applied; they end as the decoded lines
// handed over as text do, over a table of output and the table's bytes
// mutated and cut into reads at random.
TEST(RunnerIntakeParsing, ReadsHandedOverAsBytesEndAsTheirDecodedLines)
{
    const QJsonObject issue{{"pid", "00000000000000A1"}, {"title", "東京"}, {"artist", "a"}, {"album", "b"},
        {"reason", "no match"}, {"category", "c"}};
    const QJsonObject resolve{{"pid", "00000000000000D4"}, {"title", "t"}, {"artist", "a"}, {"album", "Alb"},
        {"album_artist", "aa"}, {"sort_album", ""}, {"sort_artist", ""}, {"sort_album_artist", ""}, {"genre", "g"},
        {"status", "UPDATED"}};
    QStringList table = test::payloadLines(
        {{"ISSUE", issue}, {"DRYRESOLVE", resolve}, {"ISSUE_RESOLVED", QJsonObject{{"pid", "00000000000000A1"}}},
            {"UPDATEDWRITE", QJsonObject{{"pid", "00000000000000E5"}}}});
    table.append({QStringLiteral("[Sorvi] ") + table.first(), QStringLiteral("[Sorvi] [3/10] Processing 東京の夜"),
        QStringLiteral("STATE|waiting_music_sync"), QStringLiteral("PREPARATION|albums|2|4"),
        QStringLiteral("BATCH_ACTIVE|k1|x"), QStringLiteral("BATCH_PROGRESS|k1|catalog|5|10|3"),
        QStringLiteral("NETWORK_WAIT|rate|60"), QStringLiteral("PROGRESS: ===== Batch 11-20/50"),
        QStringLiteral("Error: Estimated run time: 2 minutes"), QStringLiteral("ARTWORK|http://x/a.jpg|T|A|B"),
        QStringLiteral("[Sorvi] PRELOAD|http://x/b.jpg"), QStringLiteral("WARN: search api 403"),
        QStringLiteral("INFO: Backend search skipped/failed: connection refused"),
        QStringLiteral("library unchanged, tracks already cached"), QStringLiteral("DIAGNOSTIC|x"),
        QStringLiteral("apple_cn_proxy_hint: via proxy"), QStringLiteral("INFO: url https://u:pw@host/x?token=abc"),
        QString(), QStringLiteral("dos\r"),
        // Findings that share their room in a waiting line's record.
        QStringLiteral("[Sorvi] [4/50] Estimated run time: 2 minutes"),
        QStringLiteral("PROGRESS: ===== Batch 21-30/50 Estimated run time: 3 minutes"),
        QStringLiteral("Estimated run time: 4 minutes apple_cn_proxy_hint: via proxy")});
    // Payloads trimmed of blanks beyond ASCII, and after a byte-order mark.
    table.append(
        {table.at(0) + QStringLiteral("\u00A0 "), QStringLiteral("[Sorvi] ") + table.at(1) + QStringLiteral("\t\u3000"),
            QChar(0xFEFF) + table.at(2), QChar(0xFEFF) + QStringLiteral("[Sorvi] ") + table.at(3),
            QStringLiteral("[Sorvi] ") + QChar(0xFEFF) + QStringLiteral("after a mark")});
    QByteArray output;
    for (const QString& line : std::as_const(table))
        output += line.toUtf8() + '\n';
    // Ill-formed UTF-8 of every kind, and a sequence cut short by the LF.
    const QByteArray illFormed("x \xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF \xF8\x88\x80\x80\x80 \xE6\x9D y\n"
                               "[Sorvi] \xF0\x9F\x98\nz \xF0\x9F\n");
    output += illFormed;

    test::FakeClock clock;
    QRandomGenerator random(4711);
    for (int round = 0; round < 60; ++round) {
        QByteArray bytes = output;
        // Later rounds break characters, add line feeds and stray bytes.
        for (int edits = round == 0 ? 0 : random.bounded(12); edits > 0; --edits) {
            const char stray[] = {'\n', ':', '\xE6', '\x9D', '\xB1', '\xFF', '\xC3', '|', '[', '\r'};
            bytes.insert(random.bounded(bytes.size() + 1), stray[random.bounded(qsizetype(sizeof stray))]);
        }
        QList<QByteArray> reads;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype size = 1 + random.bounded(round % 2 == 0 ? 7 : 400);
            reads.append(bytes.mid(at, size));
            at += size;
        }

        RecordingNeighbours textNeighbours;
        RecordingNeighbours bytesNeighbours;
        QStringList textConsole;
        QStringList bytesConsole;
        RunnerServices services;
        services.console = [&textConsole](const QString& line) { textConsole.append(line); };
        services.artwork = &textNeighbours;
        services.notifications = &textNeighbours;
        Runner asText(services);
        services.console = [&bytesConsole](const QString& line) { bytesConsole.append(line); };
        services.artwork = &bytesNeighbours;
        services.notifications = &bytesNeighbours;
        Runner asBytes(services);
        QByteArray textBuffer;
        QByteArray bytesBuffer;
        std::thread reader([&] {
            for (const QByteArray& read : std::as_const(reads)) {
                QStringList lines;
                RunnerOutputReader::consumeBytes(textBuffer, read, [&lines](const QString& l) { lines.append(l); });
                asText.appendOutputLines(lines);
                RunnerOutputReader::handOver(asBytes, bytesBuffer, read, std::nullopt);
            }
        });
        reader.join();
        asText.flushOutputNow();
        asBytes.flushOutputNow();
        ASSERT_EQ(bytesBuffer, textBuffer) << round;
        ASSERT_EQ(observed(asBytes, bytesNeighbours), observed(asText, textNeighbours)) << round;
        ASSERT_EQ(bytesConsole, textConsole) << round;
        if (round == 0) {
            // What the lines did, so the comparison is not between idle runners.
            EXPECT_EQ(asBytes.outputLines().size(), table.size() - 1 + illFormed.count('\n'));
            EXPECT_EQ(asBytes.dryRunResolveRecords().size(), 1);
            EXPECT_EQ(asBytes.preparationState(), RunnerPreparationState::preparing);
            EXPECT_EQ(asBytes.lastErrorText(), QStringLiteral("Error: Estimated run time: 2 minutes"));
        }
    }
}

} // namespace
} // namespace sorvi
