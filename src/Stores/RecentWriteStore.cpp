#include "Stores/RecentWriteStore.h"

#include "Common/AppSupport.h"
#include "Common/SerialQueue.h"
#include "Stores/ItemsStoreFile.h"
#include "Stores/NewestFirst.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>

namespace sorvi {
namespace {

const QString logTag = QStringLiteral("[RecentWrite] ");

using Stored = ItemsStoreFile::Stored<RecentWriteRecord>;

// Runs on the store queue.
Stored readStored()
{
    return ItemsStoreFile::read<RecentWriteRecord>(
        RecentWriteStore::fileURL(), QString::fromLatin1(RecentWriteStore::GuardLabel), logTag);
}

void writeItems(const QList<RecentWriteRecord>& items, GuardedStoreWrite::Previous previous)
{
    ItemsStoreFile::write(
        RecentWriteStore::fileURL(), QString::fromLatin1(RecentWriteStore::GuardLabel), items, previous, logTag);
}

} // namespace

QString RecentWriteStore::fileURL() { return appSupportDirectory() + QLatin1Char('/') + QLatin1String(FileName); }

SerialQueue& RecentWriteStore::queue()
{
    static SerialQueue queue(QString::fromLatin1(QueueLabel));
    return queue;
}

void RecentWriteStore::save(const QList<RecentWriteRecord>& records)
{
    queue().sync([&records] {
        // A save replaces the list, but a file that could not be read is
        // still kept aside rather than silently overwritten.
        const Stored stored = readStored();
        if (stored.refused)
            return;
        QList<RecentWriteRecord> items;
        for (const RecentWriteRecord& record : records) {
            if (!record.persistentID.isEmpty())
                items.append(record);
        }
        sortNewestFirst(items);
        writeItems(items, stored.previous);
    });
}

void RecentWriteStore::merge(const QList<RecentWriteRecord>& records, int limit)
{
    if (records.isEmpty())
        return;
    queue().sync([&records, limit] {
        const Stored stored = readStored();
        if (stored.refused)
            return;
        QHash<QString, RecentWriteRecord> byID;
        for (const RecentWriteRecord& item : stored.items)
            byID.insert(item.persistentID, item);
        for (const RecentWriteRecord& incoming : records) {
            const QString key = incoming.persistentID.trimmed();
            if (key.isEmpty())
                continue;
            const auto existing = byID.constFind(key);
            if (existing != byID.cend() && existing->updatedAt > incoming.updatedAt)
                continue;
            byID.insert(key, incoming);
        }
        QList<RecentWriteRecord> items;
        for (const RecentWriteRecord& item : std::as_const(byID)) {
            if (!item.persistentID.isEmpty())
                items.append(item);
        }
        sortNewestFirst(items);
        if (limit < items.size())
            items.resize(std::max(limit, 0));
        writeItems(items, stored.previous);
    });
}

} // namespace sorvi
