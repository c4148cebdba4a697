#include "Settings/SettingsRepairActions.h"

#include "Common/AppSupport.h"
#include "DamageRepair/Engine/MusicWriteFixture.h"
#include "DamageRepair/Model/DamageTrackRecord.h"
#include "DamageRepair/Window/HeadlessWindows.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RecentWriteStore.h"
#include "Stores/RuntimeIssueStore.h"

#include "platform/Clock.h"
#include "support/LogWatch.h"

#include <QJsonArray>
#include <QJsonDocument>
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
        QStringLiteral("This will undo the most recent Sorvi write and restore 28 tracks in your music library.\n\n"
                       "Albums to restore:\n"
                       "• Album 7 (7 tracks)\n• Album 6 (6 tracks)\n• Album 5 (5 tracks)\n"
                       "• Album 4 (4 tracks)\n• Album 3 (3 tracks)\n• Album 2 (2 tracks)\n"
                       "• 1 more album (1 track)"));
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
    SettingsRepairServices services;
    services.scanRun = run;
    SettingsRepairActions actions(defaults.defaults(), services);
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

// The damage scan's two scripts answered from a list of tracks; a track
// with a runtime issue comes back as a candidate. Set between scans only.
struct FakeLibrary
{
    QList<DamageTrackRecord> tracks;
    std::optional<QString> failure;

    DamageScanScriptRun run()
    {
        return [this](const QString& script, double, const std::function<void()>&) -> QString {
            if (failure)
                throw DirtyTrackToolError::scriptFailure(*failure);
            if (!script.contains(QStringLiteral("const batchStart")))
                return QString::number(tracks.size());
            QJsonArray array;
            for (const DamageTrackRecord& track : std::as_const(tracks))
                array.append(track.toJson());
            return QString::fromUtf8(QJsonDocument(array).toJson());
        };
    }
};

QString trackID(int i) { return QStringLiteral("B%1").arg(i, 15, 10, QLatin1Char('0')); }

QStringList idsOf(const QList<DamageRepairCandidate>& candidates)
{
    QStringList ids;
    for (const DamageRepairCandidate& candidate : candidates)
        ids.append(candidate.persistentID);
    ids.sort();
    return ids;
}

// The settings window's repair and restore windows over a headless
// coordinator, and a library whose tracks 1 to 3 the scan reads.
class SettingsRepairWindows : public ::testing::Test
{
protected:
    SettingsRepairWindows()
    {
        for (int i = 1; i <= 3; ++i) {
            DamageTrackRecord track;
            track.pid = trackID(i);
            track.name = track.sortName = QStringLiteral("Song %1").arg(i);
            track.artist = track.albumArtist = QStringLiteral("Artist");
            track.album = track.sortAlbum = QStringLiteral("Album");
            library.tracks.append(track);
        }
        SettingsRepairActions::Services services;
        services.scanRun = library.run();
        services.coordinator = &windows.coordinator;
        services.loadRestoreCandidates = [this] { return loadRestore(); };
        actions = std::make_unique<SettingsRepairActions>(defaults.defaults(), std::move(services));
    }
    void TearDown() override { test::emptyFolderKeepingLogs(appSupportDirectory()); }

    // Track i turns up in the next scan.
    static void flag(int i)
    {
        RuntimeIssueRecord issue;
        issue.persistentID = trackID(i);
        issue.title = QStringLiteral("Song %1").arg(i);
        issue.category = QStringLiteral("title_mismatch");
        issue.reason = QStringLiteral("Lookup failed");
        issue.count = 1;
        issue.firstSeen = issue.lastSeen = double(platform::clock().now().toSecsSinceEpoch());
        RuntimeIssueStore::record({issue});
    }

    void scan(bool open, bool closeSettings)
    {
        actions->startDamageScan(open, closeSettings);
        ASSERT_TRUE(test::waitUntil([&] { return !actions->damageScanInProgress(); }, 20000));
    }

    test::HeadlessController* repairWindow() { return windows.open(QStringLiteral("settings.repair")); }

    test::ScopedUserDefaults defaults;
    FakeLibrary library;
    test::Windows windows;
    std::function<QList<DamageRepairCandidate>()> loadRestore = [] { return QList<DamageRepairCandidate>{}; };
    std::unique_ptr<SettingsRepairActions> actions;
};

