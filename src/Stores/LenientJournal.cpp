#include "Stores/LenientJournal.h"

#include "Stores/LenientJson.h"
#include "Stores/PersistentStoreVersion.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

namespace sorvi {
namespace {

std::optional<QString> trimmedText(const QJsonObject& object, const char* key)
{
    QString text = lenientString(object.value(QLatin1String(key))).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString string(const QJsonObject& object, const char* key)
{
    return lenientString(object.value(QLatin1String(key)));
}

// The checks that make an entry object usable at all.
bool isUsableEntry(const QJsonObject& object, QString& persistentID)
{
    persistentID = string(object, "pid").trimmed();
    return !persistentID.isEmpty() && object.value(QLatin1String("before")).isObject();
}

} // namespace

bool isCapturedSnapshotKey(const QString& key, const QJsonObject& object)
{
    const QJsonValue value = object.value(key);
    if (value.isNull())
        return false;
    if (!SnapshotKeys::isBlankMeansUnknown(key))
        return true;
    return !lenientString(value).trimmed().isEmpty();
}

std::optional<RollbackMetadataSnapshot> lenientSnapshot(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    RollbackMetadataSnapshot snapshot;

    QSet<QString> captured;
    const QJsonValue given = object.value(QLatin1String(SnapshotKeys::CapturedFields));
    bool givenIsTextList = given.isArray();
    if (givenIsTextList) {
        const QJsonArray names = given.toArray();
        for (const QJsonValue name : names) {
            if (!name.isString()) {
                givenIsTextList = false;
                break;
            }
            captured.insert(name.toString());
        }
    }
    if (!givenIsTextList) {
        captured.clear();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (isCapturedSnapshotKey(it.key(), object))
                captured.insert(it.key());
        }
    }
    snapshot.capturedFields = std::move(captured);

    snapshot.title = object.contains(QLatin1String("title")) ? string(object, "title") : string(object, "name");
    snapshot.artist = string(object, "artist");
    snapshot.album = string(object, "album");
    snapshot.albumArtist = string(object, "album_artist");
    snapshot.composer = string(object, "composer");
    snapshot.genre = string(object, "genre");
    snapshot.sortName = string(object, "sort_name");
    snapshot.sortArtist = string(object, "sort_artist");
    snapshot.sortAlbum = string(object, "sort_album");
    snapshot.sortAlbumArtist = string(object, "sort_album_artist");
    snapshot.sortComposer = string(object, "sort_composer");
    snapshot.trackNumber = string(object, "track_number");
    snapshot.trackCount = string(object, "track_count");
    snapshot.discNumber = string(object, "disc_number");
    snapshot.discCount = string(object, "disc_count");
    snapshot.year = string(object, "year");
    snapshot.bpm = string(object, "bpm");
    snapshot.grouping = string(object, "grouping");
    snapshot.comment = string(object, "comment");
    snapshot.storeURL = string(object, "store_url");
    snapshot.compilation = lenientBool(object.value(QLatin1String("compilation")));
    snapshot.duration = lenientDoubleOrZero(object.value(QLatin1String("duration")));

    auto classical = [&object](const char* key) -> std::optional<QString> {
        if (!object.contains(QLatin1String(key)))
            return std::nullopt;
        return string(object, key);
    };
    snapshot.work = classical("work");
    snapshot.movement = classical("movement");
    snapshot.movementNumber = classical("movement_number");
    snapshot.movementCount = classical("movement_count");
    return snapshot;
}

std::optional<WriteRollbackJournalEntry> lenientJournalEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    WriteRollbackJournalEntry entry;
    if (!isUsableEntry(object, entry.persistentID))
        return std::nullopt;
    auto before = lenientSnapshot(object.value(QLatin1String("before")));
    if (!before)
        return std::nullopt;
    entry.before = std::move(*before);
    entry.after = lenientSnapshot(object.value(QLatin1String("after"))).value_or(entry.before);
    entry.rootBefore = lenientSnapshot(object.value(QLatin1String("root_before"))).value_or(entry.before);
    entry.timestamp = lenientDouble(object.value(QLatin1String("ts"))).value_or(0.0);

    entry.targetCode = trimmedText(object, "target_code");
    entry.operationID = trimmedText(object, "operation_id");
    entry.action = trimmedText(object, "action");
    entry.state = trimmedText(object, "state");
    entry.transactionID = trimmedText(object, "transaction_id");
    entry.rootTransactionID = trimmedText(object, "root_transaction_id");
    entry.libraryID = trimmedText(object, "library_id");
    entry.inputLineage = trimmedText(object, "input_lineage");
    entry.matchingInput = trimmedText(object, "matching_input");
    entry.producerVersion = trimmedText(object, "producer_version");

    entry.discoverySource = lenientSnapshot(object.value(QLatin1String("discovery_source")));
    entry.producerBuild = lenientInt(object.value(QLatin1String("producer_build")));
    return entry;
}

std::optional<WriteRollbackJournalPayload> lenientJournalPayload(const QByteArray& bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    WriteRollbackJournalPayload payload;
    payload.version = lenientInt(object.value(QLatin1String("version"))).value_or(2);
    payload.producerVersion = string(object, "producer_version").trimmed();
    if (payload.producerVersion.isEmpty())
        payload.producerVersion = currentProducerVersion();
    payload.producerBuild = currentBuildNumber();

    const QJsonValue items = object.value(QLatin1String("items"));
    if (!items.isArray())
        return std::nullopt;
    const QJsonArray array = items.toArray();
    payload.items.reserve(array.size());
    // Used whole or not at all.
    for (const QJsonValue item : array) {
        auto entry = lenientJournalEntry(item);
        if (!entry)
            return std::nullopt;
        payload.items.append(std::move(*entry));
    }
    return payload;
}

std::optional<JournalEntryKey> lenientJournalEntryKey(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    JournalEntryKey key;
    if (!isUsableEntry(object, key.persistentID))
        return std::nullopt;
    key.timestamp = lenientDouble(object.value(QLatin1String("ts"))).value_or(0.0);
    key.transactionID = trimmedText(object, "transaction_id");
    key.state = trimmedText(object, "state");
    return key;
}

JournalEntryKey journalEntryKey(const WriteRollbackJournalEntry& entry)
{
    return {entry.timestamp, entry.persistentID.trimmed(), entry.transactionID, entry.state};
}

} // namespace sorvi
