// The regroup service end to end against the Music app simulator.
#include "MusicAutomation/AlbumRegroupService.h"

#include "MusicAutomation/RegroupActivity.h"
#include "MusicAutomation/RegroupError.h"
#include "MusicAutomation/RegroupStartupRecovery.h"

#include "MusicSimFixture.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QThread>

using namespace sorvi;
using namespace sorvi::test;

namespace {

using Service = AlbumRegroupService;

const QString T1 = QStringLiteral("00000000000000A1");
const QString T2 = QStringLiteral("00000000000000A2");
const QString T3 = QStringLiteral("00000000000000A3");
const QString T9 = QStringLiteral("00000000000000A9");

class AlbumRegroupServiceTest : public MusicSimTest
{
public:
    // Album "Blue" whose third track the database files under another album.
    void writeSplitAlbum(const QJsonObject& faults = {}, const QJsonArray& selection = {})
    {
        writeLibrary({simTrack(1, T1, QStringLiteral("Blue"), QStringLiteral("AAAAAAAAAAAAAAA1")),
                         simTrack(2, T2, QStringLiteral("Blue"), QStringLiteral("AAAAAAAAAAAAAAA1")),
                         simTrack(3, T3, QStringLiteral("Blue"), QStringLiteral("BBBBBBBBBBBBBBB2"))},
            {{QStringLiteral("faults"), faults}, {QStringLiteral("selection"), selection}});
    }

    static QString albumMapAlbum(const QString& pid) { return Service::readAlbumMap().value(pid); }

    bool compilation(const QString& pid) const
    {
        return libraryTrack(pid).value(QStringLiteral("compilation")).toBool();
    }

