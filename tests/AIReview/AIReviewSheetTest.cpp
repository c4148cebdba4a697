// The sheet's commands: one at a time, off the GUI thread, with their
// results, approvals and batch texts, against a scripted tool.
#include "AIReview/AIReviewSheet.h"

#include "AIReview/AIReviewTool.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace sorvi::test {
namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

QJsonObject proposal(const QString& id, const QString& status = QStringLiteral("validated"),
    std::optional<QString> token = QStringLiteral("tok"), const QString& check = QStringLiteral("ready"))
{
    QJsonObject validation{{"status", check}};
    if (token)
        validation.insert("token", *token);
    return {{"id", id}, {"title", id + QStringLiteral(" title")}, {"status", status},
        {"persistent_id", QStringLiteral("PID-") + id}, {"validation", validation}};
}

// A tool whose answers the test scripts; a run can be held until released.
class ScriptedTool
{
public:
    QJsonObject run(const QStringList& arguments)
    {
        std::unique_lock lock(m_mutex);
        m_runs.append(arguments);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_hold; });
        if (arguments.value(0) != QLatin1String("list") && failure)
            throw DomainError(QStringLiteral("Sorvi.AIReview"), 2, *failure);
        return arguments.value(0) == QLatin1String("list") ? QJsonObject{{"proposals", listed}} : QJsonObject{};
    }
    void hold(bool on)
    {
        std::lock_guard lock(m_mutex);
        m_hold = on;
        m_changed.notify_all();
    }
    QList<QStringList> runs()
    {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_runs.clear();
    }

    QJsonArray listed;
    std::optional<QString> failure;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    QList<QStringList> m_runs;
};

class AIReviewSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AIReviewSheet::Services services;
        services.sessionFolder = m_folder.path();
        services.runTool = [this](const QStringList& arguments) { return tool.run(arguments); };
        services.approve = [this](const QJsonObject& proposal, const QString& token, const QStringList& shared) {
            const QString id = proposal.value("id").toString();
            {
                QMutexLocker lock(&m_approveMutex);
                approvals.append({id, token, shared.join(',')});
                EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread());
            }
            if (approveFailures.contains(id))
                throw DomainError(QStringLiteral("Sorvi.AIReview"), 1, approveFailures.value(id));
            return AIReviewApprovalOutcome{approveAnswers.value(id), false};
        };
        services.readSharedTracks = [this](const QStringList& pids) {
            EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread());
            QMutexLocker lock(&m_approveMutex);
            trackReads.append(pids.join(','));
            if (sharedTracksFailure)
                throw DomainError(QStringLiteral("Sorvi.AIReview"), 1, *sharedTracksFailure);
            return sharedTracks;
        };
        sheet = std::make_unique<AIReviewSheet>(
            QStringList{"PID-p1", "PID-p2", "PID-p3"}, QStringList{"jp"}, false, QStringLiteral("wikipedia"),
            [this](const QString& pid, bool complete) {
                applied.append({pid, complete});
            },
            services);
    }

    void share()
    {
        sheet->toggleSharing();
        ASSERT_TRUE(sheet->enabled());
        ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
        tool.clear();
    }
    bool idle()
    {
        return waitUntil([&] { return !sheet->busy(); });
    }
    void TearDown() override
    {
        tool.hold(false);
        QThreadPool::globalInstance()->waitForDone();
    }

    ScopedUserDefaults m_defaults;
    QTemporaryDir m_folder;
    ScriptedTool tool;
    QMutex m_approveMutex;
    QList<QStringList> approvals;
    QHash<QString, QJsonObject> approveAnswers;
    QHash<QString, QString> approveFailures;
    QList<AIReviewSharedTrack> sharedTracks;
    std::optional<QString> sharedTracksFailure;
    QStringList trackReads;
    QList<std::pair<QString, bool>> applied;
    std::unique_ptr<AIReviewSheet> sheet;
};

TEST_F(AIReviewSheetTest, ASecondCommandWhileOneRunsIsDropped)
{
    share();
    tool.hold(true);
    sheet->refreshList();
    EXPECT_TRUE(sheet->busy());
    EXPECT_FALSE(sheet->canClose());
    EXPECT_FALSE(sheet->canShare());
    EXPECT_FALSE(sheet->canRefresh());
    sheet->refreshList();
    sheet->validate(proposal("p1"));
    ASSERT_TRUE(waitUntil([&] { return tool.runs().size() == 1; }));
    tool.hold(false);
    ASSERT_TRUE(idle());
    EXPECT_EQ(tool.runs(), QList<QStringList>{{"list"}});
    EXPECT_TRUE(sheet->canClose());
}

