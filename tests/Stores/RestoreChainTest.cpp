/*
 * Covers the rules that tie journal entries into restore chains. The first tests settle which
 * entry of each track is effective, and check that the incremental index and the per-track lookup
 * agree with a pass over the whole list. The linking tests then show what a new entry inherits
 * from its predecessor: the root to restore to, the lineage and the discovery source. The last
 * ones read restore intents from a folder and attach them to the journal's chain. Linking depends
 * on the current time and running version, so its fixture substitutes both.
 */
#include "Stores/RestoreChain.h"
#include "JournalTestSupport.h"
#include "Stores/PersistentStoreVersion.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

using namespace sorvi;
using test::writeEntry;

namespace {

// A null argument leaves that member as it was. The entry is taken by value, so the caller's
// original is unchanged.
WriteRollbackJournalEntry withState(WriteRollbackJournalEntry e, const char* state, const char* transaction = nullptr)
{
    if (state)
        e.state = QString::fromLatin1(state);
    if (transaction)
        e.transactionID = QString::fromLatin1(transaction);
    return e;
}

} // namespace

TEST(LatestEffectiveEntries, PicksEachTracksNewestEntryThatWasNotReverted)
{
    // Equal timestamps: the later position in the list wins.
    auto first = writeEntry("A", 5, "first");
    auto second = writeEntry("A", 5, "second");
    auto result = latestEffectiveEntries({first, second});
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result.value("A").after.title, "A second");

    // A reverted transaction does not count, its prepared record included.
    const auto applied = withState(writeEntry("B", 3, "applied"), "applied", "T0");
    // The rollback at 11 is the latest word on T1, so it discards the prepared record at 10 as
    // well, and B falls back to T0's entry at 3. The list is passed newest first to show that
    // timestamps, not positions, decide here.
    const auto prepared = withState(writeEntry("B", 10, "prepared"), "prepared", "T1");
    const auto rolledBack = withState(writeEntry("B", 11, "rolled"), "rolled_back", "T1");
    result = latestEffectiveEntries({rolledBack, prepared, applied});
    EXPECT_EQ(result.value("B"), applied);

    // Every state but the two reverted ones counts.
    const auto notWritten = withState(writeEntry("C", 9), "not_written");
    const auto unknown = withState(writeEntry("C", 4), "unknown");
    // The entry at 9 is newer, but not_written is one of the two reverted states, so the one at 4
    // stands.
    result = latestEffectiveEntries({notWritten, unknown});
    EXPECT_EQ(result.value("C"), unknown);

    // Blank IDs never appear; framed IDs are the same track.
    auto blank = writeEntry("  ", 50);
    // Results are keyed by the trimmed ID, while the entry itself keeps " D " as given. Both
    // spellings compete as one track, and 20 beats 10.
    auto framed = writeEntry(" D ", 20, "framed");
    auto plain = writeEntry("D", 10, "plain");
    result = latestEffectiveEntries({blank, framed, plain});
    EXPECT_EQ(result.size(), 1);
    EXPECT_EQ(result.value("D"), framed);
}

