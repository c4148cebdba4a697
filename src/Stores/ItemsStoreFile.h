#pragma once

#include "Common/FileIO.h"
#include "Common/StrictJson.h"
#include "Stores/GuardedStoreWrite.h"
#include "Stores/StoreFile.h"

#include <QJsonArray>
#include <QList>

#include <optional>

namespace sorvi::ItemsStoreFile {

// A store file holding the envelope and a list of records under "items".
template <typename Record> struct Stored
{
    QList<Record> items;
    GuardedStoreWrite::Previous previous = GuardedStoreWrite::Previous::Usable;
    bool refused = false; // written by a newer build: neither used nor replaced
};

// Strict: a member of the wrong type or a record that does not decode makes
// the whole file undecodable.
template <typename Record> std::optional<QList<Record>> decode(const QByteArray& data)
{
    const auto object = StoreFile::parseObject(data);
    if (!object)
        return std::nullopt;
    StrictJsonReader reader(*object);
    reader.optionalInt(QString::fromLatin1(StoreFile::VersionKey));
    reader.optionalString(QString::fromLatin1(StoreFile::ProducerVersionKey));
    reader.optionalInt(QString::fromLatin1(StoreFile::ProducerBuildKey));
    const QJsonArray items = reader.optionalArray(QStringLiteral("items")).value_or(QJsonArray());
    if (!reader.ok())
        return std::nullopt;
    QList<Record> records;
    records.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (!item.isObject())
            return std::nullopt;
        auto record = Record::fromJson(item.toObject());
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

// Runs on the store's queue, where no write of the file is under way: what
// a write cut short by a kill left beside it goes first.
template <typename Record> Stored<Record> read(const QString& path, const QString& label, const QString& logTag)
{
    Stored<Record> stored;
    removeInterruptedWrites(path, logTag);
    const auto loaded = StoreFile::load(path, label);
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
        if (auto items = decode<Record>(loaded.data))
            stored.items = std::move(*items);
        else
            stored.previous = GuardedStoreWrite::Previous::Unusable;
        break;
    }
    return stored;
}

// Runs on the store's queue.
template <typename Record>
void write(const QString& path, const QString& label, const QList<Record>& items, GuardedStoreWrite::Previous previous,
    const QString& logTag, int schemaVersion = 1)
{
    QJsonArray array;
    for (const Record& item : items)
        array.append(item.toJson());
    QJsonObject payload{{QStringLiteral("items"), array}};
    StoreFile::stamp(payload, schemaVersion);
    GuardedStoreWrite::replace(path, label, payload, previous, logTag);
}

} // namespace sorvi::ItemsStoreFile
