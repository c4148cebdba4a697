#include "Stores/WriteRollbackJournalEntry.h"

#include "Stores/LenientJournal.h"
#include "Stores/ParallelSlices.h"
#include "Stores/PersistentStoreVersion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace sorvi {
namespace {

using OptionalText = std::optional<QString> WriteRollbackJournalEntry::*;

struct OptionalTextField
{
    const char* key;
    OptionalText member;
};

// Written after "root_before", in this order, around the other members.
constexpr std::array<OptionalTextField, 2> leadingTexts{{
    {"operation_id", &WriteRollbackJournalEntry::operationID},
    {"action", &WriteRollbackJournalEntry::action},
}};
constexpr std::array<OptionalTextField, 7> trailingTexts{{
    {"state", &WriteRollbackJournalEntry::state},
    {"transaction_id", &WriteRollbackJournalEntry::transactionID},
    {"root_transaction_id", &WriteRollbackJournalEntry::rootTransactionID},
    {"library_id", &WriteRollbackJournalEntry::libraryID},
    {"input_lineage", &WriteRollbackJournalEntry::inputLineage},
    {"matching_input", &WriteRollbackJournalEntry::matchingInput},
    {"producer_version", &WriteRollbackJournalEntry::producerVersion},
}};

bool isMissing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// A JSON number with a whole value in the 64-bit range.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.metaType().id() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.2233720368547758e18)
        return static_cast<qint64>(number);
    return std::nullopt;
}

struct Reader
{
    QString* error;

    bool fail(const QString& message)
    {
        if (error && error->isEmpty())
            *error = message;
        return false;
    }

    bool text(const QJsonObject& object, const char* key, std::optional<QString>& out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (isMissing(value))
            return true;
        if (!value.isString())
            return fail(QStringLiteral("\"%1\" is not text").arg(QLatin1String(key)));
        out = value.toString();
        return true;
    }

    bool snapshot(const QJsonObject& object, const char* key, std::optional<RollbackMetadataSnapshot>& out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (isMissing(value))
            return true;
        if (!value.isObject())
            return fail(QStringLiteral("\"%1\" is not an object").arg(QLatin1String(key)));
        QString inner;
        out = RollbackMetadataSnapshot::fromJson(value.toObject(), &inner);
        if (!out)
            return fail(QStringLiteral("\"%1\": %2").arg(QLatin1String(key), inner));
        return true;
    }

    bool integer(const QJsonObject& object, const char* key, std::optional<qint64>& out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (isMissing(value))
            return true;
        out = wholeNumber(value);
        if (!out)
            return fail(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
        return true;
    }
};

// Items of a main file are a few kilobytes each: a thread per this many.
constexpr size_t ItemsPerCopyingThread = 256;

} // namespace

QJsonObject WriteRollbackJournalEntry::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1String("pid"), persistentID);
    object.insert(QLatin1String("ts"), timestamp);
    if (targetCode)
        object.insert(QLatin1String("target_code"), *targetCode);
    object.insert(QLatin1String("before"), before.toJson());
    object.insert(QLatin1String("after"), after.toJson());
    object.insert(QLatin1String("root_before"), rootBefore ? QJsonValue(rootBefore->toJson()) : QJsonValue());
    for (const auto& field : leadingTexts) {
        if (const auto& value = this->*field.member)
            object.insert(QLatin1String(field.key), *value);
    }
    if (discoverySource)
        object.insert(QLatin1String("discovery_source"), discoverySource->toJson());
    for (const auto& field : trailingTexts) {
        if (const auto& value = this->*field.member)
            object.insert(QLatin1String(field.key), *value);
    }
    if (producerBuild)
        object.insert(QLatin1String("producer_build"), *producerBuild);
    return object;
}