    static RegroupTrack recorded(const QJsonObject& track)
    {
        RegroupTrack result{track.value(QStringLiteral("persistentID")).toString(), {}};
        for (const QString& property : regroupSnapshotProperties()) {
            const QJsonValue value = track.value(property);
            result.fields.insert(property,
                value.isBool()         ? (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                    : value.isDouble() ? QString::number(value.toDouble())
                                       : value.toString());
        }
        return result;
    }

    static RegroupReport regroup(const QStringList& pids, bool interactive)
    {
        return onWorker([&] { return Service::regroup(pids, interactive); });
    }

    static QString regroupError(const QStringList& pids, bool interactive)
    {
        return onWorker([&] {
            try {
                Service::regroup(pids, interactive);
            } catch (const std::exception& error) {
                return errorDescription(error);
            }
            return QStringLiteral("no error");
        });
    }

    static QString recoveryError()
    {
        return onWorker([] {
            try {
                Service::recoverPending();
            } catch (const std::exception& error) {
                return errorDescription(error);
            }
            return QStringLiteral("no error");
        });
    }

    FakeClock m_clock{QDateTime::currentDateTimeUtc()};
};

TEST_F(AlbumRegroupServiceTest, SplitAlbumIsRegrouped)
{
    writeSplitAlbum();
    const RegroupReport report = regroup({T3}, false);
    EXPECT_EQ(report, (RegroupReport{1, 1, 1, 0, {}, {}, QStringLiteral("write")}));
    EXPECT_EQ(albumMapAlbum(T3), QStringLiteral("AAAAAAAAAAAAAAA1"));
    EXPECT_FALSE(compilation(T3));
    EXPECT_FALSE(Service::hasPendingRecovery());
    EXPECT_TRUE(
        appLogText().contains(QStringLiteral("[CompilationNudge] Blue: attempt 1 flipped 1/3; one album after ")));
    const auto receipts = Service::readReceipts(Service::receiptsURL());
    ASSERT_EQ(receipts.size(), 1);
    EXPECT_EQ(receipts.firstKey(), QString::fromLatin1(LibraryID) + QLatin1Char(':') + T1 + ',' + T2 + ',' + T3);
    EXPECT_EQ(receipts.first().stillSplit, std::nullopt);
}

TEST_F(AlbumRegroupServiceTest, MapThatShowsTheMergeLateIsWaitedFor)
{
    writeSplitAlbum({{QStringLiteral("albumMerge"), QJsonObject{{QStringLiteral("afterReads"), 3}}}});
    const RegroupReport report = regroup({}, true);
    EXPECT_EQ(report.source, QStringLiteral("library"));
    EXPECT_EQ(report.merged, 1);
    EXPECT_EQ(report.tracks, 1);
}

// An album that never shows as one: three attempts (the minority, then the
// whole album twice because the minority repeats); automatic
// regroups then leave it alone, silently within 30 s and with a note later.
TEST_F(AlbumRegroupServiceTest, AlbumThatStaysSplitIsTriedThreeTimesThenPaused)
{
    writeSplitAlbum({{QStringLiteral("albumMerge"), QStringLiteral("never")}});
    RegroupReport report = regroup({T1}, false);
    EXPECT_EQ(report,
        (RegroupReport{1, 1 + 3 + 3, 0, 0, {QStringLiteral("Blue: still split in Music after regroup")}, {},
            QStringLiteral("write")}));
    EXPECT_EQ(Service::readReceipts(Service::receiptsURL()).first().stillSplit, true);

    m_clock.advance(10'000);
    EXPECT_EQ(regroup({T1}, false), (RegroupReport{0, 0, 0, 0, {}, {}, QStringLiteral("write")}));

    m_clock.advance(30'000);
    EXPECT_EQ(regroup({T1}, false).notes,
        QStringList{QStringLiteral(
            "Blue: still split after the last regroup; automatic retry paused (manual regroup still tries).")});

    // A manual regroup still tries; a changed track makes automatic ones try again.
    EXPECT_EQ(regroup({}, true).albums, 1);
    m_clock.advance(40'000);
    editTrack(T2, {{QStringLiteral("year"), 2002}});
    EXPECT_EQ(regroup({T1}, false).albums, 1);
}

TEST_F(AlbumRegroupServiceTest, InteractiveRegroupPrefersTheSelection)
{
    writeSplitAlbum({}, {T3, T1});
    const RegroupReport report = regroup({T2}, true);
    EXPECT_EQ(report.source, QStringLiteral("selection"));
    EXPECT_EQ(report.albums, 1);
    EXPECT_EQ(regroup({T2}, false).source, QStringLiteral("write"));
}

TEST_F(AlbumRegroupServiceTest, UnavailableAlbumMap)
{
    writeSplitAlbum();
    platform::InMemoryMusicLibraryDatabase database;
    database.setReader(
        [](int) -> AlbumMap { throw platform::MusicLibraryDatabaseError(QStringLiteral("no database")); });
    platform::setMusicLibraryDatabase(&database);
    const QString text = QStringLiteral("Music album grouping is unavailable (no database); no album was regrouped.");
    EXPECT_EQ(regroup({T3}, false), (RegroupReport{0, 0, 0, 0, {}, {text}, QStringLiteral("write")}));
    EXPECT_EQ(regroupError({}, true), text);
    EXPECT_FALSE(compilation(T3));

    // The user's selection goes ahead without the map: one nudge of the
    // whole album, which nothing can confirm as merged.
    writeSplitAlbum({}, {T2});
    EXPECT_EQ(regroup({}, true), (RegroupReport{1, 3, 0, 0, {}, {}, QStringLiteral("selection")}));
}

// The setter writes and then fails, so the nudge's own restore fails too and
// leaves the record; recovery runs at once, settles the track and the album
// is reported as skipped with the script's error.
TEST_F(AlbumRegroupServiceTest, FailedNudgeIsRecovered)
{
    writeSplitAlbum({{QStringLiteral("setters"), QJsonObject{{T3, QStringLiteral("failAfterWrite")}}}});
    const RegroupReport report = regroup({T3}, false);
    EXPECT_EQ(report.albums, 0);
    EXPECT_EQ(report.skipped,
        QStringList{QStringLiteral("Blue: Error: Can't set compilation.\nError: Can't set compilation.")});
    EXPECT_FALSE(Service::hasPendingRecovery());
    EXPECT_FALSE(compilation(T3));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("[CompilationNudge][Recovery] complete")));
    EXPECT_TRUE(Service::readReceipts(Service::receiptsURL()).isEmpty());
}

TEST_F(AlbumRegroupServiceTest, NudgeErrorOnOneAlbumLeavesTheOthers)
{
    QJsonArray tracks;
    int id = 0;
    for (const char* album : {"Blue", "Red", "Green"}) {
        const QString prefix = QStringLiteral("00000000000000%1").arg(QChar(u'A' + id / 3));
        for (int n = 1; n <= 3; ++n) {
            ++id;
            tracks.append(simTrack(id, prefix + QString::number(n), QString::fromLatin1(album),
                prefix + (n == 3 ? QStringLiteral("2") : QStringLiteral("1")), {{"trackNumber", n}}));
        }
    }
    writeLibrary(tracks, {{"faults", QJsonObject{{"setters", QJsonObject{{"00000000000000B3", "failAfterWrite"}}}}}});
    const RegroupReport report = regroup({}, false);
    EXPECT_EQ(report.albums, 2);
    EXPECT_EQ(report.merged, 2);
    EXPECT_EQ(report.skipped,
        QStringList{QStringLiteral("Red: Error: Can't set compilation.\nError: Can't set compilation.")});
    QStringList receiptAlbums;
    for (const QString& key : Service::readReceipts(Service::receiptsURL()).keys())
        receiptAlbums.append(key.section(QLatin1Char(':'), 1));
    EXPECT_EQ(receiptAlbums,
        (QStringList{"00000000000000A1,00000000000000A2,00000000000000A3",
            "00000000000000C1,00000000000000C2,00000000000000C3"}));
}

TEST_F(AlbumRegroupServiceTest, NudgeChecksTheTracksAgainstTheSnapshot)
{
    writeSplitAlbum();
    const QList<RegroupTrack> album{recorded(libraryTrack(T3))};
    editTrack(T3, {{QStringLiteral("composer"), QStringLiteral("Someone")}});
    const QString error = onWorker([&] {
        try {
            Service::nudgeAlbum(album, QString::fromLatin1(LibraryID));
        } catch (const std::exception& e) {
            return errorDescription(e);
        }
        return QString();
    });
    EXPECT_EQ(error, QStringLiteral("Error: Track changed: ") + T3 + QStringLiteral(" / composer"));
    EXPECT_FALSE(Service::hasPendingRecovery()) << "nothing was toggled, so the record goes";
    EXPECT_FALSE(compilation(T3));
}

TEST_F(AlbumRegroupServiceTest, BusyLockRefusesARegroup)
{
    writeSplitAlbum();
    ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    EXPECT_EQ(regroupError({T3}, false),
        QStringLiteral("Your music library is being updated. Try again after the current operation finishes."));
    releaseMusicOperationLock(QStringLiteral("runner"));
}

TEST_F(AlbumRegroupServiceTest, AutomaticQueueCoalescesAndWaitsForTheLock)
{
    writeSplitAlbum();
    auto timing = Service::timing();
    timing.busyRetriesBeforeLog = 3;
    Service::setTiming(timing);
    ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));

