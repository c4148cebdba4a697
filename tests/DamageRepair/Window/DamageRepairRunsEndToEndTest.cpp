// The window's write runs against the Music app simulator: the engine, the
// books in every store and the sheet's list, from the confirmed start to
// the end the sheet shows.
#include "DamageRepair/Engine/MusicWriteFixture.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"
#include "DamageRepair/Window/LiveDamageRepairOperations.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "Runner/RunnerServices.h"
#include "SheetFixture.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RecentWriteStore.h"
#include "Stores/RuntimeIssueStore.h"

#include "support/LogWatch.h"

#include <QRegularExpression>
#include <QThreadPool>

#include <atomic>
#include <mutex>

using namespace sorvi;
using namespace sorvi::test;

namespace {

struct FakeExperienceReports : RunExperienceReports
{
    std::atomic<bool> consent = true;
    std::mutex mutex;
    QList<QJsonObject> submitted;
    QList<std::pair<std::optional<QUuid>, double>> finished;

    bool consentHolds() override { return consent; }
    void submit(const QString& json, const std::optional<QUuid>&) override
    {
        std::lock_guard lock(mutex);
        submitted.append(QJsonDocument::fromJson(json.toUtf8()).object());
    }
    void finishRun(const std::optional<QUuid>& token, double delay) override
    {
        std::lock_guard lock(mutex);
        finished.append({token, delay});
    }
    int finishedCount()
    {
        std::lock_guard lock(mutex);
        return int(finished.size());
    }
    // (outcome, stage, detail) of each report.
    QList<QStringList> reports()
    {
        std::lock_guard lock(mutex);
        QList<QStringList> list;
        for (const QJsonObject& report : std::as_const(submitted)) {
            const QJsonObject end = report.value("events").toArray().at(1).toObject();
            list.append({report.value("outcome").toString(), end.value("stage").toString(),
                report.value("reason_detail").toString()});
        }
        return list;
    }
};

// The APP_DIAGNOSTIC objects of an event in the log text.
QList<QJsonObject> diagnostics(const QString& log, const QString& event)
{
    QList<QJsonObject> found;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QStringLiteral("APP_DIAGNOSTIC|"));
        if (at < 0)
            continue;
        const QJsonObject object
            = QJsonDocument::fromJson(line.mid(at + int(strlen("APP_DIAGNOSTIC|"))).toUtf8()).object();
        if (object.value("event").toString() == event)
            found.append(object);
    }
    return found;
}

QStringList jsonIDs(const QJsonValue& value)
{
    QStringList ids;
    for (const QJsonValue& id : value.toArray())
        ids.append(id.toString());
    return ids;
}

const QList<DamageRepairReviewScope> AllScopes{DamageRepairReviewScope::repairWorkflow,
    DamageRepairReviewScope::restoreWorkflow, DamageRepairReviewScope::modificationHistory,
    DamageRepairReviewScope::dryRunReview};

class RepairRuns : public MusicWriteTest
{
protected:
    void SetUp() override
    {
        MusicWriteTest::SetUp();
        QFile::remove(RuntimeIssueStore::fileURL());
        QFile::remove(RecentWriteStore::fileURL());
        for (const DamageRepairReviewScope scope : AllScopes)
            DamageRepairReviewStore::clearPending(scope);
        m_defaults->set(QStringLiteral("enhancedMode"), true);
        DamageRepairRunServices services;
        services.write = m_services;
        services.experience = &m_reports;
        services.defaults = &m_defaults.defaults();
        m_operations = std::make_unique<LiveDamageRepairOperations>(services);
    }

    void TearDown() override
    {
        m_harness.reset();
        MusicWriteTest::TearDown();
    }

