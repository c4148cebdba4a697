#include "MusicHost/MusicLibraryIndex.h"

#include "MusicHost/TrackTags.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvi::musichost {
namespace {

constexpr int schemaVersion = 1;

QString newPersistentID()
{
    quint64 value = 0;
    // The global generator is seeded from the system once: a read of the
    // system's source per track costs a system call on every insert.
    while (value == 0)
        value = QRandomGenerator::global()->generate64();
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0')).toUpper();
}

// A file that vanished and one that appeared in the same scan are one file
// moved when their bytes are the same size and read alike.
QString movedKey(const QString& contentKey, qint64 size)
{
    return QString::number(size) + QLatin1Char(':') + contentKey;
}

struct FileStamp
{
    qint64 size = 0;
    qint64 modified = 0;
};

FileStamp stampOf(const QFileInfo& info) { return {info.size(), info.lastModified().toMSecsSinceEpoch()}; }

QString joinKey(const QStringList& parts) { return parts.join(QChar(0x1f)); }

// The album a new or changed file is filed under: its tags exactly, the
// compilation flag included, as the library files albums.
QString filingKey(const QString& album, const QString& albumArtist, const QString& artist, bool compilation)
{
    return joinKey(
        {album, albumArtist.isEmpty() ? artist : albumArtist, compilation ? QStringLiteral("1") : QStringLiteral("0")});
}

QString filingKey(const TrackTags& tags)
{
    return filingKey(tags.text("album"), tags.text("albumArtist"), tags.text("artist"),
        tags.value(QStringLiteral("compilation")).toBool());
}

// The album a track belongs to as people see it; a write files the track
// under the album most of its group is filed under.
QString groupKey(const TrackTags& tags)
{
    const QString albumArtist = tags.text("albumArtist").trimmed();
    return joinKey({tags.text("album").trimmed(), albumArtist.isEmpty() ? tags.text("artist").trimmed() : albumArtist});
}

const QString groupIndexStatement = QStringLiteral("CREATE INDEX tracks_group ON tracks (group_key)");

QString tagColumns()
{
    QStringList columns;
    for (const TagProperty& property : tagProperties())
        columns.append(QLatin1String(property.column));
    return columns.join(QStringLiteral(", "));
}

QString columnType(TagKind kind)
{
    switch (kind) {
    case TagKind::Text:
        return QStringLiteral("TEXT NOT NULL DEFAULT ''");
    case TagKind::Number:
    case TagKind::Flag:
        return QStringLiteral("INTEGER NOT NULL DEFAULT 0");
    case TagKind::Seconds:
        return QStringLiteral("REAL NOT NULL DEFAULT 0");
    }
    return {};
}

QVariant columnValue(const TagProperty& property, const QVariant& value)
{
    switch (property.kind) {
    case TagKind::Flag:
        return value.toBool() ? 1 : 0;
    case TagKind::Text:
        // A null text would bind as SQL NULL.
        return value.toString().isNull() ? QStringLiteral("") : value.toString();
    case TagKind::Number:
    case TagKind::Seconds:
        return value;
    }
    return value;
}

QVariant fromColumn(TagKind kind, const QVariant& stored)
{
    switch (kind) {
    case TagKind::Text:
        return stored.toString();
    case TagKind::Number:
        return stored.toInt();
    case TagKind::Flag:
        return stored.toInt() != 0;
    case TagKind::Seconds:
        return stored.toDouble();
    }
    return {};
}

void exec(QSqlQuery& query, const char* what)
{
    if (!query.exec())
        throw MusicLibraryIndexError(QStringLiteral("The music library index could not %1: %2")
                                         .arg(QLatin1String(what), query.lastError().text()));
}

// A prepared statement on the connection's own SQLite handle: the scan binds
// some thirty values per file, and Qt's binding costs more than reading the
// file's tags does.
class RowStatement
{
public:
    explicit RowStatement(const QSqlDatabase& db)
    {
        const QVariant handle = db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_db = *static_cast<sqlite3* const*>(handle.constData());
    }
    ~RowStatement() { sqlite3_finalize(m_statement); }
    RowStatement(const RowStatement&) = delete;
    RowStatement& operator=(const RowStatement&) = delete;

