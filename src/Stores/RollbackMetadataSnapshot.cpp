/*
 * Moves a metadata snapshot to and from JSON, hashes it, and answers which of its values were
 * really recorded. Two tables pair JSON keys with members; they drive the writer, the reader's key
 * lookup and the hash, while compilation and duration are handled by hand beside them. Reading
 * walks the object once, fills the snapshot, then settles the captured set last, because that step
 * looks at the values already read. The captured set tells a value the track had from a mere
 * default. Lookup tables are built on first use and kept, and captured sets are shared within a
 * thread.
 */
#include "Stores/RollbackMetadataSnapshot.h"

#include <QHash>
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

// A member that may be absent, which is not the same as empty: the writer leaves an absent one
// out, and the hash tells the two apart.
struct OptionalField
{
    const char* key;
    OptionalMember member;
};

// A row added here reaches fieldKeys(), field(), toJson() and qHash() by itself;
// capturedSnapshotValue() has its own shorter table. The size must match the rows: a larger number
// leaves rows with a null key and member, which the loops would then use.
constexpr std::array<TextField, 20> textFields{{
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

constexpr std::array<OptionalField, 4> classicalFields{{
    {"work", &RollbackMetadataSnapshot::work},
    {"movement", &RollbackMetadataSnapshot::movement},
    {"movement_number", &RollbackMetadataSnapshot::movementNumber},
    {"movement_count", &RollbackMetadataSnapshot::movementCount},
}};

bool isMissing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// Both parts go into one arg() call, so a percent sign in the first is not taken for a
// placeholder. wrongType("duration", "a number") gives: "duration" is not a number.
QString wrongType(const char* key, const char* expected)
{
    return QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected));
}

} // namespace

// The order is fixed: 20 text keys, compilation, duration, then 4 classical keys, 26 in all.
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

// The table is constant once built, so a returned pointer stays good for later calls. The kind
// says which member pointer may be used: text for Text, optional for Classical, neither for the
// other two.
const SnapshotKeys::Field* SnapshotKeys::field(const QString& key)
{
    static const QHash<QString, Field> fields = [] {
        QHash<QString, Field> table;
        for (const auto& text : textFields)
            table.insert(QString::fromLatin1(text.key), Field{Kind::Text, text.member, nullptr});
        for (const auto& classical : classicalFields)
            table.insert(QString::fromLatin1(classical.key), Field{Kind::Classical, nullptr, classical.member});
        table.insert(QStringLiteral("compilation"), Field{Kind::Compilation});
        table.insert(QStringLiteral("duration"), Field{Kind::Duration});
        return table;
    }();
    const auto it = fields.constFind(key);
    return it == fields.constEnd() ? nullptr : &*it;
}

QSet<QString> SnapshotKeys::sharedNameSet(const QStringList& names)
{
    thread_local QHash<QString, QSet<QString>> shared;
    // The separator keeps lists apart that would otherwise run together: "ab", "c" and "a", "bc"
    // both give "abc" without it. Order counts in this key, so the same names in another order get
    // an entry of their own, though the sets compare equal.
    const QString key = names.join(QChar(0x1F));
    if (const auto it = shared.constFind(key); it != shared.constEnd())
        return *it;
    QSet<QString> set(names.begin(), names.end());
    // Nothing is evicted. Once 256 lists are held, a new one still gets a correct set, only not a
    // shared one.
    if (shared.size() < 256)
        shared.insert(key, set);
    return set;
}

// settleCapturedFields() lists the same four keys with their members; a change to one list needs
// the other.
bool SnapshotKeys::isBlankMeansUnknown(QStringView key)
{
    return key == u"year" || key == u"bpm" || key == u"grouping" || key == u"comment";
}

QJsonObject RollbackMetadataSnapshot::toJson() const
{
    QJsonObject object;
    // A set that exists but is empty is written as an empty list, so a reader does not fall back
    // to the members present.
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
    // Text members are written even when blank, unlike the classical ones above.
    for (const auto& field : textFields)
        object.insert(QLatin1String(field.key), this->*field.member);
    object.insert(QLatin1String("compilation"), compilation);
    object.insert(QLatin1String("duration"), duration);
    return object;
}

