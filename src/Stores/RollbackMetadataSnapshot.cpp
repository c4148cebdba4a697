#include "Stores/RollbackMetadataSnapshot.h"

#include <QJsonArray>
#include <QJsonValue>

#include <array>

namespace sorvi {
namespace {

using TextMember = QString RollbackMetadataSnapshot::*;
using OptionalMember = std::optional<QString> RollbackMetadataSnapshot::*;

struct TextField
{
    const char* key;
    TextMember member;
};

struct OptionalField
{
    const char* key;
    OptionalMember member;
};

constexpr std::array<TextField, 20> textFields {{
    {"title", &RollbackMetadataSnapshot::title},
    {"artist", &RollbackMetadataSnapshot::artist},
    {"album", &RollbackMetadataSnapshot::album},
    {"album_artist", &RollbackMetadataSnapshot::albumArtist},
    {"composer", &RollbackMetadataSnapshot::composer},
    {"genre", &RollbackMetadataSnapshot::genre},
    {"sort_name", &RollbackMetadataSnapshot::sortName},
    {"sort_artist", &RollbackMetadataSnapshot::sortArtist},
    {"sort_album", &RollbackMetadataSnapshot::sortAlbum},
    {"sort_album_artist", &RollbackMetadataSnapshot::sortAlbumArtist},
    {"sort_composer", &RollbackMetadataSnapshot::sortComposer},
    {"track_number", &RollbackMetadataSnapshot::trackNumber},
    {"track_count", &RollbackMetadataSnapshot::trackCount},
    {"disc_number", &RollbackMetadataSnapshot::discNumber},
    {"disc_count", &RollbackMetadataSnapshot::discCount},
    {"year", &RollbackMetadataSnapshot::year},
    {"bpm", &RollbackMetadataSnapshot::bpm},
    {"grouping", &RollbackMetadataSnapshot::grouping},
    {"comment", &RollbackMetadataSnapshot::comment},
    {"store_url", &RollbackMetadataSnapshot::storeURL},
}};

constexpr std::array<OptionalField, 4> classicalFields {{
    {"work", &RollbackMetadataSnapshot::work},
    {"movement", &RollbackMetadataSnapshot::movement},
    {"movement_number", &RollbackMetadataSnapshot::movementNumber},
    {"movement_count", &RollbackMetadataSnapshot::movementCount},
}};

bool isMissing(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

QString wrongType(const char* key, const char* expected)
{
    return QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected));
}

} // namespace

const QStringList& SnapshotKeys::fieldKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (const auto& field : textFields)
            list.append(QString::fromLatin1(field.key));
        list.append(QStringLiteral("compilation"));
        list.append(QStringLiteral("duration"));
        for (const auto& field : classicalFields)
            list.append(QString::fromLatin1(field.key));
        return list;
    }();
    return keys;
}

bool SnapshotKeys::isBlankMeansUnknown(QStringView key)
{
    return key == u"year" || key == u"bpm" || key == u"grouping" || key == u"comment";
}

QJsonObject RollbackMetadataSnapshot::toJson() const
{
    QJsonObject object;
    if (capturedFields) {
        QJsonArray names;
        for (const QString& name : *capturedFields)
            names.append(name);
        object.insert(QLatin1String(SnapshotKeys::CapturedFields), names);
    }
    for (const auto& field : classicalFields) {
        if (const auto& value = this->*field.member)
            object.insert(QLatin1String(field.key), *value);
    }
    for (const auto& field : textFields)
        object.insert(QLatin1String(field.key), this->*field.member);
    object.insert(QLatin1String("compilation"), compilation);
    object.insert(QLatin1String("duration"), duration);
    return object;
}

std::optional<RollbackMetadataSnapshot> RollbackMetadataSnapshot::fromJson(const QJsonObject& object, QString* error)
{
    auto fail = [error](QString message) -> std::optional<RollbackMetadataSnapshot> {
        if (error)
            *error = std::move(message);
        return std::nullopt;
    };

    RollbackMetadataSnapshot snapshot;
    for (const auto& field : textFields) {
        const QJsonValue value = object.value(QLatin1String(field.key));
        if (isMissing(value))
            continue;
        if (!value.isString())
            return fail(wrongType(field.key, "text"));
        snapshot.*field.member = value.toString();
    }
    if (const QJsonValue value = object.value(QLatin1String("compilation")); !isMissing(value)) {
        if (!value.isBool())
            return fail(wrongType("compilation", "a Boolean"));
        snapshot.compilation = value.toBool();
    }
    if (const QJsonValue value = object.value(QLatin1String("duration")); !isMissing(value)) {
        if (!value.isDouble())
            return fail(wrongType("duration", "a number"));
        snapshot.duration = value.toDouble();
    }
    for (const auto& field : classicalFields) {
        const QJsonValue value = object.value(QLatin1String(field.key));
        if (isMissing(value))
            continue;
        if (!value.isString())
            return fail(wrongType(field.key, "text"));
        snapshot.*field.member = value.toString();
    }

    QSet<QString> captured;
    if (const QJsonValue value = object.value(QLatin1String(SnapshotKeys::CapturedFields)); !isMissing(value)) {
        if (!value.isArray())
            return fail(wrongType(SnapshotKeys::CapturedFields, "a list"));
        for (const QJsonValue name : value.toArray()) {
            if (!name.isString())
                return fail(wrongType(SnapshotKeys::CapturedFields, "a list of text"));
            captured.insert(name.toString());
        }
    } else {
        for (const QString& key : SnapshotKeys::fieldKeys()) {
            if (!isMissing(object.value(key)))
                captured.insert(key);
        }
    }
    // A blank year, bpm, grouping or comment is an unknown value, never an
    // erased one: restoring it would wipe what the track has.
    const std::array<std::pair<const char*, const QString*>, 4> blankable {{
        {"year", &snapshot.year},
        {"bpm", &snapshot.bpm},
        {"grouping", &snapshot.grouping},
        {"comment", &snapshot.comment},
    }};
    for (const auto& [key, value] : blankable) {
        if (value->trimmed().isEmpty())
            captured.remove(QLatin1String(key));
    }
    snapshot.capturedFields = std::move(captured);
    return snapshot;
}

size_t qHash(const RollbackMetadataSnapshot& snapshot, size_t seed)
{
    QtPrivate::QHashCombine combine;
    for (const auto& field : textFields)
        seed = combine(seed, snapshot.*field.member);
    seed = combine(seed, snapshot.compilation);
    seed = combine(seed, snapshot.duration);
    for (const auto& field : classicalFields) {
        const auto& value = snapshot.*field.member;
        seed = combine(seed, value.has_value());
        if (value)
            seed = combine(seed, *value);
    }
    seed = combine(seed, snapshot.capturedFields.has_value());
    if (snapshot.capturedFields)
        seed = combine(seed, qHashRangeCommutative(snapshot.capturedFields->begin(), snapshot.capturedFields->end()));
    return seed;
}

QString trimmedSnapshotField(const QString& value, const QString& fallback, bool useFallback)
{
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    return useFallback ? fallback.trimmed() : QString();
}

} // namespace sorvi