    void prepare(const QString& sql)
    {
        if (!m_db || sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &m_statement, nullptr) != SQLITE_OK)
            throw MusicLibraryIndexError(QStringLiteral("The music library index could not be prepared: %1")
                                             .arg(m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString()));
    }

    void addBindValue(const QVariant& value)
    {
        const int index = ++m_bound;
        switch (value.typeId()) {
        case QMetaType::QString: {
            const QString text = value.toString();
            sqlite3_bind_text16(m_statement, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::Double:
            sqlite3_bind_double(m_statement, index, value.toDouble());
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::LongLong:
            sqlite3_bind_int64(m_statement, index, value.toLongLong());
            break;
        default:
            sqlite3_bind_null(m_statement, index);
        }
    }

    bool exec()
    {
        const int step = sqlite3_step(m_statement);
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        m_bound = 0;
        return step == SQLITE_DONE;
    }

    QString errorText() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    int m_bound = 0;
};

void exec(RowStatement& statement, const char* what)
{
    if (!statement.exec())
        throw MusicLibraryIndexError(
            QStringLiteral("The music library index could not %1: %2").arg(QLatin1String(what), statement.errorText()));
}

void exec(QSqlDatabase db, const QString& statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        throw MusicLibraryIndexError(
            QStringLiteral("The music library index could not be prepared: %1").arg(query.lastError().text()));
}

bool syncFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The host's work files beside a track's file: "." + the file's name
// (shortened to fit the folder's name limit) + ".sorvi-" + 16 hexadecimal
// digits + ".tmp" for a copy being written, ".old" for the old bytes of a
// file written in place.
const QString copyEnding = QStringLiteral("tmp");
const QString oldBytesEnding = QStringLiteral("old");

QString workFilePath(const QString& original, const QString& ending)
{
    const QFileInfo info(original);
    const QString folder = info.absolutePath();
    const QString mark = QStringLiteral(".sorvi-") + newPersistentID() + QLatin1Char('.') + ending;
    long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    const qsizetype room = qsizetype(limit) - 1 - QFile::encodeName(mark).size();
    QString name = info.fileName();
    while (!name.isEmpty() && QFile::encodeName(name).size() > room)
        name.chop(name.size() > 1 && name.back().isLowSurrogate() ? 2 : 1);
    return folder + QStringLiteral("/.") + name + mark;
}

bool isPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A work file, open and locked (flock) for as long as this object holds it:
// a scan takes only unlocked work files for what a killed write left.
class WorkFile
{
public:
    WorkFile() = default;
    ~WorkFile() { close(); }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    // A new file with exactly these permissions; 0 or the errno.
    int create(const QString& path, mode_t mode)
    {
        m_path = path;
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd < 0)
            return errno;
        ::fchmod(m_fd, mode);
        ::flock(m_fd, LOCK_EX | LOCK_NB);
        return 0;
    }

    // A work file left by another write; EWOULDBLOCK while its writer lives.
    int openExisting(const QString& path)
    {
        m_path = path;
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m_fd < 0)
            return errno;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close();
            return error;
        }
        return 0;
    }

    int fd() const { return m_fd; }
    QString path() const { return m_path; }

    // Deleted while still locked, so no other scan can take it meanwhile.
    void remove()
    {
        if (m_fd >= 0)
            ::unlink(QFile::encodeName(m_path).constData());
        close();
    }

    // Closing releases the lock; the file stays (renamed into place, or
    // left as a crash would leave it).
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// A descriptor closed when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int value)
        : fd(value)
    { }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Replaces the bytes of `to` with those of `from`, both from their start;
// 0 or the errno.
int copyBytes(int from, int to)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(from, buffer.data(), size_t(buffer.size()), offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(to, buffer.constData() + done, size_t(got - done), offset + done);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += put;
        }
        offset += got;
    }
    return ::ftruncate(to, offset) == 0 ? 0 : errno;
}

