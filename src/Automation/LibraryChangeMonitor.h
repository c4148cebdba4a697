#pragma once

#include "Automation/LibraryWatcherStatus.h"
#include "platform/FileEventSource.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <functional>

namespace sorvi {

// The library bundles under the music folder: "Music/Music Library.musiclibrary"
// first, then every *.musiclibrary found below it (hidden entries skipped,
// links never followed, found bundles not entered, depth bounded).
QStringList musicLibraryBundleURLs(const QString& musicFolder);
// Per bundle: Library.musicdb, Application.musicdb, then the bundle itself,
// each when it exists.
QStringList musicLibraryDatabaseURLs(const QString& musicFolder);
// The music host's library: each music folder that exists and every folder
// below it (hidden folders skipped, links never followed).
QStringList musicFolderWatchURLs(const QStringList& musicFolders);

class LibraryChangeMonitorWorker;

// Watches the music library and reports, once changes have settled for the
// quiet period, that the library changed: the library bundles' database
// files under a music folder as the Music app keeps them, or, for the music
// host, the folders its audio files live in (platform::musicLibraryFolders,
// read at every attach). All watching happens on the monitor's own thread;
// callbacks arrive on the thread that owns the monitor.
class LibraryChangeMonitor : public QObject
{
    Q_OBJECT

public:
    using StatusCallback = std::function<void(LibraryWatcherStatus)>;
    using ChangeCallback = std::function<void(const QString& path)>;

    static constexpr int DefaultQuietPeriodMs = 8000;

    // An empty music folder means the music host's music folders; no
    // factory means inotify.
    explicit LibraryChangeMonitor(QString musicFolder = {}, platform::FileEventSourceFactory sourceFactory = {},
        int quietPeriodMs = DefaultQuietPeriodMs, QObject* parent = nullptr);
    ~LibraryChangeMonitor() override;

    // Both return at once; the work is done on the monitor's thread.
    void start(StatusCallback onStatusChange, ChangeCallback onChange);
    void stop();

private:
    friend class LibraryChangeMonitorWorker;
    void deliverStatus(const StatusCallback& callback, LibraryWatcherStatus status);
    void deliverChange(const ChangeCallback& callback, const QString& path);

    QThread m_thread;
    LibraryChangeMonitorWorker* m_worker = nullptr;
};

} // namespace sorvi