    // A sheet over the live operations and stores, on this test's journal.
    DamageRepairSheet& openSheet(QList<DamageRepairCandidate> candidates, DamageRepairMode mode,
        DamageRepairReviewScope scope = DamageRepairReviewScope::repairWorkflow)
    {
        m_harness = std::make_unique<SheetHarness>(QList<DamageRepairCandidate>{}, mode, scope);
        DamageRepairWindowSession::Request request;
        request.key = QStringLiteral("test.runs");
        request.mode = mode;
        request.persistenceScope = scope;
        request.candidates = std::move(candidates);
        request.onModificationHistoryChanged = [this] { ++m_historyChanges; };
        m_harness->session = std::make_unique<DamageRepairWindowSession>(std::move(request));
        DamageRepairSheetServices& services = m_harness->services;
        services.runInBackground = [](std::function<void()> work) { QThreadPool::globalInstance()->start(work); };
        services.storePending = [](const QList<DamageRepairCandidate>& list, DamageRepairReviewScope s, int days) {
            DamageRepairReviewStore::storePending(list, s, days);
        };
        services.latestJournalEntries = [journal = m_journal.get()] { return journal->latestEntriesByTrack(); };
        if (m_experienceRun)
            services.beginExperienceRun = [](bool) { return std::optional<QUuid>(QUuid::createUuid()); };
        services.defaults = &m_defaults.defaults();
        services.operations = m_operations.get();
        DamageRepairSheet& sheet = m_harness->sheet();
        QObject::connect(&sheet, &DamageRepairSheet::repairStateChanged, [this, &sheet] {
            const QString summary = sheet.repairSummaryText();
            if (!summary.isEmpty() && (m_summaries.isEmpty() || m_summaries.last() != summary))
                m_summaries.append(summary);
        });
        return sheet;
    }

    // Hands an Apply of these items to the live operations, as the
    // confirmed start does, and waits for its end.
    DamageRepairSheet& runApply(const QList<DamageRepairCandidate>& items)
    {
        DamageRepairSheet& sheet = openSheet(items, DamageRepairMode::repair);
        DamageRepairApplyRequest request;
        request.operationID = QStringLiteral("repair_apply:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        request.prepared.items = items;
        request.experienceRunToken = QUuid::createUuid();
        m_operations->apply(sheet, request);
        EXPECT_TRUE(waitUntil([&] { return m_reports.finishedCount() > 0; }, 120000));
        // The run's end reaches the sheet, which then stores its list.
        QThreadPool::globalInstance()->waitForDone();
        processEvents();
        QThreadPool::globalInstance()->waitForDone();
        return sheet;
    }

    void waitForEnd(DamageRepairSheet& sheet)
    {
        ASSERT_TRUE(sheet.repairInProgress());
        ASSERT_TRUE(waitUntil([&] { return !sheet.repairInProgress(); }, 120000));
        QThreadPool::globalInstance()->waitForDone();
        processEvents();
    }

    // A candidate proposing a new title for a tagged simulator track.
    static DamageRepairCandidate retitled(int id, const QString& title)
    {
        DamageRepairCandidate candidate = sorvi::test::track(
            writePid(id), QStringLiteral("Blue"), QStringLiteral("Song %1").arg(id), QStringLiteral("Band"));
        candidate.currentArtist = QStringLiteral("Artist");
        candidate.composer = QStringLiteral("Writer");
        candidate.lookupStatus = DamageLookupStatus::found();
        candidate.correctName = title;
        candidate.sourceEnhancedMode = true;
        candidate.runtimeIssueReason = QStringLiteral("drifted");
        candidate.runtimeIssueCount = 1;
        return candidate;
    }

    static QStringList pendingIDs(DamageRepairReviewScope scope = DamageRepairReviewScope::repairWorkflow)
    {
        QStringList ids = idsOf(DamageRepairReviewStore::reviewCandidates(scope, 120, {}));
        ids.sort();
        return ids;
    }

    static QStringList issueIDs()
    {
        QStringList ids = RuntimeIssueStore::load(120).keys();
        ids.sort();
        return ids;
    }

    static QStringList recentIDs()
    {
        QStringList ids;
        QFile file(RecentWriteStore::fileURL());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QJsonValue& item : QJsonDocument::fromJson(file.readAll()).object().value("items").toArray())
                ids.append(item.toObject().value("persistentID").toString());
        }
        ids.sort();
        return ids;
    }

    static void recordIssues(const QStringList& ids)
    {
        QList<RuntimeIssueRecord> records;
        for (const QString& id : ids) {
            RuntimeIssueRecord record;
            record.persistentID = id;
            record.reason = QStringLiteral("drifted");
            record.category = QStringLiteral("language_drift");
            record.firstSeen = record.lastSeen = double(QDateTime::currentSecsSinceEpoch());
            records.append(record);
        }
        RuntimeIssueStore::record(records);
    }

    // How often the journal's main file and its overflow hold the write of
    // a track under an action.
    std::pair<int, int> journalCopies(const QString& pid, const QString& action) const
    {
        int main = 0;
        for (const WriteRollbackJournalEntry& entry : m_journal->loadPayload().items)
            main += entry.persistentID == pid && entry.action == action;
        int overflow = 0;
        QFile file(m_journal->overflowURL());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QJsonObject object = QJsonDocument::fromJson(line).object();
                overflow += object.value("pid").toString() == pid && object.value("action").toString() == action;
            }
        }
        return {main, overflow};
    }

    ScopedUserDefaults m_defaults;
    FakeExperienceReports m_reports;
    std::unique_ptr<LiveDamageRepairOperations> m_operations;
    std::unique_ptr<SheetHarness> m_harness;
    QStringList m_summaries;
    int m_historyChanges = 0;
    bool m_experienceRun = true;
};