// What a walk of the music folders finds: the audio files (hidden entries
// skipped, links not followed, each path once) and the host's own work
// files.
struct FolderWalk
{
    QHash<QString, FileStamp> audioFiles;
    QStringList workFiles;
};

FolderWalk walkMusicFolders(const QStringList& folders)
{
    FolderWalk walk;
    QStringList pending = folders;
    while (!pending.isEmpty()) {
        QDirIterator it(pending.takeLast(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink())
                continue;
            const QString name = info.fileName();
            if (name.startsWith(QLatin1Char('.'))) {
                if (info.isFile() && MusicLibraryIndex::isWorkFileName(name))
                    walk.workFiles.append(info.absoluteFilePath());
            } else if (info.isDir()) {
                pending.append(info.absoluteFilePath());
            } else if (info.isFile() && isAudioFileName(name)) {
                walk.audioFiles.insert(info.absoluteFilePath(), stampOf(info));
            }
        }
    }
    return walk;
}

} // namespace

MusicLibraryIndex::MusicLibraryIndex(QString indexPath, QStringList folders)
    : m_indexPath(std::move(indexPath))
    , m_folders(std::move(folders))
    , m_connection(QStringLiteral("sorvi-music-index-%1").arg(quintptr(this), 0, 16))
{ }

MusicLibraryIndex::~MusicLibraryIndex()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase MusicLibraryIndex::database() const { return QSqlDatabase::database(m_connection, false); }

