#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace sorvi {

// Replaces path with data in one step (temporary file in the same folder,
// then rename). Creates missing folders. On failure the old file is intact
// and error (if given) says why.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// The whole file, or nullopt when it is missing or unreadable.
std::optional<QByteArray> readWholeFile(const QString& path, QString* error = nullptr);

// Moves a file the application could not use out of the way instead of
// overwriting it: "<path>.unreadable-<UTC timestamp>". Returns the new path,
// or empty when the rename failed.
QString keepFileAside(const QString& path, const QString& suffixWord = QStringLiteral("unreadable"));

} // namespace sorvi
