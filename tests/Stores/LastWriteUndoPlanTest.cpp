/*
 * Checks which journal entries are chosen when the newest write operation is to be undone. The
 * fixture's tests append entries to a store in a temporary directory, or write its files directly,
 * and compare the tracks that lastWriteEntries returns, in order. Timestamps carry the meaning: a
 * track belongs to an operation's plan only while its latest entry comes from that operation. The
 * last test leaves the store out and hands candidates and a loader straight to lastWriteUndoPlan.
 */
#include "Stores/LastWriteUndoPlan.h"
#include "JournalTestSupport.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvi;
using test::writeEntry;

namespace {

QStringList tracks(const QList<WriteRollbackJournalEntry>& entries)
{
    QStringList result;
    for (const auto& e : entries)
        result.append(e.persistentID);
    return result;
}

// The undo of a plan, journalled as the repair tools do.
QList<WriteRollbackJournalEntry> undoOf(const QList<WriteRollbackJournalEntry>& plan, double ts)
{
    QList<WriteRollbackJournalEntry> undo;
    for (const auto& e : plan) {
        WriteRollbackJournalEntry u;
        u.persistentID = e.persistentID;
        u.timestamp = ts;
        // The undo starts from what the write left and ends at what it found. For operation B on
        // T2 that is from "T2 B" back to "T2 new".
        u.before = e.after;
        u.after = e.before;
        undo.append(u);
    }
    return undo;
}

} // namespace

class UndoPlan : public ::testing::Test
{
protected:
    // Must stay above the store, whose initializer reads dir.path(). Members are also destroyed in
    // reverse, so the directory outlives the store.
    QTemporaryDir dir;
    WriteRollbackJournalStore store{dir.path()};
};

TEST_F(UndoPlan, EmptyJournalGivesNothing) { EXPECT_TRUE(store.lastWriteEntries().isEmpty()); }

TEST_F(UndoPlan, UndoesTheNewestOperationForTracksItStillOwnsAndNeverUndoesAnUndo)
{
    ASSERT_TRUE(store.append({writeEntry("T1", 10), writeEntry("T2", 11), writeEntry("T3", 12)}, QStringLiteral("A"),
        QStringLiteral("damage_repair_apply")));
    auto rewrite = writeEntry("T2", 20, "B");
    // Chains the two writes: B has to start from the title A left, "T2 new", where writeEntry
    // alone would give "T2 old".
    rewrite.before = store.latestEntriesByTrack().value("T2").after;
    ASSERT_TRUE(store.append({rewrite}, QStringLiteral("B"), QStringLiteral("dirty_track_repair")));

    const auto planB = store.lastWriteEntries();
    ASSERT_EQ(tracks(planB), QStringList({"T2"}));
    EXPECT_EQ(planB.first().operationID, QString("B"));

    ASSERT_TRUE(store.append(undoOf(planB, 30), QStringLiteral("U"), QStringLiteral("undo_last_write")));
    // T2's latest entry is now the undo, a restore: A's other two tracks remain.
    const auto planA = store.lastWriteEntries();
    // Newest first: T3 was written at 12 and T1 at 10. T2 does not fall back to its entry from A.
    EXPECT_EQ(tracks(planA), QStringList({"T3", "T1"}));
    for (const auto& e : planA)
        EXPECT_EQ(e.operationID, QString("A"));
}

TEST_F(UndoPlan, PassesOverRestoresAndOperationsThatChangedNothing)
{
    ASSERT_TRUE(store.append({writeEntry("T1", 10), writeEntry("T2", 10)}, QStringLiteral("RUN")));
    // Newer: an operation that only touched duration and store link.
    auto idle = writeEntry("T3", 20);
    idle.after = idle.before;
    // Duration goes from 200.5 to 201.5. Neither it nor the store link is among the snapshot's
    // captured fields.
    idle.after.duration += 1;
    idle.after.storeURL = "https://example.invalid/t3";
    ASSERT_TRUE(store.append({idle}, QStringLiteral("IDLE")));
    // Newest: a restore of another track.
    ASSERT_TRUE(store.append({writeEntry("T4", 30)}, QStringLiteral("R"), QStringLiteral("Restore_Original")));

    // RUN is reached past the restore at 30 and the idle write at 20. The restore's action has
    // capitals, so spelling it in lower case must not be required. Both RUN entries have timestamp
    // 10 and come out by ID.
    const auto plan = store.lastWriteEntries();
    EXPECT_EQ(tracks(plan), QStringList({"T1", "T2"}));
    // The journal's entries as they are, not narrowed to the changed fields.
    EXPECT_EQ(plan.first().before.capturedFields, test::snapshot("x").capturedFields);
}