TEST_F(AIReviewSheetTest, ListResultReplacesProposalsButNotTheMessage)
{
    tool.listed = {QJsonObject{{"id", "old"}, {"created_at", 5}}, QJsonObject{{"id", "new"}, {"created_at", 9}},
        QJsonObject{{"id", "none"}}};
    share();
    EXPECT_EQ(sheet->message(), text("ai_review_shared"));
    ASSERT_EQ(sheet->proposals().size(), 3);
    EXPECT_EQ(sheet->proposals()[0].value("id"), "new");
    EXPECT_EQ(sheet->proposals()[2].value("id"), "none");

    tool.listed = QJsonArray();
    sheet->refreshList();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(sheet->proposals().isEmpty());
    EXPECT_EQ(sheet->message(), text("ai_review_shared"));
}

TEST_F(AIReviewSheetTest, ValidateAndRejectRelistOnlyWhenTheySucceed)
{
    tool.listed = {proposal("p1", "pending")};
    share();
    sheet->validate(sheet->proposals()[0]);
    ASSERT_TRUE(waitUntil([&] { return tool.runs().size() == 2 && !sheet->busy(); }));
    sheet->reject(sheet->proposals()[0]);
    ASSERT_TRUE(waitUntil([&] { return tool.runs().size() == 4 && !sheet->busy(); }));
    EXPECT_EQ(tool.runs(),
        (QList<QStringList>{{"validate", "--proposal", "p1"}, {"list"}, {"reject", "--proposal", "p1"}, {"list"}}));

    tool.clear();
    tool.failure = QStringLiteral("no such proposal");
    sheet->validate(sheet->proposals()[0]);
    ASSERT_TRUE(idle());
    EXPECT_EQ(tool.runs(), (QList<QStringList>{{"validate", "--proposal", "p1"}}));
    EXPECT_EQ(sheet->message(), QStringLiteral("no such proposal"));
    EXPECT_EQ(sheet->proposals().size(), 1);
}

TEST_F(AIReviewSheetTest, ApproveResults)
{
    struct Case
    {
        const char* name;
        QJsonObject answer;
        std::optional<bool> complete;
    };
    // The unapplied answers first, while the message is still the share's.
    const QList<Case> cases{
        {"no persistent ID", {{"status", "applied"}}, std::nullopt},
        {"not applied", {{"status", "queued"}, {"persistent_id", "PID-p1"}}, std::nullopt},
        {"complete", {{"status", "applied"}, {"persistent_id", "PID-p1"}, {"unresolved_fields", QJsonObject()}}, true},
        {"no unresolved member", {{"status", "applied"}, {"persistent_id", "PID-p1"}}, true},
        {"unresolved fields",
            {{"status", "applied"}, {"persistent_id", "PID-p1"},
                {"unresolved_fields", QJsonObject{{"album", "ambiguous"}}}},
            false},
    };
    tool.listed = {proposal("p1")};
    share();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        applied.clear();
        tool.clear();
        approveAnswers.insert("p1", c.answer);
        const QString messageBefore = sheet->message();
        sheet->approveProposal(sheet->proposals()[0]);
        ASSERT_TRUE(waitUntil([&] { return tool.runs().size() == 1 && !sheet->busy(); }));
        // The list runs after every answer.
        EXPECT_EQ(tool.runs(), QList<QStringList>{{"list"}});
        if (c.complete) {
            EXPECT_EQ(applied, (QList<std::pair<QString, bool>>{{"PID-p1", *c.complete}}));
            EXPECT_EQ(sheet->message(), text("ai_review_applied"));
        } else {
            EXPECT_TRUE(applied.isEmpty());
            EXPECT_EQ(messageBefore, text("ai_review_shared"));
            EXPECT_EQ(sheet->message(), messageBefore);
        }
    }
    // The approval ran with the token and the shared tracks.
    EXPECT_EQ(approvals.last(), (QStringList{"p1", "tok", "PID-p1,PID-p2,PID-p3"}));
}

TEST_F(AIReviewSheetTest, WithoutATokenApproveDoesNothing)
{
    share();
    sheet->approveProposal(proposal("p1", "validated", std::nullopt));
    sheet->approveProposal(QJsonObject{{"id", "p2"}});
    EXPECT_FALSE(sheet->busy());
    EXPECT_TRUE(approvals.isEmpty());
    EXPECT_TRUE(tool.runs().isEmpty());
}

TEST_F(AIReviewSheetTest, BatchApprovalReportsAppliedAndFailed)
{
    tool.listed = {proposal("p1"), proposal("p2"), proposal("p3"), proposal("p4", "validated", std::nullopt),
        proposal("p5", "pending")};
    share();
    EXPECT_EQ(sheet->approvableProposals().size(), 3);
    EXPECT_EQ(sheet->approveAllTitle(), text("ai_review_apply_ready").arg(3));
    EXPECT_TRUE(sheet->canApproveAll());
    for (const char* id : {"p1", "p3"})
        approveAnswers.insert(id, {{"status", "applied"}, {"persistent_id", QStringLiteral("PID-") + id}});
    approveFailures.insert("p2", QStringLiteral("the track changed"));

    sheet->startApproveAll();
    EXPECT_TRUE(sheet->busy());
    sheet->refreshList();
    ASSERT_TRUE(waitUntil([&] { return tool.runs().size() == 1 && !sheet->busy(); }));
    EXPECT_EQ(tool.runs(), QList<QStringList>{{"list"}});
    EXPECT_EQ(approvals.size(), 3);
    EXPECT_EQ(applied, (QList<std::pair<QString, bool>>{{"PID-p1", true}, {"PID-p3", true}}));
    EXPECT_EQ(sheet->message(),
        text("ai_review_batch_result").arg(2).arg(1) + QStringLiteral("\np2 title: the track changed"));
}

