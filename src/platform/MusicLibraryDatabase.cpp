#include "platform/MusicLibraryDatabase.h"

#include "platform/MusicLibraryLocations.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace sorvi::platform {
namespace {

std::atomic<MusicLibraryDatabase*> installed{nullptr};

QString hexID(const QString& value) { return value.trimmed().toUpper(); }
QString hexID(const QJsonValue& value) { return hexID(value.toString()); }

} // namespace

LibraryFileDatabase::LibraryFileDatabase(QString path)
    : m_path(std::move(path))
{ }

QHash<QString, QString> LibraryFileDatabase::albumMap()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        throw MusicLibraryDatabaseError(
            QStringLiteral("The Music library database could not be opened: %1").arg(file.errorString()));
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    if (!document.isObject())
        throw MusicLibraryDatabaseError(
            QStringLiteral("The Music library database could not be read: %1").arg(parseError.errorString()));

    QJsonObject root = document.object();
    QJsonArray tracks = root.value(QStringLiteral("tracks")).toArray();
    QHash<QString, QString> map;
    bool counted = false;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        QJsonObject track = tracks.at(i).toObject();
        QString album = hexID(track.value(QStringLiteral("albumPID")));
        const QString pending = hexID(track.value(QStringLiteral("pendingAlbumPID")));
        if (!pending.isEmpty()) {
            const int readsLeft = track.value(QStringLiteral("pendingReads")).toInt();
            if (readsLeft > 0) {
                track.insert(QStringLiteral("pendingReads"), readsLeft - 1);
            } else {
                album = pending;
                track.insert(QStringLiteral("albumPID"), pending);
                track.remove(QStringLiteral("pendingAlbumPID"));
                track.remove(QStringLiteral("pendingReads"));
            }
            tracks.replace(i, track);
            counted = true;
        }
        const QString pid = hexID(track.value(QStringLiteral("persistentID")));
        if (!pid.isEmpty() && !album.isEmpty())
            map.insert(pid, album);
    }
    if (counted) {
        root.insert(QStringLiteral("tracks"), tracks);
        QSaveFile out(m_path);
        if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(root).toJson()) < 0 || !out.commit())
            throw MusicLibraryDatabaseError(
                QStringLiteral("The Music library database could not be updated: %1").arg(out.errorString()));
    }
    return map;
}

LibraryIndexDatabase::LibraryIndexDatabase(QString path)
    : m_path(std::move(path))
{ }

QHash<QString, QString> LibraryIndexDatabase::albumMap()
{
    const QString path = m_path.isEmpty() ? musicLibraryIndexPath() : m_path;
    if (!QFileInfo::exists(path))
        throw MusicLibraryDatabaseError(QStringLiteral("The music library has not been indexed yet."));
    // A connection per read: reads come from any worker thread.
    static std::atomic<quint64> reads{0};
    const QString connection = QStringLiteral("sorvi-library-index-read-%1").arg(++reads);
    QHash<QString, QString> map;
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.exec(QStringLiteral("SELECT persistent_id, album_pid FROM tracks ORDER BY id")))
                failure = query.lastError().text();
            while (failure.isEmpty() && query.next())
                map.insert(hexID(query.value(0).toString()), hexID(query.value(1).toString()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!failure.isEmpty())
        throw MusicLibraryDatabaseError(QStringLiteral("The music library index could not be read: %1").arg(failure));
    return map;
}

void InMemoryMusicLibraryDatabase::setAlbumMap(QHash<QString, QString> map)
{
    QMutexLocker lock(&m_mutex);
    m_map = std::move(map);
}

void InMemoryMusicLibraryDatabase::setReader(Reader reader)
{
    QMutexLocker lock(&m_mutex);
    m_reader = std::move(reader);
}

int InMemoryMusicLibraryDatabase::reads() const
{
    QMutexLocker lock(&m_mutex);
    return m_reads;
}

QHash<QString, QString> InMemoryMusicLibraryDatabase::albumMap()
{
    Reader reader;
    int number = 0;
    {
        QMutexLocker lock(&m_mutex);
        number = ++m_reads;
        if (!m_reader)
            return m_map;
        reader = m_reader;
    }
    return reader(number);
}

MusicLibraryDatabase& musicLibraryDatabase()
{
    if (MusicLibraryDatabase* database = installed.load())
        return *database;
    if (qEnvironmentVariableIsEmpty("SORVI_MUSIC_LIBRARY_FILE")) {
        static LibraryIndexDatabase index;
        return index;
    }
    static LibraryFileDatabase fromEnvironment(qEnvironmentVariable("SORVI_MUSIC_LIBRARY_FILE"));
    return fromEnvironment;
}

void setMusicLibraryDatabase(MusicLibraryDatabase* database) { installed.store(database); }

} // namespace sorvi::platform