// The card names the tracks Apply left out and says in words what happened
// to each; their persistent IDs, the intent paths and Music's own texts go
// to the log only.
TEST_F(RepairRuns, RepairMendsApplyFailureLinesNameTheTrackAndSayWhatHappened)
{
    writeLibrary(3);
    setFaults({{"setters", QJsonObject{{writePid(2), "locked"}}}});
    QList<DamageRepairCandidate> list{retitled(1, "Fixed 1"), retitled(2, "Fixed 2"), retitled(3, "Fixed 3")};
    list[2].currentName = QStringLiteral("Edited since the lookup");
    DamageRepairSheet& sheet = openSheet(list, DamageRepairMode::repair);
    sheet.setTrackSelection(true, idsOf(list));
    const LogWatch log;

    sheet.startApply(false);
    waitForEnd(sheet);

    const QString summary = sheet.repairSummaryText();
    EXPECT_EQ(summary.section(QLatin1Char('\n'), 0, 2),
        QStringLiteral("Applied: 1, failed: 2\n"
                       "“Edited since the lookup” by Artist: changed in the music library since Sorvi read it; "
                       "left unchanged. Look it up again to see it as it is.\n"
                       "“Song 2” by Artist: the music library refused the change: its file is locked or "
                       "read-only. Left unchanged."))
        << summary.toStdString();
    for (const QString& raw : {writePid(2), writePid(3), m_journal->restoreIntentsFolder(), QStringLiteral("(-54)"),
             QStringLiteral("Rollback")})
        EXPECT_FALSE(summary.contains(raw)) << raw.toStdString();
    const QString logged = log.text();
    EXPECT_TRUE(logged.contains(QStringLiteral("PID %1: Field name: The file is locked or read-only. (-54); "
                                               "Rollback completed; Recovery intent: %2/")
                                    .arg(writePid(2), m_journal->restoreIntentsFolder())))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("PID %1: Track metadata changed since preview").arg(writePid(3))));
    EXPECT_EQ(track(writePid(2)).value("name").toString(), QStringLiteral("Song 2"));
}

