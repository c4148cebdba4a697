#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi::platform {

// Reading a file whose kind and size are not trusted: only a regular file
// (a link to one is followed) of at most maxBytes is read. Opening never
// blocks and nothing past the limit is read, so a link to an endless device,
// a named pipe or a huge file cannot hang the caller or exhaust memory.
struct BoundedRead
{
    enum class Status {
        Read,
        Missing, // nothing at the path (a dangling link included)
        NotRegular, // a device, pipe or socket
        TooLarge, // larger than the limit
        Failed, // present but could not be opened or read (a folder included)
    };
    Status status = Status::Missing;
    QByteArray data;
    QString error;

    bool ok() const { return status == Status::Read; }
};
BoundedRead readRegularFile(const QString& path, qint64 maxBytes);

// What tells one file from another without reading it: a file renamed into
// its place, or written in place, has another identity (the change time
// cannot be set back), so a file that still has the identity seen holds the
// bytes seen.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// Nothing for a missing path or one that is not a regular file.
std::optional<FileIdentity> fileIdentity(const QString& path);

// Opens path for reading only when it is a regular file itself: a symbolic
// link in its place (or a device, pipe or folder) is refused, so a planted
// link cannot pull in another file. error says why not.
bool openRegularFileNoFollow(QFile& file, const QString& path, QString* error = nullptr);

// Moves a file (or a link, not its target) out of the way as
// "<path>.<word>-<UTC time with milliseconds>", adding "-<n>" when that name
// is taken. Never replaces an existing file, even when other threads or
// processes keep files aside at the same moment. Returns the new path, or
// empty (and error) when the move failed.
QString moveAsideUniquely(const QString& path, const QString& word, QString* error = nullptr);

// Where an atomic replacement of path may put its new file. A link is
// followed to a regular file wherever that lies (a user may keep a file
// behind a link of their own), and that file is replaced, the link kept. A
// target that is not a regular file (a device, a pipe, a socket, a folder),
// at the path or through links, is refused; so is a dangling link, unless
// the file it names would be created inside danglingLinkRoot.
struct ReplacementTarget
{
    QString path; // the file to replace or create; empty when refused
    QString refusal; // why nothing may be written there

    bool refused() const { return path.isEmpty(); }
};
ReplacementTarget replacementTarget(const QString& path, const QString& danglingLinkRoot);

// Test seam: the file type (the S_IFMT bits) that replacementTarget sees at a
// path in place of the real one, or nullopt for the real one. Tests plant a
// device node this way: they cannot always make one, even as root. Empty
// restores the real types.
using FileTypeOverride = std::function<std::optional<unsigned>(const QString& path)>;
void setFileTypeOverride(FileTypeOverride override);

// Removes what an interrupted atomic replacement of path left beside it: the
// regular files named "<file name>.XXXXXX" (six letters or digits) that the
// atomic writer renames into place. Call only while nothing else is
// replacing path. Returns the paths removed.
QStringList removeInterruptedReplacements(const QString& path);
// The same files, found but left in place.
QStringList findInterruptedReplacements(const QString& path);
// The same for every file of folder whose name ends with targetSuffix, the
// files themselves present or not.
QStringList removeInterruptedReplacementsIn(const QString& folder, const QString& targetSuffix);

} // namespace sorvi::platform
