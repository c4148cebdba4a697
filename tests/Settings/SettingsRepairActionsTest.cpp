#include "Settings/SettingsRepairActions.h"

#include "DamageRepair/Engine/MusicWriteFixture.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RecentWriteStore.h"
#include "Stores/RuntimeIssueStore.h"

#include "support/LogWatch.h"

#include <QRegularExpression>

using namespace sorvi;
using sorvi::test::writePid;

namespace {

WriteRollbackJournalEntry albumEntry(const QString& album, int track)
{
    WriteRollbackJournalEntry entry;
    entry.persistentID = QStringLiteral("%1").arg(track, 16, 10, QLatin1Char('0'));
    entry.before.album = album;
    entry.after.album = album;
    return entry;
}

TEST(UndoConfirmation, CountsTracksAndListsSixAlbumsThenTheRest)
{
    test::ScopedUserDefaults defaults;
    SettingsRepairActions actions(defaults.defaults());
    EXPECT_EQ(actions.confirmUndoLastWrite(), QStringLiteral("No recent Sorvi write is available to undo."));

    // Album k has k tracks, so the order is fixed: most tracks first.
    QList<WriteRollbackJournalEntry> entries;
    int track = 0;
    for (int album = 1; album <= 7; ++album) {
        for (int i = 0; i < album; ++i)
            entries.append(albumEntry(QStringLiteral("Album %1").arg(album), ++track));
    }
    actions.setPendingUndoLastWriteEntries(entries);
    EXPECT_EQ(actions.confirmUndoLastWrite(),
        QStringLiteral("This will undo the most recent Sorvi write and restore 28 tracks in Music.app.\n\n"
                       "Albums to restore:\n"
                       "• Album 7 (7 tracks)\n• Album 6 (6 tracks)\n• Album 5 (5 tracks)\n"
                       "• Album 4 (4 tracks)\n• Album 3 (3 tracks)\n• Album 2 (2 tracks)\n"
                       "• 1 more albums (1 tracks)"));
}

TEST(SettingsScan, ASecondStartOnlyArmsTheAutoOpenAndAFailedScanStillOpensTheWindow)
{
    test::ScopedUserDefaults defaults;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    const DamageScanScriptRun run = [gate](const QString&, double, const std::function<void()>&) -> QString {
        gate.wait();
        throw DirtyTrackToolError::scriptFailure(QStringLiteral("boom"));
    };
    SettingsRepairActions actions(defaults.defaults(), {run, {}});
    QList<bool> requests;
    QObject::connect(&actions, &SettingsRepairActions::repairWindowRequested,
        [&](bool closeSettings) { requests.append(closeSettings); });

    actions.startDamageScan(false, false);
    ASSERT_TRUE(actions.damageScanInProgress());
    actions.startDamageScan(true, true);
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return !actions.damageScanInProgress(); }, 20000));
    EXPECT_EQ(actions.damageScanSummary(), QStringLiteral("Damage scan failed: boom"));
    EXPECT_EQ(requests, QList<bool>{false}) << "opened once, with the first start's close flag";

    // A stored request opens the window after the next scan and is cleared.
    defaults->set(QLatin1String(SettingsRepairActions::PendingAutoOpenKey), true);
    actions.startDamageScan(false, true);
    ASSERT_TRUE(test::waitUntil([&] { return !actions.damageScanInProgress(); }, 20000));
    EXPECT_EQ(requests, (QList<bool>{false, true}));
    EXPECT_FALSE(defaults->boolValue(QLatin1String(SettingsRepairActions::PendingAutoOpenKey)));
    actions.startDamageScan(false, false);
    ASSERT_TRUE(test::waitUntil([&] { return !actions.damageScanInProgress(); }, 20000));
    EXPECT_EQ(requests.size(), 2) << "not armed: no window";
}

class SettingsUndo : public test::MusicWriteTest
{
protected:
    void SetUp() override
    {
        MusicWriteTest::SetUp();
        m_actions = std::make_unique<SettingsRepairActions>(
            m_defaults.defaults(), SettingsRepairActions::Services{{}, m_services});
    }

    // The write the undo takes back: titles of the first `count` tracks.
    void writeTitles(int count)
    {
        QList<WriteRollbackJournalEntry> items;
        for (int i = 1; i <= count; ++i)
            items.append(itemFor(i, {{"title", QStringLiteral("Written %1").arg(i)}}));
        onWorker([&] { return runMetadataRestore(items, apply(), m_services); });
    }

    void undo()
    {
        m_actions->startUndoLastWrite();
        ASSERT_TRUE(m_actions->undoLastWriteInProgress());
        ASSERT_TRUE(test::waitUntil([&] { return !m_actions->undoLastWriteInProgress(); }, 60000));
    }

