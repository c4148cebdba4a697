/*
 * Checks the one-time move of dry-run reviews out of the shared pending repair queue into a queue
 * file of their own. Each test first puts raw JSON or bytes on disk, then calls migrate(), then
 * reads the files back, so the checks rest on what is stored and not on objects in memory. The
 * marker file links the steps: once it exists, later calls leave the queues alone. The cases cover
 * a normal split, a merge into an existing dry-run queue, unusable input and markers that are
 * newer or unreadable.
 */
#include "Stores/DamageRepairReviewStore.h"

#include "ReviewTestSupport.h"
#include "StoreTestSupport.h"

using namespace sorvi;
using namespace sorvi::test;

namespace {

const QString sharedFile = QStringLiteral("pending_damage_repairs.json");
const QString dryRunFile = QStringLiteral("pending_dry_run_repairs.json");
const QString marker = QStringLiteral(".pending_review_scope_migration_v1");
const QString backup = QStringLiteral("pending_damage_repairs_legacy_shared_backup.json");

QJsonObject payloadOf(const QList<DamageRepairReviewRecord>& records)
{
    QJsonArray items;
    for (const auto& record : records)
        items.append(record.toJson());
    return {{QStringLiteral("version"), 1}, {QStringLiteral("items"), items}};
}

// Reduces a queue file to ID and time. A missing or unreadable file gives an empty map, and a
// repeated ID keeps the last item's time, so an empty result does not prove that the file exists.
QMap<QString, double> stored(const QString& name)
{
    QMap<QString, double> result;
    const auto json = StoreTest::jsonOf(name);
    for (const QJsonValue& item : json.value_or(QJsonObject()).value(QStringLiteral("items")).toArray())
        result.insert(item.toObject().value(QStringLiteral("persistentID")).toString(),
            item.toObject().value(QStringLiteral("updatedAt")).toDouble());
    return result;
}

class ReviewScopeMigrationTest : public StoreTest
{
protected:
    // The migration runs as a side effect of a store call. Clearing the debugPerformance scope
    // sets it off while leaving the shared and dry-run queues checked here in place.
    void migrate() { DamageRepairReviewStore::clearPending(DamageRepairReviewScope::debugPerformance); }
};

TEST_F(ReviewScopeMigrationTest, SplitsTheSharedQueueOnceWithABackup)
{
    const double t = nowSeconds();
    // SCAN appears twice, at t - 10 and t - 20, and only the newer record stays. DRY moves to the
    // other file. BARE has no candidate to judge by, so it ends up in neither queue.
    writeJson(sharedFile,
        payloadOf({reviewRecord(reviewCandidate(QStringLiteral("SCAN")), t - 10),
            reviewRecord(reviewCandidate(QStringLiteral("SCAN")), t - 20),
            reviewRecord(dryRunCandidate(QStringLiteral("DRY")), t - 5),
            DamageRepairReviewRecord{
                QStringLiteral("BARE"), QString(), std::nullopt, DamageRepairReviewState::pending, t}}));
    // Taken before migrating, because the backup must match the untouched file byte for byte,
    // duplicates and BARE included.
    const QByteArray original = bytesOf(sharedFile);
    migrate();
    EXPECT_EQ(stored(sharedFile), (QMap<QString, double>{{QStringLiteral("SCAN"), t - 10}}));
    EXPECT_EQ(stored(dryRunFile), (QMap<QString, double>{{QStringLiteral("DRY"), t - 5}}));
    EXPECT_EQ(bytesOf(backup), original);
    ASSERT_TRUE(exists(marker));
    EXPECT_EQ(jsonOf(marker)->value(QStringLiteral("status")).toString(), u"ok");

    // Done once: a dry-run record put back into the shared file stays there.
    writeJson(sharedFile, payloadOf({reviewRecord(dryRunCandidate(QStringLiteral("LATE")), t)}));
    migrate();
    EXPECT_TRUE(stored(sharedFile).contains(QStringLiteral("LATE")));
    EXPECT_EQ(bytesOf(backup), original);
}

TEST_F(ReviewScopeMigrationTest, AddsToAnExistingDryRunQueueKeepingTheNewerRecord)
{
    const double t = nowSeconds();
    // BOTH is in each file: the dry-run copy at t - 1 beats the shared one at t - 30, so moving
    // must not simply overwrite. KEPT exists only here and must survive.
    writeJson(dryRunFile,
        payloadOf({reviewRecord(dryRunCandidate(QStringLiteral("BOTH")), t - 1),
            reviewRecord(dryRunCandidate(QStringLiteral("KEPT")), t - 50)}));
    writeJson(sharedFile,
        payloadOf({reviewRecord(dryRunCandidate(QStringLiteral("BOTH")), t - 30),
            reviewRecord(dryRunCandidate(QStringLiteral("MOVED")), t - 40)}));
    migrate();
    EXPECT_EQ(stored(dryRunFile),
        (QMap<QString, double>{
            {QStringLiteral("BOTH"), t - 1}, {QStringLiteral("KEPT"), t - 50}, {QStringLiteral("MOVED"), t - 40}}));
    EXPECT_TRUE(stored(sharedFile).isEmpty());
}

TEST_F(ReviewScopeMigrationTest, UnusableSharedFilesStillCompleteTheMigration)
{
    struct Case
    {
        const char* name;
        QByteArray shared;
    };
    const Case cases[] = {
        {"Undecodable", QByteArray(R"({"items":[{"persistentID":"A"}]})")},
        {"NotJSON", QByteArray("not json")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker left by the previous case would make migrate() skip its work, so each case has
        // to start without one.
        clean();
        writeBytes(sharedFile, c.shared);
        migrate();
        EXPECT_TRUE(exists(marker));
        EXPECT_EQ(bytesOf(sharedFile), c.shared) << "the migration leaves it unchanged";
        EXPECT_FALSE(exists(backup));
    }
}

TEST_F(ReviewScopeMigrationTest, MarkerFromANewerBuildIsReportedOnceAndStopsTheMigration)
{
    writeJson(marker, newerBuildEnvelope({{QStringLiteral("status"), QStringLiteral("ok")}}));
    const QByteArray markerBytes = bytesOf(marker);
    writeJson(sharedFile, payloadOf({reviewRecord(dryRunCandidate(QStringLiteral("DRY")), nowSeconds())}));
    migrate();
    // The second call shows that the message is logged once, not once per attempt.
    migrate();
    EXPECT_FALSE(exists(dryRunFile));
    EXPECT_EQ(bytesOf(marker), markerBytes);
    const QString log = logText();
    const QString message = QStringLiteral("Persistent data \"%1\" was created by newer Sorvi build 121").arg(marker);
    EXPECT_EQ(log.count(message), 1);
}

TEST_F(ReviewScopeMigrationTest, UnreadableMarkerIsRewritten)
{
    // Valid JSON, but an array where an object is expected. The file's existence alone counts as
    // done: the marker is written anew, yet DRY is not moved.
    writeBytes(marker, QByteArray("[]"));
    writeJson(sharedFile, payloadOf({reviewRecord(dryRunCandidate(QStringLiteral("DRY")), nowSeconds())}));
    migrate();
    EXPECT_EQ(jsonOf(marker)->value(QStringLiteral("producer_build")).toInt(), 118);
    EXPECT_FALSE(exists(dryRunFile)) << "the migration counts as done";
}

} // namespace