void MusicLibraryIndex::open()
{
    if (!QDir().mkpath(QFileInfo(m_indexPath).absolutePath()))
        throw MusicLibraryIndexError(QStringLiteral("The music library index folder could not be made."));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_indexPath);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open())
        throw MusicLibraryIndexError(
            QStringLiteral("The music library index could not be opened: %1").arg(db.lastError().text()));
    exec(db, QStringLiteral("PRAGMA foreign_keys = ON"));
    exec(db, QStringLiteral("PRAGMA synchronous = FULL"));
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next())
        throw MusicLibraryIndexError(QStringLiteral("The music library index could not be read."));
    const int found = version.value(0).toInt();
    if (found > schemaVersion)
        throw MusicLibraryIndexError(QStringLiteral("The music library index was written by a newer version."));
    if (found < schemaVersion) {
        QStringList columns;
        for (const TagProperty& property : tagProperties())
            columns.append(QLatin1String(property.column) + QLatin1Char(' ') + columnType(property.kind));
        db.transaction();
        exec(db, QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
        exec(db,
            QStringLiteral("CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, persistent_id TEXT NOT NULL "
                           "UNIQUE, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, modified INTEGER NOT NULL, "
                           "content_key TEXT NOT NULL, writable INTEGER NOT NULL, date_added INTEGER NOT NULL, "
                           "album_pid TEXT NOT NULL, group_key TEXT NOT NULL, %1)")
                .arg(columns.join(QStringLiteral(", "))));
        exec(db, groupIndexStatement);
        exec(db,
            QStringLiteral("CREATE TABLE playlists (id INTEGER PRIMARY KEY AUTOINCREMENT, persistent_id TEXT NOT NULL "
                           "UNIQUE, name TEXT NOT NULL)"));
        exec(db,
            QStringLiteral("CREATE TABLE playlist_tracks (playlist_id INTEGER NOT NULL REFERENCES playlists (id) ON "
                           "DELETE CASCADE, position INTEGER NOT NULL, track_id INTEGER NOT NULL REFERENCES tracks "
                           "(id) ON DELETE CASCADE, PRIMARY KEY (playlist_id, position))"));
        QSqlQuery meta(db);
        meta.prepare(QStringLiteral("INSERT INTO meta (key, value) VALUES ('library_persistent_id', ?)"));
        meta.addBindValue(newPersistentID());
        exec(meta, "be created");
        exec(db, QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
        if (!db.commit())
            throw MusicLibraryIndexError(
                QStringLiteral("The music library index could not be created: %1").arg(db.lastError().text()));
    }
    // Files written in place whose old bytes are kept beside them until the
    // new ones are synced; known to older indexes too, so no new version.
    exec(
        db, QStringLiteral("CREATE TABLE IF NOT EXISTS in_place_writes (backup TEXT PRIMARY KEY, path TEXT NOT NULL)"));
    QSqlQuery library(db);
    if (!library.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'library_persistent_id'")) || !library.next())
        throw MusicLibraryIndexError(QStringLiteral("The music library index has no library ID."));
    m_libraryPersistentID = library.value(0).toString();
}

MusicLibraryIndex::ScanReport MusicLibraryIndex::scan()
{
    QSqlDatabase db = database();
    finishInterruptedWrites();
    FolderWalk walk = walkMusicFolders(m_folders);
    // A copy nobody holds is what a killed write left.
    for (const QString& path : std::as_const(walk.workFiles)) {
        WorkFile leftover;
        if (path.endsWith(QLatin1Char('.') + copyEnding) && leftover.openExisting(path) == 0)
            leftover.remove();
    }
    QHash<QString, FileStamp>& files = walk.audioFiles;
    ScanReport report;

    struct Known
    {
        qint64 id;
        QString path;
        QString contentKey;
    };
    QList<Known> changed;
    QMultiHash<QString, Known> vanished;
    {
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        if (!rows.exec(QStringLiteral("SELECT id, path, size, modified, content_key FROM tracks")))
            throw MusicLibraryIndexError(QStringLiteral("The music library index could not be read."));
        while (rows.next()) {
            const Known known{rows.value(0).toLongLong(), rows.value(1).toString(), rows.value(4).toString()};
            const auto it = files.constFind(known.path);
            if (it == files.constEnd()) {
                vanished.insert(movedKey(known.contentKey, rows.value(2).toLongLong()), known);
                continue;
            }
            if (it->size == rows.value(2).toLongLong() && it->modified == rows.value(3).toLongLong())
                ++report.unchanged;
            else
                changed.append(known);
            files.erase(it);
        }
    }
    if (changed.isEmpty() && vanished.isEmpty() && files.isEmpty())
        return report;

    // Album filing of the files read below: the album their exact tags
    // already name, else a new one.
    QHash<QString, QString> albums;
    auto loadAlbums = [&] {
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        rows.exec(QStringLiteral("SELECT album_pid, album, album_artist, artist, compilation FROM tracks ORDER BY id"));
        while (rows.next()) {
            albums.insert(filingKey(rows.value(1).toString(), rows.value(2).toString(), rows.value(3).toString(),
                              rows.value(4).toBool()),
                rows.value(0).toString());
        }
    };
    auto albumFor = [&](const TrackTags& tags) {
        const QString key = filingKey(tags);
        auto it = albums.find(key);
        if (it == albums.end())
            it = albums.insert(key, newPersistentID());
        return *it;
    };

    const QString columns = tagColumns();
    QStringList placeholders;
    QStringList assignments;
    for (const TagProperty& property : tagProperties()) {
        placeholders.append(QStringLiteral("?"));
        assignments.append(QLatin1String(property.column) + QStringLiteral(" = ?"));
    }
    RowStatement insert(db);
    RowStatement update(db);
    auto bindTags = [](RowStatement& query, const TrackTags& tags) {
        for (size_t i = 0; i < tagProperties().size(); ++i)
            query.addBindValue(columnValue(tagProperties()[i], tags.values.value(qsizetype(i))));
    };
    auto updateRow = [&](qint64 id, const QString& path, const TrackTags& tags) {
        const FileStamp stamp = stampOf(QFileInfo(path));
        update.addBindValue(path);
        update.addBindValue(stamp.size);
        update.addBindValue(stamp.modified);
        update.addBindValue(tags.contentKey);
        update.addBindValue(tags.writable ? 1 : 0);
        update.addBindValue(albumFor(tags));
        update.addBindValue(groupKey(tags));
        bindTags(update, tags);
        update.addBindValue(id);
        exec(update, "be updated");
    };

    if (!db.transaction())
        throw MusicLibraryIndexError(QStringLiteral("The music library index is busy."));
    // A first full index builds the group index once after the rows, not
    // row by row.
    const bool firstIndex = changed.isEmpty() && vanished.isEmpty() && report.unchanged == 0;
    try {
        if (firstIndex)
            exec(db, QStringLiteral("DROP INDEX tracks_group"));
        loadAlbums();
        insert.prepare(QStringLiteral("INSERT INTO tracks (persistent_id, path, size, modified, content_key, writable, "
                                      "date_added, album_pid, group_key, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, %2)")
                           .arg(columns, placeholders.join(QStringLiteral(", "))));
        update.prepare(QStringLiteral("UPDATE tracks SET path = ?, size = ?, modified = ?, content_key = ?, writable "
                                      "= ?, album_pid = ?, group_key = ?, %1 WHERE id = ?")
                           .arg(assignments.join(QStringLiteral(", "))));
        RowStatement remove(db);
        remove.prepare(QStringLiteral("DELETE FROM tracks WHERE id = ?"));
        auto removeRow = [&](qint64 id) {
            remove.addBindValue(id);
            exec(remove, "be updated");
            ++report.removed;
        };

        for (const Known& known : std::as_const(changed)) {
            const std::optional<TrackTags> tags = readTrackTags(known.path);
            if (!tags) {
                removeRow(known.id);
                continue;
            }
            updateRow(known.id, known.path, *tags);
            ++report.updated;
        }

        QStringList added = files.keys();
        added.sort();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const QString& path : std::as_const(added)) {
            const std::optional<TrackTags> tags = readTrackTags(path);
            if (!tags)
                continue;
            const auto moved = vanished.find(movedKey(tags->contentKey, files.value(path).size));
            if (moved != vanished.end()) {
                updateRow(moved->id, path, *tags);
                vanished.erase(moved);
                ++report.moved;
                continue;
            }
            const FileStamp& stamp = files.value(path);
            insert.addBindValue(newPersistentID());
            insert.addBindValue(path);
            insert.addBindValue(stamp.size);
            insert.addBindValue(stamp.modified);
            insert.addBindValue(tags->contentKey);
            insert.addBindValue(tags->writable ? 1 : 0);
            insert.addBindValue(now);
            insert.addBindValue(albumFor(*tags));
            insert.addBindValue(groupKey(*tags));
            bindTags(insert, *tags);
            exec(insert, "be updated");
            ++report.added;
        }
        for (const Known& gone : std::as_const(vanished))
            removeRow(gone.id);
        if (firstIndex)
            exec(db, groupIndexStatement);
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw MusicLibraryIndexError(
            QStringLiteral("The music library index could not be saved: %1").arg(db.lastError().text()));
    return report;
}

int MusicLibraryIndex::trackCount()
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM tracks")) || !query.next())
        throw MusicLibraryIndexError(QStringLiteral("The music library index could not be read."));
    return query.value(0).toInt();
}

QVariantList MusicLibraryIndex::column(const QString& property, QList<qint64>* ids)
{
    QString column;
    TagKind kind = TagKind::Text;
    if (const TagProperty* tag = tagProperty(property)) {
        column = QLatin1String(tag->column);
        kind = tag->kind;
    } else if (property == QLatin1String("persistentID")) {
        column = QStringLiteral("persistent_id");
    } else if (property == QLatin1String("id") || property == QLatin1String("databaseID")) {
        column = QStringLiteral("id");
        kind = TagKind::Number;
    } else if (property == QLatin1String("location")) {
        column = QStringLiteral("path");
    } else if (property == QLatin1String("dateAdded")) {
        column = QStringLiteral("date_added");
    } else if (property == QLatin1String("class")) {
        column = QStringLiteral("'fileTrack'");
    } else {
        column = QStringLiteral("NULL");
    }
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1, id FROM tracks ORDER BY id").arg(column)))
        throw MusicLibraryIndexError(QStringLiteral("The music library index could not be read."));
    QVariantList values;
    const bool known = column != QLatin1String("NULL");
    const bool date = property == QLatin1String("dateAdded");
    const bool id = column == QLatin1String("id");
    while (query.next()) {
        if (ids)
            ids->append(query.value(1).toLongLong());
        const QVariant stored = query.value(0);
        if (!known)
            values.append(QVariant::fromValue(nullptr));
        else if (date)
            values.append(QDateTime::fromMSecsSinceEpoch(stored.toLongLong(), Qt::UTC));
        else if (id)
            values.append(stored.toLongLong());
        else
            values.append(fromColumn(kind, stored));
    }
    return values;
}

QList<QVariantMap> MusicLibraryIndex::playlists()
{
    QList<QVariantMap> playlists;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT p.id, p.persistent_id, p.name, t.persistent_id FROM playlists p LEFT JOIN "
                                   "playlist_tracks m ON m.playlist_id = p.id LEFT JOIN tracks t ON t.id = m.track_id "
                                   "ORDER BY p.id, m.position")))
        throw MusicLibraryIndexError(QStringLiteral("The music library index could not be read."));
    qint64 current = -1;
    while (query.next()) {
        if (query.value(0).toLongLong() != current) {
            current = query.value(0).toLongLong();
            playlists.append({{QStringLiteral("persistentID"), query.value(1).toString()},
                {QStringLiteral("name"), query.value(2).toString()}, {QStringLiteral("tracks"), QStringList{}}});
        }
        if (!query.value(3).isNull()) {
            QStringList members = playlists.last().value(QStringLiteral("tracks")).toStringList();
            members.append(query.value(3).toString());
            playlists.last().insert(QStringLiteral("tracks"), members);
        }
    }
    return playlists;
}

