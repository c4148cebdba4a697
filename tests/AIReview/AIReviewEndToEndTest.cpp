// The sheet with the real tool runner, the stand-in review tool and the Music
// app simulator: approvals write under the Music operation lock and land in
// the rollback journal; tracks outside the shared session are refused.
#include "AIReview/AIReviewSheet.h"

#include "AIReview/AIReviewTool.h"
#include "AIReview/ReviewToolFixture.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/MusicWriteFixture.h"
#include "MusicAutomation/RegroupError.h"

#include <QThreadPool>

namespace sorvi::test {
namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

class AIReviewEndToEndTest : public MusicWriteTest
{
protected:
    void SetUp() override
    {
        MusicWriteTest::SetUp();
        writeLibrary(3);
        m_tool = std::make_unique<ReviewToolFixture>();
        const auto change = [](const char* before, const char* after) {
            return QJsonObject{{"before", before}, {"after", after}};
        };
        m_tool->writeFixture({{"osascript", supportPath(QStringLiteral("musicsim/osascript"))},
            {"lock_file", musicOperationLockFilePath()}, {"state", m_tool->path(QStringLiteral("state.json"))},
            {"stderr", QJsonArray{"approving with $TOKEN"}},
            {"proposals",
                QJsonArray{QJsonObject{{"id", "p1"}, {"persistent_id", writePid(1)}, {"status", "pending"},
                               {"title", "Song 1"}, {"created_at", 3},
                               {"changes",
                                   QJsonObject{{"title", change("Song 1", "Sora")}, {"album", change("Blue", "Aoi")}}}},
                    QJsonObject{{"id", "p2"}, {"persistent_id", writePid(2)}, {"status", "pending"},
                        {"title", "Song 2"}, {"created_at", 2},
                        {"changes", QJsonObject{{"artist", change("Artist", "Kaze")}}}},
                    QJsonObject{{"id", "p3"}, {"persistent_id", writePid(3)}, {"status", "pending"},
                        {"title", "Song 3"}, {"created_at", 1},
                        {"changes", QJsonObject{{"title", change("Song 3", "Outside")}}}}}}});
        m_tool->prerequisites.credential = AppleDeveloperLaunchCredential::launch(Token, std::nullopt);

        const AIReviewToolEnvironment environment = m_tool->environment();
        AIReviewSheet::Services services;
        services.sessionFolder = m_folder.filePath(QStringLiteral("ai_review"));
        services.runTool
            = [environment](const QStringList& arguments) { return runAIReviewTool(arguments, environment); };
        AIReviewApprovalServices approval;
        approval.journal = m_journal.get();
        approval.runTool = [environment](const QStringList& arguments, const QString& runID) {
            return runAIReviewTool(arguments, environment, runID);
        };
        services.approve = [approval](const QJsonObject& proposal, const QString& token, const QStringList& shared) {
            return approveAIReviewProposal(proposal, token, shared, approval);
        };
        services.readSharedTracks = [](const QStringList& pids) { return readAIReviewSharedTracks(pids); };
        // Tracks 1 and 2 are shared; track 3 is not.
        m_sheet = std::make_unique<AIReviewSheet>(
            QStringList{writePid(2), writePid(1)}, QStringList{"jp"}, false, QStringLiteral("wikipedia"),
            [this](const QString& pid, bool complete) {
                m_applied.append({pid, complete});
            },
            services);
    }

    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        m_sheet.reset();
        MusicWriteTest::TearDown();
    }

    bool idle()
    {
        return waitUntil([&] { return !m_sheet->busy(); }, 30000);
    }

    QJsonObject proposalNamed(const QString& id) const
    {
        for (const QJsonObject& proposal : m_sheet->proposals()) {
            if (proposal.value("id").toString() == id)
                return proposal;
        }
        return {};
    }

    QList<QJsonObject> approveRuns() const
    {
        QList<QJsonObject> runs;
        for (const QJsonObject& record : m_tool->dump()) {
            if (record.value("argv").toArray().first().toString() == QLatin1String("approve"))
                runs.append(record);
        }
        return runs;
    }

    static constexpr auto Token = "eyJ0eXAiOiJKV1QifQ.end-to-end-token";
    std::unique_ptr<ReviewToolFixture> m_tool;
    std::unique_ptr<AIReviewSheet> m_sheet;
    QList<std::pair<QString, bool>> m_applied;
};

