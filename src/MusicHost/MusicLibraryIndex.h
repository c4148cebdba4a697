#pragma once

#include "platform/LocalFileState.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <stdexcept>

namespace sorvi::musichost {

// The index cannot be opened, read or updated; what() is the description.
class MusicLibraryIndexError : public std::runtime_error
{
public:
    explicit MusicLibraryIndexError(const QString& description)
        : std::runtime_error(description.toStdString())
    { }
};

// A track write the file did not take; nothing was changed. The number is
// the script error the setter fails with.
class TrackWriteRefused : public std::runtime_error
{
public:
    static constexpr int CantSet = -10006;
    // The file is read-only or locked, or its folder cannot be written.
    static constexpr int FilePermission = -54;
    // The value is not one the property (or the file) can keep.
    static constexpr int Parameter = -50;

    explicit TrackWriteRefused(const QString& description, int errorNumber = CantSet)
        : std::runtime_error(description.toStdString())
        , m_errorNumber(errorNumber)
    { }
    int errorNumber() const { return m_errorNumber; }

private:
    int m_errorNumber;
};

// The library of the audio files under the music folders: an SQLite index
// of their tags plus what only the library knows (persistent and database
// IDs, date added, album filing, playlists). Scans read only files whose size
// or modification time changed; a file that moved keeps its IDs when its
// tags and stream did not change; a file that is gone leaves the library.
// Scans also clear what killed writes left beside the files: a copy is
// removed, a file cut off while written in place gets its old bytes back.
class MusicLibraryIndex
{
public:
    struct ScanReport
    {
        int added = 0;
        int updated = 0;
        int moved = 0;
        int removed = 0;
        int unchanged = 0;
    };
    // Points of a track write where a test makes it fail as the system
    // would: TagLib could not save the copy, the process died before the
    // copy replaced the file, or (a file with more than one link, written in
    // place) before the new bytes went over the old ones.
    enum class WriteStage { Saved, Replacing, Overwriting };
    using WriteFault = std::function<bool(WriteStage stage, const QString& copy)>;
    // Whether a file may be written now: this user's permission and the
    // immutable attribute.
    using FileStateReader = std::function<platform::LocalFileState(const QString& path)>;

    MusicLibraryIndex(QString indexPath, QStringList folders);
    ~MusicLibraryIndex();
    MusicLibraryIndex(const MusicLibraryIndex&) = delete;
    MusicLibraryIndex& operator=(const MusicLibraryIndex&) = delete;

    // Creates the index (and its folder) when missing. Throws MusicLibraryIndexError.
    void open();
    ScanReport scan();

    QString libraryPersistentID() const { return m_libraryPersistentID; }
    int trackCount();
    // One property of every track in database-ID order; a property the
    // library does not know reads as null for each track. With ids, the
    // database ID of each row too.
    QVariantList column(const QString& property, QList<qint64>* ids = nullptr);
    // Every playlist: "persistentID", "name" and "tracks" (member PIDs).
    QList<QVariantMap> playlists();
    // A new, empty playlist of that name (names need not be unique).
    void makePlaylist(const QString& name);
    // Appends the track with that database ID to the first playlist of that
    // name. Throws MusicLibraryIndexError, also when there is none.
    void addToPlaylist(const QString& name, qint64 trackID);

    // Writes one property of the track with that database ID into its file
    // (on a copy that then replaces it) and into the index; answers the
    // track's tag values as read back from the file. Throws TrackWriteRefused.
    QVariantMap setTrackProperty(qint64 id, const QString& property, const QVariant& value);
    void setWriteFault(WriteFault fault) { m_writeFault = std::move(fault); }
    void setFileStateReader(FileStateReader reader) { m_fileState = std::move(reader); }

    // Whether a file name is one of the host's own work files (a copy being
    // written, or the old bytes of a file written in place).
    static bool isWorkFileName(const QString& fileName);

private:
    QSqlDatabase database() const;
    void refile(qint64 id);
    void finishInterruptedWrites();
    void overwriteInPlace(const QString& path, int newBytes, const QString& refused);

    QString m_indexPath;
    QStringList m_folders;
    QString m_connection;
    QString m_libraryPersistentID;
    WriteFault m_writeFault;
    FileStateReader m_fileState;
};

} // namespace sorvi::musichost