void MusicLibraryIndex::makePlaylist(const QString& name)
{
    QSqlQuery insert(database());
    insert.prepare(QStringLiteral("INSERT INTO playlists (persistent_id, name) VALUES (?, ?)"));
    insert.addBindValue(newPersistentID());
    insert.addBindValue(name);
    exec(insert, "make the playlist");
}

void MusicLibraryIndex::addToPlaylist(const QString& name, qint64 trackID)
{
    QSqlQuery find(database());
    find.prepare(QStringLiteral("SELECT id FROM playlists WHERE name = ? ORDER BY id LIMIT 1"));
    find.addBindValue(name);
    exec(find, "find the playlist");
    if (!find.next())
        throw MusicLibraryIndexError(QStringLiteral("Can't get object."));
    QSqlQuery insert(database());
    insert.prepare(QStringLiteral("INSERT INTO playlist_tracks (playlist_id, position, track_id) SELECT ?, "
                                  "COALESCE(MAX(position), -1) + 1, ? FROM playlist_tracks WHERE playlist_id = ?"));
    insert.addBindValue(find.value(0));
    insert.addBindValue(trackID);
    insert.addBindValue(find.value(0));
    exec(insert, "add to the playlist");
}

QVariantMap MusicLibraryIndex::setTrackProperty(qint64 id, const QString& name, const QVariant& value)
{
    const QString refused = QStringLiteral("Can't set %1.").arg(name);
    const TagProperty* property = tagProperty(name);
    if (!property || !property->writable)
        throw TrackWriteRefused(refused);
    const std::optional<QVariant> wanted = coerceTagValue(*property, value);
    if (!wanted)
        throw TrackWriteRefused(
            refused + QStringLiteral(" Parameter error: the value has the wrong type."), TrackWriteRefused::Parameter);

    QSqlDatabase db = database();
    QSqlQuery row(db);
    row.prepare(QStringLiteral("SELECT path FROM tracks WHERE id = ?"));
    row.addBindValue(id);
    if (!row.exec() || !row.next())
        throw TrackWriteRefused(QStringLiteral("Can't get object."));
    const QString path = row.value(0).toString();

    // Asked now, not at the last scan: a chmod changes neither the file's
    // size nor its time.
    const platform::LocalFileState state = m_fileState ? m_fileState(path) : platform::localFileState(path);
    struct stat original = {};
    if (!state.exists || ::stat(QFile::encodeName(path).constData(), &original) != 0)
        throw TrackWriteRefused(refused + QStringLiteral(" The file is missing."));
    if (state.locked)
        throw TrackWriteRefused(
            refused + QStringLiteral(" File permission error: the file is locked."), TrackWriteRefused::FilePermission);
    if (!state.writable)
        throw TrackWriteRefused(refused + QStringLiteral(" File permission error: the file is read-only."),
            TrackWriteRefused::FilePermission);

    // The change is made on a copy beside the file, read back and flushed;
    // only then does it replace the original (renamed over it, or, for a
    // file with more than one link, written over it with the old bytes kept
    // aside): a failure or a crash at any point leaves the original as it was.
    WorkFile copy;
    auto fail = [&](const QString& why, int number = TrackWriteRefused::CantSet) {
        copy.remove();
        throw TrackWriteRefused(refused + QLatin1Char(' ') + why, number);
    };
    if (const int error = copy.create(workFilePath(path, copyEnding), original.st_mode & 07777)) {
        if (isPermissionError(error))
            fail(QStringLiteral("File permission error: the folder cannot be written."),
                TrackWriteRefused::FilePermission);
        fail(QStringLiteral("The file could not be copied."));
    }
    {
        const Descriptor source(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
        if (source.fd < 0 || copyBytes(source.fd, copy.fd()) != 0)
            fail(QStringLiteral("The file could not be copied."));
    }
    std::optional<TagWriteFailure> failure = writeTrackTag(copy.path(), *property, *wanted);
    if (!failure && m_writeFault && m_writeFault(WriteStage::Saved, copy.path()))
        failure = TagWriteFailure{TagWriteFailure::Cause::Refused, QStringLiteral("the file could not be saved")};
    if (failure) {
        const QString& why = failure->why;
        fail(why.at(0).toUpper() + why.mid(1) + QLatin1Char('.'),
            failure->cause == TagWriteFailure::Cause::Permission ? TrackWriteRefused::FilePermission
                                                                 : TrackWriteRefused::CantSet);
    }
    const std::optional<TrackTags> written = readTrackTags(copy.path());
    if (!written || written->value(name) != *wanted)
        fail(QStringLiteral("Parameter error: the file did not keep the value."), TrackWriteRefused::Parameter);
    if (::fsync(copy.fd()) != 0)
        fail(QStringLiteral("The file could not be flushed."));
    if (original.st_nlink > 1) {
        try {
            overwriteInPlace(path, copy.fd(), refused);
        } catch (const TrackWriteRefused&) {
            copy.remove();
            throw;
        }
        copy.remove();
    } else {
        if (m_writeFault && m_writeFault(WriteStage::Replacing, copy.path()))
            fail(QStringLiteral("The write was interrupted."));
        if (std::rename(QFile::encodeName(copy.path()).constData(), QFile::encodeName(path).constData()) != 0)
            fail(QStringLiteral("The file could not be replaced."));
        copy.close();
    }
    syncFile(QFileInfo(path).absolutePath());

    const FileStamp stamp = stampOf(QFileInfo(path));
    QStringList assignments;
    for (const TagProperty& each : tagProperties())
        assignments.append(QLatin1String(each.column) + QStringLiteral(" = ?"));
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE tracks SET size = ?, modified = ?, content_key = ?, group_key = ?, %1 WHERE "
                                  "id = ?")
                       .arg(assignments.join(QStringLiteral(", "))));
    update.addBindValue(stamp.size);
    update.addBindValue(stamp.modified);
    update.addBindValue(written->contentKey);
    update.addBindValue(groupKey(*written));
    for (size_t i = 0; i < tagProperties().size(); ++i)
        update.addBindValue(columnValue(tagProperties()[i], written->values.value(qsizetype(i))));
    update.addBindValue(id);
    // The file has changed; an index that cannot follow is mended by the
    // next scan (the file's time no longer matches).
    if (update.exec())
        refile(id);
    return written->toMap();
}