std::optional<WriteRollbackJournalEntry> WriteRollbackJournalEntry::fromJson(const QJsonObject& object, QString* error)
{
    Reader reader{error};
    WriteRollbackJournalEntry entry;

    std::optional<QString> pid;
    if (!reader.text(object, "pid", pid))
        return std::nullopt;
    entry.persistentID = pid.value_or(QString());
    if (const QJsonValue ts = object.value(QLatin1String("ts")); !isMissing(ts)) {
        if (!ts.isDouble()) {
            reader.fail(QStringLiteral("\"ts\" is not a number"));
            return std::nullopt;
        }
        entry.timestamp = ts.toDouble();
    }
    if (!reader.text(object, "target_code", entry.targetCode))
        return std::nullopt;

    std::optional<RollbackMetadataSnapshot> before, after, rootBefore;
    if (!reader.snapshot(object, "before", before) || !reader.snapshot(object, "after", after)
        || !reader.snapshot(object, "root_before", rootBefore)
        || !reader.snapshot(object, "discovery_source", entry.discoverySource))
        return std::nullopt;
    // A missing "before" is the empty snapshot, without a captured set.
    entry.before = before.value_or(RollbackMetadataSnapshot{});
    entry.after = after.value_or(entry.before);
    entry.rootBefore = rootBefore.value_or(entry.before);

    for (const auto& field : leadingTexts) {
        if (!reader.text(object, field.key, entry.*field.member))
            return std::nullopt;
    }
    for (const auto& field : trailingTexts) {
        if (!reader.text(object, field.key, entry.*field.member))
            return std::nullopt;
    }
    if (!reader.integer(object, "producer_build", entry.producerBuild))
        return std::nullopt;
    return entry;
}

size_t qHash(const WriteRollbackJournalEntry& entry, size_t seed)
{
    QtPrivate::QHashCombine combine;
    auto optionalText = [&](const std::optional<QString>& value) {
        seed = combine(seed, value.has_value());
        if (value)
            seed = combine(seed, *value);
    };
    auto optionalSnapshot = [&](const std::optional<RollbackMetadataSnapshot>& value) {
        seed = combine(seed, value.has_value());
        if (value)
            seed = combine(seed, *value);
    };
    seed = combine(seed, entry.persistentID);
    seed = combine(seed, entry.timestamp);
    optionalText(entry.targetCode);
    seed = combine(seed, entry.before);
    seed = combine(seed, entry.after);
    optionalSnapshot(entry.rootBefore);
    for (const auto& field : leadingTexts)
        optionalText(entry.*field.member);
    optionalSnapshot(entry.discoverySource);
    for (const auto& field : trailingTexts)
        optionalText(entry.*field.member);
    seed = combine(seed, entry.producerBuild.has_value());
    if (entry.producerBuild)
        seed = combine(seed, *entry.producerBuild);
    return seed;
}

QJsonObject WriteRollbackJournalPayload::toJson() const
{
    QJsonArray array;
    for (const auto& item : items)
        array.append(item.toJson());
    QJsonObject object;
    object.insert(QLatin1String("version"), version);
    object.insert(QLatin1String("producer_version"), producerVersion);
    object.insert(QLatin1String("producer_build"), producerBuild);
    object.insert(QLatin1String("items"), array);
    return object;
}

std::optional<WriteRollbackJournalPayload> WriteRollbackJournalPayload::fromJson(
    const QJsonObject& object, QString* error)
{
    Reader reader{error};
    WriteRollbackJournalPayload payload;
    std::optional<qint64> version, build;
    std::optional<QString> producerVersion;
    if (!reader.integer(object, "version", version) || !reader.text(object, "producer_version", producerVersion)
        || !reader.integer(object, "producer_build", build))
        return std::nullopt;
    payload.version = version.value_or(0);
    payload.producerVersion = producerVersion.value_or(QString());
    payload.producerBuild = build ? *build : currentBuildNumber();

    const QJsonValue items = object.value(QLatin1String("items"));
    if (isMissing(items))
        return payload;
    if (!items.isArray()) {
        reader.fail(QStringLiteral("\"items\" is not a list"));
        return std::nullopt;
    }
    const QJsonArray array = items.toArray();
    payload.items.reserve(array.size());
    // The items of one file repeat their texts many times over.
    JournalStringPool pool;
    for (const QJsonValue item : array) {
        if (!item.isObject()) {
            reader.fail(QStringLiteral("an item is not an object"));
            return std::nullopt;
        }
        auto entry = WriteRollbackJournalEntry::fromJson(item.toObject(), error);
        if (!entry)
            return std::nullopt;
        pool.intern(*entry);
        payload.items.append(std::move(*entry));
    }
    return payload;
}

