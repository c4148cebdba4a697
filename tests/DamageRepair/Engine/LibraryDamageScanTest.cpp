#include "DamageRepair/Engine/LibraryDamageScan.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/DamageCandidates.h"
#include "DamageRepair/Engine/DamageScanTask.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/JXARunner.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RuntimeIssueStore.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/ScriptTool.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include <future>

using namespace sorvi;

namespace {

QString pidAt(int i) { return QStringLiteral("%1").arg(0xA000000000000000ULL + i, 16, 16, QLatin1Char('0')).toUpper(); }

// The error text of a failed call, or empty.
template <typename F> QString failureOf(F&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

TEST(LibraryDamageScan, ReadsTheTrackCountAsADecimalInteger)
{
    const QList<std::pair<QString, QString>> cases{{"12345\n", ""}, {" +7 ", ""}, {"0", ""},
        {"abc", "Could not parse track count: abc"}, {"  ", "Could not parse track count: "},
        {"12 tracks", "Could not parse track count: 12 tracks"}};
    for (const auto& [output, failure] : cases) {
        SCOPED_TRACE(output.toStdString());
        const QString& text = output;
        EXPECT_EQ(failureOf([&text] { LibraryDamageScan::parseTrackCount(text); }), failure);
    }
    EXPECT_EQ(LibraryDamageScan::parseTrackCount("12345\n"), 12345);
}

TEST(LibraryDamageScan, BatchTimeLimitGrowsWithTheTracksWithinBounds)
{
    const QList<std::tuple<qint64, qint64, double>> cases{
        {0, 0, 45}, {0, 1, 45}, {0, 1000, 45}, {0, 10000, 80}, {5000, 15000, 80}, {0, 114000, 600}, {0, 200000, 600}};
    for (const auto& [start, end, limit] : cases)
        EXPECT_EQ(LibraryDamageScan::batchTimeLimitSeconds(start, end), limit) << end;
}

// The application's stores in the test's private folders, emptied after
// each test, with the clock fixed where the hints were seen.
class DamageScanStores : public ::testing::Test
{
protected:
    void TearDown() override { test::emptyFolderKeepingLogs(appSupportDirectory()); }

    double now() const { return clock.now().toSecsSinceEpoch(); }

    RuntimeIssueRecord issue(const QString& pid, const QString& category, qint64 count = 1)
    {
        RuntimeIssueRecord r;
        r.persistentID = pid;
        r.title = QStringLiteral("Song");
        r.category = category;
        r.reason = QStringLiteral("Lookup failed");
        r.count = count;
        r.firstSeen = r.lastSeen = now() - count;
        return r;
    }

    // A stored review of the track that the scan will not detect again.
    void storeReview(const QString& pid)
    {
        DamageRepairCandidate c;
        c.persistentID = pid;
        c.currentName = QStringLiteral("Reviewed");
        c.runtimeIssueCount = 1;
        c.runtimeIssueCategory = QStringLiteral("title_mismatch");
        c.hasCompleteSourceSnapshot = true;
        DamageRepairReviewStore::storePending({c}, DamageRepairReviewScope::repairWorkflow, 120);
    }

    static QStringList storedReviewIDs()
    {
        QStringList ids;
        for (const DamageRepairCandidate& c :
            DamageRepairReviewStore::reviewCandidates(DamageRepairReviewScope::repairWorkflow, 120, {}))
            ids.append(c.persistentID);
        ids.sort();
        return ids;
    }

    static QStringList storedIssueIDs()
    {
        QStringList ids = RuntimeIssueStore::load(36500).keys();
        ids.sort();
        return ids;
    }

    static QString appLogText()
    {
        AppLog::flush();
        QFile file(AppLog::logFileURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    test::ScopedUserDefaults defaults;
    test::FakeClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)};
};

DamageTrackRecord plainTrack(int i)
{
    DamageTrackRecord t;
    t.pid = pidAt(i);
    t.name = t.sortName = QStringLiteral("Song %1").arg(i);
    t.artist = t.sortArtist = t.albumArtist = t.sortAlbumArtist = QStringLiteral("Artist %1").arg(i % 40);
    t.album = t.sortAlbum = QStringLiteral("Album %1").arg(i / 10);
    t.trackNumber = QString::number(i % 10 + 1);
    t.discNumber = QStringLiteral("1");
    t.duration = 180 + i % 60;
    t.cloudStatus = QString();
    t.trackClass = QString();
    t.trackCount = t.discCount = QString();
    return t;
}

// Answers the scan's two scripts from a list of records, as the Music app
// would, and records each script's time limit.
struct FakeMusic
{
    QList<DamageTrackRecord> tracks;
    QList<double> limits;
    DamageScanScriptRun run()
    {
        return [this](const QString& script, double limit, const std::function<void()>&) {
            limits.append(limit);
            if (!script.contains(QStringLiteral("const batchStart")))
                return QString::number(tracks.size());
            QJsonArray array;
            for (const DamageTrackRecord& t : tracks)
                array.append(t.toJson());
            return QString::fromUtf8(QJsonDocument(array).toJson());
        };
    }
};

TEST_F(DamageScanStores, LogsFiveSamplesAndHowManyMore)
{
    for (const int candidates : {5, 6}) {
        SCOPED_TRACE(candidates);
        FakeMusic music;
        QList<RuntimeIssueRecord> issues;
        for (int i = 1; i <= 8; ++i) {
            music.tracks.append(plainTrack(i));
            if (i <= candidates)
                issues.append(issue(pidAt(i), QStringLiteral("title_mismatch")));
        }
        RuntimeIssueStore::record(issues);
        const qsizetype logged = appLogText().size();
        const DamageScanResult result = scanLibraryDamage(false, {}, music.run());
        const QString log = appLogText().mid(logged);
        EXPECT_EQ(result.candidates.size(), candidates);
        EXPECT_EQ(music.limits, (QList<double>{120, 45}));
        EXPECT_TRUE(log.contains(QStringLiteral("[DamageRepair] Library has 8 tracks")));
        EXPECT_TRUE(log.contains(QStringLiteral("[DamageRepair] Tracks with sort_album: 8/8")));
        EXPECT_TRUE(
            log.contains(QStringLiteral("[DamageRepair]   #5: \"%1\" by %2 \u2014 album: \"%3\" vs sort_album: \"%3\"")
                             .arg(result.candidates[4].currentName, result.candidates[4].currentArtist,
                                 result.candidates[4].currentAlbum)));
        EXPECT_FALSE(log.contains(QStringLiteral("#6:")));
        EXPECT_EQ(log.contains(QStringLiteral("[DamageRepair]   \u2026 and 1 more")), candidates == 6);
        EXPECT_TRUE(log.contains(QStringLiteral("issue_linked=%1").arg(candidates)));
        test::emptyFolderKeepingLogs(appSupportDirectory());
    }
}

TEST_F(DamageScanStores, RepairMendsSampleLinesKeepTagsWithLineBreaksOnOneLine)
{
    FakeMusic music;
    DamageTrackRecord odd = plainTrack(1);
    odd.name = QStringLiteral("Two\nlines \\ back\u2028slash");
    odd.artist = QStringLiteral("A\r\nB");
    odd.album = odd.sortAlbum = QStringLiteral("Tab\there");
    music.tracks.append(odd);
    RuntimeIssueRecord linked = issue(pidAt(1), QStringLiteral("title_mismatch"));
    RuntimeIssueStore::record({linked});
    const qsizetype logged = appLogText().size();
    ASSERT_EQ(scanLibraryDamage(false, {}, music.run()).candidates.size(), 1);
    const QStringList lines = appLogText().mid(logged).split(QLatin1Char('\n'));
    const auto sample = std::find_if(
        lines.cbegin(), lines.cend(), [](const QString& line) { return line.contains(QStringLiteral("#1: ")); });
    ASSERT_NE(sample, lines.cend());
    EXPECT_TRUE(sample->endsWith(QStringLiteral("#1: \"Two\\nlines \\\\ back\\u2028slash\" by A\\r\\nB \u2014 album: "
                                                "\"Tab\\there\" vs sort_album: \"Tab\\there\"")))
        << sample->toStdString();
}

TEST_F(DamageScanStores, SummaryNamesLinkedIssuesOnlyWhenThereAreAny)
{
    FakeMusic music;
    for (int i = 1; i <= 4; ++i)
        music.tracks.append(plainTrack(i));
    music.tracks[3].sortAlbum.clear();
    const QString plain = scanLibraryDamage(false, {}, music.run()).summary;
    EXPECT_EQ(plain, QStringLiteral("Read 4 tracks (3 with a sort album); 0 need review."));

    RuntimeIssueRecord linked = issue(pidAt(2), QStringLiteral("title_mismatch"));
    RuntimeIssueStore::record({linked});
    const QString withIssue = scanLibraryDamage(false, {}, music.run()).summary;
    EXPECT_EQ(withIssue,
        QStringLiteral("Read 4 tracks (3 with a sort album); 1 needs review. 1 of them is linked to an issue an "
                       "earlier run reported."));
}

TEST_F(DamageScanStores, ARecordCountOtherThanTheLibraryCountFailsTheScan)
{
    FakeMusic music;
    music.tracks = {plainTrack(1), plainTrack(2)};
    const auto run = music.run();
    const DamageScanScriptRun claimsThree = [&](const QString& script, double limit, const std::function<void()>& c) {
        return script.contains(QStringLiteral("const batchStart")) ? run(script, limit, c) : QStringLiteral("3");
    };
    EXPECT_EQ(failureOf([&] { scanLibraryDamage(false, {}, claimsThree); }),
        QStringLiteral("Metadata repair scan returned 2/3 tracks."));
}

TEST_F(DamageScanStores, LookBackOfHintsIsLongerForADeepScan)
{
    FakeMusic music;
    music.tracks = {plainTrack(1), plainTrack(2)};
    RuntimeIssueRecord old = issue(pidAt(1), QStringLiteral("title_mismatch"));
    old.firstSeen = old.lastSeen = now() - 100 * 86400.0;
    RuntimeIssueStore::record({old});
    EXPECT_TRUE(scanLibraryDamage(false, {}, music.run()).candidates.isEmpty());
    EXPECT_EQ(scanLibraryDamage(true, {}, music.run()).candidates.size(), 1);
}

// The batch read of a scan waits at a gate the test opens; with a check it
// polls the check the way the script runner does while it waits.
struct GatedMusic : FakeMusic
{
    std::promise<void> reading;
    std::promise<void> gate;
    std::shared_future<void> opened{gate.get_future().share()};

    DamageScanScriptRun run()
    {
        const DamageScanScriptRun answer = FakeMusic::run();
        return [this, answer](const QString& script, double limit, const std::function<void()>& check) {
            if (script.contains(QStringLiteral("const batchStart"))) {
                reading.set_value();
                while (opened.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                    if (check)
                        check();
                }
            }
            return answer(script, limit, check);
        };
    }
};

TEST_F(DamageScanStores, TaskReportsProgressAndResultOnItsThread)
{
    GatedMusic music;
    music.tracks = {plainTrack(1), plainTrack(2)};
    RuntimeIssueStore::record({issue(pidAt(2), QStringLiteral("title_mismatch"))});
    DamageScanTask task(DamageScanTask::Kind::settings, music.run());
    QList<bool> finished;
    QObject::connect(&task, &DamageScanTask::finished, [&](bool ok) { finished.append(ok); });

    ASSERT_TRUE(task.start(false));
    EXPECT_FALSE(task.start(false)) << "one scan at a time";
    music.reading.get_future().wait();
    ASSERT_TRUE(test::waitUntil([&] { return task.total() == 2; }));
    EXPECT_EQ(task.completed(), 0);
    task.cancel();
    music.gate.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(finished, QList<bool>{true}) << "the settings scan cannot be cancelled";
    EXPECT_FALSE(task.inProgress());
    EXPECT_EQ(task.phase(), DamageScanPhase::analyzing);
    EXPECT_EQ(task.completed(), 2);
    ASSERT_EQ(task.candidates().size(), 1);
    EXPECT_EQ(task.candidates()[0].persistentID, pidAt(2));
    EXPECT_FALSE(task.summary().isEmpty());
}

TEST_F(DamageScanStores, AWindowTaskStopsWhenCancelled)
{
    GatedMusic music;
    music.tracks = {plainTrack(1)};
    DamageScanTask task(DamageScanTask::Kind::window, music.run());
    QList<bool> finished;
    QObject::connect(&task, &DamageScanTask::finished, [&](bool ok) { finished.append(ok); });
    ASSERT_TRUE(task.start(false));
    music.reading.get_future().wait();
    task.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(finished, QList<bool>{false});
    EXPECT_TRUE(task.wasCancelled());
    EXPECT_FALSE(task.failure().isEmpty());
    music.gate.set_value();
}

TEST_F(DamageScanStores, ATaskGoneBeforeItsScanEndsGetsNothing)
{
    GatedMusic music;
    music.tracks = {plainTrack(1)};
    auto task = std::make_unique<DamageScanTask>(DamageScanTask::Kind::settings, music.run());
    ASSERT_TRUE(task->start(false));
    music.reading.get_future().wait();
    task.reset();
    music.gate.set_value();
    QThreadPool::globalInstance()->waitForDone();
    // The scan ran to its end and posted its result to no one (the sanitizer
    // reports a use of the deleted task).
    test::processEvents();
    EXPECT_EQ(music.limits.size(), 2);
}

// Against the Music app simulator: the real scripts, run by the script tool,
// over a library of 2,400 tracks.
class LibraryDamageScanMusicTest : public DamageScanStores
{
protected:
    static constexpr int Tracks = 2400;

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_library = m_folder.filePath(QStringLiteral("library.json"));
        m_runLog = m_folder.filePath(QStringLiteral("runs.log"));
        qputenv("MUSICSIM_LIBRARY", m_library.toUtf8());
        qputenv("MUSICSIM_RUN_LOG", m_runLog.toUtf8());
        platform::setScriptToolPath(test::supportPath(QStringLiteral("musicsim/osascript")));
    }
    void TearDown() override
    {
        platform::setScriptToolPath(std::nullopt);
        qunsetenv("MUSICSIM_LIBRARY");
        qunsetenv("MUSICSIM_RUN_LOG");
        DamageScanStores::TearDown();
    }

    // Tracks 1 … 10 were written by an earlier run (tracks 1 … 4 have since
    // lost their original sort album); tracks 11 … 13 have runtime issues,
    // track 14 a language-drift issue that alone makes no candidate. Cloud
    // and file tracks alternate; track 7 is classical.
    static QList<DamageTrackRecord> libraryTracks()
    {
        QList<DamageTrackRecord> tracks;
        for (int i = 1; i <= Tracks; ++i) {
            DamageTrackRecord t = plainTrack(i);
            t.trackClass = i % 2 ? QStringLiteral("fileTrack") : QStringLiteral("sharedTrack");
            t.cloudStatus = i % 2 ? QStringLiteral("uploaded") : QStringLiteral("subscription");
            t.composer = QStringLiteral("Composer %1").arg(i % 7);
            tracks.append(t);
        }
        tracks[6].work = QStringLiteral("Symphony No. 9");
        tracks[6].movementNumber = QStringLiteral("4");
        return tracks;
    }

    static QJsonObject simTrack(int id, const DamageTrackRecord& t)
    {
        QJsonObject o{{"id", id}, {"persistentID", t.pid}, {"name", t.name}, {"artist", t.artist}, {"album", t.album},
            {"albumArtist", t.albumArtist}, {"sortName", t.sortName}, {"sortArtist", t.sortArtist},
            {"sortAlbum", t.sortAlbum}, {"sortAlbumArtist", t.sortAlbumArtist}, {"sortComposer", t.sortComposer},
            {"composer", t.composer}, {"trackNumber", t.trackNumber.toInt()}, {"discNumber", t.discNumber.toInt()},
            {"duration", t.duration}, {"compilation", t.compilation}, {"genre", t.genre}, {"storeURL", t.storeURL},
            {"class", t.trackClass.value_or(QString())}, {"cloudStatus", t.cloudStatus.value_or(QString())}};
        if (t.work)
            o.insert("work", *t.work);
        if (t.movementNumber)
            o.insert("movementNumber", t.movementNumber->toInt());
        return o;
    }

    void writeLibrary(const QList<DamageTrackRecord>& tracks, const QJsonObject& faults = {})
    {
        QJsonArray array;
        for (qsizetype i = 0; i < tracks.size(); ++i)
            array.append(simTrack(int(i + 1), tracks[i]));
        QFile file(m_library);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{"tracks", array}, {"faults", faults}}).toJson(QJsonDocument::Compact));
    }

    // The journal of the earlier run and the runtime issues; a review of a
    // track deleted from the library and one of a track no longer damaged.
    void seedStores(const QList<DamageTrackRecord>& tracks)
    {
        QList<WriteRollbackJournalEntry> entries;
        for (int i = 0; i < 10; ++i) {
            WriteRollbackJournalEntry e;
            e.persistentID = tracks[i].pid;
            e.timestamp = now() - 1000 + i;
            e.before = currentMetadataSnapshot(tracks[i]);
            e.after = e.before;
            e.state = QStringLiteral("applied");
            entries.append(e);
        }
        ASSERT_TRUE(WriteRollbackJournalStore::shared().append(entries));
        RuntimeIssueStore::record({issue(pidAt(11), "title_mismatch", 1), issue(pidAt(12), "artist_mismatch", 3),
            issue(pidAt(13), "title_mismatch", 2), issue(pidAt(14), "language_drift", 5)});
        storeReview(DeletedPID);
        storeReview(pidAt(20));
    }

    static QList<DamageTrackRecord> driftedTracks()
    {
        QList<DamageTrackRecord> tracks = libraryTracks();
        for (int i = 0; i < 4; ++i)
            tracks[i].sortAlbum = QStringLiteral("Romanised %1").arg(4 - i);
        return tracks;
    }

    // Scans on a worker, as the application does.
    template <typename Scan> auto onWorker(Scan&& scan) { return std::async(std::launch::async, scan).get(); }

    QList<QJsonObject> scriptRuns() const
    {
        QList<QJsonObject> runs;
        QFile file(m_runLog);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    runs.append(QJsonDocument::fromJson(line).object());
            }
        }
        return runs;
    }

    static inline const QString DeletedPID = QStringLiteral("DE1E7ED000000001");
    QTemporaryDir m_folder;
    QString m_library;
    QString m_runLog;
};

