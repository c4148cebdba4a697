/*
 * Pins down how runs dropped during another run are keyed, configured and handed out. The first
 * test calls the static functions on their own, without a queue. The second drives one queue
 * object through a fixed series of steps: what earlier takes hand out stays in seenPIDs and
 * filters the later ones, so each expectation rests on the steps before it and the order cannot be
 * changed freely.
 */
#include "Runner/DroppedRunQueue.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// Inputs left out stay empty, so drop({}, {}, {}, true) is an album drop whose tracks are not
// known yet.
RunConfig drop(QStringList pids, QStringList trackIDs = {}, QStringList urls = {}, bool album = false)
{
    RunConfig config;
    config.inputPersistentIDs = std::move(pids);
    config.inputTrackIDs = std::move(trackIDs);
    config.inputStoreURLs = std::move(urls);
    config.inputNativeAlbumDrop = album;
    return config;
}

} // namespace

TEST(DroppedRunQueue, RequestKeyAndCopiedConfiguration)
{
    // Each list is sorted in the key, so the same items dropped in another order give the same
    // request. The labels stay even for empty lists, which keeps a persistent ID from being read
    // as a track ID.
    EXPECT_EQ(DroppedRunQueue::requestKey(drop({"B", "A"}, {"2", "1"}, {"u"})),
        QStringLiteral("pids\nA\nB\nids\n1\n2\nurls\nu"));
    EXPECT_EQ(DroppedRunQueue::requestKey(RunConfig()), QStringLiteral("pids\nids\nurls"));

    RunConfig base;
    base.applyChanges = true;
    base.allLibrary = true;
    base.clearCache = true;
    base.resetProgress = true;
    base.allowLegacyHistoryInput = true;
    base.languages = {QStringLiteral("jp")};
    base.searchLimit = 9;
    base.inputExcludedPIDs = {QStringLiteral("X")};
    base.incrementalDiscoveryMode = IncrementalDiscoveryMode::persistentId;
    base.cacheClearFullRescanToken = QStringLiteral("token");
    base.inputPersistentIDs = {QStringLiteral("RUNNING")};
    RunConfig dropped = drop({"A"}, {"1"}, {"u"}, true);
    dropped.nativeDropGeneration = 4;
    dropped.storeURL = QStringLiteral("s");
    // Set against base's true, so the true expected in the copy can only come from base.
    dropped.applyChanges = false;

    const RunConfig copy = DroppedRunQueue::copyConfig(dropped, base);
    EXPECT_TRUE(copy.applyChanges); // the running run's options
    EXPECT_EQ(copy.languages, base.languages);
    EXPECT_EQ(copy.searchLimit, 9);
    EXPECT_EQ(copy.inputPersistentIDs, QStringList{"A"}); // the drop's inputs
    EXPECT_EQ(copy.inputTrackIDs, QStringList{"1"});
    EXPECT_EQ(copy.inputStoreURLs, QStringList{"u"});
    EXPECT_TRUE(copy.inputNativeAlbumDrop);
    EXPECT_EQ(copy.nativeDropGeneration, 4);
    EXPECT_EQ(copy.storeURL, QStringLiteral("s"));
    EXPECT_FALSE(copy.allLibrary); // fixed
    EXPECT_FALSE(copy.clearCache);
    EXPECT_FALSE(copy.resetProgress);
    EXPECT_FALSE(copy.allowLegacyHistoryInput);
    EXPECT_TRUE(copy.inputExcludedPIDs.isEmpty());
    EXPECT_EQ(copy.incrementalDiscoveryMode, IncrementalDiscoveryMode::off);
    EXPECT_EQ(copy.cacheClearFullRescanToken, std::nullopt);
}

// The queue as a state machine: each step applies one operation and checks
// what the next take gives.
TEST(DroppedRunQueue, TakesReadyRunsInOrderWithoutRepeats)
{
    DroppedRunQueue queue;
    // Called for its effect, as the result is not used: the uppercased IDs go into seenPIDs, so
    // the first entry below has nothing new to offer.
    queue.uppercasedPIDs({"a", "B"}); // the running run's tracks
    const QUuid album = QUuid::createUuid();
    queue.entries = {
        {QUuid::createUuid(), drop({"A", "B"}), true}, // all seen: dropped
        {QUuid::createUuid(), drop({"b", "C", "D"}), true}, // seen one filtered (any case)
        {QUuid::createUuid(), drop({"D", "C", "b"}), true}, // the same request again: dropped
        {album, drop({}, {}, {}, true), false}, // waits for its capture
        {QUuid::createUuid(), drop({"C", "E"}, {"123456"}), true}, // has track IDs: not filtered
    };
    // One take passes over the first entry, which has nothing left, and gives the second without
    // its b.
    auto next = queue.takeNextReadyRun();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->inputPersistentIDs, (QStringList{"C", "D"}));
    EXPECT_EQ(queue.takeNextReadyRun(), std::nullopt); // the album holds the rest back
    EXPECT_EQ(queue.entries.size(), 2);

    // An unknown id is refused and its tracks are not recorded: F still counts as new when the
    // album brings it.
    EXPECT_FALSE(queue.updateEntry(QUuid::createUuid(), {"F"}));
    // The capture makes the entry ready. C went out with the first run, so only F is left of the
    // two.
    EXPECT_TRUE(queue.updateEntry(album, {"F", "C"}));
    next = queue.takeNextReadyRun();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->inputPersistentIDs, QStringList{"F"});
    // With its tracks known, the run goes out as a plain list of persistent IDs and no longer as
    // an album drop.
    EXPECT_FALSE(next->inputNativeAlbumDrop);
    next = queue.takeNextReadyRun();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->inputPersistentIDs, (QStringList{"C", "E"}));
    EXPECT_EQ(queue.takeNextReadyRun(), std::nullopt);
    EXPECT_TRUE(queue.entries.isEmpty());
    // E is recorded although its run skipped the filter.
    EXPECT_EQ(queue.seenPIDs, (QSet<QString>{"A", "B", "C", "D", "E", "F"}));

    // A removed capture entry no longer holds the queue.
    const QUuid second = QUuid::createUuid();
    // seenPIDs still holds the earlier IDs here, so the ready entry needs a new one, G, to come
    // through.
    queue.entries = {{second, drop({}, {}, {}, true), false}, {QUuid::createUuid(), drop({"G"}), true}};
    EXPECT_EQ(queue.takeNextReadyRun(), std::nullopt);
    queue.removeEntry(second);
    next = queue.takeNextReadyRun();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->inputPersistentIDs, QStringList{"G"});
}

} // namespace sorvi