    static QString recentWrites()
    {
        QFile file(RecentWriteStore::fileURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static DamageRepairCandidate pendingCandidate(const QString& pid)
    {
        DamageRepairCandidate candidate;
        candidate.persistentID = pid;
        candidate.runtimeIssueReason = QStringLiteral("suspicious");
        candidate.runtimeIssueCount = 1;
        return candidate;
    }

    test::ScopedUserDefaults m_defaults;
    std::unique_ptr<SettingsRepairActions> m_actions;
};

TEST_F(SettingsUndo, RestoresTheLastWriteBooksItAndClearsEveryReviewQueue)
{
    writeLibrary(3);
    writeTitles(3);
    // Edited in the Music app after the write: refused, not booked.
    QJsonObject root = readLibrary();
    QJsonArray tracks = root.value("tracks").toArray();
    QJsonObject third = tracks[2].toObject();
    third.insert("name", "Edited");
    tracks[2] = third;
    root.insert("tracks", tracks);
    writeJson(root);
    const QList<DamageRepairReviewScope> scopes{DamageRepairReviewScope::repairWorkflow,
        DamageRepairReviewScope::restoreWorkflow, DamageRepairReviewScope::modificationHistory,
        DamageRepairReviewScope::dryRunReview};
    for (const DamageRepairReviewScope scope : scopes)
        DamageRepairReviewStore::storePending({pendingCandidate(writePid(1))}, scope, 120);
    ASSERT_EQ(
        DamageRepairReviewStore::reviewCandidates(DamageRepairReviewScope::modificationHistory, 120, {}).size(), 1);
    bool loaded = false;
    QObject::connect(m_actions.get(), &SettingsRepairActions::pendingUndoEntriesChanged, [&] { loaded = true; });
    m_actions->refreshPendingUndoEntries();
    ASSERT_TRUE(test::waitUntil([&] { return loaded; }));
    EXPECT_EQ(m_actions->confirmUndoLastWrite(),
        QStringLiteral("This will undo the most recent Sorvi write and restore 3 tracks in Music.app.\n\n"
                       "Albums to restore:\n• Blue — Band (3 tracks)"));

    undo();

    EXPECT_EQ(m_actions->restoreReviewSummary(),
        QStringLiteral("Restored: 2, failed: 1\nPID %1: Metadata changed before write: title").arg(writePid(3)));
    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Song 1"));
    EXPECT_EQ(track(writePid(3)).value("name").toString(), QStringLiteral("Edited"));
    EXPECT_TRUE(recentWrites().contains(writePid(2)));
    EXPECT_FALSE(recentWrites().contains(writePid(3)));
    for (const DamageRepairReviewScope scope : scopes)
        EXPECT_TRUE(DamageRepairReviewStore::reviewCandidates(scope, 120, {}).isEmpty()) << int(scope);
    const auto undone = m_journal->loadPayload().items;
    EXPECT_EQ(std::count_if(undone.begin(), undone.end(),
                  [](const WriteRollbackJournalEntry& e) { return e.action == QStringLiteral("undo_last_write"); }),
        2)
        << "the restored tracks, once each";
}

TEST_F(SettingsUndo, NothingToUndoSaysSoAndAFailedUndoStillBooksWhatItRestored)
{
    writeLibrary(4);
    undo();
    EXPECT_EQ(m_actions->restoreReviewSummary(), QStringLiteral("No recent Sorvi write is available to undo."));

    writeTitles(4);
    // The undo's second batch hangs until its time is up; the first one's
    // tracks are restored and must be booked all the same.
    m_services.batchSize = 2;
    QStringList firstBatch;
    int runs = 0;
    m_services.runScript = [&](const QString& script, double) {
        if (++runs == 1) {
            static const QRegularExpression literal(QStringLiteral("initWithBase64EncodedStringOptions\\('([^']*)'"));
            const QJsonObject payload
                = QJsonDocument::fromJson(QByteArray::fromBase64(literal.match(script).captured(1).toLatin1()))
                      .object();
            for (const QJsonValue& item : payload.value("items").toArray())
                firstBatch.append(item.toObject().value("pid").toString());
            return JXARunner::run(script, false, 30.0);
        }
        setFaults({{"hang", QJsonObject{{"afterSets", 1}}}});
        return JXARunner::run(script, false, 1.0);
    };
    m_actions = std::make_unique<SettingsRepairActions>(
        m_defaults.defaults(), SettingsRepairActions::Services{{}, m_services});
    undo();

    EXPECT_TRUE(
        m_actions->restoreReviewSummary().startsWith(QStringLiteral("Restore failed: Metadata restore interrupted")))
        << m_actions->restoreReviewSummary().toStdString();
    ASSERT_EQ(firstBatch.size(), 2);
    for (const QString& pid : firstBatch) {
        EXPECT_TRUE(track(pid).value("name").toString().startsWith(QStringLiteral("Song "))) << pid.toStdString();
        EXPECT_TRUE(recentWrites().contains(pid)) << pid.toStdString();
    }
}

} // namespace