    QMutex mutex;
    QList<std::pair<int, RegroupReport>> answers;
    for (int caller : {1, 2}) {
        Service::postToAutomaticQueue([&, caller] {
            Service::enqueueAutomatic({caller == 1 ? T3 : T1}, [&, caller](const Service::Outcome& outcome) {
                QMutexLocker lock(&mutex);
                answers.append({caller, std::get<RegroupReport>(outcome)});
            });
        });
    }
    ASSERT_TRUE(
        waitUntil([this] { return appLogText().contains(QStringLiteral("still waiting for the Music library")); }));
    {
        QMutexLocker lock(&mutex);
        EXPECT_TRUE(answers.isEmpty());
    }
    releaseMusicOperationLock(QStringLiteral("runner"));
    ASSERT_TRUE(waitUntil(
        [&] {
            QMutexLocker lock(&mutex);
            return answers.size() == 2;
        },
        30000));
    EXPECT_EQ(answers[0].first, 1);
    EXPECT_EQ(answers[1].first, 2);
    EXPECT_EQ(answers[0].second, answers[1].second);
    EXPECT_EQ(answers[0].second.merged, 1);
}

TEST_F(AlbumRegroupServiceTest, ActivityIsPublishedOnTheMainThread)
{
    writeSplitAlbum();
    processEvents(50);
    QList<bool> seen;
    QObject::connect(&RegroupActivity::shared(), &RegroupActivity::isRunningChanged, [&](bool running) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        seen.append(running);
    });
    regroup({T3}, false);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (QList<bool>{true, false}));
    QObject::disconnect(&RegroupActivity::shared(), nullptr, nullptr, nullptr);
}