TEST_F(RepairRuns, ApplyWithATrackMusicRefusesBooksTheWrittenOnesAndMarksTheRefusedOne)
{
    writeLibrary(3);
    setFaults({{"setters", QJsonObject{{writePid(3), QJsonObject{{"name", QJsonObject{{"error", -54}}}}}}}});
    QList<DamageRepairCandidate> list{retitled(1, "Fixed 1"), retitled(2, "Fixed 2"), retitled(3, "Fixed 3")};
    recordIssues({writePid(1), writePid(2), writePid(3)});
    DamageRepairReviewStore::storePending(list, DamageRepairReviewScope::repairWorkflow, 120);
    DamageRepairSheet& sheet = openSheet(list, DamageRepairMode::repair);
    sheet.setTrackSelection(true, idsOf(list));
    const LogWatch log;

    sheet.startApply(false);
    waitForEnd(sheet);

    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Fixed 1"));
    EXPECT_EQ(track(writePid(3)).value("name").toString(), QStringLiteral("Song 3"));
    EXPECT_TRUE(sheet.repairSummaryText().endsWith(
        QStringLiteral("\n1 track could not be changed; it is marked in the list and will not be retried until you "
                       "look it up again.")))
        << sheet.repairSummaryText().toStdString();
    // The list, the review queue, the issues and the recent writes agree.
    ASSERT_EQ(idsOf(sheet.candidates()), QStringList{writePid(3)});
    const QString refusal = QStringLiteral("This track could not be changed. Check whether its file is read-only or "
                                           "on a drive that cannot be written to.");
    EXPECT_EQ(sheet.candidates().first().lookupStatus, DamageLookupStatus::error(refusal));
    EXPECT_EQ(sheet.candidates().first().lookupSkipReason, refusal);
    EXPECT_EQ(sheet.selectedCount(), 0);
    EXPECT_EQ(pendingIDs(), QStringList{writePid(3)});
    EXPECT_EQ(issueIDs(), QStringList{writePid(3)});
    EXPECT_EQ(recentIDs(), (QStringList{writePid(1), writePid(2)}));
    // The sheet hands the batch to the journal a second time: each write is
    // held once all the same.
    for (int id : {1, 2})
        EXPECT_EQ(journalCopies(writePid(id), "damage_repair_apply"), std::make_pair(1, 1)) << id;
    EXPECT_EQ(journalCopies(writePid(3), "damage_repair_apply"), std::make_pair(0, 0));

    const QString events = log.text();
    const QList<QJsonObject> ends = diagnostics(events, "repair_apply_end");
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends[0].value("outcome").toString(), QStringLiteral("partial"));
    EXPECT_EQ(jsonIDs(ends[0].value("unresolved_pids")), QStringList{writePid(3)});
    EXPECT_EQ(jsonIDs(ends[0].value("repaired_pids")), (QStringList{writePid(1), writePid(2)}));
    const QList<QJsonObject> failed = diagnostics(events, "repair_track_failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].value("pid").toString(), writePid(3));
    EXPECT_EQ(failed[0].value("rollback_state").toString(), QStringLiteral("unknown"));
    EXPECT_EQ(diagnostics(events, "repair_write_refused").size(), 1);
    const QList<QStringList> reports = m_reports.reports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0][0], QStringLiteral("write_failed"));
    EXPECT_EQ(reports[0][1], failed[0].value("stage").toString());
    ASSERT_EQ(m_reports.finished.size(), 1);
    EXPECT_EQ(m_reports.finished[0].second, 20.0);
}

TEST_F(RepairRuns, ACompleteApplyKeepsManualReviewsWithTheirProposalsAdopted)
{
    writeLibrary(2);
    DamageRepairCandidate review = retitled(2, "Fixed 2");
    review.runtimeIssueCategory = QStringLiteral("field_original_unverified");
    review.lookupSkipReason = QStringLiteral("The original could not be verified.");
    const LogWatch log;
    DamageRepairSheet& sheet = runApply({retitled(1, "Fixed 1"), review});

    const QList<QJsonObject> ends = diagnostics(log.text(), "repair_apply_end");
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends[0].value("outcome").toString(), QStringLiteral("complete"));
    EXPECT_EQ(jsonIDs(ends[0].value("unresolved_pids")), QStringList());
    EXPECT_TRUE(diagnostics(log.text(), "repair_track_failed").isEmpty());
    ASSERT_EQ(idsOf(sheet.candidates()), QStringList{writePid(2)});
    EXPECT_EQ(sheet.candidates().first().currentName, QStringLiteral("Fixed 2"));
    EXPECT_EQ(pendingIDs(), QStringList{writePid(2)});
    const QHash<QString, RuntimeIssueRecord> issues = RuntimeIssueStore::load(120);
    ASSERT_EQ(issues.keys(), QStringList{writePid(2)});
    EXPECT_EQ(issues.value(writePid(2)).count, 1);
    EXPECT_EQ(issues.value(writePid(2)).reason, QStringLiteral("The original could not be verified."));
    EXPECT_EQ(issues.value(writePid(2)).category, QStringLiteral("field_original_unverified"));
    EXPECT_EQ(recentIDs(), (QStringList{writePid(1), writePid(2)}));
    EXPECT_EQ(m_reports.reports(),
        (QList<QStringList>{{"manual_review", "manual_apply", "The original could not be verified."}}));
}

