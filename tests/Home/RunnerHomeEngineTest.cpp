// The home window's view of a real Runner driving the fake runner: pause and
// resume, dropped runs, status texts and the run's artwork.
#include "Home/RunnerHomeEngine.h"
#include "Common/Localization.h"
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "support/LoopbackHttpServer.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// Two distinct IDs, so that the logged inputs show which run started and in what order.
const QString A = QStringLiteral("00000000000000A1");
const QString B = QStringLiteral("00000000000000B2");

// A scenario step whose text turns up among the Runner's output lines, which is how the tests know
// how far the child has got.
QJsonObject line(const QString& text) { return QJsonObject{{"line", text}}; }
QJsonObject sleepFor(double seconds) { return QJsonObject{{"sleep", seconds}}; }

RunConfig runOf(QStringList pids)
{
    RunConfig config;
    config.hanFamilyMode = QStringLiteral("smart");
    config.inputPersistentIDs = std::move(pids);
    return config;
}

// A file that cannot be opened reads as an empty string, so polling a log that does not exist yet
// compares unequal and keeps waiting instead of failing.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The format has no alpha and PNG is lossless, so a pixel read back after saving and loading can
// be compared with the plain color.
QImage solid(const QColor& color)
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class RunnerHomeEngineTest : public ::testing::Test
{
protected:
    // Writes what the fake runner will play, so call it before starting a run. Both logs land in
    // the fixture's folder: the signal log is read directly, the invocation log through
    // runInputs().
    void scenario(const QJsonArray& steps, const QJsonObject& capture = {})
    {
        QJsonObject root{{"signal_log", folder.file(QStringLiteral("signals.txt"))},
            {"invocation_log", folder.file(QStringLiteral("invocations.jsonl"))}, {"steps", steps}};
        if (!capture.isEmpty())
            root.insert(QStringLiteral("capture"), capture);
        folder.writeScenario(root);
    }

    // Returns once the child has printed "ready", not merely once it runs, so scenario steps
    // placed before that line, such as signal handling, have already taken effect. A timeout is a
    // fatal failure but leaves only this helper; the calling test goes on.
    void startUntilReady(const RunConfig& config = runOf({}))
    {
        engine.run(config, RunTrigger::manual);
        ASSERT_TRUE(test::waitUntil(
            [&] { return engine.isRunning() && runner.outputLines().contains(QStringLiteral("ready")); }, 20000));
    }

    void stopAndWait()
    {
        engine.stop();
        ASSERT_TRUE(test::waitUntil([&] { return !engine.isRunning(); }, 30000));
    }

    // The persistent-ID input of every run started, in order (captures left out).
    QList<QStringList> runInputs() const
    {
        // The log holds one JSON object per line. The empty piece after the last newline parses to
        // an empty object and is skipped, and an album capture is recognized by its command line
        // flag. A log that is still missing gives an empty list.
        QList<QStringList> inputs;
        for (const QString& text : readFile(folder.file(QStringLiteral("invocations.jsonl"))).split('\n')) {
            const QJsonObject invocation = QJsonDocument::fromJson(text.toUtf8()).object();
            if (invocation.isEmpty()
                || invocation.value("argv").toArray().contains(QStringLiteral("--tool-native-album-drop-json")))
                continue;
            QStringList pids;
            for (const QJsonValue& pid : invocation.value("pids").toArray())
                pids.append(pid.toString());
            inputs.append(pids);
        }
        return inputs;
    }

    // Order matters from here down: the recording services refer to the recorder, the runner is
    // built from the services, prerequisites and folder, and the engine refers to the runner.
    // Members are destroyed in reverse, so the engine goes before its runner.
    test::ScopedUserDefaults defaults;
    test::FakeRunnerFolder folder;
    test::FakePrerequisites prerequisites;
    test::EventRecorder recorder;
    test::RecordingServices recording{recorder};
    Runner runner{recording.services(prerequisites, folder.runnerScript())};
    RunnerHomeEngine engine{runner};
};

