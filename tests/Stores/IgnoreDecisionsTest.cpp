#include "Stores/DamageRepairReviewStore.h"

#include "Common/AppEvents.h"
#include "Common/DomainError.h"
#include "ReviewTestSupport.h"
#include "StoreTestSupport.h"

#include <sys/stat.h>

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

// A decisions file that cannot be read or decoded would refuse every later
// decision: it is kept aside beside itself, said once in the log, and the
// decisions start afresh; the next recording names it for the user once.
TEST_F(IgnoreDecisionsTest, UnreadableStoreFileIsKeptAsideAndDecisionsStartAfresh)
{
    struct Case
    {
        const char* name;
        QByteArray bytes; // empty: a named pipe in its place
    };
    const Case cases[] = {
        {"UnsupportedVersion",
            QJsonDocument(QJsonObject{{QStringLiteral("version"), 2},
                              {QStringLiteral("producer_version"), QStringLiteral("1.0.0")},
                              {QStringLiteral("producer_build"), 100}, {QStringLiteral("decisions"), QJsonArray()}})
                .toJson()},
        {"MissingDecisions", QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}}).toJson()},
        {"NotJson", QByteArray("{\"decisions\": [")},
        {"NotARegularFile", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clean();
        if (c.bytes.isEmpty()) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path(decisionsFile)).constData(), 0600), 0);
        } else {
            writeBytes(decisionsFile, c.bytes);
        }
        const qsizetype logged = logText().count(QStringLiteral("Kept unreadable ") + decisionsFile);

        EXPECT_TRUE(DamageRepairReviewStore::loadIgnoreDecisions().isEmpty());
        EXPECT_EQ(DamageRepairReviewStore::filterIgnored({proposal(QStringLiteral("A"))}, repair).size(), 1);
        // A named pipe is kept aside too: listed with the system files.
        const auto asideNow = [] {
            return QDir(appSupportDirectory())
                .entryList({decisionsFile + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::System);
        };
        const QStringList aside = asideNow();
        ASSERT_EQ(aside.size(), 1);
        if (!c.bytes.isEmpty()) {
            EXPECT_EQ(bytesOf(aside.first()), c.bytes) << "kept as it was";
        }
        EXPECT_EQ(logText().count(QStringLiteral("Kept unreadable ") + decisionsFile), logged + 1);

        EXPECT_EQ(DamageRepairReviewStore::recordIgnoreDecisions({proposal(QStringLiteral("A"))}, repair),
            std::optional<QString>(aside.first()));
        EXPECT_EQ(decisionCount(), 1);
        EXPECT_TRUE(DamageRepairReviewStore::filterIgnored({proposal(QStringLiteral("A"))}, repair).isEmpty());
        EXPECT_EQ(DamageRepairReviewStore::recordIgnoreDecisions({proposal(QStringLiteral("B"))}, repair), std::nullopt)
            << "said once";
        EXPECT_EQ(decisionCount(), 2);
        EXPECT_EQ(asideNow(), aside);
    }
}

TEST_F(IgnoreDecisionsTest, ANewerBuildsFileFailsLoudlyAndIsNeverOverwritten)
{
    writeJson(decisionsFile, newerBuildEnvelope({{QStringLiteral("decisions"), QJsonArray()}}));
    const QByteArray before = bytesOf(decisionsFile);
    try {
        DamageRepairReviewStore::loadIgnoreDecisions();
        ADD_FAILURE() << "load should fail";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), u"Sorvi.ReviewStore");
        EXPECT_EQ(error.code(), DamageRepairReviewStore::DecisionsUnreadable);
    }
    try {
        DamageRepairReviewStore::recordIgnoreDecisions({proposal(QStringLiteral("A"))}, repair);
        ADD_FAILURE() << "record should fail";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.code(), DamageRepairReviewStore::DecisionsUnreadable);
        EXPECT_EQ(error.description(), u"Could not read saved review decisions");
    }
    EXPECT_EQ(bytesOf(decisionsFile), before);
    EXPECT_TRUE(keptAside(decisionsFile).isEmpty());
    EXPECT_EQ(DamageRepairReviewStore::filterIgnored({proposal(QStringLiteral("A"))}, repair).size(), 1);
}

} // namespace