TEST_F(RepairRuns, AnItemThatChangedNothingIsUnresolvedWithTheDefaultDetail)
{
    writeLibrary(2);
    // Proposes what the track holds already: nothing is written.
    DamageRepairCandidate same = retitled(2, "Song 2");
    const LogWatch log;
    DamageRepairSheet& sheet = runApply({retitled(1, "Fixed 1"), same});

    const QList<QJsonObject> ends = diagnostics(log.text(), "repair_apply_end");
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends[0].value("outcome").toString(), QStringLiteral("partial"));
    EXPECT_EQ(jsonIDs(ends[0].value("unresolved_pids")), QStringList{writePid(2)});
    EXPECT_EQ(idsOf(sheet.candidates()), QStringList{writePid(2)});
    EXPECT_EQ(m_reports.reports(),
        (QList<QStringList>{{"write_failed", "manual_apply",
            "Manual apply did not confirm a successful write; rollback state unknown."}}));
    EXPECT_EQ(recentIDs(), QStringList{writePid(1)});
}

TEST_F(RepairRuns, RestoreOriginalGoesBackToTheStartOfTheTracksHistory)
{
    writeLibrary(2);
    // Two writes of track 1 chain its history; the restore goes back past both.
    for (const char* title : {"First", "Second"})
        onWorker([&] { return runMetadataRestore({itemFor(1, {{"title", title}})}, apply(), m_services); });
    onWorker([&] { return runMetadataRestore({itemFor(2, {{"title", "Other"}})}, apply(), m_services); });
    ASSERT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Second"));
    DamageRepairCandidate first = sorvi::test::track(writePid(1), "Blue", "Second", "Band");
    first.rollbackOriginalCapturedAt = 1;
    first.runtimeIssueReason = QStringLiteral("drifted");
    DamageRepairCandidate second = sorvi::test::track(writePid(2), "Blue", "Other", "Band");
    second.rollbackOriginalCapturedAt = 1;
    second.runtimeIssueReason = QStringLiteral("drifted");
    recordIssues({writePid(1), writePid(2)});
    DamageRepairSheet& sheet
        = openSheet({first, second}, DamageRepairMode::restoreOnly, DamageRepairReviewScope::restoreWorkflow);
    sheet.setTrackSelection(true, {writePid(1)});

    sheet.startRestoreOriginal();
    // The journal is read first, then the run is handed over.
    ASSERT_TRUE(waitUntil(
        [&] {
            return m_summaries.contains(QStringLiteral("Restoring original metadata… (0/1)"))
                && !sheet.repairInProgress();
        },
        120000));
    QThreadPool::globalInstance()->waitForDone();
    processEvents();

    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Song 1"));
    EXPECT_EQ(track(writePid(2)).value("name").toString(), QStringLiteral("Other"));
    EXPECT_EQ(sheet.repairSummaryText(), QStringLiteral("Restored: 1"));
    EXPECT_EQ(idsOf(sheet.candidates()), QStringList{writePid(2)});
    EXPECT_EQ(pendingIDs(DamageRepairReviewScope::restoreWorkflow), QStringList{writePid(2)});
    EXPECT_EQ(issueIDs(), QStringList{writePid(2)});
    EXPECT_TRUE(recentIDs().contains(writePid(1)));
    EXPECT_EQ(journalCopies(writePid(1), "restore_original"), std::make_pair(1, 1));
    EXPECT_EQ(m_journal->latestEntriesByTrack().value(writePid(1)).action, QStringLiteral("restore_original"));
    EXPECT_EQ(m_historyChanges, 0);
}