TEST_F(LibraryDamageScanMusicTest, FindsTheDamagedTracksOfALargeLibraryInOneBulkRead)
{
    const QList<DamageTrackRecord> tracks = driftedTracks();
    writeLibrary(tracks);
    seedStores(libraryTracks());

    QList<DamageScanProgress> progress;
    const DamageScanResult result = onWorker([&] {
        return scanLibraryDamage(false, [&](qint64 completed, qint64 total, DamageScanPhase phase) {
            progress.append({phase, completed, total});
        });
    });

    QStringList ids;
    for (const DamageRepairCandidate& c : result.candidates)
        ids.append(c.persistentID);
    // Issues first (most first), then the sort album mismatches by album.
    EXPECT_EQ(ids, (QStringList{pidAt(12), pidAt(13), pidAt(11), pidAt(4), pidAt(3), pidAt(2), pidAt(1)}));
    EXPECT_TRUE(result.candidates[3].sortAlbumMismatch);
    EXPECT_EQ(result.candidates[3].sortAlbum, QStringLiteral("Romanised 1"));
    EXPECT_EQ(result.candidates[3].currentAlbum, QStringLiteral("Album 0"));
    EXPECT_EQ(result.candidates[3].rollbackOriginalCapturedAt, now() - 1000 + 3);
    EXPECT_EQ(result.candidates[0].runtimeIssueCount, 3);
    EXPECT_EQ(result.candidates[0].trackClass, QStringLiteral("sharedTrack"));
    EXPECT_EQ(result.candidates[0].cloudStatus, QStringLiteral("subscription"));
    EXPECT_EQ(progress,
        (QList<DamageScanProgress>{{DamageScanPhase::reading, 0, Tracks}, {DamageScanPhase::reading, Tracks, Tracks},
            {DamageScanPhase::analyzing, Tracks, Tracks}}));

    // The deleted track's review is pruned with the snapshot; the review of
    // a track no longer detected is dropped as stale.
    EXPECT_EQ(storedReviewIDs(), QStringList());

    // Two script runs: the count, then one bulk read of every column.
    const QList<QJsonObject> runs = scriptRuns();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[1].value("bulkReads").toInt(), 26);
    EXPECT_LT(runs[1].value("events").toInt(), 40);
}

