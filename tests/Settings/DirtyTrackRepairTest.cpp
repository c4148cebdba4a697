#include "Settings/DirtyTrackRepair.h"

#include "DamageRepair/Engine/MusicWriteFixture.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/RegroupError.h"
#include "Settings/SettingsMaintenanceActions.h"
#include "Settings/SettingsRepairActions.h"
#include "support/LogWatch.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace sorvi;

namespace {

QString pid(int i) { return QStringLiteral("D1A7%1").arg(i, 12, 10, QLatin1Char('0')); }

DirtyTrackCandidate candidate(const QString& persistentID, const QString& album = QStringLiteral(" Blue  Album "))
{
    return {persistentID, QStringLiteral("Song"), QStringLiteral("Artist"), album, QStringLiteral("Band"),
        DirtyTrackRepair::cleanedAlbumText(album), {}};
}

// One batch's answer as the script prints it, every item repaired.
QString answer(const QList<DirtyTrackCandidate>& batch)
{
    QJsonArray pids;
    QJsonArray entries;
    for (const DirtyTrackCandidate& item : batch) {
        pids.append(item.persistentID);
        entries.append(QJsonObject{{"pid", item.persistentID}, {"ts", 1.0}, {"target_code", QJsonValue()},
            {"before", QJsonObject{{"album", item.currentAlbum}}},
            {"after", QJsonObject{{"album", item.targetAlbum}}}});
    }
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"repaired", batch.size()}, {"quarantined", 0}, {"missing", 0}, {"failed", 0},
                          {"playlistName", ""}, {"repairedPids", pids}, {"rollbackEntries", entries}})
            .toJson(QJsonDocument::Compact));
}

// The items of a payload the script was given.
QList<DirtyTrackCandidate> payloadItems(const QString& script)
{
    const QString opening = QStringLiteral("initWithBase64EncodedStringOptions('");
    const qsizetype start = script.indexOf(opening) + opening.size();
    const QByteArray base64 = script.mid(start, script.indexOf(QLatin1Char('\''), start) - start).toLatin1();
    QList<DirtyTrackCandidate> items;
    for (const QJsonValue& value :
        QJsonDocument::fromJson(QByteArray::fromBase64(base64)).object().value(QStringLiteral("items")).toArray())
        items.append(*DirtyTrackCandidate::fromJson(value.toObject()));
    return items;
}

class DirtyTrackRepairTest : public test::MusicWriteTest
{
protected:
    DirtyTrackRepairServices services()
    {
        DirtyTrackRepairServices services;
        services.journal = m_journal.get();
        return services;
    }
    void expectBatchOneJournalledWhenBatchTwo(const std::function<QString()>& fail);
};

TEST_F(DirtyTrackRepairTest, TimeLimitsGrowWithTheBatchAndCandidatesCarryTheirFields)
{
    EXPECT_EQ(DirtyTrackRepair::timeLimitSeconds(0, false), 90);
    EXPECT_EQ(DirtyTrackRepair::timeLimitSeconds(40, true), 90);
    EXPECT_EQ(DirtyTrackRepair::timeLimitSeconds(100, false), 150);
    EXPECT_EQ(DirtyTrackRepair::timeLimitSeconds(100, true), 200);
    EXPECT_EQ(DirtyTrackRepair::cleanedAlbumText(QStringLiteral(" Blue \t Album\n")), QStringLiteral("Blue Album"));
    const DirtyTrackCandidate item = candidate(pid(1));
    EXPECT_EQ(DirtyTrackCandidate::fromJson(item.toJson()), item);
    QJsonObject missing = item.toJson();
    missing.remove(QStringLiteral("targetAlbumArtist"));
    EXPECT_FALSE(DirtyTrackCandidate::fromJson(missing));
}

// A failure or a time-out in the second batch keeps the first batch's
// rollback data in the journal, under the repair's one operation.
void DirtyTrackRepairTest::expectBatchOneJournalledWhenBatchTwo(const std::function<QString()>& fail)
{
    QList<DirtyTrackCandidate> candidates;
    for (int i = 1; i <= 250; ++i)
        candidates.append(candidate(pid(i)));
    int runs = 0;
    DirtyTrackRepairServices fake = services();
    fake.runScript = [&](const QString& script, double) {
        ++runs;
        return runs == 2 ? fail() : answer(payloadItems(script));
    };
    try {
        onWorker([&] { return DirtyTrackRepair::repair(candidates, false, {}, fake); });
        ADD_FAILURE() << "the repair went through";
    } catch (const MetadataWriteInterrupted& interrupted) {
        EXPECT_EQ(interrupted.partialReport().repairedPIDs.size(), 100);
    }
    EXPECT_EQ(runs, 2);
    const QList<WriteRollbackJournalEntry> journalled = m_journal->lastWriteEntries();
    ASSERT_EQ(journalled.size(), 100);
    EXPECT_EQ(journalled.first().action, QStringLiteral("dirty_track_repair"));
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner"))) << "the lock was released";
    releaseMusicOperationLock(QStringLiteral("runner"));
}

