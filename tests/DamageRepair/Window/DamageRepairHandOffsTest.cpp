// Ignore Next Time and the AI review hand-off of the review sheet.
#include "Common/DomainError.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "SheetFixture.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::test;

namespace {

QList<DamageRepairCandidate> tracks(const QStringList& ids)
{
    QList<DamageRepairCandidate> list;
    for (const QString& id : ids)
        list.append(track(id));
    return list;
}

// A harness whose session tells the history window of changes.
struct HistoryHarness : SheetHarness
{
    explicit HistoryHarness(QList<DamageRepairCandidate> candidates)
    {
        DamageRepairWindowSession::Request request;
        request.key = QStringLiteral("test.review");
        request.persistenceScope = DamageRepairReviewScope::modificationHistory;
        request.candidates = std::move(candidates);
        request.onModificationHistoryChanged = [this] { ++historyChanges; };
        session = std::make_unique<DamageRepairWindowSession>(std::move(request));
    }
    int historyChanges = 0;
};

struct StoreCalls
{
    QList<QSet<QString>> invalidated;
    QList<QSet<QString>> issuesRemoved;
    QList<QSet<QString>> reviewsRemoved;
    QList<std::pair<DamageRepairReviewScope, int>> reviewRemovalScopes;

    void install(DamageRepairSheetServices& services)
    {
        services.invalidateModeResults = [this](const QSet<QString>& ids) { invalidated.append(ids); };
        services.removeRuntimeIssues = [this](const QSet<QString>& ids) { issuesRemoved.append(ids); };
        services.removeReviewRecords = [this](const QSet<QString>& ids, DamageRepairReviewScope scope, int days) {
            reviewsRemoved.append(ids);
            reviewRemovalScopes.append({scope, days});
        };
    }
};

} // namespace

TEST(DamageRepairHandOffs, IgnoreRecordsTheSelectedStillListedAndDropsThemEverywhere)
{
    SheetHarness harness(
        tracks({"A", "B", "C", "D", "E", "X"}), DamageRepairMode::repair, DamageRepairReviewScope::dryRunReview);
    QList<QStringList> recorded;
    QList<DamageRepairReviewScope> recordedScopes;
    harness.services.recordIgnoreDecisions
        = [&](const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope) -> std::optional<QString> {
        recorded.append(idsOf(candidates));
        recordedScopes.append(scope);
        return std::nullopt;
    };
    QList<QStringList> stored;
    harness.services.storePending
        = [&](const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope, int days) {
              EXPECT_EQ(scope, DamageRepairReviewScope::dryRunReview);
              EXPECT_EQ(days, 120);
              stored.append(idsOf(candidates));
          };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setTrackSelection(true, {"E", "A", "C", "X"});
    // X leaves the list before the selection catches up with it.
    harness.session->setCandidates(tracks({"A", "B", "C", "D", "E"}));
    sheet.saveIgnoreDecisions();
    harness.work.runAll();

    EXPECT_EQ(recorded, QList<QStringList>{(QStringList{"A", "C", "E"})});
    EXPECT_EQ(recordedScopes, QList<DamageRepairReviewScope>{DamageRepairReviewScope::dryRunReview});
    EXPECT_EQ(idsOf(sheet.candidates()), (QStringList{"B", "D"}));
    EXPECT_TRUE((sheet.selectedIDs() & QSet<QString>{"A", "C", "E"}).isEmpty());
    EXPECT_EQ(stored, QList<QStringList>{(QStringList{"B", "D"})});
    EXPECT_EQ(sheet.repairSummaryText(), QStringLiteral("Ignored 3 results for future scans."));
}

