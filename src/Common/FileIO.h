#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi {

// Replaces path with data in one step (temporary file in the same folder,
// then rename). Creates missing folders. On failure the old file is intact
// and error (if given) says why. permissions, when given, are the new file's
// from the start. A link at path is followed to a regular file, which is
// replaced; one to anything else, or a dangling one whose target lies outside
// the data folder, is refused and logged, and nothing is written.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
    std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Puts the contents into the temporary file a piece at a time; false when a
// piece could not be written.
using FileContentWriter = std::function<bool(QIODevice& file)>;
// Contents already held whole; bytes must outlive the writer.
FileContentWriter wholeContents(const QByteArray& bytes);
// The same replacement for contents too large to hold at once: what writer
// puts into the file takes the old one's place only when all of it was
// written.
bool writeFileAtomically(const QString& path, const FileContentWriter& writer, QString* error = nullptr,
    std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Removes, and logs with the tag, the temporary files an atomic write of
// path cut short by a kill left beside it. Call when a store opens, where no
// write of that file can be under way. Returns the paths removed.
QStringList removeInterruptedWrites(const QString& path, const QString& logTag);

// Far above any file the application keeps; anything larger is damage.
inline constexpr qint64 DefaultReadLimit = qint64(512) << 20;

// The whole file, or nullopt when it is missing, unreadable, not a regular
// file (a device, a pipe) or larger than maxBytes. Never blocks on a pipe and
// never reads past the limit.
std::optional<QByteArray> readWholeFile(
    const QString& path, QString* error = nullptr, qint64 maxBytes = DefaultReadLimit);

// Moves a file the application could not use out of the way instead of
// overwriting it: "<path>.unreadable-<UTC timestamp>", with a counter when
// that name is taken; never replaces another kept-aside copy. Returns the new
// path, or empty when the move failed.
QString keepFileAside(const QString& path, const QString& suffixWord = QStringLiteral("unreadable"));

// Test seam: consulted after an atomic write has written its temporary file
// and before it takes the place of the old one; an error text makes the write
// fail there, as a full disk or a read-only folder would (tests run as root,
// which ignores permissions). Empty restores normal writes.
using AtomicWriteFault = std::function<std::optional<QString>(const QString& path)>;
void setAtomicWriteFault(AtomicWriteFault fault);

// What became of one path a clean-up tried to remove.
struct PathRemoval
{
    enum class Outcome { removed, missing, failed };
    QString path;
    Outcome outcome = Outcome::missing;
    QString error; // why it failed
};

// Removes a file, or a folder with its contents; nothing there is "missing".
// A folder removed only in part is "failed".
PathRemoval removePath(const QString& path);

// Test seam: consulted before each removal; an error text makes it fail
// without touching the path (tests run as root, which ignores
// permissions). Empty restores normal removals.
using RemovalFault = std::function<std::optional<QString>(const QString& path)>;
void setRemovalFault(RemovalFault fault);

} // namespace sorvi