TEST_F(AIReviewEndToEndTest, ApprovalWritesUnderTheLockAndIsJournalled)
{
    const LogWatch log;
    m_sheet->toggleSharing();
    ASSERT_TRUE(idle());
    ASSERT_EQ(m_sheet->proposals().size(), 3);
    m_sheet->validate(proposalNamed("p1"));
    ASSERT_TRUE(waitUntil([&] { return proposalNamed("p1").value("status") == "validated" && !m_sheet->busy(); }));

    m_sheet->approveProposal(proposalNamed("p1"));
    ASSERT_TRUE(waitUntil([&] { return proposalNamed("p1").value("status") == "applied" && !m_sheet->busy(); }, 30000));
    EXPECT_EQ(m_sheet->message(), text("ai_review_applied"));
    EXPECT_EQ(m_applied, (QList<std::pair<QString, bool>>{{writePid(1), true}}));
    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Sora"));
    EXPECT_EQ(track(writePid(1)).value("album").toString(), QStringLiteral("Aoi"));

    const QList<QJsonObject> runs = approveRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(runs[0].value("lock_busy").toBool()) << "the tool wrote without the Music operation lock held";
    const QString runID = runs[0]["env"]["SORVIM_RUN_ID"].toString();

    const QList<WriteRollbackJournalEntry> entries = m_journal->loadPayload().items;
    ASSERT_EQ(entries.size(), 1);
    const WriteRollbackJournalEntry& entry = entries[0];
    EXPECT_EQ(entry.persistentID, writePid(1));
    EXPECT_EQ(entry.action, QStringLiteral("ai_review_apply"));
    EXPECT_EQ(entry.operationID, runID);
    EXPECT_EQ(entry.state, QStringLiteral("applied"));
    EXPECT_EQ(entry.before.title, QStringLiteral("Song 1"));
    EXPECT_EQ(entry.before.album, QStringLiteral("Blue"));
    EXPECT_EQ(entry.after.title, QStringLiteral("Sora"));
    EXPECT_EQ(entry.after.album, QStringLiteral("Aoi"));
    EXPECT_EQ(entry.before.capturedFields, (QSet<QString>{"title", "album"}));
    EXPECT_EQ(entry.after.capturedFields, entry.before.capturedFields);
    // The lock is free again for the next writer.
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("regroup")));
    releaseMusicOperationLock(QStringLiteral("regroup"));
    // The token the tool printed never reached the log.
    EXPECT_EQ(log.count(QStringLiteral("[AI Review] approving with <redacted>")), m_tool->dump().size());
    EXPECT_FALSE(log.text().contains(QString::fromLatin1(Token)));
}