TEST_F(SettingsRepairWindows, TheRepairWindowOpensThroughTheCoordinatorAndTakesEveryNewScan)
{
    flag(1);
    scan(false, false);
    EXPECT_EQ(repairWindow(), nullptr) << "a scan that does not ask opens nothing";
    scan(true, false);
    test::HeadlessController* window = repairWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->session().windowIdentifier(), QStringLiteral("damageRepair.settings.repair"));
    EXPECT_EQ(window->session().mode(), DamageRepairMode::repair);
    EXPECT_EQ(window->session().persistenceScope(), DamageRepairReviewScope::repairWorkflow);
    EXPECT_FALSE(window->session().isLoading());
    EXPECT_EQ(idsOf(window->session().candidates()), QStringList{trackID(1)});
    EXPECT_TRUE(actions->showRepairWindow());

    // The open window takes a later scan's result, asked for or not, and
    // stays the one window.
    flag(2);
    scan(false, false);
    EXPECT_EQ(idsOf(window->session().candidates()), (QStringList{trackID(1), trackID(2)}));
    flag(3);
    scan(true, true);
    EXPECT_EQ(idsOf(window->session().candidates()), (QStringList{trackID(1), trackID(2), trackID(3)}));
    EXPECT_EQ(windows.made.size(), 1);
    EXPECT_EQ(window->focusCount, 2);

    // Closing hands the window's list back, then closes the settings window
    // once the completion has returned.
    int closeRequests = 0;
    QObject::connect(actions.get(), &SettingsRepairActions::settingsWindowCloseRequested, [&] { ++closeRequests; });
    QList<DamageRepairCandidate> left = window->session().candidates();
    left.removeIf([](const DamageRepairCandidate& c) { return c.persistentID != trackID(1); });
    window->session().setCandidates(left);
    ASSERT_TRUE(window->close());
    EXPECT_FALSE(actions->showRepairWindow());
    EXPECT_EQ(idsOf(actions->damageScanCandidates()), QStringList{trackID(1)});
    EXPECT_EQ(closeRequests, 0);
    test::processEvents();
    EXPECT_EQ(closeRequests, 1);
    EXPECT_FALSE(windows.coordinator.isOpen(QStringLiteral("settings.repair")));

    // Opened without the close flag, closing leaves the settings window be.
    scan(true, false);
    ASSERT_NE(repairWindow(), nullptr);
    EXPECT_EQ(windows.made.size(), 2);
    ASSERT_TRUE(repairWindow()->close());
    test::processEvents();
    EXPECT_EQ(closeRequests, 1);
}

TEST_F(SettingsRepairWindows, AFailedScanShowsItsErrorInPlaceOfTheCandidatesHeldBefore)
{
    flag(1);
    library.failure = QStringLiteral("Music is not running");
    scan(true, false);
    test::HeadlessController* window = repairWindow();
    ASSERT_NE(window, nullptr) << "a failed scan still opens the window";
    const QString failed = QStringLiteral("Damage scan failed: Music is not running");
    EXPECT_EQ(window->session().scanError().value_or(QString()), failed);
    EXPECT_TRUE(window->session().scanPhase().has_value()) << "the scan view, not the list";
    EXPECT_EQ(actions->damageScanSummary(), failed);

    library.failure.reset();
    scan(false, false);
    EXPECT_FALSE(window->session().scanError().has_value());
    EXPECT_FALSE(window->session().scanPhase().has_value());
    EXPECT_EQ(idsOf(window->session().candidates()), QStringList{trackID(1)});

    // A failure while the list is open replaces the list with the error; the
    // window still hands its candidates back when it closes.
    library.failure = QStringLiteral("timed out");
    scan(true, false);
    EXPECT_EQ(window->session().scanError().value_or(QString()), QStringLiteral("Damage scan failed: timed out"));
    ASSERT_TRUE(window->close());
    EXPECT_EQ(idsOf(actions->damageScanCandidates()), QStringList{trackID(1)});
}

