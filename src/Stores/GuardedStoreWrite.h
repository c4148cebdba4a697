#pragma once

#include "Common/FileIO.h"
#include "platform/FileSafety.h"

#include <QJsonObject>
#include <QString>

#include <optional>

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
// checked, when given, is the file as the store read it and the guard let it
// through: while the file keeps that identity it is not read again.
bool replace(const QString& path, const QString& label, const FileContentWriter& json, Previous previous,
    const QString& logTag, const std::optional<platform::FileIdentity>& checked = std::nullopt);

// The present time in seconds since 1970, from the platform clock.
double nowSeconds();

} // namespace sorvi::GuardedStoreWrite