TEST_F(LibraryDamageScanMusicTest, AFailingBulkColumnIsReadTrackByTrackButClassicalFieldsAreNot)
{
    QList<DamageTrackRecord> tracks = driftedTracks();
    writeLibrary(tracks, QJsonObject{{"columns", QJsonObject{{"composer", "fail"}, {"work", "fail"}}}});
    const QList<DamageTrackRecord> read = onWorker([] { return readLibraryTrackBatch(0, Tracks); });
    ASSERT_EQ(read.size(), Tracks);
    tracks[6].work.reset();
    EXPECT_EQ(read[6], tracks[6]);
    EXPECT_EQ(read[6].movementNumber, QStringLiteral("4"));
    EXPECT_EQ(read[Tracks - 1], tracks[Tracks - 1]);
    EXPECT_GT(scriptRuns().value(0).value("events").toInt(), Tracks) << "the composers were read one by one";
}

TEST_F(LibraryDamageScanMusicTest, ALibraryThatChangesUnderTheScanFailsItBeforeAnythingIsWritten)
{
    const QJsonObject added = simTrack(Tracks + 1, plainTrack(Tracks + 1));
    const QList<std::pair<QJsonObject, QString>> cases{
        {QJsonObject{{"afterRuns", 1}, {"addTrack", added}}, "Music library changed before repair scan"},
        {QJsonObject{{"afterEvents", 27}, {"addTrack", added}}, "Music library changed during repair scan"},
        {QJsonObject{{"afterEvents", 27}, {"removePID", pidAt(5)}}, "Music library changed during repair scan"},
        {QJsonObject{{"afterEvents", 27}, {"reorder", true}}, "Music library order changed during repair scan"},
    };
    for (const auto& [change, message] : cases) {
        SCOPED_TRACE(message.toStdString());
        writeLibrary(libraryTracks(), QJsonObject{{"changeDuringRead", change}});
        storeReview(DeletedPID);
        const QString failure = onWorker([] { return failureOf([] { scanLibraryDamage(false, {}); }); });
        EXPECT_TRUE(failure.contains(message)) << failure.toStdString();
        EXPECT_TRUE(storedReviewIDs().contains(DeletedPID));
    }
}

