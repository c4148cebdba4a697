#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <stdexcept>

namespace sorvi::platform {

// The database cannot be opened or read; what() is the description (UTF-8).
class MusicLibraryDatabaseError : public std::runtime_error
{
public:
    explicit MusicLibraryDatabaseError(const QString& description)
        : std::runtime_error(description.toStdString())
    { }
};

// The Music library database as far as the application reads it outside
// scripts: which album each track is filed under.
class MusicLibraryDatabase
{
public:
    virtual ~MusicLibraryDatabase() = default;
    // Track persistent ID -> album persistent ID, both as 16 upper-case
    // hexadecimal digits. Throws MusicLibraryDatabaseError when the database cannot be
    // opened.
    virtual QHash<QString, QString> albumMap() = 0;
};

// Reads the library file of the Music app stand-in (tests/support/musicsim):
// each track's "persistentID" and "albumPID". A move the stand-in recorded
// as "pendingAlbumPID" shows after its "pendingReads" further reads, as the
// real database shows a regrouped album a little later; the reader counts
// those reads down in the file.
class LibraryFileDatabase final : public MusicLibraryDatabase
{
public:
    explicit LibraryFileDatabase(QString path);
    QHash<QString, QString> albumMap() override;

private:
    QString m_path;
};

// Reads the script host's index of the user's music folders
// (by default musicLibraryIndexPath() at each read): each track's album as
// the host filed it.
class LibraryIndexDatabase final : public MusicLibraryDatabase
{
public:
    explicit LibraryIndexDatabase(QString path = {});
    QHash<QString, QString> albumMap() override;

private:
    QString m_path;
};

// A map held in memory; tests set it or give a function that answers each
// read (and may throw).
class InMemoryMusicLibraryDatabase final : public MusicLibraryDatabase
{
public:
    using Reader = std::function<QHash<QString, QString>(int readNumber)>;
    void setAlbumMap(QHash<QString, QString> map);
    void setReader(Reader reader);
    int reads() const;
    QHash<QString, QString> albumMap() override;

private:
    mutable QMutex m_mutex;
    QHash<QString, QString> m_map;
    Reader m_reader;
    int m_reads = 0;
};

// The installed database. Without one the simulator's file named by
// SORVI_MUSIC_LIBRARY_FILE is read; without that the script host's index.
MusicLibraryDatabase& musicLibraryDatabase();
void setMusicLibraryDatabase(MusicLibraryDatabase* database);

} // namespace sorvi::platform