// The store keeps the overflow's per-track positions up to date as lines are
// appended, and works out only the tracks an append writes; both must agree
// with the rule applied to the whole list at once, wherever the appended
// part begins.
TEST(LatestEffectiveEntries, GrowingAndLimitedFormsAgreeWithTheWholeList)
{
    // Sets the same text as both the track ID and the stored ID; null arguments leave the
    // transaction and state unset.
    auto key = [](const char* pid, double ts, const char* transaction = nullptr, const char* state = nullptr) {
        JournalEntryKey k;
        k.persistentID = QString::fromLatin1(pid);
        k.storedPersistentID = k.persistentID;
        k.timestamp = ts;
        if (transaction)
            k.transactionID = QString::fromLatin1(transaction);
        if (state)
            k.state = QString::fromLatin1(state);
        return k;
    };
    struct Case
    {
        const char* name;
        std::vector<JournalEntryKey> keys;
    };
    // No positions are spelled out, because the whole-list pass serves as the reference. In the
    // second case, for example, T1 ends rolled back at 6, which removes A at 5 and B at 2; A is
    // then represented by T2 at 7, position 4, and B by nothing. The NaN case matters because such
    // comparisons are false both ways, so the outcome hinges on the order in which entries are
    // visited.
    const std::vector<Case> cases{
        {"newer and equal timestamps", {key("A", 1), key("B", 2), key("A", 3), key("A", 3), key("B", 1)}},
        {"a later revert hides its transaction",
            {key("A", 1, "T0"), key("A", 5, "T1", "prepared"), key("B", 2, "T1"), key("A", 6, "T1", "rolled_back"),
                key("A", 7, "T2")}},
        {"an older revert word is not the transaction's latest",
            {key("A", 1, "T1", "rolled_back"), key("A", 4, "T1", "applied"), key("A", 2, "T1", "not_written")}},
        {"a transaction revived after its revert",
            {key("A", 1), key("A", 3, "T1", "rolled_back"), key("A", 3, "T1", "applied"), key("B", 9, "T1")}},
        {"timestamps that do not compare", {key("A", NAN), key("A", -1), key("B", NAN, "T"), key("B", NAN, "T")}},
        {"blank tracks never count", {key("", 5), key("A", 1, "T"), key("", 6, "T", "not_written")}},
    };
    for (const Case& c : cases) {
        std::vector<const JournalEntryKey*> pointers;
        for (const auto& k : c.keys)
            pointers.push_back(&k);
        const QHash<QString, qsizetype> whole = latestEffectivePositions(pointers);
        // The index and the per-track lookup fetch keys by position through this callback instead
        // of holding the list.
        const auto at = [&c](qsizetype i) -> const JournalEntryKey& { return c.keys[size_t(i)]; };
        const qsizetype count = qsizetype(c.keys.size());

        // Both ends are included: a split of 0 rebuilds from nothing and appends the lot, and a
        // split equal to count leaves extend() nothing to add.
        for (qsizetype split = 0; split <= count; ++split) {
            LatestEffectiveIndex index;
            index.rebuild(split, at);
            index.extend(count, at);
            EXPECT_EQ(index.positions(), whole) << c.name << ", appended from " << split;
            for (const QString transaction : {"T", "T0", "T1", "T2"}) {
                // The expected members are the effective positions whose own entry belongs to the
                // transaction, so an entry superseded by a newer one of its track is left out. A
                // transaction absent from the case must give an empty list.
                QList<qsizetype> members;
                for (qsizetype position : whole) {
                    if (c.keys[size_t(position)].transactionID == transaction)
                        members.append(position);
                }
                QList<qsizetype> found = index.positionsInTransaction(transaction);
                // Sorted on both sides because hash iteration has no defined order.
                std::sort(members.begin(), members.end());
                std::sort(found.begin(), found.end());
                EXPECT_EQ(found, members) << c.name << ", appended from " << split << ", " << transaction.toStdString();
            }
        }
        // C occurs in no case, and some cases have no effective entry for B; tracks like these
        // must be missing from the result, not present with a placeholder position.
        for (const QSet<QString>& tracks : {QSet<QString>{"A"}, QSet<QString>{"B"}, QSet<QString>{"A", "B", "C"}}) {
            QHash<QString, qsizetype> expected;
            for (const QString& track : tracks) {
                if (whole.contains(track))
                    expected.insert(track, whole.value(track));
            }
            EXPECT_EQ(latestEffectivePositionsOf(tracks, count, at), expected) << c.name;
        }
    }
}

TEST(IsRestoreAction, RecognisesTheSixRestoresWhateverTheirCase)
{
    // Surrounding whitespace and case are ignored, but the whole word must match: "restore" on its
    // own is not a restore action.
    for (const char* action : {"restore_original", " Undo_Last_Write\n", "metadata_restore_intent", "restore_snapshot",
             "validation_baseline_restore", "ACCEPT_CURRENT"})
        EXPECT_TRUE(isRestoreAction(QString::fromLatin1(action))) << action;
    for (const char* action : {"manual_write", "gui_run_apply", "", "  ", "restore"})
        EXPECT_FALSE(isRestoreAction(QString::fromLatin1(action))) << action;
    EXPECT_FALSE(isRestoreAction(std::nullopt));
}