// The writer lock is the script's own: held by another process, it stops
// every mutation before it writes, and the record stays until it is free.
TEST_F(AlbumRegroupServiceTest, WriterLockHeldByAnotherProcess)
{
    writeSplitAlbum();
    QFile(Service::writerLockURL()).open(QIODevice::WriteOnly);
    QProcess holder;
    holder.start(*m_prerequisites.interpreter,
        {QStringLiteral("-c"),
            QStringLiteral("import fcntl, sys, time\nf = open(sys.argv[1], 'r+')\nfcntl.flock(f, fcntl.LOCK_EX)\n"
                           "print('locked', flush=True)\ntime.sleep(30)"),
            Service::writerLockURL()});
    ASSERT_TRUE(holder.waitForReadyRead(5000));

    const QString error = regroupError({T3}, false);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Recovery PID ") + T3
        + QStringLiteral(": execution error: Error: Previous regroup writer is still stopping. Try recovery again.")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(" Recovery record: ") + Service::pendingRecordURL()));
    EXPECT_TRUE(Service::hasPendingRecovery());
    EXPECT_FALSE(compilation(T3));

    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(onWorker([] { return Service::recoverPending(); }), QStringList{});
    EXPECT_FALSE(Service::hasPendingRecovery());
}

struct RecoveryCase
{
    const char* name;
    std::function<void(QJsonObject& record)> prepare; // edits the record before it is written
    std::function<void(AlbumRegroupServiceTest&)> edit; // edits the library after the "crash"
    QString error; // empty: recovery succeeds
    QStringList recordAfter; // PIDs the record still lists; empty: no record
};

class RecoveryMessages : public AlbumRegroupServiceTest
{
};