TEST_F(DirtyTrackRepairTest, ATimeOutInBatchTwoKeepsBatchOneJournalled)
{
    expectBatchOneJournalledWhenBatchTwo(
        []() -> QString { throw DirtyTrackToolError::timeout(QStringLiteral("timed out")); });
}

TEST_F(DirtyTrackRepairTest, OutputThatIsNotAResultInBatchTwoKeepsBatchOneJournalled)
{
    expectBatchOneJournalledWhenBatchTwo([] { return QStringLiteral("execution error"); });
}

TEST_F(DirtyTrackRepairTest, NothingRunsWhileARegroupRecoveryIsPendingOrTheLockIsHeld)
{
    int runs = 0;
    DirtyTrackRepairServices fake = services();
    fake.runScript = [&](const QString&, double) {
        ++runs;
        return QString();
    };
    ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    EXPECT_THROW(
        onWorker([&] { return DirtyTrackRepair::repair({candidate(pid(1))}, false, {}, fake); }), RegroupError);
    releaseMusicOperationLock(QStringLiteral("runner"));
    AlbumRegroupService::writePending({1, QStringLiteral("L"), {}}, AlbumRegroupService::pendingRecordURL());
    EXPECT_THROW(
        onWorker([&] { return DirtyTrackRepair::repair({candidate(pid(1))}, false, {}, fake); }), RegroupError);
    clearRegroupFiles();
    EXPECT_EQ(runs, 0);
    const DirtyRepairReport empty = onWorker([&] { return DirtyTrackRepair::repair({}, false, {}, fake); });
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(m_journal->loadAllEntries().isEmpty());
    EXPECT_FALSE(empty.wroteAnything());
}

