#include "Stores/DamageRepairReviewStore.h"

#include "Common/AppEvents.h"
#include "Common/DomainError.h"
#include "ReviewTestSupport.h"
#include "StoreTestSupport.h"

using namespace sorvi;
using namespace sorvi::test;

namespace {

constexpr auto repair = DamageRepairReviewScope::repairWorkflow;
const QString decisionsFile = QStringLiteral("ignored_metadata_reviews.json");

DamageRepairCandidate proposal(const QString& id)
{
    DamageRepairCandidate c = reviewCandidate(id);
    c.lookupStatus = DamageLookupStatus::found();
    c.correctAlbum = QStringLiteral("Proper Album");
    return c;
}

int decisionCount()
{
    const auto json = StoreTest::jsonOf(decisionsFile);
    return json ? int(json->value(QStringLiteral("decisions")).toArray().size()) : -1;
}

class IgnoreDecisionsTest : public StoreTest
{
};

TEST_F(IgnoreDecisionsTest, RecordingStoresEachDecisionOnceAndAnnouncesIt)
{
    int announced = 0;
    const auto connection
        = QObject::connect(&AppEvents::instance(), &AppEvents::reviewDecisionsChanged, [&announced] { ++announced; });
    EXPECT_TRUE(DamageRepairReviewStore::loadIgnoreDecisions().isEmpty());
    EXPECT_EQ(DamageRepairReviewStore::filterIgnored({proposal(QStringLiteral("A"))}, repair).size(), 1);

    DamageRepairReviewStore::recordIgnoreDecisions(
        {proposal(QStringLiteral("a ")), proposal(QStringLiteral("A")), proposal(QStringLiteral("  "))}, repair);
    DamageRepairReviewStore::recordIgnoreDecisions({proposal(QStringLiteral("A"))}, repair);
    EXPECT_EQ(decisionCount(), 1);
    const auto decisions = DamageRepairReviewStore::loadIgnoreDecisions();
    ASSERT_EQ(decisions.size(), 1);
    EXPECT_EQ(decisions[0].persistentID, u"A");
    EXPECT_EQ(decisions[0].correction.value(QStringLiteral("album")), u"Proper Album");
    EXPECT_TRUE(waitUntil([&announced] { return announced == 2; }));
    QObject::disconnect(connection);
}

TEST_F(IgnoreDecisionsTest, DecisionsMatchAcrossScopesAndChanges)
{
    DamageRepairCandidate ignored = proposal(QStringLiteral("A"));
    ignored.runtimeIssueCount = 0;
    DamageRepairReviewStore::recordIgnoreDecisions({ignored}, repair);

    struct Case
    {
        const char* name;
        DamageRepairReviewScope scope;
        std::function<void(DamageRepairCandidate&)> change;
        bool filtered;
    };
    const Case cases[] = {
        {"SameInRepair", repair, [](auto&) {}, true},
        {"SameInDryRun", DamageRepairReviewScope::dryRunReview, [](auto&) {}, true},
        {"SameInRestore", DamageRepairReviewScope::restoreWorkflow, [](auto&) {}, false},
        {"TitleChanged", repair, [](auto& c) { c.currentName = QStringLiteral("New"); }, false},
        {"ReasonChanged", repair, [](auto& c) { c.runtimeIssueReason = QStringLiteral("other"); }, false},
        {"ProposalChanged", repair, [](auto& c) { c.correctAlbum = QStringLiteral("Another"); }, false},
        {"NoProposalMatchesAny", repair, [](auto& c) { c.correctAlbum.reset(); }, true},
        {"TrackNumberWithoutFullSnapshot", repair, [](auto& c) { c.trackNumber = QStringLiteral("9"); }, true},
        {"TitleInAnotherNormalForm", repair, [](auto& c) { c.currentName = QStringLiteral(" Song\n"); }, true},
    };
    for (const Case& c : cases) {
        DamageRepairCandidate candidate = ignored;
        c.change(candidate);
        const auto kept = DamageRepairReviewStore::filterIgnored({candidate}, c.scope);
        EXPECT_EQ(kept.isEmpty(), c.filtered) << c.name;
    }

    // The review store leaves ignored candidates out as well.
    EXPECT_TRUE(DamageRepairReviewStore::reviewCandidates(repair, 120, {ignored}).isEmpty());
}

TEST_F(IgnoreDecisionsTest, CompleteSnapshotsCompareSourceFieldsPresentOnBothSides)
{
    DamageRepairCandidate full = proposal(QStringLiteral("A"));
    full.hasCompleteSourceSnapshot = true;
    full.duration = 0.0625;
    const auto decision = DamageRepairReviewStore::ignoreDecision(full, DamageRepairReviewScope::restoreWorkflow);
    EXPECT_EQ(decision.source.value(QStringLiteral("duration")), u"63");
    EXPECT_EQ(decision.scope, u"restoreWorkflow");
    EXPECT_FALSE(decision.source.contains(QStringLiteral("work")));

    DamageRepairCandidate renumbered = full;
    renumbered.trackNumber = QStringLiteral("9");
    EXPECT_FALSE(DamageRepairReviewStore::isIgnored(
        renumbered, repair, {DamageRepairReviewStore::ignoreDecision(full, repair)}));
    DamageRepairIgnoreDecision sparse = DamageRepairReviewStore::ignoreDecision(full, repair);
    sparse.source.clear();
    EXPECT_TRUE(DamageRepairReviewStore::isIgnored(renumbered, repair, {sparse}))
        << "an empty stored source matches any";
}

TEST_F(IgnoreDecisionsTest, UnusableFilesFailLoudlyAndAreNeverOverwritten)
{
    struct Case
    {
        const char* name;
        QJsonObject file;
        qint64 loadCode;
        qint64 recordCode;
    };
    const Case cases[] = {
        {"UnsupportedVersion",
            {{QStringLiteral("version"), 2}, {QStringLiteral("producer_version"), QStringLiteral("1.0.0")},
                {QStringLiteral("producer_build"), 100}, {QStringLiteral("decisions"), QJsonArray()}},
            DamageRepairReviewStore::DecisionsUnsupported, DamageRepairReviewStore::DecisionsUnsupported},
        {"NewerBuild", newerBuildEnvelope({{QStringLiteral("decisions"), QJsonArray()}}),
            DamageRepairReviewStore::DecisionsUnreadable, DamageRepairReviewStore::DecisionsUnreadable},
        {"MissingDecisions", {{QStringLiteral("version"), 1}}, DamageRepairReviewStore::DecisionsUndecodable,
            DamageRepairReviewStore::DecisionsUndecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clean();
        writeJson(decisionsFile, c.file);
        const QByteArray before = bytesOf(decisionsFile);
        try {
            DamageRepairReviewStore::loadIgnoreDecisions();
            ADD_FAILURE() << "load should fail";
        } catch (const DomainError& error) {
            EXPECT_EQ(error.domain(), u"Sorvi.ReviewStore");
            EXPECT_EQ(error.code(), c.loadCode);
        }
        try {
            DamageRepairReviewStore::recordIgnoreDecisions({proposal(QStringLiteral("A"))}, repair);
            ADD_FAILURE() << "record should fail";
        } catch (const DomainError& error) {
            EXPECT_EQ(error.code(), c.recordCode);
            if (c.recordCode == DamageRepairReviewStore::DecisionsUnsupported) {
                EXPECT_EQ(error.description(), u"Unsupported review decision format");
            }
            if (c.recordCode == DamageRepairReviewStore::DecisionsUnreadable) {
                EXPECT_EQ(error.description(), u"Could not read saved review decisions");
            }
        }
        EXPECT_EQ(bytesOf(decisionsFile), before);
        EXPECT_EQ(DamageRepairReviewStore::filterIgnored({proposal(QStringLiteral("A"))}, repair).size(), 1);
    }
}

} // namespace
