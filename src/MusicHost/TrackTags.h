#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace sorvi::musichost {

// How a track property's value is kept: text ("" when absent), a whole
// number (0 when absent), a flag, or seconds.
enum class TagKind { Text, Number, Flag, Seconds };

// One track property the scripts read from a file's tags, by its scripting
// name; `column` is its column in the index.
struct TagProperty
{
    const char* name;
    const char* column;
    TagKind kind;
    bool writable;
};

// Every tag-backed track property, in the index's column order.
const std::vector<TagProperty>& tagProperties();
const TagProperty* tagProperty(const QString& name);

// The value a script's assignment stands for, in the property's own kind;
// nullopt when it cannot be one (text for a number, say).
std::optional<QVariant> coerceTagValue(const TagProperty& property, const QVariant& value);

// What TagLib read from one file: every tag property in the order of
// tagProperties() (absent ones at their empty value), whether its format can
// be written, and a key of its stream and fields that survives a rename
// (with the file's size, it tells the same file under a new name).
struct TrackTags
{
    QVariantList values;
    bool writable = false;
    QString contentKey;

    QVariant value(const QString& name) const;
    QString text(const char* name) const { return value(QLatin1String(name)).toString(); }
    QVariantMap toMap() const;
};

// nullopt when TagLib does not know the file or cannot parse it.
std::optional<TrackTags> readTrackTags(const QString& path);

// Why a file did not take a value: its format or state refuses it, or it
// could not be opened for writing.
struct TagWriteFailure
{
    enum class Cause { Refused, Permission };
    Cause cause = Cause::Refused;
    QString why;
};

// Writes one property into the file at `path` in place, changing only the
// fields of that property. Returns nothing on success.
std::optional<TagWriteFailure> writeTrackTag(const QString& path, const TagProperty& property, const QVariant& value);

// The file name endings the host takes for audio files.
bool isAudioFileName(const QString& fileName);

} // namespace sorvi::musichost
