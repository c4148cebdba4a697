#pragma once

#include "Common/FileIO.h"

#include <QJsonObject>
#include <QString>

namespace sorvi::GuardedStoreWrite {

// What a store found when it read its file before writing.
enum class Previous {
    Usable, // missing, or read and decoded
    Unusable, // present but unreadable or undecodable: keep it aside first
};

// Replaces a store file with object, atomically, unless the file there was
// written by a newer build (never overwritten). A file whose contents the
// store could not use is moved aside ("<name>.unreadable-<time>") and logged
// before the new one is written; when that move fails nothing is written.
// Returns true when the file was written.
bool replace(
    const QString& path, const QString& label, const QJsonObject& object, Previous previous, const QString& logTag);
// The same for an object already encoded as compact JSON.
bool replace(
    const QString& path, const QString& label, const QByteArray& json, Previous previous, const QString& logTag);
// The same for JSON the writer puts into the file a piece at a time.
bool replace(
    const QString& path, const QString& label, const FileContentWriter& json, Previous previous, const QString& logTag);

// The present time in seconds since 1970, from the platform clock.
double nowSeconds();

} // namespace sorvi::GuardedStoreWrite