// Stops at the first member of a wrong type and drops what was read so far. Keys that name no
// field are ignored, and error is left untouched on success.
std::optional<RollbackMetadataSnapshot> RollbackMetadataSnapshot::fromJson(const QJsonObject& object, QString* error)
{
    auto fail = [error](QString message) -> std::optional<RollbackMetadataSnapshot> {
        if (error)
            *error = std::move(message);
        return std::nullopt;
    };

    RollbackMetadataSnapshot snapshot;
    QStringList present; // field keys with a non-null value, in object order
    QJsonValue given;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        // Held back until the loop ends, since whether present is used depends on it.
        if (key == QLatin1String(SnapshotKeys::CapturedFields)) {
            given = value;
            continue;
        }
        const SnapshotKeys::Field* field = SnapshotKeys::field(key);
        // A null member keeps its default and does not count as present, so it is not taken as
        // captured.
        if (!field || isMissing(value))
            continue;
        present.append(key);
        switch (field->kind) {
        case SnapshotKeys::Kind::Text:
            if (!value.isString())
                return fail(wrongType(qPrintable(key), "text"));
            snapshot.*field->text = value.toString();
            break;
        case SnapshotKeys::Kind::Classical:
            if (!value.isString())
                return fail(wrongType(qPrintable(key), "text"));
            snapshot.*field->optional = value.toString();
            break;
        case SnapshotKeys::Kind::Compilation:
            if (!value.isBool())
                return fail(wrongType("compilation", "a Boolean"));
            snapshot.compilation = value.toBool();
            break;
        case SnapshotKeys::Kind::Duration:
            if (!value.isDouble())
                return fail(wrongType("duration", "a number"));
            snapshot.duration = value.toDouble();
            break;
        }
    }

    QStringList captured;
    // given starts as a null value, so an absent list and a null one both fall back to the keys
    // present. For {"title": "A", "year": " "} those are title and year, and settling leaves only
    // title. A list that is given wins, even when empty.
    if (!isMissing(given)) {
        if (!given.isArray())
            return fail(wrongType(SnapshotKeys::CapturedFields, "a list"));
        const QJsonArray names = given.toArray();
        for (const QJsonValue name : names) {
            if (!name.isString())
                return fail(wrongType(SnapshotKeys::CapturedFields, "a list of text"));
            captured.append(name.toString());
        }
    } else {
        captured = std::move(present);
    }
    SnapshotKeys::settleCapturedFields(snapshot, std::move(captured));
    return snapshot;
}

// Call it after the values are filled in, as it tests them through pointers into the snapshot. The
// set exists afterwards even if no name is left.
void SnapshotKeys::settleCapturedFields(RollbackMetadataSnapshot& snapshot, QStringList captured)
{
    // A blank year, bpm, grouping or comment is an unknown value, never an
    // erased one: restoring it would wipe what the track has.
    const std::array<std::pair<const char*, const QString*>, 4> blankable{{
        {"year", &snapshot.year},
        {"bpm", &snapshot.bpm},
        {"grouping", &snapshot.grouping},
        {"comment", &snapshot.comment},
    }};
    for (const auto& [key, value] : blankable) {
        if (value->trimmed().isEmpty())
            captured.removeAll(QLatin1String(key));
    }
    snapshot.capturedFields = SnapshotKeys::sharedNameSet(captured);
}

// Must agree with operator==: equal snapshots have to hash alike, so a member left out of the
// comparison must not be added here.
size_t qHash(const RollbackMetadataSnapshot& snapshot, size_t seed)
{
    QtPrivate::QHashCombine combine;
    for (const auto& field : textFields)
        seed = combine(seed, snapshot.*field.member);
    seed = combine(seed, snapshot.compilation);
    seed = combine(seed, snapshot.duration);
    for (const auto& field : classicalFields) {
        const auto& value = snapshot.*field.member;
        // Hashing the presence flag first separates an absent value from an empty one.
        seed = combine(seed, value.has_value());
        if (value)
            seed = combine(seed, *value);
    }
    seed = combine(seed, snapshot.capturedFields.has_value());
    // Equal sets may iterate in different orders, so the names are combined in a way that does not
    // depend on order.
    if (snapshot.capturedFields)
        seed = combine(seed, qHashRangeCommutative(snapshot.capturedFields->begin(), snapshot.capturedFields->end()));
    return seed;
}

// With " A " the fallback is not looked at and the result is "A"; with " " and fallback " B " it
// is "B" if allowed. A blank fallback still gives an empty string.
QString trimmedSnapshotField(const QString& value, const QString& fallback, bool useFallback)
{
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    return useFallback ? fallback.trimmed() : QString();
}

// A captured blank comes back as an empty string, not as none, so callers can tell "was empty"
// from "not known".
std::optional<QString> capturedSnapshotValue(
    const std::optional<RollbackMetadataSnapshot>& snapshot, const QString& key)
{
    static const QHash<QString, QString RollbackMetadataSnapshot::*> detailFields = {
        {QStringLiteral("title"), &RollbackMetadataSnapshot::title},
        {QStringLiteral("artist"), &RollbackMetadataSnapshot::artist},
        {QStringLiteral("album"), &RollbackMetadataSnapshot::album},
        {QStringLiteral("album_artist"), &RollbackMetadataSnapshot::albumArtist},
        {QStringLiteral("composer"), &RollbackMetadataSnapshot::composer},
        {QStringLiteral("sort_album"), &RollbackMetadataSnapshot::sortAlbum},
        {QStringLiteral("sort_artist"), &RollbackMetadataSnapshot::sortArtist},
        {QStringLiteral("sort_album_artist"), &RollbackMetadataSnapshot::sortAlbumArtist},
        {QStringLiteral("track_number"), &RollbackMetadataSnapshot::trackNumber},
        {QStringLiteral("disc_number"), &RollbackMetadataSnapshot::discNumber},
        {QStringLiteral("genre"), &RollbackMetadataSnapshot::genre},
    };
    if (!snapshot || !snapshot->capturedFields || !snapshot->capturedFields->contains(key))
        return std::nullopt;
    const auto member = detailFields.constFind(key);
    if (member == detailFields.constEnd())
        return std::nullopt;
    return (*snapshot).*(*member);
}

} // namespace sorvi
