#pragma once

#include "MusicHost/ScriptHost.h"

#include <QByteArray>
#include <QJSValue>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace sorvi::musichost {

// What host.js asks of the host: the library index, file descriptors for
// the bridge, and the process itself. Only the script's own thread calls it.
class ScriptHostNatives : public QObject
{
    Q_OBJECT

public:
    ScriptHostNatives(QJSEngine* engine, ScriptHost::LibraryOpener opener);

    Q_INVOKABLE QStringList trackProperties() const;
    // An empty text when the library is open, else why not.
    Q_INVOKABLE QString openLibrary();
    Q_INVOKABLE QString libraryPersistentID() const;
    Q_INVOKABLE QJSValue column(const QString& property);
    // One property of the script's tracks: the tracks of the first call, in
    // ID order, whatever other programs changed in the index since (a track
    // gone meanwhile reads as null).
    Q_INVOKABLE QJSValue trackColumn(const QString& property);
    Q_INVOKABLE QVariantList playlists();
    // {ok} or {ok: false, error}.
    Q_INVOKABLE QJSValue makePlaylist(const QString& name);
    Q_INVOKABLE QJSValue addToPlaylist(const QString& name, double trackID);
    // {ok, values} or {ok: false, error, number}.
    Q_INVOKABLE QJSValue setProperty(double id, const QString& property, const QJSValue& value);

    Q_INVOKABLE int openForUpdating(const QString& path);
    Q_INVOKABLE int flock(int fd, int operation);
    Q_INVOKABLE int writeData(int fd, const QByteArray& data);
    Q_INVOKABLE void closeFile(int fd);
    Q_INVOKABLE QJSValue base64Decode(const QString& text);
    Q_INVOKABLE QJSValue utf8Decode(const QByteArray& data);
    Q_INVOKABLE QByteArray utf8Encode(const QString& text);
    Q_INVOKABLE bool writeFileAtomically(const QString& path, const QString& text);
    Q_INVOKABLE void writeStandardError(const QString& text);
    Q_INVOKABLE void delay(double seconds);
    Q_INVOKABLE void exit(int status);

private:
    QJSValue fail(const QString& error);

    QJSEngine* m_engine;
    ScriptHost::LibraryOpener m_opener;
    MusicLibraryIndex* m_index = nullptr;
    std::optional<QList<qint64>> m_trackIDs;
};

} // namespace sorvi::musichost