// End to end against the simulator: 250 candidates, blank IDs, cloud tracks
// that persistent-ID queries miss, no library playlist (the first playlist
// stands in), a setter that throws in batch 2 and the Music app dying later
// in batch 2. The journal holds batch 1 and restoring it puts batch 1 back.
TEST_F(DirtyTrackRepairTest, EndToEndTheJournalKeepsBatchOneAndRestoreReturnsIt)
{
    QJsonArray tracks;
    QJsonArray everything;
    QJsonArray hidden;
    for (int i = 1; i <= 250; ++i) {
        QJsonObject extra{{"persistentID", pid(i)}, {"album", " Blue  Album "}};
        if (i % 40 == 0) {
            extra.insert("class", "sharedTrack");
            extra.insert("cloudStatus", "subscription");
            hidden.append(pid(i));
        }
        tracks.append(test::taggedTrack(i, extra));
        everything.append(pid(i));
    }
    writeLibraryTracks(tracks,
        {{"playlists",
            QJsonArray{
                QJsonObject{{"persistentID", "EVERYTHING000001"}, {"name", "Everything"}, {"tracks", everything}}}}});
    QJsonObject root = readLibrary();
    QJsonObject library = root.value("library").toObject();
    library.insert("present", false);
    root.insert("library", library);
    writeJson(root);
    setFaults({{"hiddenPersistentIDs", hidden},
        {"setters",
            QJsonObject{{pid(150), QJsonObject{{"album", QJsonObject{{"error", -54}}}}},
                {pid(190), QJsonObject{{"album", QJsonObject{{"crash", true}}}}}}}});

    QList<DirtyTrackCandidate> candidates;
    for (int i = 1; i <= 250; ++i)
        candidates.append(candidate(i % 50 == 7 ? QStringLiteral("  ") : pid(i)));
    QList<std::pair<qsizetype, qsizetype>> progress;
    DirtyTrackRepairServices live = services();
    live.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
    try {
        onWorker([&] {
            return DirtyTrackRepair::repair(
                candidates, true,
                [&](qsizetype done, qsizetype total) {
                    progress.append({done, total});
                },
                live);
        });
        ADD_FAILURE() << "batch 2 went through";
    } catch (const MetadataWriteInterrupted& interrupted) {
        // Batch 1: 100 items, two with blank IDs.
        EXPECT_EQ(interrupted.partialReport().repairedPIDs.size(), 98);
        EXPECT_TRUE(interrupted.partialReport().summary.contains(QStringLiteral("Repaired 98 songs.")));
    }
    EXPECT_EQ(progress, (QList<std::pair<qsizetype, qsizetype>>{{100, 250}}));

    const QList<WriteRollbackJournalEntry> journalled = m_journal->lastWriteEntries();
    ASSERT_EQ(journalled.size(), 98);
    QSet<QString> journalledPIDs;
    for (const WriteRollbackJournalEntry& entry : journalled) {
        journalledPIDs.insert(entry.persistentID);
        EXPECT_EQ(entry.before.album, QStringLiteral(" Blue  Album "));
        EXPECT_EQ(entry.after.album, QStringLiteral("Blue Album"));
        EXPECT_EQ(entry.before.albumArtist, QStringLiteral("Band"));
        EXPECT_EQ(entry.after.albumArtist, QStringLiteral("Band")) << "an empty target keeps the album artist";
    }
    EXPECT_TRUE(journalledPIDs.contains(pid(40))) << "the cloud track was found by the scan";
    EXPECT_FALSE(journalledPIDs.contains(pid(120)));
    // The backup playlist was made once and holds batch 1 and what batch 2
    // reached before the Music app died.
    QStringList backups;
    int backedUp = 0;
    for (const QJsonValue& value : readLibrary().value("playlists").toArray()) {
        if (value.toObject().value("name").toString().startsWith(QStringLiteral("Sorvi_DirtyTrack_Backup_"))) {
            backups.append(value.toObject().value("name").toString());
            backedUp = int(value.toObject().value("tracks").toArray().size());
        }
    }
    EXPECT_EQ(backups, QStringList{QStringLiteral("Sorvi_DirtyTrack_Backup_20260304-050607")});
    EXPECT_GT(backedUp, 98);
    EXPECT_EQ(track(pid(150)).value("album").toString(), QStringLiteral(" Blue  Album ")) << "its setter threw";
    EXPECT_EQ(track(pid(120)).value("album").toString(), QStringLiteral("Blue Album")) << "written, not journalled";
    EXPECT_EQ(track(pid(250)).value("album").toString(), QStringLiteral(" Blue  Album ")) << "batch 3 never ran";

    setFaults({{"hiddenPersistentIDs", hidden}});
    MetadataWriteOptions options;
    options.action = QStringLiteral("restore_original");
    const DirtyRepairReport restored = onWorker([&] { return runMetadataRestore(journalled, options, m_services); });
    EXPECT_EQ(restored.repairedPIDs.size(), 98) << restored.summary.toStdString();
    for (int i : {1, 40, 100})
        EXPECT_EQ(track(pid(i)).value("album").toString(), QStringLiteral(" Blue  Album ")) << i;
    EXPECT_EQ(track(pid(120)).value("album").toString(), QStringLiteral("Blue Album"));
}

TEST_F(DirtyTrackRepairTest, TheScanFindsAlbumNamesWithStraySpacesAndTheRepairCleansThem)
{
    QJsonArray tracks;
    tracks.append(test::taggedTrack(1, {{"persistentID", pid(1)}, {"album", "Clean"}}));
    tracks.append(test::taggedTrack(2, {{"persistentID", pid(2)}, {"album", "Two  Spaces"}}));
    tracks.append(test::taggedTrack(3, {{"persistentID", pid(3)}, {"album", "Ok"}, {"albumArtist", " Band"}}));
    writeLibraryTracks(tracks);
    const QList<DirtyTrackCandidate> found = onWorker([&] { return DirtyTrackRepair::findCandidates(services()); });
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].targetAlbum, QStringLiteral("Two Spaces"));
    EXPECT_TRUE(found[0].targetAlbumArtist.isEmpty());
    EXPECT_EQ(found[1].targetAlbum, QStringLiteral("Ok"));
    EXPECT_EQ(found[1].targetAlbumArtist, QStringLiteral("Band"));

    const DirtyRepairReport report = onWorker([&] { return DirtyTrackRepair::repair(found, false, {}, services()); });
    EXPECT_EQ(report.summary, QStringLiteral("Repaired 2 songs."));
    EXPECT_EQ(track(pid(2)).value("album").toString(), QStringLiteral("Two Spaces"));
    EXPECT_EQ(track(pid(3)).value("albumArtist").toString(), QStringLiteral("Band"));
    EXPECT_EQ(m_journal->lastWriteEntries().size(), 2);
    EXPECT_TRUE(onWorker([&] { return DirtyTrackRepair::findCandidates(services()); }).isEmpty());
}