TEST_F(RepairRuns, UndoLastWriteShowsEachBatchAndLeavesTheHistoryListToItsOpener)
{
    constexpr int Count = 26;
    writeLibrary(Count);
    QList<WriteRollbackJournalEntry> items;
    for (int i = 1; i <= Count; ++i)
        items.append(itemFor(i, {{"title", QStringLiteral("Written %1").arg(i)}}));
    onWorker([&] { return runMetadataRestore(items, apply(), m_services); });
    for (const DamageRepairReviewScope scope : AllScopes)
        DamageRepairReviewStore::storePending({retitled(1, "Fixed 1"), retitled(2, "Fixed 2")}, scope, 120);
    recordIssues({writePid(1)});
    const QList<DamageRepairCandidate> list{sorvi::test::track(writePid(1), "Blue", "Written 1", "Band"),
        sorvi::test::track(writePid(30), "Blue", "Elsewhere", "Band")};
    DamageRepairSheet& sheet
        = openSheet(list, DamageRepairMode::modificationHistory, DamageRepairReviewScope::modificationHistory);
    const QList<WriteRollbackJournalEntry> last = onWorker([&] { return m_journal->lastWriteEntries(); });
    ASSERT_EQ(last.size(), Count);

    sheet.startUndoLastWrite(last);
    waitForEnd(sheet);

    const QString label = QStringLiteral("Undoing last write…");
    ASSERT_GE(m_summaries.size(), 4);
    EXPECT_EQ(m_summaries.mid(0, 3),
        (QStringList{label + QStringLiteral(" (0/26)"), label + QStringLiteral(" (25/26)"),
            label + QStringLiteral(" (26/26)")}));
    EXPECT_EQ(sheet.repairSummaryText(), QStringLiteral("Undone: 26"));
    for (int i : {1, 26})
        EXPECT_EQ(track(writePid(i)).value("name").toString(), QStringLiteral("Song %1").arg(i));
    EXPECT_EQ(idsOf(sheet.candidates()), idsOf(list));
    EXPECT_EQ(m_historyChanges, 1);
    for (const DamageRepairReviewScope scope : AllScopes)
        EXPECT_TRUE(pendingIDs(scope).isEmpty()) << int(scope);
    EXPECT_TRUE(issueIDs().isEmpty());
    EXPECT_EQ(recentIDs().size(), Count);
    for (int i : {1, 26})
        EXPECT_EQ(journalCopies(writePid(i), "undo_last_write"), std::make_pair(1, 1)) << i;
}

TEST_F(RepairRuns, AcceptCurrentOfThreeTracksOfWhichTwoExist)
{
    writeLibrary(2);
    const QString missing = QStringLiteral("DEADBEEF00000001");
    QList<DamageRepairCandidate> list;
    for (const QString& pid : {writePid(1), writePid(2), missing}) {
        DamageRepairCandidate candidate = sorvi::test::track(pid);
        candidate.runtimeIssueReason = QStringLiteral("Edited after Sorvi's write.");
        candidate.runtimeIssueCategory = QStringLiteral("history_input_conflict");
        candidate.rollbackOriginalCapturedAt = 1;
        list.append(candidate);
    }
    recordIssues(idsOf(list));
    DamageRepairReviewStore::storePending(list, DamageRepairReviewScope::modificationHistory, 120);
    DamageRepairSheet& sheet
        = openSheet(list, DamageRepairMode::modificationHistory, DamageRepairReviewScope::modificationHistory);
    sheet.setTrackSelection(true, idsOf(list));

    sheet.startAcceptCurrent(idsOf(list));
    waitForEnd(sheet);

    EXPECT_EQ(sheet.repairSummaryText(),
        QStringLiteral(
            "Accepted current values for 2 tracks. Accepted: 2, not found: 1\n“Song” by Artist: not found in "
            "the music library; nothing was written."));
    EXPECT_EQ(idsOf(sheet.candidates()), QStringList{missing});
    EXPECT_EQ(QStringList(sheet.selectedIDs().cbegin(), sheet.selectedIDs().cend()), QStringList{missing});
    EXPECT_EQ(pendingIDs(DamageRepairReviewScope::modificationHistory), QStringList{missing});
    EXPECT_EQ(issueIDs(), QStringList{missing});
    EXPECT_TRUE(recentIDs().isEmpty()) << "accepting writes nothing";
    for (int i : {1, 2})
        EXPECT_EQ(journalCopies(writePid(i), "accept_current"), std::make_pair(1, 1)) << i;
    EXPECT_EQ(m_historyChanges, 1);
    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Song 1"));
}