TEST_F(RunnerHomeEngineTest, PauseAndResumeReachTheRunnersProcessGroupAndItsTexts)
{
    // The signals are set up ahead of "ready", so a pause sent after startUntilReady() is
    // recorded. The long sleeps keep the child alive until the test stops it.
    scenario(
        {QJsonObject{{"signals", QJsonObject{{"SIGUSR1", "record"}, {"SIGUSR2", "record"}, {"SIGINT", "exit:130"}}}},
            line(QStringLiteral("ready")), sleepFor(30), sleepFor(30)});
    EXPECT_EQ(engine.statusText(), localizedString(QStringLiteral("status_idle")));
    startUntilReady();
    const QString log = folder.file(QStringLiteral("signals.txt"));
    int changes = 0;
    QObject::connect(&engine, &HomeRunEngine::stateChanged, [&] { ++changes; });

    engine.pause();
    EXPECT_TRUE(engine.isPaused());
    EXPECT_EQ(engine.status().kind, RunnerStatus::Kind::paused);
    // No events are processed between pause() and this check, so the signal has to be emitted
    // within the call itself.
    EXPECT_GT(changes, 0) << "the window hears of the pause";
    EXPECT_EQ(engine.statusText(), localizedString(QStringLiteral("status_paused")));
    // Delivery to the child takes time, hence the polling. The whole file is compared, so a second
    // or a different signal would fail the test too.
    EXPECT_TRUE(test::waitUntil([&] { return readFile(log) == QStringLiteral("SIGUSR1\n"); }, 5000));

    // Reset so that the pause's notifications cannot satisfy the check on resume().
    changes = 0;
    engine.resume();
    EXPECT_FALSE(engine.isPaused());
    EXPECT_EQ(engine.status().kind, RunnerStatus::Kind::running);
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(test::waitUntil([&] { return readFile(log) == QStringLiteral("SIGUSR1\nSIGUSR2\n"); }, 5000));

    stopAndWait();
    // The scenario answers SIGINT with exit code 130, but a run the user stopped must end as done
    // with the stopped text, without reporting a code.
    ASSERT_EQ(engine.status().kind, RunnerStatus::Kind::done);
    EXPECT_EQ(engine.statusText(), localizedString(QStringLiteral("status_stopped")))
        << "a user's stop is no exit code";
}

TEST_F(RunnerHomeEngineTest, ARunThatEndsWhilePausedLeavesTheNextRunUnpaused)
{
    // The child ignores the pause and ends on its own.
    scenario({QJsonObject{{"signals", QJsonObject{{"SIGUSR1", "record"}, {"SIGUSR2", "record"}}}},
        line(QStringLiteral("ready")), sleepFor(1)});
    // Nothing calls resume() in this test, so the paused state can be cleared only by the run
    // ending, about a second after "ready".
    startUntilReady();
    engine.pause();
    ASSERT_TRUE(engine.isPaused());
    ASSERT_TRUE(test::waitUntil([&] { return !engine.isRunning(); }, 30000));
    EXPECT_FALSE(engine.isPaused()) << "an ended run is not paused";

    startUntilReady();
    EXPECT_FALSE(engine.isPaused()) << "the next run shows Pause, not Resume";
    EXPECT_EQ(engine.status().kind, RunnerStatus::Kind::running);
    ASSERT_TRUE(test::waitUntil([&] { return !engine.isRunning(); }, 30000));
}