// Two repairs in a row: the window drops what its repair cleaned, and a
// second run over the same list (a stale list, say) finds every track
// already clean, so it writes nothing, journals nothing and makes no backup
// playlist. Undo Last Write still offers the first repair's tracks and puts
// their album names back.
TEST_F(DirtyTrackRepairTest, AlbumNameRepairTwiceInARowKeepsTheFirstRepairUndoable)
{
    QJsonArray tracks;
    tracks.append(test::taggedTrack(1, {{"persistentID", pid(1)}, {"album", " Blue  Album "}}));
    tracks.append(test::taggedTrack(2, {{"persistentID", pid(2)}, {"album", "Red  Album"}}));
    tracks.append(test::taggedTrack(3, {{"persistentID", pid(3)}, {"album", "Clean"}}));
    writeLibraryTracks(tracks);
    test::ScopedUserDefaults defaults;
    const test::LogWatch log;

    SettingsMaintenanceActions::Hooks hooks;
    hooks.dirtyRepair = services();
    hooks.dirtyRepair.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
    SettingsMaintenanceActions actions(defaults.defaults(), hooks);
    actions.setQuarantineBeforeRepair(true);
    actions.startDirtyScan();
    ASSERT_TRUE(test::waitUntil([&] { return !actions.dirtyScanInProgress(); }, 30000));
    const QList<DirtyTrackCandidate> found = actions.dirtyScanCandidates();
    ASSERT_EQ(found.size(), 2);
    actions.startDirtyTrackRepair();
    ASSERT_TRUE(test::waitUntil([&] { return !actions.dirtyRepairInProgress(); }, 60000));
    EXPECT_TRUE(actions.dirtyRepairSummary().startsWith(QStringLiteral("Repaired 2 songs.")))
        << actions.dirtyRepairSummary().toStdString();
    EXPECT_TRUE(actions.dirtyScanCandidates().isEmpty());
    EXPECT_TRUE(actions.dirtyScanSummary().isEmpty());
    EXPECT_FALSE(actions.canStartDirtyTrackRepair());
    // The regroup that follows a repair takes the lock too; the second repair
    // waits for it to finish.
    ASSERT_TRUE(test::waitUntil(
        [&] { return log.text().contains(QStringLiteral("[CompilationNudge][AutoAfterDirtyRepair]")); }, 60000));

    DirtyTrackRepairServices later = services();
    later.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 9, 0)); };
    const DirtyRepairReport second = onWorker([&] { return DirtyTrackRepair::repair(found, true, {}, later); });
    EXPECT_EQ(second.summary, QStringLiteral("Repaired 0 songs."));
    EXPECT_FALSE(second.wroteAnything());
    QStringList backups;
    for (const QJsonValue& playlist : readLibrary().value("playlists").toArray()) {
        const QString name = playlist.toObject().value("name").toString();
        if (name.startsWith(QLatin1String(DirtyTrackRepair::BackupPlaylistPrefix)))
            backups.append(name);
    }
    EXPECT_EQ(backups, QStringList{QStringLiteral("Sorvi_DirtyTrack_Backup_20260304-050607")});

    SettingsRepairServices undoServices;
    undoServices.write = m_services;
    SettingsRepairActions undo(defaults.defaults(), undoServices);
    bool loaded = false;
    QObject::connect(&undo, &SettingsRepairActions::pendingUndoEntriesChanged, [&] { loaded = true; });
    undo.refreshPendingUndoEntries();
    ASSERT_TRUE(test::waitUntil([&] { return loaded; }));
    QStringList offered;
    for (const WriteRollbackJournalEntry& entry : undo.pendingUndoLastWriteEntries())
        offered.append(entry.persistentID);
    offered.sort();
    EXPECT_EQ(offered, (QStringList{pid(1), pid(2)}));
    EXPECT_EQ(undo.undoLastWriteButtonTitle(), QStringLiteral("Undo 2 Tracks"));
    undo.startUndoLastWrite();
    ASSERT_TRUE(test::waitUntil([&] { return !undo.undoLastWriteInProgress(); }, 60000));
    EXPECT_EQ(track(pid(1)).value("album").toString(), QStringLiteral(" Blue  Album "));
    EXPECT_EQ(track(pid(2)).value("album").toString(), QStringLiteral("Red  Album"));
}

} // namespace
