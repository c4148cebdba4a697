#include "Stores/RuntimeIssueStore.h"

#include "Common/AppSupport.h"
#include "Common/SerialQueue.h"
#include "Stores/ItemsStoreFile.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/StoreFile.h"

#include <QJsonArray>

#include <algorithm>

namespace sorvi {
namespace {

const QString logTag = QStringLiteral("[RuntimeIssue] ");

using Stored = ItemsStoreFile::Stored<RuntimeIssueRecord>;

// Runs on the store queue.
Stored readStored()
{
    return ItemsStoreFile::read<RuntimeIssueRecord>(
        RuntimeIssueStore::fileURL(), QString::fromLatin1(RuntimeIssueStore::GuardLabel), logTag);
}

// Runs on the store queue.
void writeItems(const QList<RuntimeIssueRecord>& items, GuardedStoreWrite::Previous previous)
{
    ItemsStoreFile::write(
        RuntimeIssueStore::fileURL(), QString::fromLatin1(RuntimeIssueStore::GuardLabel), items, previous, logTag);
}

RuntimeIssueRecord merged(const RuntimeIssueRecord& stored, const RuntimeIssueRecord& incoming, qint64 addedCount)
{
    RuntimeIssueRecord result = stored;
    result.count = stored.count + addedCount;
    result.lastSeen = std::max(stored.lastSeen, incoming.lastSeen);
    if (stored.firstSeen <= 0)
        result.firstSeen = incoming.firstSeen;
    else if (incoming.firstSeen > 0)
        result.firstSeen = std::min(stored.firstSeen, incoming.firstSeen);
    auto takeText = [](QString& target, const QString& value) {
        if (!value.isEmpty())
            target = value;
    };
    takeText(result.title, incoming.title);
    takeText(result.artist, incoming.artist);
    takeText(result.album, incoming.album);
    takeText(result.albumArtist, incoming.albumArtist);
    takeText(result.reason, incoming.reason);
    takeText(result.category, incoming.category);
    if (incoming.targetCode && !incoming.targetCode->isEmpty())
        result.targetCode = incoming.targetCode;
    if (incoming.correction && !incoming.correction->isEmpty())
        result.correction = incoming.correction;
    return result;
}

} // namespace

QString RuntimeIssueStore::fileURL() { return appSupportDirectory() + QLatin1Char('/') + QLatin1String(FileName); }

SerialQueue& RuntimeIssueStore::queue()
{
    static SerialQueue queue(QString::fromLatin1(QueueLabel));
    return queue;
}

QHash<QString, RuntimeIssueRecord> RuntimeIssueStore::load(int retentionDays)
{
    return queue().sync([retentionDays] {
        const qint64 days = retentionDays >= 2 ? retentionDays : 1;
        const double cutoff = GuardedStoreWrite::nowSeconds() - static_cast<double>(days * 86400);
        QHash<QString, RuntimeIssueRecord> result;
        for (const RuntimeIssueRecord& item : readStored().items) {
            if (!item.persistentID.isEmpty() && item.lastSeen >= cutoff)
                result.insert(item.persistentID, item);
        }
        return result;
    });
}

void RuntimeIssueStore::record(const QList<RuntimeIssueRecord>& records)
{
    if (records.isEmpty())
        return;
    queue().sync([&records] {
        Stored stored = readStored();
        if (stored.refused)
            return;
        QHash<QString, RuntimeIssueRecord> byID;
        for (const RuntimeIssueRecord& item : std::as_const(stored.items))
            byID.insert(item.persistentID, item);
        for (const RuntimeIssueRecord& incoming : records) {
            if (incoming.persistentID.isEmpty())
                continue;
            const qint64 added = incoming.count < 1 ? 1 : incoming.count;
            const auto existing = byID.constFind(incoming.persistentID);
            if (existing == byID.cend()) {
                RuntimeIssueRecord fresh = incoming;
                fresh.count = added;
                byID.insert(incoming.persistentID, fresh);
            } else {
                byID.insert(incoming.persistentID, merged(*existing, incoming, added));
            }
        }
        QList<RuntimeIssueRecord> items;
        for (const RuntimeIssueRecord& item : std::as_const(byID)) {
            if (!item.persistentID.isEmpty())
                items.append(item);
        }
        std::sort(items.begin(), items.end(), [](const RuntimeIssueRecord& a, const RuntimeIssueRecord& b) {
            if (a.lastSeen != b.lastSeen)
                return a.lastSeen > b.lastSeen;
            return a.count > b.count;
        });
        writeItems(items, stored.previous);
    });
}

void RuntimeIssueStore::removeIssues(const QSet<QString>& persistentIDs)
{
    const QSet<QString> ids = StoreFile::trimmedIDs(persistentIDs);
    if (ids.isEmpty())
        return;
    queue().sync([&ids] {
        const Stored stored = readStored();
        if (stored.refused)
            return;
        QList<RuntimeIssueRecord> kept;
        for (const RuntimeIssueRecord& item : stored.items) {
            if (!ids.contains(item.persistentID))
                kept.append(item);
        }
        if (kept.size() == stored.items.size())
            return;
        writeItems(kept, stored.previous);
    });
}

} // namespace sorvi