class LinkJournalEntry : public ::testing::Test
{
protected:
    // Fixed so that a timestamp filled in from the clock can be compared exactly.
    test::FakeClock clock{QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc())};
    test::ScopedInfoDictionary info{test::ScopedInfoDictionary::withVersion("1.4.0", "121")};

    // Supplies the operation ID and action of the append, which linking uses when the entry brings
    // none of its own.
    static WriteRollbackJournalEntry link(
        const WriteRollbackJournalEntry& e, const std::optional<WriteRollbackJournalEntry>& previous)
    {
        return linkJournalEntry(e, previous, QStringLiteral("op-1"), QStringLiteral("manual_write"));
    }
};

TEST_F(LinkJournalEntry, FirstWriteStartsAChainStampedWithDefaults)
{
    // A timestamp of 0 counts as missing and is filled from the clock. The padded ID and target
    // code also show that linking normalises: " JP " becomes "jp".
    auto e = writeEntry(" A ", 0);
    e.targetCode = " JP ";
    const auto linked = link(e, std::nullopt);
    EXPECT_EQ(linked.persistentID, "A");
    EXPECT_EQ(linked.timestamp, 1'800'000'000.0);
    EXPECT_EQ(linked.targetCode, QString("jp"));
    EXPECT_EQ(linked.rootBefore, e.before);
    // The chain's root transaction is the first write's own, so an entry without a transaction
    // leaves it absent; with T9 set below, it becomes T9.
    EXPECT_FALSE(linked.rootTransactionID.has_value());
    EXPECT_EQ(linked.inputLineage, QString("new"));
    EXPECT_EQ(linked.discoverySource, e.before);
    EXPECT_EQ(linked.state, QString("applied"));
    EXPECT_EQ(linked.operationID, QString("op-1"));
    EXPECT_EQ(linked.action, QString("manual_write"));
    EXPECT_EQ(linked.producerVersion, QString("1.4.0+121"));
    EXPECT_EQ(linked.producerBuild, 121);

    e.transactionID = "T9";
    EXPECT_EQ(link(e, std::nullopt).rootTransactionID, QString("T9"));
}

TEST_F(LinkJournalEntry, FollowsOrBreaksTheStretchByWhatThePredecessorLeftBehind)
{
    // Being the first write, it becomes the root of its own chain: rootTransactionID is T1 and
    // rootBefore is its own before.
    auto first = link(withState(writeEntry("A", 10), nullptr, "T1"), std::nullopt);
    // Made different from both before and after, so that an inherited discovery source cannot be
    // mistaken for one of the entry's own snapshots.
    first.discoverySource = test::snapshot("discovered");

    struct Case
    {
        const char* name;
        std::function<void(WriteRollbackJournalEntry& previous, WriteRollbackJournalEntry& next)> setup;
        const char* lineage;
        enum { PreviousDiscovery, OwnBefore, OwnAfter, OwnGiven } discovery;
        bool chainContinues;
    };
    // Two things are decided separately. The lineage says whether this write starts from what the
    // previous one left, and governs the discovery source; the chain says whether the root is
    // inherited. An outside change or an unconfirmed predecessor breaks the first but not the
    // second. Different library identities break both, though only when each has the "source:"
    // prefix.
    const std::vector<Case> cases = {
        {"continuous", [](auto&, auto&) {}, "continuous", Case::PreviousDiscovery, true},
        {"changed in the Music app in between", [](auto&, auto& next) { next.before.artist = "Someone else"; },
            "external_change", Case::OwnBefore, true},
        {"external change keeps a given discovery source",
            [](auto&, auto& next) {
                next.before.artist = "Someone else";
                next.discoverySource = test::snapshot("given");
            },
            "external_change", Case::OwnGiven, true},
        {"predecessor of another transaction still prepared", [](auto& prev, auto&) { prev.state = "prepared"; },
            "unconfirmed_predecessor", Case::OwnBefore, true},
        {"predecessor in another library",
            [](auto& prev, auto& next) {
                prev.libraryID = "source:AAAA";
                next.libraryID = "source:BBBB";
            },
            "new", Case::OwnBefore, false},
        {"library identities without the prefix never separate",
            [](auto& prev, auto& next) {
                prev.libraryID = "AAAA";
                next.libraryID = "source:BBBB";
            },
            "continuous", Case::PreviousDiscovery, true},
        {"restore action in mixed case", [](auto&, auto& next) { next.action = "Restore_Original "; }, "continuous",
            Case::OwnAfter, true},
        {"given lineage is kept", [](auto&, auto& next) { next.inputLineage = "writer_said"; }, "writer_said",
            Case::PreviousDiscovery, true},
    };
    for (const auto& c : cases) {
        auto previous = first;
        auto next = writeEntry("A", 20, "newer");
        // Starting from exactly what the predecessor wrote is what makes a write continuous, so
        // this is the baseline for each case. The setup has to run after it, or its changes to
        // before would be overwritten.
        next.before = first.after;
        next.transactionID = "T2";
        c.setup(previous, next);
        const auto linked = link(next, previous);
        EXPECT_EQ(linked.inputLineage, QString(c.lineage)) << c.name;
        // Expected snapshots are read from the inputs, previous or next, never from the linked
        // result. A restore action takes its own after, since the restored state becomes the new
        // starting point.
        switch (c.discovery) {
        case Case::PreviousDiscovery:
            EXPECT_EQ(linked.discoverySource, previous.discoverySource) << c.name;
            break;
        case Case::OwnBefore:
            EXPECT_EQ(linked.discoverySource, next.before) << c.name;
            break;
        case Case::OwnAfter:
            EXPECT_EQ(linked.discoverySource, next.after) << c.name;
            break;
        case Case::OwnGiven:
            EXPECT_EQ(linked.discoverySource, next.discoverySource) << c.name;
            break;
        }
        if (c.chainContinues) {
            EXPECT_EQ(linked.rootBefore, previous.rootBefore) << c.name;
            EXPECT_EQ(linked.rootTransactionID, QString("T1")) << c.name;
        } else {
            // A separate library starts afresh, with this entry's own before and transaction T2 as
            // the root.
            EXPECT_EQ(linked.rootBefore, next.before) << c.name;
            EXPECT_EQ(linked.rootTransactionID, QString("T2")) << c.name;
        }
    }
}

TEST_F(LinkJournalEntry, AppliedRecordOfTheWriteThatBeganTheChainKeepsItsOwnRoot)
{
    auto prepared = withState(writeEntry("A", 10), "prepared", "T");
    prepared.rootBefore = test::snapshot("older root");
    const auto linkedPrepared = link(prepared, std::nullopt);
    ASSERT_EQ(linkedPrepared.rootTransactionID, QString("T"));

    // Shares transaction T with the prepared record that began the chain. That has two effects:
    // the root becomes the before read at the time of writing instead of the prepared one, and the
    // differing title does not count as an outside change, so lineage and discovery source carry
    // over.
    auto applied = withState(writeEntry("A", 11), "applied", "T");
    applied.before.title = "what the script read just before writing";
    const auto linkedApplied = link(applied, linkedPrepared);
    EXPECT_EQ(linkedApplied.rootBefore, applied.before);
    EXPECT_EQ(linkedApplied.inputLineage, linkedPrepared.inputLineage);
    EXPECT_EQ(linkedApplied.discoverySource, linkedPrepared.discoverySource);
    EXPECT_EQ(linkedApplied.rootTransactionID, QString("T"));
}

TEST_F(LinkJournalEntry, IntentActionIsReplacedByTheAppendsAction)
{
    auto e = writeEntry("A", 1);
    // This action marks an intent and gives way to the append's action once journalled. The
    // entry's own operation ID is kept, only trimmed.
    e.action = "metadata_restore_intent";
    e.operationID = "  own-op ";
    const auto linked = link(e, std::nullopt);
    EXPECT_EQ(linked.action, QString("manual_write"));
    EXPECT_EQ(linked.operationID, QString("own-op"));
    // The replacement compares case exactly, unlike isRestoreAction(), so this spelling stays as
    // it is.
    e.action = "Metadata_Restore_Intent";
    EXPECT_EQ(link(e, std::nullopt).action, QString("Metadata_Restore_Intent"));
}

TEST(RestoreIntents, ReadsEveryItemOfEveryLowerCaseJsonFile)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/metadata_restore_intents";
    QDir().mkpath(folder);
    auto put = [&](const QString& name, const QByteArray& bytes) {
        ASSERT_TRUE(writeFileAtomically(folder + "/" + name, bytes));
    };
    // A has no state and is read as "unknown"; B keeps the state it was given.
    put("u1-0.json",
        R"({"version":2,"items":[{"pid":"A","before":{},"ts":1},{"pid":"B","before":{},"state":"applied"}]})");
    // Skipped for its upper-case extension, as the next file is for ending in .tmp.
    put("u1-1.JSON", R"({"items":[{"pid":"C","before":{}}]})");
    put("u1-2.json.tmp", R"({"items":[{"pid":"D","before":{}}]})");
    // One item with an empty ID discards the whole file, so the valid E is not returned either.
    put("u1-3.json", R"({"items":[{"pid":"E","before":{}},{"pid":""}]})");
    put("u1-4.json", R"({"items":[{"pid":"F","before)");
    // A newer build's stamp does not block reading here, unlike for the stores guarded by the
    // version check: G is expected among the results.
    put("newer.json", R"({"producer_build":999999,"items":[{"pid":"G","before":{}}]})");

    QMap<QString, QString> states;
    for (const auto& intent : readRestoreIntents(folder))
        states.insert(intent.persistentID, intent.state.value_or("<none>"));
    const QMap<QString, QString> expected{{"A", "unknown"}, {"B", "applied"}, {"G", "unknown"}};
    EXPECT_EQ(states, expected);
    // A folder that does not exist means no intents, not an error.
    EXPECT_TRUE(readRestoreIntents(dir.path() + "/missing").isEmpty());
}