TEST_F(RunnerHomeEngineTest, AStartThatLaunchesNothingSaysWhyUntilARunStarts)
{
    // Captured by reference in the path lookup below, so flipping it later lets the same Runner
    // find its script on the next start. An empty path stands for no script.
    bool scriptPresent = false;
    RunnerServices services = recording.services(prerequisites, folder.runnerScript());
    services.runnerScriptPath = [&] { return scriptPresent ? folder.runnerScript() : QString(); };
    Runner bare{services};
    RunnerHomeEngine bareEngine{bare};
    int changes = 0;
    QObject::connect(&bareEngine, &HomeRunEngine::stateChanged, [&] { ++changes; });
    EXPECT_FALSE(bareEngine.startFailure());

    // No runner script: the start ends with its outcome and nothing runs.
    bareEngine.run(runOf({}), RunTrigger::manual);
    ASSERT_TRUE(test::waitUntil([&] { return bareEngine.startFailure().has_value(); }, 10000));
    EXPECT_FALSE(bareEngine.isRunning());
    EXPECT_GT(changes, 0) << "the window hears of it";
    const QString expected = localizedString(QStringLiteral("error_script_not_found"));
    // The failure has to be the tail of the localized message; together with the next check this
    // pins that the leading log level is cut off and the sentence kept.
    EXPECT_TRUE(expected.endsWith(*bareEngine.startFailure())) << bareEngine.startFailure()->toStdString();
    EXPECT_FALSE(bareEngine.startFailure()->startsWith(QStringLiteral("ERROR"))) << "the sentence, not the log level";

    // A run that launches clears it; a stopped run is no failed start.
    scenario({line(QStringLiteral("ready")), sleepFor(30)});
    scriptPresent = true;
    bareEngine.run(runOf({}), RunTrigger::manual);
    ASSERT_TRUE(test::waitUntil([&] { return bareEngine.isRunning(); }, 20000));
    EXPECT_FALSE(bareEngine.startFailure());
    bareEngine.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !bareEngine.isRunning(); }, 30000));
    // Gives a late outcome of the stopped run time to arrive, so that the check below would notice
    // it being taken for a failed start.
    test::processEvents(100);
    EXPECT_FALSE(bareEngine.startFailure());
}

TEST_F(RunnerHomeEngineTest, DropsQueueBehindTheActiveRunAndTheWindowSeesTheQueue)
{
    // The first run lasts; every later one ends at once. Album captures fail.
    scenario({QJsonObject{{"first_time", folder.file(QStringLiteral("first.marker"))},
                 {"steps", QJsonArray{line(QStringLiteral("ready")), sleepFor(3)}},
                 {"otherwise", QJsonArray{line(QStringLiteral("dropped"))}}}},
        {{"steps", QJsonArray{line(QStringLiteral("nothing dragged"))}}, {"exit", 1}});
    // The first run sleeps three seconds after "ready". Both drops and the failed album capture
    // have to be seen within that time, since the checks below expect it to be the only run
    // started.
    startUntilReady(runOf({A}));

    // What an observer of the engine reads whenever it is told of a change.
    int seenQueue = -1;
    // Set once, at the first notification that carries an error: true if the log line was not out
    // yet. Were the window told only along with that line, this would be false.
    std::optional<bool> errorSeenBeforeItsLogLine;
    QObject::connect(&engine, &HomeRunEngine::stateChanged, [&] {
        seenQueue = engine.queuedDropCount();
        if (engine.dropQueueError() && !errorSeenBeforeItsLogLine)
            errorSeenBeforeItsLogLine
                = !runner.outputLines().join('\n').contains(QStringLiteral("Drop queue could not capture album"));
    });

    engine.enqueueDroppedRun(runOf({B}));
    EXPECT_EQ(engine.queuedDropCount(), 1);
    EXPECT_EQ(seenQueue, 1);
    EXPECT_EQ(runInputs().size(), 1) << "the drop waits for the active run";

    RunConfig album = runOf({});
    // An album drop carries no persistent IDs; they have to be captured by a separate invocation
    // of the runner, which this scenario makes exit with 1. It still counts as queued until then,
    // so the queue goes from 1 to 2.
    album.inputNativeAlbumDrop = true;
    engine.enqueueDroppedRun(album);
    EXPECT_EQ(seenQueue, 2);
    ASSERT_TRUE(test::waitUntil([&] { return errorSeenBeforeItsLogLine.has_value(); }, 20000));
    EXPECT_TRUE(*errorSeenBeforeItsLogLine) << "the window hears of the failed capture when it happens";
    // The capture has been invoked by now, but runInputs() leaves it out, so the one entry is the
    // run of A.
    EXPECT_EQ(runInputs().size(), 1) << "while the first run still goes";
    EXPECT_EQ(engine.dropQueueError(), localizedString(QStringLiteral("drop_queue_capture_failed")));

    // Between one run's end and the next one's start isRunning() may be false with drops still
    // pending, so the drop chain has to be finished as well.
    ASSERT_TRUE(test::waitUntil([&] { return !engine.isRunning() && !runner.dropChainActive(); }, 30000));
    // The album whose capture failed starts no run and does not hold up B. The extra parentheses
    // keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(runInputs(), (QList<QStringList>{{A}, {B}}));
    EXPECT_EQ(engine.queuedDropCount(), 0);
    EXPECT_EQ(seenQueue, 0);
}