TEST_F(RepairRuns, ABusyLockEndsApplyWithItsErrorAndReportsOnlyWithConsentAndEnhancedMode)
{
    writeLibrary(2);
    const struct
    {
        const char* name;
        bool consent;
        bool enhanced;
        bool token;
        int reports;
    } cases[] = {
        {"consent and enhanced mode", true, true, true, 2},
        {"no consent", false, true, true, 0},
        {"enhanced mode off", true, false, true, 0},
        {"no experience run", true, true, false, 0},
    };
    ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.consent = c.consent;
        m_reports.submitted.clear();
        m_reports.finished.clear();
        m_defaults->set(QStringLiteral("enhancedMode"), c.enhanced);
        const QList<DamageRepairCandidate> list{retitled(1, "Fixed 1"), retitled(2, "Fixed 2")};
        m_experienceRun = c.token;
        DamageRepairSheet& sheet = openSheet(list, DamageRepairMode::repair);
        sheet.setTrackSelection(true, idsOf(list));
        const LogWatch log;
        sheet.startApply(false);
        waitForEnd(sheet);

        EXPECT_TRUE(sheet.repairSummaryText().startsWith(QStringLiteral("Could not apply the repairs: ")))
            << sheet.repairSummaryText().toStdString();
        EXPECT_EQ(idsOf(sheet.candidates()), idsOf(list));
        EXPECT_EQ(sheet.selectedCount(), 2);
        const QList<QJsonObject> ends = diagnostics(log.text(), "repair_apply_end");
        ASSERT_EQ(ends.size(), 1);
        QStringList fields = ends[0].keys();
        fields.removeAll("schema");
        fields.removeAll("event");
        fields.removeAll("operation_id");
        EXPECT_EQ(fields, (QStringList{"error", "outcome"}));
        EXPECT_EQ(ends[0].value("outcome").toString(), QStringLiteral("error"));
        EXPECT_EQ(ends[0].value("error").toString(), QStringLiteral("RegroupError.busy"));
        EXPECT_EQ(m_reports.reports().size(), c.reports);
        for (const QStringList& report : m_reports.reports())
            EXPECT_EQ(report.mid(0, 2), (QStringList{"error", "manual_apply"}));
        ASSERT_EQ(m_reports.finishedCount(), 1) << "the experience run is finished in every outcome";
        EXPECT_EQ(m_reports.finished[0].second, 20.0);
        EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Song 1"));
    }
    releaseMusicOperationLock(QStringLiteral("runner"));
}

TEST_F(RepairRuns, AnApplyCutOffAfterABatchStillBooksWhatItWrote)
{
    writeLibrary(4);
    const QList<DamageRepairCandidate> list{
        retitled(1, "Fixed 1"), retitled(2, "Fixed 2"), retitled(3, "Fixed 3"), retitled(4, "Fixed 4")};
    recordIssues(idsOf(list));
    // The second batch's script hangs until its time is up.
    DamageRepairRunServices services;
    services.write = m_services;
    services.write.batchSize = 2;
    int runs = 0;
    services.write.runScript = [&](const QString& script, double) {
        if (++runs == 1)
            return JXARunner::run(script, false, 30.0);
        setFaults({{"hang", QJsonObject{{"afterSets", 1}}}});
        return JXARunner::run(script, false, 1.0);
    };
    services.experience = &m_reports;
    services.defaults = &m_defaults.defaults();
    m_operations = std::make_unique<LiveDamageRepairOperations>(services);
    DamageRepairSheet& sheet = openSheet(list, DamageRepairMode::repair);
    sheet.setTrackSelection(true, idsOf(list));

    sheet.startApply(false);
    waitForEnd(sheet);

    EXPECT_TRUE(sheet.repairSummaryText().startsWith(QStringLiteral("Could not apply the repairs: ")))
        << sheet.repairSummaryText().toStdString();
    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Fixed 1"));
    // The stores learn of the written batch; the sheet's list is left as it was.
    EXPECT_EQ(recentIDs(), (QStringList{writePid(1), writePid(2)}));
    EXPECT_EQ(issueIDs(), (QStringList{writePid(3), writePid(4)}));
    EXPECT_EQ(journalCopies(writePid(1), "damage_repair_apply"), std::make_pair(1, 1));
    EXPECT_EQ(idsOf(sheet.candidates()), idsOf(list));
}