TEST(RestoreIntents, AdjustingTiesAnIntentToTheJournalsChain)
{
    auto journal = writeEntry("A", 10);
    journal.transactionID = "T";
    journal.rootTransactionID = "T";
    journal.rootBefore = test::snapshot("root");

    // Belongs to the journal entry's own transaction, so it already has its place in the chain and
    // comes back unchanged.
    auto own = withState(writeEntry("A", 12), "applied", "T");
    EXPECT_EQ(adjustRestoreIntent(own, journal), own);

    auto other = withState(writeEntry("A", 12), "prepared", "U");
    // An intent from another transaction takes over the journal's root and root transaction, while
    // its own before stays as recorded.
    const auto adjusted = adjustRestoreIntent(other, journal);
    EXPECT_EQ(adjusted.rootBefore, journal.rootBefore);
    EXPECT_EQ(adjusted.rootTransactionID, QString("T"));
    EXPECT_EQ(adjusted.before, other.before);

    // The journal's own before when it has no root; its absent root ID too.
    journal.rootBefore.reset();
    journal.rootTransactionID.reset();
    const auto adjustedNoRoot = adjustRestoreIntent(other, journal);
    EXPECT_EQ(adjustedNoRoot.rootBefore, journal.before);
    EXPECT_FALSE(adjustedNoRoot.rootTransactionID.has_value());

    // Intents from a different library are not tied to this journal's chain, and without a journal
    // entry there is nothing to tie them to; both come back unchanged.
    other.libraryID = "source:X";
    journal.libraryID = "source:Y";
    EXPECT_EQ(adjustRestoreIntent(other, journal), other);
    EXPECT_EQ(adjustRestoreIntent(other, std::nullopt), other);
}
