// Crash safety of metadata writes: the script tool or the application dies
// at a random point of a write; what start-up reads back (journal and
// recovery intents) must name every track that changed, and a restore of it
// must bring every track back.
#include "DamageRepair/Engine/MetadataWriteEngine.h"

#include "DamageRepair/Engine/MusicWriteFixture.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "Stores/RestoreChain.h"
#include "platform/ChildProcess.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace sorvi;
using sorvi::test::writePid;

namespace {

constexpr int TrackCount = 4;
constexpr auto KillFolderVariable = "SORVI_WRITE_KILL_FOLDER";

// What a write changes on every track.
QJsonObject newValues(int id)
{
    return {{"title", QStringLiteral("Written %1").arg(id)}, {"artist", "Written Artist"}, {"year", "1987"}};
}

class WriteCrash : public test::MusicWriteTest
{
protected:
    void useFolder(const QString& folder)
    {
        m_libraryFile = folder + QStringLiteral("/library.json");
        qputenv("MUSICSIM_LIBRARY", m_libraryFile.toUtf8());
        m_journal = std::make_unique<WriteRollbackJournalStore>(folder + QStringLiteral("/store"));
        m_services.journal = m_journal.get();
        m_services.batchSize = 2;
    }

    QList<WriteRollbackJournalEntry> writeItems() const
    {
        QList<WriteRollbackJournalEntry> items;
        for (int id = 1; id <= TrackCount; ++id)
            items.append(itemFor(id, newValues(id)));
        return items;
    }

    // The write as the repair window's Apply makes it; a cut comes back as
    // the error it is.
    void write()
    {
        try {
            onWorker([&] { return runMetadataRestore(writeItems(), apply(), m_services); });
        } catch (const MetadataWriteInterrupted& error) {
            m_partial = error.partialReport().repairedPIDs;
        } catch (const DirtyTrackToolError&) {
            m_partial.clear();
        }
    }

    // Start-up after the crash: a new journal store over the same folder
    // finds every touched track, and restoring what it found puts back the
    // original values.
    void checkRecoveryAndRestore(const QString& folder, const QJsonArray& originals, bool applicationKilled)
    {
        WriteRollbackJournalStore startup(folder + QStringLiteral("/store"));
        const auto journalled = startup.loadPayload().items;
        const auto intents = readRestoreIntents(startup.restoreIntentsFolder());
        const auto latest = startup.latestEntriesByTrack();

        QSet<QString> journalledPIDs;
        for (const auto& entry : journalled)
            journalledPIDs.insert(entry.persistentID);
        EXPECT_EQ(journalled.size() % m_services.batchSize, 0) << "only whole batches reach the journal";
        if (!applicationKilled) {
            EXPECT_EQ(journalledPIDs, QSet<QString>(m_partial.begin(), m_partial.end()));
        }
        for (const auto& intent : intents) {
            // An application killed between a batch's journal append and the
            // removal of its intents leaves both, which says the same twice.
            if (!applicationKilled) {
                EXPECT_FALSE(journalledPIDs.contains(intent.persistentID) && intent.state == QLatin1String("applied"))
                    << "a journalled batch's intents are removed";
            }
            m_statesSeen.insert(intent.state.value_or(QString()));
        }

        QList<WriteRollbackJournalEntry> restoreItems;
        for (int id = 1; id <= TrackCount; ++id) {
            const QString pid = writePid(id);
            const QJsonObject now = track(pid);
            const bool touched = now != originals[id - 1].toObject();
            if (touched) {
                EXPECT_TRUE(latest.contains(pid)) << pid.toStdString() << " changed without a journal entry or intent";
            }
            if (!latest.contains(pid))
                continue;
            WriteRollbackJournalEntry item = latest.value(pid);
            item.before = item.rootBefore.value_or(item.before);
            restoreItems.append(item);
        }
        MetadataWriteOptions restore;
        restore.action = QStringLiteral("restore_original");
        m_services.journal = &startup;
        onWorker([&] { return runMetadataRestore(restoreItems, restore, m_services); });
        m_services.journal = m_journal.get();
        for (int id = 1; id <= TrackCount; ++id)
            EXPECT_EQ(track(writePid(id)), originals[id - 1].toObject()) << "track " << id;
    }

    QJsonArray tracks() const { return readLibrary().value(QStringLiteral("tracks")).toArray(); }

    // From a clean run of the whole write: the number of Apple events it
    // sends across its script runs, and the event of each property set.
    std::pair<int, QList<int>> eventsOfAWrite(const QString& runLog)
    {
        qputenv("MUSICSIM_RUN_LOG", runLog.toUtf8());
        write();
        qunsetenv("MUSICSIM_RUN_LOG");
        QFile log(runLog);
        int events = 0;
        QList<int> sets;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : log.readAll().split('\n')) {
                const QJsonObject run = QJsonDocument::fromJson(line).object();
                for (const QJsonValue set : run.value(QStringLiteral("setEvents")).toArray())
                    sets.append(events + set.toInt());
                events += run.value(QStringLiteral("events")).toInt();
            }
        }
        return {events, sets};
    }

    QStringList m_partial;
    QSet<QString> m_statesSeen;
};