void MusicLibraryIndex::overwriteInPlace(const QString& path, int newBytes, const QString& refused)
{
    // Every link keeps seeing the file: its own bytes are replaced. The old
    // ones wait beside it, known to the index, until the new ones are
    // synced; a scan after a crash puts them back.
    WorkFile old;
    const Descriptor target(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC));
    if (target.fd < 0) {
        if (isPermissionError(errno))
            throw TrackWriteRefused(refused + QStringLiteral(" File permission error: the file is read-only."),
                TrackWriteRefused::FilePermission);
        throw TrackWriteRefused(refused + QStringLiteral(" The file could not be opened."));
    }
    if (const int error = old.create(workFilePath(path, oldBytesEnding), S_IRUSR | S_IWUSR)) {
        if (isPermissionError(error))
            throw TrackWriteRefused(refused + QStringLiteral(" File permission error: the folder cannot be written."),
                TrackWriteRefused::FilePermission);
        throw TrackWriteRefused(refused + QStringLiteral(" The file could not be copied."));
    }
    if (copyBytes(target.fd, old.fd()) != 0 || ::fsync(old.fd()) != 0) {
        old.remove();
        throw TrackWriteRefused(refused + QStringLiteral(" The file could not be copied."));
    }
    QSqlQuery record(database());
    record.prepare(QStringLiteral("INSERT INTO in_place_writes (backup, path) VALUES (?, ?)"));
    record.addBindValue(old.path());
    record.addBindValue(path);
    if (!record.exec()) {
        old.remove();
        throw TrackWriteRefused(refused + QStringLiteral(" The write could not be recorded."));
    }
    syncFile(QFileInfo(path).absolutePath());
    auto forget = [&] {
        QSqlQuery done(database());
        done.prepare(QStringLiteral("DELETE FROM in_place_writes WHERE backup = ?"));
        done.addBindValue(old.path());
        done.exec();
        old.remove();
    };

    const bool interrupted = m_writeFault && m_writeFault(WriteStage::Overwriting, old.path());
    if (interrupted || copyBytes(newBytes, target.fd) != 0 || ::fsync(target.fd) != 0) {
        // Old bytes back at once; when even that fails they stay aside for
        // the next scan.
        if (copyBytes(old.fd(), target.fd) == 0 && ::fsync(target.fd) == 0)
            forget();
        throw TrackWriteRefused(refused
            + (interrupted ? QStringLiteral(" The write was interrupted.")
                           : QStringLiteral(" The file could not be written.")));
    }
    forget();
}

