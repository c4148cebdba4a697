/*
 * Holds dropped runs until they can start. updateEntry() fills in captured tracks and releases a
 * waiting entry, removeEntry() discards one, and takeNextReadyRun() pops from the head, leaving
 * out what was handed out before. It relies on seenRequests and seenPIDs, which nothing here
 * empties, so they span all calls on the same queue.
 */
#include "Runner/DroppedRunQueue.h"

namespace sorvi {
namespace {

QStringList sortedCopy(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

RunConfig DroppedRunQueue::copyConfig(const RunConfig& drop, const RunConfig& base)
{
    // Settings come from base and the input from drop; base's one-off options and exclusions are
    // then switched off.
    RunConfig config = base;
    config.storeURL = drop.storeURL;
    config.inputPersistentIDs = drop.inputPersistentIDs;
    config.inputTrackIDs = drop.inputTrackIDs;
    config.inputStoreURLs = drop.inputStoreURLs;
    config.inputNativeAlbumDrop = drop.inputNativeAlbumDrop;
    config.nativeDropGeneration = drop.nativeDropGeneration;
    config.allLibrary = false;
    config.clearCache = false;
    config.resetProgress = false;
    config.allowLegacyHistoryInput = false;
    config.inputExcludedPIDs.clear();
    config.incrementalDiscoveryMode = IncrementalDiscoveryMode::off;
    config.cacheClearFullRescanToken.reset();
    return config;
}

QString DroppedRunQueue::requestKey(const RunConfig& config)
{
    // The headings keep equal ids of different kinds apart, and sorting makes the order of the
    // tracks irrelevant.
    QStringList lines{QStringLiteral("pids")};
    lines += sortedCopy(config.inputPersistentIDs);
    lines.append(QStringLiteral("ids"));
    lines += sortedCopy(config.inputTrackIDs);
    lines.append(QStringLiteral("urls"));
    lines += sortedCopy(config.inputStoreURLs);
    return lines.join(u'\n');
}

// Records the ids in seenPIDs; nothing is returned.
void DroppedRunQueue::uppercasedPIDs(const QStringList& ids)
{
    for (const QString& id : ids)
        seenPIDs.insert(id.toUpper());
}

bool DroppedRunQueue::updateEntry(const QUuid& id, const QStringList& persistentIDs)
{
    for (Entry& entry : entries) {
        if (entry.id == id) {
            entry.config.inputPersistentIDs = persistentIDs;
            entry.config.inputNativeAlbumDrop = false;
            entry.ready = true;
            return true;
        }
    }
    // No entry has this id, for instance because it was already removed or taken.
    return false;
}

void DroppedRunQueue::removeEntry(const QUuid& id)
{
    entries.removeIf([&id](const Entry& entry) { return entry.id == id; });
}

std::optional<RunConfig> DroppedRunQueue::takeNextReadyRun()
{
    while (!entries.isEmpty()) {
        // Stops instead of looking further, which keeps arrival order.
        if (!entries.first().ready)
            return std::nullopt;
        Entry entry = entries.takeFirst();
        // Built before the filter below shortens the list, so a repeat is compared with the drop
        // as queued.
        const QString key = requestKey(entry.config);
        if (seenRequests.contains(key))
            continue;
        seenRequests.insert(key);
        RunConfig& config = entry.config;
        // Only drops made purely of persistent IDs are filtered: with A1 seen, a drop of a1 and B2
        // runs B2 alone.
        if (config.inputTrackIDs.isEmpty() && config.inputStoreURLs.isEmpty()) {
            config.inputPersistentIDs.removeIf([this](const QString& id) { return seenPIDs.contains(id.toUpper()); });
        }
        if (config.inputPersistentIDs.isEmpty() && config.inputTrackIDs.isEmpty() && config.inputStoreURLs.isEmpty())
            continue;
        // Tracks count as seen once handed out, whatever becomes of the run.
        uppercasedPIDs(config.inputPersistentIDs);
        return config;
    }
    return std::nullopt;
}

} // namespace sorvi