TEST_F(AIReviewEndToEndTest, ATrackOutsideTheSharedSessionIsRefused)
{
    m_sheet->toggleSharing();
    ASSERT_TRUE(idle());
    m_sheet->validate(proposalNamed("p3"));
    ASSERT_TRUE(waitUntil([&] { return proposalNamed("p3").value("status") == "validated" && !m_sheet->busy(); }));

    m_sheet->approveProposal(proposalNamed("p3"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_sheet->message(), text("ai_review_outside_session"));
    EXPECT_TRUE(approveRuns().isEmpty());
    EXPECT_EQ(track(writePid(3)).value("name").toString(), QStringLiteral("Song 3"));
    EXPECT_TRUE(m_applied.isEmpty());
    EXPECT_TRUE(m_journal->loadPayload().items.isEmpty());

    // The batch leaves it out and says why; the shared track is written.
    m_sheet->validate(proposalNamed("p2"));
    ASSERT_TRUE(waitUntil([&] { return proposalNamed("p2").value("status") == "validated" && !m_sheet->busy(); }));
    ASSERT_EQ(m_sheet->approvableProposals().size(), 1);
    EXPECT_EQ(m_sheet->notReadyReason(proposalNamed("p3")), text("ai_review_not_ready_outside_session"));
    m_sheet->startApproveAll();
    ASSERT_TRUE(waitUntil([&] { return proposalNamed("p2").value("status") == "applied" && !m_sheet->busy(); }, 30000));
    EXPECT_EQ(m_sheet->message(), text("ai_review_batch_result").arg(1).arg(0));
    EXPECT_EQ(approveRuns().size(), 1);
    EXPECT_EQ(track(writePid(2)).value("artist").toString(), QStringLiteral("Kaze"));
    EXPECT_EQ(track(writePid(3)).value("name").toString(), QStringLiteral("Song 3"));
    EXPECT_EQ(m_applied, (QList<std::pair<QString, bool>>{{writePid(2), true}}));
    EXPECT_EQ(m_journal->loadPayload().items.size(), 1);
}

// A review tool that leaves out "persistent_id" (the proposal record does
// not define it) names the track by the record's title, artist and album:
// the shared track that reads so is counted, approved, written and
// journalled; one that matches no shared track is left out.
TEST_F(AIReviewEndToEndTest, AIReviewApprovalMatchesAProposalWithoutAnIDByItsTitleArtistAndAlbum)
{
    const auto byTrack = [](const char* id, const char* title, const char* after) {
        return QJsonObject{{"id", id}, {"status", "pending"}, {"title", title}, {"artist", "Artist"}, {"album", "Blue"},
            {"changes", QJsonObject{{"title", QJsonObject{{"before", title}, {"after", after}}}}}};
    };
    m_tool->writeFixture({{"osascript", supportPath(QStringLiteral("musicsim/osascript"))},
        {"lock_file", musicOperationLockFilePath()}, {"state", m_tool->path(QStringLiteral("state.json"))},
        {"proposals", QJsonArray{byTrack("q2", "Song 2", "Kaze"), byTrack("q3", "Song 3", "Outside")}}});
    m_sheet->toggleSharing();
    ASSERT_TRUE(idle());
    for (const char* id : {"q2", "q3"}) {
        m_sheet->validate(proposalNamed(id));
        // Each list also reads the shared tracks from the library.
        ASSERT_TRUE(
            waitUntil([&] { return proposalNamed(id).value("status") == "validated" && !m_sheet->busy(); }, 30000));
    }
    ASSERT_EQ(m_sheet->approvableProposals().size(), 1);
    EXPECT_EQ(m_sheet->approvableProposals()[0].value("id").toString(), QStringLiteral("q2"));
    EXPECT_EQ(m_sheet->approveAllTitle(), text("ai_review_apply_ready").arg(1));
    EXPECT_EQ(m_sheet->notReadyReason(proposalNamed("q3")), text("ai_review_not_ready_outside_session"));

    m_sheet->startApproveAll();
    ASSERT_TRUE(waitUntil([&] { return proposalNamed("q2").value("status") == "applied" && !m_sheet->busy(); }, 30000));
    EXPECT_EQ(m_sheet->message(), text("ai_review_batch_result").arg(1).arg(0));
    EXPECT_EQ(track(writePid(2)).value("name").toString(), QStringLiteral("Kaze"));
    EXPECT_EQ(track(writePid(3)).value("name").toString(), QStringLiteral("Song 3"));
    EXPECT_EQ(m_applied, (QList<std::pair<QString, bool>>{{writePid(2), true}}));
    const QList<WriteRollbackJournalEntry> entries = m_journal->loadPayload().items;
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].persistentID, writePid(2));
    EXPECT_EQ(entries[0].after.title, QStringLiteral("Kaze"));

    // Asked for one by one, the other is refused before the tool runs.
    m_sheet->approveProposal(proposalNamed("q3"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_sheet->message(), text("ai_review_outside_session"));
    EXPECT_EQ(approveRuns().size(), 1);
}

TEST_F(AIReviewEndToEndTest, ABusyLibraryRefusesTheApproval)
{
    m_sheet->toggleSharing();
    ASSERT_TRUE(idle());
    m_sheet->validate(proposalNamed("p1"));
    ASSERT_TRUE(waitUntil([&] { return proposalNamed("p1").value("status") == "validated" && !m_sheet->busy(); }));

    ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    m_sheet->approveProposal(proposalNamed("p1"));
    ASSERT_TRUE(idle());
    releaseMusicOperationLock(QStringLiteral("runner"));
    EXPECT_EQ(m_sheet->message(), RegroupError::busy().errorDescription());
    EXPECT_TRUE(approveRuns().isEmpty());
    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Song 1"));
    EXPECT_EQ(proposalNamed("p1").value("status"), "validated");
}

} // namespace
} // namespace sorvi::test
