#include "Stores/RecentWriteStore.h"

#include "Common/AppSupport.h"
#include "Common/SerialQueue.h"
#include "Stores/GuardedStoreWrite.h"
#include "Stores/StoreFile.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <numeric>

namespace sorvi {
namespace {

const QString logTag = QStringLiteral("[RecentWrite] ");

struct StoredWrites
{
    QList<RecentWriteRecord> items;
    GuardedStoreWrite::Previous previous = GuardedStoreWrite::Previous::Usable;
    bool refused = false;
};

std::optional<QList<RecentWriteRecord>> decodeItems(const QByteArray& data)
{
    const auto object = StoreFile::parseObject(data);
    if (!object)
        return std::nullopt;
    StrictJsonReader reader(*object);
    reader.optionalInt(QStringLiteral("version"));
    reader.optionalString(QStringLiteral("producer_version"));
    reader.optionalInt(QStringLiteral("producer_build"));
    const QJsonArray items = reader.optionalArray(QStringLiteral("items")).value_or(QJsonArray());
    if (!reader.ok())
        return std::nullopt;
    QList<RecentWriteRecord> records;
    for (const QJsonValue& item : items) {
        if (!item.isObject())
            return std::nullopt;
        auto record = RecentWriteRecord::fromJson(item.toObject());
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

StoredWrites readStored()
{
    StoredWrites stored;
    const auto loaded = StoreFile::load(RecentWriteStore::fileURL(), QString::fromLatin1(RecentWriteStore::GuardLabel));
    switch (loaded.status) {
    case StoreFile::LoadStatus::Missing:
        break;
    case StoreFile::LoadStatus::Unreadable:
        stored.previous = GuardedStoreWrite::Previous::Unusable;
        break;
    case StoreFile::LoadStatus::Refused:
        stored.refused = true;
        break;
    case StoreFile::LoadStatus::Loaded:
        if (auto items = decodeItems(loaded.data))
            stored.items = std::move(*items);
        else
            stored.previous = GuardedStoreWrite::Previous::Unusable;
        break;
    }
    return stored;
}

void sortNewestFirst(QList<RecentWriteRecord>& records)
{
    // Sorting positions rather than records keeps the optional maps out of
    // the sort's temporaries.
    QList<qsizetype> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&records](qsizetype x, qsizetype y) {
        const RecentWriteRecord& a = records[x];
        const RecentWriteRecord& b = records[y];
        if (a.updatedAt != b.updatedAt)
            return a.updatedAt > b.updatedAt;
        return a.persistentID < b.persistentID;
    });
    QList<RecentWriteRecord> sorted;
    sorted.reserve(records.size());
    for (qsizetype index : order)
        sorted.append(records[index]);
    records = std::move(sorted);
}

void writeItems(const QList<RecentWriteRecord>& items, GuardedStoreWrite::Previous previous)
{
    QJsonArray array;
    for (const RecentWriteRecord& item : items)
        array.append(item.toJson());
    QJsonObject payload {{QStringLiteral("items"), array}};
    StoreFile::stamp(payload, 1);
    GuardedStoreWrite::replace(
        RecentWriteStore::fileURL(), QString::fromLatin1(RecentWriteStore::GuardLabel), payload, previous, logTag);
}

} // namespace

QString RecentWriteStore::fileURL()
{
    return appSupportDirectory() + QLatin1Char('/') + QLatin1String(FileName);
}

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
        const StoredWrites stored = readStored();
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
        const StoredWrites stored = readStored();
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
