#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RuntimeIssueStore.h"

#include "ReviewTestSupport.h"
#include "StoreTestSupport.h"

using namespace sorvi;
using namespace sorvi::test;

namespace {

constexpr auto repair = DamageRepairReviewScope::repairWorkflow;

class DeletedTrackPruningTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        QList<RuntimeIssueRecord> issues;
        for (const char* id : {"00000000000000AA", "00000000000000bb", "00000000000000CC"}) {
            RuntimeIssueRecord r;
            r.persistentID = QLatin1String(id);
            r.lastSeen = nowSeconds();
            r.firstSeen = nowSeconds();
            issues.append(r);
        }
        RuntimeIssueStore::record(issues);
        DamageRepairReviewStore::storePending({reviewCandidate(QStringLiteral("00000000000000DD"))}, repair, 120);
    }

    static QSet<QString> remaining() { return pendingIssuePersistentIDs(); }
};

const QString AA = QStringLiteral("00000000000000AA");
const QString BB = QStringLiteral("00000000000000BB");
const QString CC = QStringLiteral("00000000000000CC");
const QString DD = QStringLiteral("00000000000000DD");

TEST_F(DeletedTrackPruningTest, RemovesOnlyCandidatesMissingFromTheSnapshot)
{
    struct Case
    {
        const char* name;
        QStringList snapshot;
        std::optional<QSet<QString>> limitTo;
        QSet<QString> alsoPresent;
        QSet<QString> removed;
    };
    const Case cases[] = {
        // The issue of bb is stored in lower case; the snapshot names it in upper case.
        {"EverythingPresent", {AA, BB, CC, DD}, std::nullopt, {}, {}},
        {"DeletedIssueAndReview", {AA, BB, QStringLiteral("00000000000000EE")}, std::nullopt, {}, {CC, DD}},
        {"AlsoPresentProtects", {AA, BB, QStringLiteral("00000000000000EE")}, std::nullopt, {CC, DD.toLower()}, {}},
        {"LimitToNarrows", {AA, BB, QStringLiteral("00000000000000EE")}, QSet<QString>{CC}, {}, {CC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const auto removed = RuntimeIssueStore::pruneDeletedTracks(5000, c.snapshot, {}, c.limitTo, c.alsoPresent);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(remaining().size(), 4 - c.removed.size());
    }
}

TEST_F(DeletedTrackPruningTest, LogsTheRemovalWithItsNumbers)
{
    const auto removed = RuntimeIssueStore::pruneDeletedTracks(5000, {AA, QStringLiteral("00000000000000bb")});
    EXPECT_EQ(removed, (QSet<QString>{CC, DD}));
    EXPECT_TRUE(DamageRepairReviewStore::reviewCandidates(repair, 120, {}).isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "[RuntimeIssue] Removed 2 deleted-library issue candidates after complete PID snapshot (5000 tracks).")));
}

TEST_F(DeletedTrackPruningTest, AnEmptyLibraryReadKeepsEveryCandidate)
{
    const auto removed = RuntimeIssueStore::pruneDeletedTracks(0, {});
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_EQ(remaining().size(), 4);
    EXPECT_TRUE(logText().contains(QStringLiteral("Kept 4 issue candidates: the library snapshot listed no tracks.")));
}

TEST_F(DeletedTrackPruningTest, ExtraCandidatesCanBePruned)
{
    const auto removed
        = RuntimeIssueStore::pruneDeletedTracks(4, {AA, BB, CC, DD}, {QStringLiteral("00000000000000FF")});
    EXPECT_EQ(removed, QSet<QString>{QStringLiteral("00000000000000FF")});
}

} // namespace