TEST_F(RecoveryMessages, Table)
{
    const auto duplicate = [](QJsonObject& record) {
        QJsonArray tracks = record.value("tracks").toArray();
        tracks.append(tracks.first());
        record.insert("tracks", tracks);
    };
    const auto retitle = [](AlbumRegroupServiceTest& test) {
        test.editTrack(T1, {{"name", "Renamed"}});
        test.editTrack(T2, {{"name", "Renamed"}});
    };
    const auto lengthen = [](AlbumRegroupServiceTest& test) { test.editTrack(T2, {{"duration", 999}}); };
    const QList<RecoveryCase> cases{
        {"crash before the script: every track settles", nullptr, nullptr, {}, {}},
        {"titles edited after the toggle are restored", nullptr, retitle, {}, {}},
        {"version 2", [](QJsonObject& r) { r.insert("version", 2); }, nullptr,
            QStringLiteral("Unsupported regroup recovery record."), {T1, T2}},
        {"repeated PID", duplicate, nullptr,
            QStringLiteral("Invalid regroup recovery record; original flags and unique PIDs are required."),
            {T1, T2, T1}},
        {"empty library ID", [](QJsonObject& r) { r.insert("libraryID", ""); }, nullptr,
            QStringLiteral("Invalid regroup recovery record; original flags and unique PIDs are required."), {T1, T2}},
        {"a changed duration keeps the track", nullptr, lengthen,
            QStringLiteral("Regroup recovery incomplete (1 remaining): ") + T2
                + QStringLiteral(": Error: Track identity changed: ") + T2
                + QStringLiteral("\nCompilation remains changed: ") + T2,
            {T2}},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeSplitAlbum();
        Service::Pending pending{
            1, QString::fromLatin1(LibraryID), {recorded(libraryTrack(T1)), recorded(libraryTrack(T2))}};
        QJsonObject record = QJsonDocument::fromJson(regroupjson::encode(pending)).object();
        if (c.prepare)
            c.prepare(record);
        QFile file(Service::pendingRecordURL());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(record).toJson());
        file.close();
        // The crash left T2 toggled.
        editTrack(T2, {{"compilation", true}});
        if (c.edit)
            c.edit(*this);

        EXPECT_EQ(recoveryError(), c.error.isEmpty() ? QStringLiteral("no error") : c.error);
        QStringList recordPIDs;
        QFile after(Service::pendingRecordURL());
        if (after.open(QIODevice::ReadOnly)) {
            for (const QJsonValue& entry : QJsonDocument::fromJson(after.readAll()).object().value("tracks").toArray())
                recordPIDs.append(entry.toObject().value("pid").toString());
        }
        EXPECT_EQ(Service::hasPendingRecovery(), !c.recordAfter.isEmpty());
        EXPECT_EQ(recordPIDs, c.recordAfter);
        if (c.error.isEmpty()) {
            EXPECT_FALSE(compilation(T2));
        }
        clearRegroupFiles();
    }
}

TEST_F(RecoveryMessages, OnlyFiveFailuresAreListedButAllAreCounted)
{
    QJsonArray tracks;
    QList<RegroupTrack> recordedTracks;
    for (int i = 1; i <= 6; ++i) {
        const QString pid = QStringLiteral("00000000000000B%1").arg(i);
        const QJsonObject track = simTrack(i, pid, QStringLiteral("Red"), QStringLiteral("CCCCCCCCCCCCCCC1"));
        recordedTracks.append(recorded(track));
        QJsonObject toggled = track;
        toggled.insert("compilation", true);
        toggled.insert("trackNumber", 100 + i);
        tracks.append(toggled);
    }
    writeLibrary(tracks);
    Service::writePending({1, QString::fromLatin1(LibraryID), recordedTracks}, Service::pendingRecordURL());
    const QString error = recoveryError();
    EXPECT_TRUE(error.startsWith(QStringLiteral("Regroup recovery incomplete (6 remaining): 00000000000000B1: ")));
    EXPECT_EQ(error.count(QStringLiteral(": Error: Track identity changed: ")), 5);
    EXPECT_FALSE(error.contains(QStringLiteral("00000000000000B6")));
}

// A record found at start-up is resumed in the background; the track that
// left the library is reported with its recorded name, album and flag.
TEST_F(AlbumRegroupServiceTest, PendingRecordFoundAtStartUpIsResumed)
{
    writeSplitAlbum();
    const RegroupTrack gone = recorded(simTrack(9, T9, QStringLiteral("Gone Album"), QStringLiteral("X")));
    Service::writePending(
        {1, QString::fromLatin1(LibraryID), {recorded(libraryTrack(T1)), gone}}, Service::pendingRecordURL());
    editTrack(T1, {{"compilation", true}});

    QStringList alerts;
    setRegroupAlertPresenter([&](const QString& title, const QString& text) { alerts << title << text; });
    resumeRegroupRecoveryIfPending();
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 20000));
    setRegroupAlertPresenter(nullptr);

    const QString description = QStringLiteral("Song 9 \u2014 Gone Album (compilation=false, PID ") + T9 + ')';
    EXPECT_EQ(alerts,
        (QStringList{QStringLiteral("Regroup recovery finished"),
            QStringLiteral("These songs are no longer in your music library, so their Compilation setting could not "
                           "be restored. If you added them again, check their Compilation setting:\n")
                + description}));
    EXPECT_FALSE(Service::hasPendingRecovery());
    EXPECT_FALSE(compilation(T1));
    const QString log = appLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("[CompilationNudge][Recovery] dropped pid=") + T9
        + QStringLiteral("; no longer in the Music library: ") + description));
    EXPECT_TRUE(log.contains(QStringLiteral("[CompilationNudge] Recovered interrupted compilation flags.")));
    // The lock was released: a regroup can run, and reports nothing gone now.
    EXPECT_TRUE(regroup({T3}, false).notes.isEmpty());
}