std::optional<WriteRollbackJournalPayload> WriteRollbackJournalPayload::fromJson(
    const QByteArray& bytes, QString* error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return fromJson(document.object(), error);
}

QByteArray compactJournalEntry(const WriteRollbackJournalEntry& entry)
{
    return QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact);
}

QByteArray compactJournalPayload(
    qint64 version, const QString& producerVersion, qint64 producerBuild, const QList<QByteArray>& items)
{
    WriteRollbackJournalPayload envelope;
    envelope.version = version;
    envelope.producerVersion = producerVersion;
    envelope.producerBuild = producerBuild;
    const QByteArray empty = QJsonDocument(envelope.toJson()).toJson(QJsonDocument::Compact);
    // Members are written in key order, so "items" comes first.
    static const QByteArray head = QByteArrayLiteral("{\"items\":[");
    if (!empty.startsWith(head) || empty.size() <= head.size() || empty.at(head.size()) != ']') {
        QJsonArray array;
        for (const QByteArray& item : items)
            array.append(QJsonDocument::fromJson(item).object());
        QJsonObject object = envelope.toJson();
        object.insert(QLatin1String("items"), array);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    const QByteArrayView tail = QByteArrayView(empty).sliced(head.size());
    // Where each item goes, one comma after another.
    std::vector<qsizetype> starts(size_t(items.size()));
    qsizetype size = head.size();
    for (qsizetype i = 0; i < items.size(); ++i) {
        starts[size_t(i)] = size;
        size += items[i].size() + (i + 1 < items.size() ? 1 : 0);
    }
    QByteArray out(size + tail.size(), Qt::Uninitialized);
    char* const data = out.data();
    std::memcpy(data, head.constData(), size_t(head.size()));
    // A main file is megabytes of fresh memory, whose first writes cost
    // more than the copying: the items are put in place from a few threads.
    inSlices(
        starts.size(),
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const QByteArray& item = items[qsizetype(i)];
                char* at = data + starts[i];
                std::memcpy(at, item.constData(), size_t(item.size()));
                if (i + 1 < starts.size())
                    at[item.size()] = ',';
            }
        },
        ItemsPerCopyingThread);
    std::memcpy(data + size, tail.data(), size_t(tail.size()));
    return out;
}

WriteRollbackJournalEntry snapshotFieldDifferences(const WriteRollbackJournalEntry& entry)
{
    WriteRollbackJournalEntry result = entry;
    const QJsonObject before = entry.before.toJson();
    const QJsonObject after = entry.after.toJson();

    auto keySet = [](const RollbackMetadataSnapshot& snapshot, const QJsonObject& object) {
        if (snapshot.capturedFields)
            return *snapshot.capturedFields;
        const QStringList keys = object.keys();
        return QSet<QString>(keys.begin(), keys.end());
    };
    QSet<QString> candidates = keySet(entry.before, before) & keySet(entry.after, after);
    candidates.remove(QLatin1String(SnapshotKeys::CapturedFields));
    candidates.remove(QStringLiteral("duration"));
    candidates.remove(QStringLiteral("store_url"));

    QSet<QString> changed;
    for (const QString& key : std::as_const(candidates)) {
        if (before.contains(key) && after.contains(key) && before.value(key) != after.value(key))
            changed.insert(key);
    }
    result.before.capturedFields = std::move(changed);
    return result;
}

} // namespace sorvi