TEST_F(RunnerHomeEngineTest, AnnouncedArtworkBecomesCurrentAndItsImagesComeFromTheRunner)
{
    // The runner upgrades announced http URLs to https, which the loopback
    // server does not speak; the announced image is a local file.
    const QImage red = solid(Qt::red), blue = solid(Qt::blue);
    const QString redPath = folder.file(QStringLiteral("red.png"));
    ASSERT_TRUE(red.save(redPath, "PNG"));
    const QUrl redURL = QUrl::fromLocalFile(redPath);
    test::LoopbackHttpServer server;
    server.route(QStringLiteral("/blue.png"), 200, png(blue));
    server.route(QStringLiteral("/missing.png"), 404, "not here");

    // The fields after the marker are the image URL, title, artist and album, in the order in
    // which the expected ArtworkItem below is built.
    scenario({line(QStringLiteral("ARTWORK|%1|Song|Singer|Album").arg(redURL.toString())),
        line(QStringLiteral("ready")), sleepFor(30), sleepFor(30)});
    engine.setWindowRenderActive(true);
    EXPECT_TRUE(runner.windowRenderActive());
    engine.setArtworkCarouselVisible(false);
    std::optional<ArtworkItem> seenArtwork;
    QObject::connect(&engine, &HomeRunEngine::stateChanged, [&] { seenArtwork = engine.currentArtwork(); });
    startUntilReady();

    ArtworkProvider& images = engine.artworkProvider();
    // The image is fetched even while the carousel is hidden. Waiting for it first makes the next
    // check meaningful: the artwork is ready and is held back only by visibility.
    ASSERT_TRUE(test::waitUntil([&] { return images.cachedImage(redURL).has_value(); }, 10000));
    EXPECT_EQ(images.cachedImage(redURL)->pixelColor(0, 0), QColor(Qt::red));
    test::processEvents(100);
    EXPECT_FALSE(engine.currentArtwork()) << "nothing is presented while the window is hidden";

    engine.setArtworkCarouselVisible(true);
    const ArtworkItem expected{redURL, QStringLiteral("Song"), QStringLiteral("Singer"), QStringLiteral("Album")};
    ASSERT_TRUE(test::waitUntil([&] { return engine.currentArtwork().has_value(); }, 5000));
    EXPECT_EQ(engine.currentArtwork(), expected);
    EXPECT_EQ(seenArtwork, expected) << "the window is told of the new artwork";

    // Downloads through the provider: an image, and none as a null image.
    QHash<QString, QImage> answers;
    for (const char* path : {"/blue.png", "/missing.png"}) {
        // The path is captured by value because the loop has moved on when an answer arrives.
        // Keying answers by path makes the order of completion irrelevant.
        images.fetchArtwork(QUrl(server.url(QString::fromLatin1(path))),
            [&answers, path](const QImage& image) { answers.insert(QString::fromLatin1(path), image); });
    }
    // A failed download must call back too, or the count would stay at 1 and this wait would time
    // out.
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 2; }, 10000));
    EXPECT_EQ(answers.value("/blue.png").pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_TRUE(answers.value("/missing.png").isNull());
    EXPECT_TRUE(images.cachedImage(QUrl(server.url(QStringLiteral("/blue.png")))).has_value());
    // Only a successful download enters the cache; the 404 leaves no entry, not even a null image.
    EXPECT_FALSE(images.cachedImage(QUrl(server.url(QStringLiteral("/missing.png")))).has_value());

    // The scenario would otherwise sleep for up to a minute, so the child is ended before the
    // fixture is torn down.
    stopAndWait();
}

} // namespace
} // namespace sorvi