// A start-up recovery that finds the lock busy waits for it instead of
// leaving the record for the next start.
TEST_F(AlbumRegroupServiceTest, StartUpRecoveryRetriesOnceTheLockIsFree)
{
    writeSplitAlbum();
    Service::writePending(
        {1, QString::fromLatin1(LibraryID), {recorded(libraryTrack(T1))}}, Service::pendingRecordURL());
    editTrack(T1, {{"compilation", true}});
    ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    setRegroupRecoveryRetryInterval(50);
    resumeRegroupRecoveryIfPending();
    ASSERT_TRUE(waitUntil(
        [&] { return appLogText().contains(QStringLiteral("[CompilationNudge][Recovery] Music is being updated")); }));
    processEvents(300);
    EXPECT_TRUE(Service::hasPendingRecovery());
    EXPECT_EQ(appLogText().count(QStringLiteral("the regroup recovery waits until it is free")), 1);

    releaseMusicOperationLock(QStringLiteral("runner"));
    EXPECT_TRUE(waitUntil([] { return !Service::hasPendingRecovery(); }, 20000));
    setRegroupRecoveryRetryInterval(2000);
    EXPECT_FALSE(compilation(T1));
    EXPECT_TRUE(waitUntil([&] {
        return appLogText().contains(QStringLiteral("[CompilationNudge] Recovered interrupted compilation flags."));
    }));
}

TEST_F(AlbumRegroupServiceTest, StartUpRecoveryFailureIsShownAndTheRecordKept)
{
    writeSplitAlbum();
    QFile file(Service::pendingRecordURL());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"version":2,"libraryID":"L","tracks":[]})");
    file.close();
    QStringList alerts;
    setRegroupAlertPresenter([&](const QString& title, const QString& text) { alerts << title << text; });
    resumeRegroupRecoveryIfPending();
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 20000));
    setRegroupAlertPresenter(nullptr);
    EXPECT_EQ(alerts,
        (QStringList{QStringLiteral("A regroup needs recovery before your music library can be changed again."),
            QStringLiteral("Album regroup failed: Unsupported regroup recovery record.")}));
    EXPECT_TRUE(Service::hasPendingRecovery());
    EXPECT_TRUE(waitUntil([] { return tryAcquireMusicOperationLock(QStringLiteral("runner")); }))
        << "the job released the lock";
}

// Library text and the lock path reach the mutation script as literals: a
// title made to break out of a string and a path with quotes change nothing.
TEST_F(AlbumRegroupServiceTest, HostileTextsReachTheScriptAsData)
{
    const QString title = QStringLiteral("It's \"Blue\"'); throw new Error('spliced'); ('\u2028*/ ブルー\\");
    writeLibrary({simTrack(1, T1, title, QStringLiteral("A1"), {{"name", title}})});
    const QString lockPath = m_folder.filePath(QStringLiteral("o'q\"uote.lock"));
    QFile(lockPath).open(QIODevice::WriteOnly);
    const Service::Pending pending{1, QString::fromLatin1(LibraryID), {recorded(libraryTrack(T1))}};
    const QString answer
        = onWorker([&] { return JXARunner::run(Service::mutationScript(pending, false, lockPath), true, 60); });
    EXPECT_EQ(answer, QStringLiteral(R"({"restored":true,"error":null})"));
    EXPECT_FALSE(compilation(T1));
}

} // namespace