TEST_F(AIReviewSheetTest, NotSharingDisablesEveryProposalAction)
{
    const QJsonObject ready = proposal("p1");
    EXPECT_FALSE(sheet->canReject(ready));
    EXPECT_FALSE(sheet->canValidate(ready));
    EXPECT_FALSE(sheet->canApprove(ready));
    EXPECT_FALSE(sheet->canApproveAll());
    EXPECT_FALSE(sheet->canCopyConnection());
    EXPECT_TRUE(sheet->canShare());
    tool.listed = {ready, proposal("p2", "applying")};
    share();
    EXPECT_TRUE(sheet->canReject(ready));
    EXPECT_TRUE(sheet->canValidate(ready));
    EXPECT_TRUE(sheet->canApprove(ready));
    EXPECT_FALSE(sheet->canReject(sheet->proposals()[1]));
    EXPECT_TRUE(sheet->canValidate(sheet->proposals()[1]));
    EXPECT_EQ(sheet->shareTitle(), text("ai_review_stop_sharing"));
}

TEST_F(AIReviewSheetTest, ASheetClosedWhileTheToolRunsIgnoresTheAnswer)
{
    share();
    tool.hold(true);
    sheet->refreshList();
    ASSERT_TRUE(waitUntil([&] { return tool.runs().size() == 1; }));
    sheet.reset();
    tool.hold(false);
    processEvents(50);
    EXPECT_EQ(tool.runs().size(), 1);
}

// The batch counts only the proposals it will approve: one that names a
// shared track by ID or, naming none, by the title, artist and album of one
// shared track. The others say why they are left out, and are not run.
TEST_F(AIReviewSheetTest, AIReviewApprovalCountsOnlyWhatItWillApproveAndSaysWhyNot)
{
    const auto byTrack = [](const QString& id, const char* title) {
        QJsonObject record = proposal(id);
        record.remove("persistent_id");
        record.insert("title", QString::fromUtf8(title));
        record.insert("artist", "Aoi");
        record.insert("album", "Blue");
        return record;
    };
    tool.listed = {proposal("p1"), proposal("p9"), byTrack("q1", "空"), byTrack("q2", "Kaze")};
    sharedTracks = {{"PID-p1", "Sora", "Aoi", "Blue"}, {"PID-p2", "空", "Aoi", "Blue"}};
    share();
    EXPECT_EQ(trackReads, QStringList{"PID-p1,PID-p2,PID-p3"});
    QStringList ready;
    for (const QJsonObject& approvable : sheet->approvableProposals())
        ready.append(approvable.value("id").toString());
    EXPECT_EQ(ready, (QStringList{"p1", "q1"}));
    EXPECT_EQ(sheet->approveAllTitle(), text("ai_review_apply_ready").arg(2));
    EXPECT_EQ(sheet->notReadyText(), QStringLiteral("2 validated proposals are not counted: their cards say why."));
    EXPECT_EQ(sheet->notReadyReason(sheet->proposals()[1]), text("ai_review_not_ready_outside_session"));
    EXPECT_EQ(sheet->notReadyReason(sheet->proposals()[3]), text("ai_review_not_ready_outside_session"));
    EXPECT_EQ(sheet->notReadyReason(sheet->proposals()[0]), std::nullopt);

    for (const char* id : {"p1", "q1"})
        approveAnswers.insert(id, {{"status", "applied"}, {"persistent_id", "PID-p1"}});
    sheet->startApproveAll();
    ASSERT_TRUE(idle());
    EXPECT_EQ(sheet->message(), text("ai_review_batch_result").arg(2).arg(0));
    ASSERT_EQ(approvals.size(), 2);
    EXPECT_EQ(approvals[1].value(0), QStringLiteral("q1"));

    // Shared tracks that cannot be read leave the proposals that name no ID
    // out, and say so.
    sharedTracksFailure = QStringLiteral("Music is not running");
    sheet->refreshList();
    ASSERT_TRUE(idle());
    EXPECT_EQ(sheet->approvableProposals().size(), 1);
    EXPECT_EQ(sheet->notReadyReason(sheet->proposals()[2]), text("ai_review_track_unread"));
}

} // namespace
} // namespace sorvi::test