TEST_F(RepairRuns, AWindowClosedDuringTheRunIsLeftAloneWhileTheStoresAreStillBooked)
{
    writeLibrary(2);
    const QList<DamageRepairCandidate> list{retitled(1, "Fixed 1"), retitled(2, "Fixed 2")};
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "sheet deleted" : "window closed");
        QFile::remove(RecentWriteStore::fileURL());
        m_reports.finished.clear();
        DamageRepairSheet& sheet = openSheet(list, DamageRepairMode::repair);
        sheet.setTrackSelection(true, idsOf(list));
        sheet.startApply(false);
        const QString progress = sheet.repairSummaryText();
        sheet.close();
        if (deleted)
            m_harness.reset();
        ASSERT_TRUE(waitUntil([&] { return m_reports.finishedCount() > 0; }, 120000));
        QThreadPool::globalInstance()->waitForDone();
        processEvents();

        EXPECT_EQ(recentIDs(), (QStringList{writePid(1), writePid(2)}));
        if (!deleted) {
            EXPECT_EQ(sheet.repairSummaryText(), progress);
            EXPECT_EQ(idsOf(sheet.candidates()), idsOf(list));
        }
        // The second pass writes the same values again: nothing to write.
        writeLibrary(2);
    }
}

TEST(RepairApplyPreview, ReadsTracksAheadInChunksOfFiveHundred)
{
    // 1001 items: batches of 25, each preceded by the re-reads it needs.
    constexpr int Count = 1001;
    QList<DamageRepairCandidate> items;
    for (int i = 0; i < Count; ++i) {
        DamageRepairCandidate candidate = track(QStringLiteral("AB%1").arg(i, 14, 10, QLatin1Char('0')));
        candidate.lookupStatus = DamageLookupStatus::found();
        candidate.correctName = QStringLiteral("Fixed");
        items.append(candidate);
    }
    QStringList events;
    std::mutex mutex;
    static const QRegularExpression literal(QStringLiteral("initWithBase64EncodedStringOptions\\('([^']*)'"));
    const auto payloadOf = [](const QString& script) {
        return QJsonDocument::fromJson(QByteArray::fromBase64(literal.match(script).captured(1).toLatin1())).object();
    };
    DamageRepairRunServices services;
    QTemporaryDir folder;
    WriteRollbackJournalStore journal(folder.path());
    services.write.journal = &journal;
    services.reread = [&](const QString& script, double) {
        QJsonArray records;
        const QJsonArray pids = payloadOf(script).value("pids").toArray();
        for (const QJsonValue& pid : pids) {
            DamageTrackRecord record;
            record.pid = pid.toString();
            record.name = QStringLiteral("Song");
            record.artist = record.albumArtist = QStringLiteral("Artist");
            record.album = QStringLiteral("Album");
            records.append(record.toJson());
        }
        std::lock_guard lock(mutex);
        events.append(QStringLiteral("read %1").arg(pids.size()));
        return QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact));
    };
    services.write.runScript = [&](const QString& script, double) {
        std::lock_guard lock(mutex);
        events.append(QStringLiteral("write %1").arg(payloadOf(script).value("items").toArray().size()));
        return QStringLiteral(R"({"repaired":0,"quarantined":0,"missing":0,"failed":0,"playlistName":"",)"
                              R"("repairedPids":[],"rollbackEntries":[],"failureDiagnostics":[],"failures":[]})");
    };
    ScopedUserDefaults defaults;
    services.defaults = &defaults.defaults();

    onWorker([&] { return applyRepairsToMusic(items, {}, services); });

    QStringList expected;
    for (int batch = 1; batch <= 41; ++batch) {
        if (batch == 1 || batch == 21)
            expected.append(QStringLiteral("read 500"));
        if (batch == 41)
            expected.append(QStringLiteral("read 1"));
        expected.append(QStringLiteral("write %1").arg(batch == 41 ? 1 : 25));
    }
    EXPECT_EQ(events, expected);
}

} // namespace
