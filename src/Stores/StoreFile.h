#pragma once

#include "Common/FileIO.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <optional>

namespace sorvi::StoreFile {

// The envelope members every store file carries.
inline constexpr auto VersionKey = "version";
inline constexpr auto ProducerVersionKey = "producer_version";
inline constexpr auto ProducerBuildKey = "producer_build";

// Sets "version", "producer_version" and "producer_build" to this build's.
void stamp(QJsonObject& object, int schemaVersion);

enum class LoadStatus {
    Missing, // no file
    Unreadable, // exists but could not be read
    Refused, // written by a newer build (already reported)
    Loaded,
};

struct LoadResult
{
    LoadStatus status = LoadStatus::Missing;
    QByteArray data;
};

// Reads a store file and runs the newer-build guard on it.
LoadResult load(const QString& path, const QString& label);

// Parses data as a JSON object; nullopt when it is not one.
std::optional<QJsonObject> parseObject(const QByteArray& data);

// Writes the object atomically (compact JSON). Logs a failure with the tag
// and returns false.
bool writeObject(const QString& path, const QJsonObject& object, const QString& logTag);
// The same for an object already encoded.
bool writeJson(const QString& path, const QByteArray& json, const QString& logTag);
// The same for JSON the writer puts into the file a piece at a time.
bool writeJson(const QString& path, const FileContentWriter& json, const QString& logTag);

// Moves a file that could not be decoded out of the way before a store
// starts afresh, and logs where it went, so no data is silently lost.
QString keepUnreadableAside(const QString& path, const QString& logTag);

// The track IDs a store is asked to drop, trimmed, blank ones left out.
QSet<QString> trimmedIDs(const QSet<QString>& persistentIDs);

} // namespace sorvi::StoreFile