TEST_F(WriteCrash, AScriptToolKilledAnywhereLeavesNothingUnrecorded)
{
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);

    useFolder(m_folder.filePath(QStringLiteral("probe")));
    QDir().mkpath(m_folder.filePath(QStringLiteral("probe")));
    writeLibrary(TrackCount);
    const auto [events, sets] = eventsOfAWrite(m_folder.filePath(QStringLiteral("events.log")));
    ASSERT_GT(events, 20);
    ASSERT_EQ(sets.size(), 3 * TrackCount);

    for (int round = 0; round < 24; ++round) {
        const QString folder = m_folder.filePath(QStringLiteral("round%1").arg(round));
        QDir().mkpath(folder);
        useFolder(folder);
        writeLibrary(TrackCount);
        const QJsonArray originals = tracks();
        // Every other kill comes right after a field was set, before its
        // read-back: a track half written.
        const int killAt
            = round % 2 == 0 ? sets[random.bounded(int(sets.size()))] + 1 : 1 + int(random.bounded(events));
        SCOPED_TRACE(testing::Message() << "round " << round << ", killed at event " << killAt << " of " << events);
        setFaults({{"crash", QJsonObject{{"afterEvents", killAt}}}});
        write();
        ASSERT_TRUE(readLibrary().value("faults").toObject().value("crash").toObject().value("applied").toBool());
        m_statesSeen.clear();
        checkRecoveryAndRestore(folder, originals, false);
        if (round % 2 == 0) {
            EXPECT_TRUE(m_statesSeen.contains(QStringLiteral("prepared"))) << "start-up finds the cut write's intent";
        }
    }
}

// Orphaned script tools of a killed application become this process's
// children, so the test can wait for them as the system would.
class OrphanReaper
{
public:
    OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // Waits for every child of this process but the ones given to end.
    static void waitForOrphans(const QSet<qint64>& keep)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            bool any = false;
            QDirIterator proc(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
            while (proc.hasNext()) {
                bool numeric = false;
                const qint64 pid = QFileInfo(proc.next()).fileName().toLongLong(&numeric);
                if (!numeric || keep.contains(pid))
                    continue;
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = stat.readAll();
                const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
                if (fields.size() > 1 && fields[1].toLongLong() == ::getpid()) {
                    any = true;
                    ::waitpid(pid_t(pid), nullptr, WNOHANG);
                }
            }
            if (!any)
                return;
            QThread::msleep(20);
        }
        ADD_FAILURE() << "an orphaned script tool did not end";
    }
};

// Also the application the next test kills: with the kill test's folder it
// writes that folder's library and journal.
TEST_F(WriteCrash, ASlowWriteRunsToItsEndAndJournalsEveryBatch)
{
    const QString given = qEnvironmentVariable(KillFolderVariable);
    useFolder(given.isEmpty() ? m_folder.path() : given);
    if (given.isEmpty())
        writeLibrary(TrackCount, {{"faults", QJsonObject{{"slowEvents", QJsonObject{{"delayMs", 1}}}}}});
    const auto report = onWorker([&] { return runMetadataRestore(writeItems(), apply(), m_services); });
    EXPECT_EQ(report.repairedPIDs.size(), TrackCount);
    EXPECT_EQ(m_journal->loadPayload().items.size(), TrackCount);
    EXPECT_TRUE(intentFiles().isEmpty());
}

TEST_F(WriteCrash, AnApplicationKilledAnywhereLeavesNothingUnrecorded)
{
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);
    OrphanReaper reaper;
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));

    // Starts the application on a fresh library in its own folder.
    const auto launch = [&](QProcess& app, const QString& folder) {
        QDir().mkpath(folder + QStringLiteral("/tmp"));
        useFolder(folder);
        writeLibrary(TrackCount, {{"faults", QJsonObject{{"slowEvents", QJsonObject{{"delayMs", 2}}}}}});
        platform::placeInOwnProcessGroup(app);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(KillFolderVariable), folder);
        // A killed test program cannot clean up its private folders.
        environment.insert(QStringLiteral("TMPDIR"), folder + QStringLiteral("/tmp"));
        app.setProcessEnvironment(environment);
        app.start(self, {QStringLiteral("--gtest_filter=WriteCrash.ASlowWriteRunsToItsEndAndJournalsEveryBatch")});
        return app.waitForStarted();
    };

    // How long a whole run takes on this machine: the kills fall within it.
    QElapsedTimer clock;
    clock.start();
    {
        QProcess app;
        ASSERT_TRUE(launch(app, m_folder.filePath(QStringLiteral("whole"))));
        ASSERT_TRUE(app.waitForFinished(60000));
        ASSERT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    }
    const int wholeRunMs = int(clock.elapsed());

    int kills = 0;
    for (int round = 0; kills < 20 && round < 60; ++round) {
        const QString folder = m_folder.filePath(QStringLiteral("app%1").arg(round));
        QProcess app;
        ASSERT_TRUE(launch(app, folder));
        const QJsonArray originals = tracks();
        const int killAfterMs = int(random.bounded(wholeRunMs));
        SCOPED_TRACE(testing::Message() << "round " << round << ", killed after " << killAfterMs << " of " << wholeRunMs
                                        << " ms");
        if (!app.waitForFinished(killAfterMs)) {
            ++kills;
            ::kill(pid_t(app.processId()), SIGKILL);
            app.waitForFinished(5000);
        }
        // A script tool the application started runs its batch to the end.
        OrphanReaper::waitForOrphans({});
        m_partial.clear();
        checkRecoveryAndRestore(folder, originals, true);
    }
    EXPECT_EQ(kills, 20);
}

} // namespace