TEST_F(UndoPlan, EntriesWithoutOperationAreEachTheirOwnAndUnconfirmedTracksAreSkipped)
{
    // Written by an older writer straight into the main file: no operation IDs.
    WriteRollbackJournalPayload payload;
    payload.version = 2;
    auto a = writeEntry("B-track", 50);
    auto b = writeEntry("A-track", 50);
    auto prepared = writeEntry("C-track", 60);
    prepared.state = "prepared";
    auto unknown = writeEntry("D-track", 70);
    unknown.state = "unknown";
    payload.items = {prepared, unknown, a, b};
    ASSERT_TRUE(writeFileAtomically(store.journalURL(), QJsonDocument(payload.toJson()).toJson()));

    // C-track at 60 and D-track at 70 are newer but not confirmed. The other two tie at 50, and
    // without an operation ID they do not form a group, so one is returned: the lower ID, although
    // B-track is listed first.
    EXPECT_EQ(tracks(store.lastWriteEntries()), QStringList({"A-track"}));
}

TEST_F(UndoPlan, RestoreIntentsTakePartAsTheTracksLatestWord)
{
    ASSERT_TRUE(store.append({writeEntry("T1", 10), writeEntry("T2", 10)}, QStringLiteral("RUN")));
    QDir().mkpath(store.restoreIntentsFolder());
    // A later write to T2 that stopped half-way: T2 must not be undone blindly.
    ASSERT_TRUE(writeFileAtomically(store.restoreIntentsFolder() + "/w-0.json",
        R"({"items":[{"pid":"T2","ts":20,"before":{"title":"T2 new"},"state":"prepared"}]})"));
    // The prepared intent at 20 outranks RUN's entry for T2 at 10, which leaves T1 alone in the
    // plan.
    EXPECT_EQ(tracks(store.lastWriteEntries()), QStringList({"T1"}));
}

TEST(UndoPlanRule, KeyedPlanReadsOnlyTheOperationsItLooksAt)
{
    QHash<QString, WriteRollbackJournalEntry> latest;
    // Ten tracks share each operation: 0 to 9 have op0, 40 to 49 have op4. The timestamp is the
    // number itself, so op4 is newest and track 49 leads it.
    for (int i = 0; i < 50; ++i)
        latest.insert(QString::number(i), writeEntry(QString::number(i), i, "new", QStringLiteral("op%1").arg(i / 10)));
    // Hash order is arbitrary, so candidates are built from this same list and an index means the
    // same entry in both.
    const QList<WriteRollbackJournalEntry> entries = latest.values();
    QList<UndoPlanCandidate> candidates;
    for (const auto& e : entries)
        candidates.append({e.persistentID, e.timestamp, e.operationID, e.action, e.state});
    int loaded = 0;
    const auto plan = lastWriteUndoPlan(candidates, [&](const QList<qsizetype>& indexes) {
        QList<WriteRollbackJournalEntry> result;
        for (qsizetype index : indexes)
            result.append(entries[index]);
        loaded += int(indexes.size());
        return result;
    });
    EXPECT_EQ(plan.size(), 10);
    EXPECT_EQ(plan.first().persistentID, "49");
    // Only op4's ten entries were asked for; the other forty were judged by their candidates
    // alone.
    EXPECT_EQ(loaded, 10);
    EXPECT_EQ(plan, lastWriteUndoPlan(latest));
}