TEST_F(LibraryDamageScanMusicTest, AnEmptyLibraryScansEmptyAndPrunesNothing)
{
    writeLibrary({});
    seedStores(libraryTracks());
    const QStringList reviews = storedReviewIDs();
    const QStringList issues = storedIssueIDs();
    ASSERT_FALSE(reviews.isEmpty());

    QList<DamageScanProgress> progress;
    const DamageScanResult result = onWorker([&] {
        return scanLibraryDamageForWindow(
            false, std::make_shared<std::atomic_bool>(false), [&](const DamageScanProgress& p) { progress.append(p); });
    });
    EXPECT_TRUE(result.candidates.isEmpty());
    EXPECT_EQ(
        progress, (QList<DamageScanProgress>{{DamageScanPhase::reading, 0, 0}, {DamageScanPhase::analyzing, 0, 0}}));
    EXPECT_EQ(storedReviewIDs(), reviews);
    EXPECT_EQ(storedIssueIDs(), issues);
    EXPECT_EQ(scriptRuns().size(), 1) << "no batch read of an empty library";
}

TEST_F(LibraryDamageScanMusicTest, CancellingDuringASlowReadStopsTheScript)
{
    writeLibrary(libraryTracks(), QJsonObject{{"slowEvents", QJsonObject{{"afterEvents", 2}, {"delayMs", 400}}}});
    const auto cancellation = std::make_shared<std::atomic_bool>(false);
    // The live script runs, cancelled a few waits into the read.
    const DamageScanScriptRun run = [&](const QString& script, double limit, const std::function<void()>& check) {
        if (!check || !script.contains(QStringLiteral("const batchStart")))
            return JXARunner::run(script, false, limit);
        int waits = 0;
        return JXARunner::runCancellable(
            script, false,
            [&] {
                if (++waits == 3)
                    cancellation->store(true);
                check();
            },
            limit);
    };
    QElapsedTimer timer;
    timer.start();
    const QString failure
        = onWorker([&] { return failureOf([&] { scanLibraryDamageForWindow(false, cancellation, {}, run); }); });
    EXPECT_EQ(failure, QString::fromUtf8(DamageScanCancelled().what()));
    EXPECT_LT(timer.elapsed(), 26 * 400) << "the read was stopped, not waited out";
}

} // namespace
