#include "Stores/RuntimeIssueStore.h"

#include "Common/AppSupport.h"
#include "Common/SerialQueue.h"
#include "Stores/GuardedStoreWrite.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/StoreFile.h"

#include <QJsonArray>

#include <algorithm>

namespace sorvi {
namespace {

const QString logTag = QStringLiteral("[RuntimeIssue] ");

struct StoredIssues
{
    QList<RuntimeIssueRecord> items;
    GuardedStoreWrite::Previous previous = GuardedStoreWrite::Previous::Usable;
    bool refused = false;
};

std::optional<QList<RuntimeIssueRecord>> decodeItems(const QByteArray& data)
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
    QList<RuntimeIssueRecord> records;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items[i].isObject())
            return std::nullopt;
        auto record = RuntimeIssueRecord::fromJson(items[i].toObject());
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

// Runs on the store queue.
StoredIssues readStored()
{
    StoredIssues stored;
    const auto loaded
        = StoreFile::load(RuntimeIssueStore::fileURL(), QString::fromLatin1(RuntimeIssueStore::GuardLabel));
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

// Runs on the store queue.
void writeItems(const QList<RuntimeIssueRecord>& items, GuardedStoreWrite::Previous previous)
{
    QJsonArray array;
    for (const RuntimeIssueRecord& item : items)
        array.append(item.toJson());
    QJsonObject payload {{QStringLiteral("items"), array}};
    StoreFile::stamp(payload, 1);
    GuardedStoreWrite::replace(
        RuntimeIssueStore::fileURL(), QString::fromLatin1(RuntimeIssueStore::GuardLabel), payload, previous, logTag);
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

QString RuntimeIssueStore::fileURL()
{
    return appSupportDirectory() + QLatin1Char('/') + QLatin1String(FileName);
}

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
        StoredIssues stored = readStored();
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
    QSet<QString> ids;
    for (const QString& id : persistentIDs) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty())
            ids.insert(trimmed);
    }
    if (ids.isEmpty())
        return;
    queue().sync([&ids] {
        const StoredIssues stored = readStored();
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
