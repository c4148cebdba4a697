#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// The metadata of one track at one moment, as the journal and the Music write
// scripts exchange it. Numbers other than the duration are kept as text.
struct RollbackMetadataSnapshot
{
    QString title;
    QString artist;
    QString album;
    QString albumArtist;
    QString composer;
    QString genre;
    QString sortName;
    QString sortArtist;
    QString sortAlbum;
    QString sortAlbumArtist;
    QString sortComposer;
    QString trackNumber;
    QString trackCount;
    QString discNumber;
    QString discCount;
    QString year;
    QString bpm;
    QString grouping;
    QString comment;
    bool compilation = false;
    QString storeURL;
    double duration = 0;
    std::optional<QString> work;
    std::optional<QString> movement;
    std::optional<QString> movementNumber;
    std::optional<QString> movementCount;
    // JSON keys of the fields really captured; a restore writes back only these.
    std::optional<QSet<QString>> capturedFields;

    QJsonObject toJson() const;
    // Fails (nullopt, error set) only on a member of the wrong JSON type;
    // missing and null members take their defaults.
    static std::optional<RollbackMetadataSnapshot> fromJson(const QJsonObject& object, QString* error = nullptr);

    friend bool operator==(const RollbackMetadataSnapshot&, const RollbackMetadataSnapshot&) = default;
};

size_t qHash(const RollbackMetadataSnapshot& snapshot, size_t seed = 0);

namespace SnapshotKeys {
// The twenty-six field members (everything but "captured_fields").
const QStringList& fieldKeys();
// Fields whose blank value means "unknown", so a blank is never captured.
bool isBlankMeansUnknown(QStringView key);
inline constexpr auto CapturedFields = "captured_fields";

// How a field member is held, for readers that walk an object once.
enum class Kind { Text, Compilation, Duration, Classical };
struct Field
{
    Kind kind;
    QString RollbackMetadataSnapshot::*text = nullptr;
    std::optional<QString> RollbackMetadataSnapshot::*optional = nullptr;
};
// nullptr for a key that names no field.
const Field* field(const QString& key);

// One shared set per distinct list of names: snapshots mostly capture the
// same fields, and a long history holds many of them.
QSet<QString> sharedNameSet(const QStringList& names);
// Sets the captured fields a reading gives: the names given, or the fields
// present in key order, less the blank unknown-meaning ones.
void settleCapturedFields(RollbackMetadataSnapshot& snapshot, QStringList captured);
} // namespace SnapshotKeys

// value trimmed when non-empty; else the trimmed fallback when allowed; else "".
QString trimmedSnapshotField(const QString& value, const QString& fallback, bool useFallback);

// The value the snapshot recorded for a detail key ("title", "artist",
// "album", "album_artist", "composer", "sort_album", "sort_artist",
// "sort_album_artist", "track_number", "disc_number", "genre"): none without
// a snapshot, without a captured-fields set, when the set lacks the key, or
// for any other key. A field that was not captured holds a default, not
// what the track had.
std::optional<QString> capturedSnapshotValue(
    const std::optional<RollbackMetadataSnapshot>& snapshot, const QString& key);

} // namespace sorvi