TEST_F(SettingsRepairWindows, TheRestoreWindowOpensOnTheLastWritesCandidatesOrSaysWhyNot)
{
    DamageRepairCandidate restorable;
    restorable.persistentID = trackID(2);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    loadRestore = [gate, restorable] {
        gate.wait();
        return QList<DamageRepairCandidate>{restorable};
    };
    actions->setPendingUndoLastWriteEntries({albumEntry(QStringLiteral("A"), 1)});
    actions->reviewLastWriteRestore();
    EXPECT_TRUE(actions->restoreReviewInProgress());
    EXPECT_FALSE(actions->canConfirmUndoLastWrite()) << "no undo while a restore is being prepared";
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return !actions->restoreReviewInProgress(); }, 20000));
    test::HeadlessController* window = windows.open(QStringLiteral("settings.restore"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->session().windowIdentifier(), QStringLiteral("damageRepair.settings.restore"));
    EXPECT_EQ(window->session().mode(), DamageRepairMode::restoreOnly);
    EXPECT_EQ(window->session().persistenceScope(), DamageRepairReviewScope::restoreWorkflow);
    EXPECT_EQ(idsOf(window->session().candidates()), QStringList{trackID(2)});
    EXPECT_TRUE(actions->showRestoreReviewWindow());
    EXPECT_TRUE(actions->canConfirmUndoLastWrite());
    window->session().setCandidates({});
    ASSERT_TRUE(window->close());
    EXPECT_FALSE(actions->showRestoreReviewWindow());
    EXPECT_TRUE(actions->restoreReviewCandidates().isEmpty());

    const struct
    {
        std::function<QList<DamageRepairCandidate>()> load;
        QString summary;
    } refusals[] = {
        {[] { return QList<DamageRepairCandidate>{}; },
            QStringLiteral("No original metadata snapshots are currently available to restore.")},
        {[]() -> QList<DamageRepairCandidate> { throw DirtyTrackToolError::timeout(QStringLiteral("Music hung")); },
            QStringLiteral("Restore failed: Music hung")},
    };
    for (const auto& refusal : refusals) {
        loadRestore = refusal.load;
        actions->reviewLastWriteRestore();
        ASSERT_TRUE(test::waitUntil([&] { return !actions->restoreReviewInProgress(); }, 20000));
        EXPECT_EQ(actions->restoreReviewSummary(), refusal.summary);
        EXPECT_EQ(windows.made.size(), 1) << "no window for nothing to restore";
    }
}

TEST(UndoConfirmation, TitleButtonAndWhenItMayGoAhead)
{
    test::ScopedUserDefaults defaults;
    SettingsRepairActions actions(defaults.defaults());
    EXPECT_EQ(actions.undoLastWriteAlertTitle(), QStringLiteral("Undo Last Write?"));

    // Asked for with nothing journalled: the alert says so and cannot go ahead.
    actions.requestUndoLastWrite();
    ASSERT_TRUE(test::waitUntil([&] { return actions.showUndoLastWriteConfirm(); }, 20000));
    EXPECT_EQ(actions.confirmUndoLastWrite(), QStringLiteral("No recent Sorvi write is available to undo."));
    EXPECT_FALSE(actions.canConfirmUndoLastWrite());
    actions.confirmUndoLastWriteAccepted();
    EXPECT_FALSE(actions.undoLastWriteInProgress());

    actions.setPendingUndoLastWriteEntries(
        {albumEntry(QStringLiteral("B"), 1), albumEntry(QStringLiteral("B"), 2), albumEntry(QString(), 3)});
    EXPECT_EQ(actions.undoLastWriteButtonTitle(), QStringLiteral("Undo 3 Tracks"));
    EXPECT_EQ(actions.confirmUndoLastWrite(),
        QStringLiteral("This will undo the most recent Sorvi write and restore 3 tracks in your music library.\n\n"
                       "Albums to restore:\n• B (2 tracks)\n• Unknown Album (1 track)"));
    EXPECT_TRUE(actions.canConfirmUndoLastWrite());
    actions.cancelUndoLastWrite();
    EXPECT_TRUE(actions.pendingUndoLastWriteEntries().isEmpty());
    EXPECT_FALSE(actions.showUndoLastWriteConfirm());
    EXPECT_FALSE(actions.canConfirmUndoLastWrite());
}

class SettingsUndo : public test::MusicWriteTest
{
protected:
    SettingsRepairServices writeServices() const
    {
        SettingsRepairServices services;
        services.write = m_services;
        return services;
    }

    void SetUp() override
    {
        MusicWriteTest::SetUp();
        m_actions = std::make_unique<SettingsRepairActions>(m_defaults.defaults(), writeServices());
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
        QStringLiteral("This will undo the most recent Sorvi write and restore 3 tracks in your music library.\n\n"
                       "Albums to restore:\n• Blue — Band (3 tracks)"));

    undo();

    EXPECT_EQ(m_actions->restoreReviewSummary(),
        QStringLiteral("Undone: 2, failed: 1\nPID %1: Metadata changed before write: title").arg(writePid(3)));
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
    m_actions = std::make_unique<SettingsRepairActions>(m_defaults.defaults(), writeServices());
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
