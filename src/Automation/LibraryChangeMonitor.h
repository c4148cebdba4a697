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

class LibraryChangeMonitorWorker;

// Watches the music library's database files and reports, once changes have
// settled for the quiet period, that the library changed. All watching
// happens on the monitor's own thread; callbacks arrive on the thread that
// owns the monitor.
class LibraryChangeMonitor : public QObject
{
    Q_OBJECT

public:
    using StatusCallback = std::function<void(LibraryWatcherStatus)>;
    using ChangeCallback = std::function<void(const QString& path)>;

    static constexpr int DefaultQuietPeriodMs = 8000;

    // An empty music folder means the music host's (its index is the
    // library database); no factory means inotify.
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