void MusicLibraryIndex::finishInterruptedWrites()
{
    QSqlQuery rows(database());
    if (!rows.exec(QStringLiteral("SELECT backup, path FROM in_place_writes")))
        return;
    QList<std::pair<QString, QString>> pending;
    while (rows.next())
        pending.append({rows.value(0).toString(), rows.value(1).toString()});
    for (const auto& [backup, path] : pending) {
        WorkFile old;
        const int error = old.openExisting(backup);
        if (error == EWOULDBLOCK)
            continue; // its write is still under way
        if (error == 0) {
            const Descriptor target(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC));
            if (target.fd < 0 || copyBytes(old.fd(), target.fd) != 0 || ::fsync(target.fd) != 0)
                continue;
            old.remove();
        } else if (error != ENOENT) {
            continue;
        }
        QSqlQuery done(database());
        done.prepare(QStringLiteral("DELETE FROM in_place_writes WHERE backup = ?"));
        done.addBindValue(backup);
        done.exec();
    }
}

bool MusicLibraryIndex::isWorkFileName(const QString& fileName)
{
    static const QRegularExpression form(QStringLiteral("^\\..*\\.sorvi-[0-9A-F]{16}\\.(tmp|old)$"));
    return form.match(fileName).hasMatch();
}

void MusicLibraryIndex::refile(qint64 id)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("UPDATE tracks SET album_pid = (SELECT album_pid FROM tracks WHERE group_key = "
                                 "(SELECT group_key FROM tracks WHERE id = :id) GROUP BY album_pid ORDER BY COUNT(*) "
                                 "DESC, album_pid ASC LIMIT 1) WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    query.exec();
}

} // namespace sorvi::musichost