TEST(DamageRepairHandOffs, IgnoreThatCannotSaveKeepsListAndSelectionAndSaysWhy)
{
    SheetHarness harness(tracks({"A", "B", "C"}));
    harness.services.recordIgnoreDecisions
        = [](const QList<DamageRepairCandidate>&, DamageRepairReviewScope) -> std::optional<QString> {
        throw DomainError(QStringLiteral("Sorvi.ReviewStore"), 5, QStringLiteral("No space left on device"));
    };
    bool stored = false;
    harness.services.storePending
        = [&](const QList<DamageRepairCandidate>&, DamageRepairReviewScope, int) { stored = true; };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setTrackSelection(true, {"A", "C"});
    sheet.saveIgnoreDecisions();
    harness.work.runAll();

    EXPECT_EQ(idsOf(sheet.candidates()), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(sheet.selectedIDs(), (QSet<QString>{"A", "C"}));
    EXPECT_FALSE(stored);
    EXPECT_EQ(sheet.repairSummaryText(),
        QStringLiteral("Could not save Ignore: No space left on device. The selected results were kept."));
}

// Earlier decisions the store could not read were kept aside: the user, who
// just ignored more, learns that what was ignored before may come back.
TEST(DamageRepairHandOffs, IgnoreSaysWhenAnUnreadableStoreKeptEarlierDecisionsAside)
{
    SheetHarness harness(tracks({"A", "B"}));
    harness.services.recordIgnoreDecisions
        = [](const QList<DamageRepairCandidate>&, DamageRepairReviewScope) -> std::optional<QString> {
        return QStringLiteral("ignored_metadata_reviews.json.unreadable-20260301T120000000Z");
    };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setTrackSelection(true, {"A"});
    sheet.saveIgnoreDecisions();
    harness.work.runAll();
    EXPECT_EQ(idsOf(sheet.candidates()), (QStringList{"B"}));
    EXPECT_EQ(sheet.repairSummaryText(),
        QStringLiteral("Ignored 1 result for future scans. Earlier ignore decisions could not be read and were kept "
                       "aside as ignored_metadata_reviews.json.unreadable-20260301T120000000Z; results ignored before "
                       "may be offered again."));
}

TEST(DamageRepairHandOffs, AnswersArrivingAfterTheWindowClosedChangeNothing)
{
    SheetHarness harness(tracks({"A", "B"}));
    harness.services.recordIgnoreDecisions
        = [](const QList<DamageRepairCandidate>&, DamageRepairReviewScope) -> std::optional<QString> { return {}; };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.setTrackSelection(true, {"A"});
    sheet.saveIgnoreDecisions();
    sheet.openAIReview();
    sheet.close();
    harness.work.runAll();
    EXPECT_EQ(idsOf(sheet.candidates()), (QStringList{"A", "B"}));
    EXPECT_FALSE(sheet.showsAIReview());
    EXPECT_TRUE(sheet.repairSummaryText().isEmpty());
}

TEST(DamageRepairHandOffs, AIReviewTakesTheFirstNonEmptySourceSorted)
{
    struct Case
    {
        const char* name;
        QStringList selected;
        QStringList shared;
        QStringList recent;
        QStringList listed;
        QStringList expected;
    };
    const QList<Case> cases{
        {"selection first", {"B", "A"}, {"S"}, {"R"}, {"C", "A", "B"}, {"A", "B"}},
        {"then the shared session", {}, {"S2", "S1", "S2"}, {"R"}, {"C"}, {"S1", "S2"}},
        {"then recent issues, even unlisted", {}, {}, {"R2", "R1"}, {"C"}, {"R1", "R2"}},
        {"then every listed track", {}, {}, {}, {"C", "A", "B", "A"}, {"A", "B", "C"}},
        {"else nothing", {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetHarness harness(tracks(c.listed));
        harness.services.sharedAIReviewSessionPIDs = [&] { return c.shared; };
        QList<int> days;
        harness.services.recentIssuesByPID = [&](int retention) {
            days.append(retention);
            QHash<QString, RuntimeIssueRecord> issues;
            for (const QString& id : c.recent)
                issues.insert(id, RuntimeIssueRecord{});
            return issues;
        };
        DamageRepairSheet& sheet = harness.sheet();
        sheet.setTrackSelection(true, c.selected);
        int shows = 0;
        QObject::connect(&sheet, &DamageRepairSheet::showsAIReviewChanged, [&] { ++shows; });
        sheet.openAIReview();
        harness.work.runAll();
        EXPECT_EQ(days, QList<int>{120});
        EXPECT_EQ(sheet.aiReviewPIDs(), c.expected);
        EXPECT_TRUE(sheet.showsAIReview());
        EXPECT_EQ(shows, 1);
        EXPECT_EQ(sheet.aiReviewSheetContent().pids, c.expected);
    }
}

TEST(DamageRepairHandOffs, AnOvertakenAIReviewChoiceIsDropped)
{
    SheetHarness harness(tracks({"A"}));
    QStringList sessions{"NEWER", "STALE"};
    harness.services.sharedAIReviewSessionPIDs = [&] { return QStringList{sessions.takeFirst()}; };
    DamageRepairSheet& sheet = harness.sheet();
    sheet.openAIReview();
    sheet.openAIReview();
    // The second opening answers first; the first one's answer lands last.
    std::swap(harness.work.queue.front(), harness.work.queue.back());
    harness.work.runAll();
    EXPECT_EQ(sheet.aiReviewPIDs(), QStringList{"NEWER"});
}

TEST(DamageRepairHandOffs, AIReviewContentCarriesTheSettingsAndABoundHandler)
{
    ScopedUserDefaults defaults;
    defaults->set(QStringLiteral("fixHanFamily"), false);
    defaults->set(QStringLiteral("fixKorean"), true);
    defaults->set(QStringLiteral("fixGermanDE"), true);
    defaults->set(QStringLiteral("enhancedMode"), true);
    defaults->set(QStringLiteral("hanFamilyMode"), QStringLiteral("publication"));
    auto harness = std::make_unique<HistoryHarness>(tracks({"A", "B"}));
    harness->services.defaults = &defaults.defaults();
    harness->sheet().setTrackSelection(true, {"B"});
    harness->sheet().openAIReview();
    harness->work.runAll();

    const DamageRepairSheet::AIReviewSheetContent content = harness->sheet().aiReviewSheetContent();
    EXPECT_EQ(content.pids, QStringList{"B"});
    EXPECT_EQ(content.languages, harness->sheet().settingsTargetCodes());
    EXPECT_TRUE(content.languages.contains(QStringLiteral("de")));
    EXPECT_TRUE(content.enhanced);
    EXPECT_EQ(content.hanFamilyMode, QStringLiteral("publication"));
    content.onApplied(QStringLiteral("B"), true);
    harness->work.runAll();
    EXPECT_EQ(idsOf(harness->sheet().candidates()), QStringList{"A"});
    EXPECT_EQ(harness->historyChanges, 1);

    // The review sheet can outlive the repair window's sheet.
    harness.reset();
    content.onApplied(QStringLiteral("A"), true);
}

TEST(DamageRepairHandOffs, AIReviewResultsUpdateStoresListAndHistory)
{
    struct Case
    {
        const char* name;
        bool applied;
        QStringList remaining;
        QSet<QString> selectedAfter;
    };
    const QList<Case> cases{
        {"not applied: only the cache forgets it", false, {"A", "B", "A", "C"}, {"A", "C"}},
        {"applied: every entry of the track goes", true, {"B", "C"}, {"C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryHarness harness({track("A"), track("B"), track("A", QStringLiteral("Other")), track("C")});
        StoreCalls calls;
        calls.install(harness.services);
        DamageRepairSheet& sheet = harness.sheet();
        sheet.setTrackSelection(true, {"A", "C"});
        sheet.handleAIReviewApplied(QStringLiteral("A"), c.applied);
        harness.work.runAll();

        const QSet<QString> a{QStringLiteral("A")};
        EXPECT_EQ(calls.invalidated, QList<QSet<QString>>{a});
        EXPECT_EQ(calls.issuesRemoved, c.applied ? QList<QSet<QString>>{a} : QList<QSet<QString>>{});
        EXPECT_EQ(calls.reviewsRemoved, c.applied ? QList<QSet<QString>>{a} : QList<QSet<QString>>{});
        if (c.applied) {
            EXPECT_EQ(
                calls.reviewRemovalScopes.value(0), std::make_pair(DamageRepairReviewScope::modificationHistory, 120));
        }
        EXPECT_EQ(idsOf(sheet.candidates()), c.remaining);
        EXPECT_EQ(sheet.selectedIDs(), c.selectedAfter);
        EXPECT_EQ(harness.historyChanges, 1);
    }
}

TEST(DamageRepairHandOffs, RemoveCandidatesMatchesIDsExactlyAndKeepsOrder)
{
    SheetHarness harness(tracks({"abc", "B", "ABC", "abc", "C"}));
    DamageRepairSheet& sheet = harness.sheet();
    sheet.removeCandidates({"abc", "missing"});
    EXPECT_EQ(idsOf(sheet.candidates()), (QStringList{"B", "ABC", "C"}));
    sheet.removeCandidate(QStringLiteral("B"));
    EXPECT_EQ(idsOf(sheet.candidates()), (QStringList{"ABC", "C"}));
}
