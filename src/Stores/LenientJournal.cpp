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

namespace {

bool isCapturedValue(const QString& key, const QJsonValue& value)
{
    if (value.isNull())
        return false;
    if (!SnapshotKeys::isBlankMeansUnknown(key))
        return true;
    return !lenientString(value).trimmed().isEmpty();
}

} // namespace

bool isCapturedSnapshotKey(const QString& key, const QJsonObject& object)
{
    return isCapturedValue(key, object.value(key));
}

std::optional<RollbackMetadataSnapshot> lenientSnapshot(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    RollbackMetadataSnapshot snapshot;

    // One walk over the members: the object may be one of many thousands.
    QStringList inferred;
    QJsonValue given;
    QJsonValue name;
    bool hasTitle = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue member = it.value();
        if (isCapturedValue(key, member))
            inferred.append(key);
        if (key == QLatin1String(SnapshotKeys::CapturedFields)) {
            given = member;
            continue;
        }
        if (key == u"name") {
            name = member;
            continue;
        }
        const SnapshotKeys::Field* field = SnapshotKeys::field(key);
        if (!field)
            continue;
        switch (field->kind) {
        case SnapshotKeys::Kind::Text:
            snapshot.*field->text = lenientString(member);
            hasTitle = hasTitle || field->text == &RollbackMetadataSnapshot::title;
            break;
        case SnapshotKeys::Kind::Classical:
            snapshot.*field->optional = lenientString(member);
            break;
        case SnapshotKeys::Kind::Compilation:
            snapshot.compilation = lenientBool(member);
            break;
        case SnapshotKeys::Kind::Duration:
            snapshot.duration = lenientDoubleOrZero(member);
            break;
        }
    }
    if (!hasTitle)
        snapshot.title = lenientString(name);

    bool givenIsTextList = given.isArray();
    QStringList names;
    if (givenIsTextList) {
        const QJsonArray array = given.toArray();
        for (const QJsonValue entry : array) {
            if (!entry.isString()) {
                givenIsTextList = false;
                break;
            }
            names.append(entry.toString());
        }
    }
    snapshot.capturedFields = SnapshotKeys::sharedNameSet(givenIsTextList ? names : inferred);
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
    key.storedPersistentID = key.persistentID;
    key.operationID = trimmedText(object, "operation_id");
    key.action = trimmedText(object, "action");
    return key;
}

JournalEntryKey journalEntryKey(const WriteRollbackJournalEntry& entry)
{
    return {entry.timestamp, entry.persistentID.trimmed(), entry.transactionID, entry.state, entry.persistentID,
        entry.operationID, entry.action};
}

} // namespace sorvi
