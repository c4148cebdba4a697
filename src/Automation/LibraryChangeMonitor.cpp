#include "Automation/LibraryChangeMonitor.h"

#include "Common/AppLog.h"
#include "platform/MusicLibraryLocations.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace sorvi {
namespace {

// Deep enough for any real arrangement of a music folder; a loop of bind
// mounts or a huge tree must not keep the walk going for ever.
constexpr int maximumWalkDepth = 8;

void appendUnique(QStringList& list, const QString& path)
{
    if (!list.contains(path))
        list.append(path);
}

void findBundles(const QString& folder, int depth, QStringList& bundles)
{
    if (depth > maximumWalkDepth)
        return;
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() == QLatin1String("musiclibrary")) {
            appendUnique(bundles, entry.absoluteFilePath());
            continue;
        }
        if (entry.isDir())
            findBundles(entry.absoluteFilePath(), depth + 1, bundles);
    }
}

// The folders below the music folders are watched to this depth; links
// are not followed, so only a loop of bind mounts could go deeper.
constexpr int maximumFolderDepth = 32;

void appendFolders(const QString& folder, int depth, QStringList& folders, const QSet<QString>& known)
{
    if (depth > maximumFolderDepth)
        return;
    if (!known.contains(folder))
        folders.append(folder);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries)
        appendFolders(entry.absoluteFilePath(), depth + 1, folders, known);
}

} // namespace

QStringList musicFolderWatchURLs(const QStringList& musicFolders)
{
    QStringList folders;
    for (const QString& folder : musicFolders) {
        if (QFileInfo(folder).isDir() && !folders.contains(folder))
            appendFolders(QDir::cleanPath(folder), 0, folders, {});
    }
    folders.removeDuplicates();
    return folders;
}

QStringList musicLibraryBundleURLs(const QString& musicFolder)
{
    QStringList bundles;
    const QString standard = musicFolder + QStringLiteral("/Music/Music Library.musiclibrary");
    if (QFileInfo::exists(standard))
        bundles.append(standard);
    findBundles(musicFolder, 0, bundles);
    return bundles;
}

QStringList musicLibraryDatabaseURLs(const QString& musicFolder)
{
    QStringList locations;
    for (const QString& bundle : musicLibraryBundleURLs(musicFolder)) {
        for (const QString& name : {QStringLiteral("/Library.musicdb"), QStringLiteral("/Application.musicdb")}) {
            if (QFileInfo::exists(bundle + name))
                appendUnique(locations, bundle + name);
        }
        if (QFileInfo::exists(bundle))
            appendUnique(locations, bundle);
    }
    return locations;
}

// Lives on the monitor's thread; every field is touched only there.
class LibraryChangeMonitorWorker : public QObject
{
public:
    LibraryChangeMonitorWorker(
        LibraryChangeMonitor* owner, QString musicFolder, platform::FileEventSourceFactory factory, int quietPeriodMs)
        : m_owner(owner)
        , m_musicFolder(std::move(musicFolder))
        , m_watchesFolders(m_musicFolder.isEmpty())
        , m_factory(std::move(factory))
        , m_quietPeriodMs(quietPeriodMs)
    { }

    void start(LibraryChangeMonitor::StatusCallback onStatus, LibraryChangeMonitor::ChangeCallback onChange)
    {
        m_onStatus = std::move(onStatus);
        m_onChange = std::move(onChange);
        attach();
    }

    void stop()
    {
        cancelWatches();
        report(LibraryWatcherStatus::inactive);
        m_onStatus = nullptr;
        m_onChange = nullptr;
    }

    void shutDown()
    {
        cancelWatches();
        m_source.reset();
    }

private:
    void ensureSource()
    {
        if (m_source)
            return;
        m_source = m_factory ? m_factory() : std::make_unique<platform::InotifyFileEventSource>();
        connect(m_source.get(), &platform::FileEventSource::eventsReady, this,
            [this](int watchId, platform::FileEventSource::Events events) { handleEvent(watchId, events); });
    }

    void attach()
    {
        cancelWatches();
        ensureSource();
        QStringList failures;
        bool accessDenied = false;
        // The music host's library is the audio files themselves: their
        // folders are watched, each one below the music folders too.
        const QStringList locations = m_watchesFolders ? musicFolderWatchURLs(platform::musicLibraryFolders())
                                                       : musicLibraryDatabaseURLs(m_musicFolder);
        for (const QString& location : locations) {
            const int watchId = m_source->addWatch(location);
            if (watchId >= 0) {
                m_handles.insert(watchId, location);
                m_watched.insert(location);
                continue;
            }
            const int error = -watchId;
            if (failures.size() < 5)
                failures.append(location + QStringLiteral(" errno=") + QString::number(error) + QLatin1Char(' ')
                    + QString::fromLocal8Bit(std::strerror(error)));
            if (error == EPERM || error == EACCES)
                accessDenied = true;
        }

        LibraryWatcherStatus status;
        if (!m_handles.isEmpty()) {
            QStringList paths;
            for (auto it = m_handles.cbegin(); it != m_handles.cend(); ++it)
                paths.append(it.value());
            // Thousands of album folders say nothing the music folders do not.
            const QString watched = m_watchesFolders ? platform::musicLibraryFolders().join(QStringLiteral(", "))
                    + QStringLiteral(" (%1 folders)").arg(m_handles.size())
                                                     : paths.join(QStringLiteral(", "));
            AppLog::write(QStringLiteral("[LibraryChangeMonitor] Watching Music library changes at: ") + watched);
            status = LibraryWatcherStatus::watching;
        } else if (accessDenied) {
            AppLog::write(QStringLiteral("[LibraryChangeMonitor] Incremental discovery auto run could not attach to "
                                         "the Music library watcher because access was denied. ")
                + failures.join(QStringLiteral("; ")));
            status = LibraryWatcherStatus::accessDenied;
        } else {
            AppLog::write(QStringLiteral(
                "[LibraryChangeMonitor] Incremental discovery auto run could not find a Music library database to "
                "watch."));
            status = LibraryWatcherStatus::unavailable;
        }
        report(status);
    }

    void handleEvent(int watchId, platform::FileEventSource::Events events)
    {
        const auto found = m_handles.constFind(watchId);
        if (found == m_handles.cend())
            return;
        const bool reattach = events.testAnyFlags(platform::FileEventSource::Deleted
            | platform::FileEventSource::Renamed | platform::FileEventSource::Revoked);
        // A folder copied in is watched at once, so the files still
        // arriving in it keep the quiet period from ending.
        if (m_watchesFolders && events.testFlag(platform::FileEventSource::FolderAdded))
            watchNewFolders(found.value());
        scheduleChange(found.value(), reattach);
    }

    void watchNewFolders(const QString& below)
    {
        QStringList added;
        appendFolders(below, 0, added, m_watched);
        for (const QString& folder : std::as_const(added)) {
            const int watchId = m_source->addWatch(folder);
            if (watchId >= 0) {
                m_handles.insert(watchId, folder);
                m_watched.insert(folder);
            }
        }
    }

    void scheduleChange(const QString& location, bool reattach)
    {
        // A watch lost anywhere in the burst is re-made, even when a later
        // event of another watch is the one reported.
        m_pendingLocation = location;
        m_pendingReattach = m_pendingReattach || reattach;
        if (!m_debounce) {
            m_debounce = new QTimer(this);
            m_debounce->setSingleShot(true);
            connect(m_debounce, &QTimer::timeout, this, [this] { fireChange(); });
        }
        m_debounce->start(m_quietPeriodMs);
    }

    void fireChange()
    {
        const QString location = m_pendingLocation;
        const bool reattach = m_pendingReattach;
        m_pendingReattach = false;
        if (reattach)
            attach();
        if (m_onChange)
            m_owner->deliverChange(m_onChange, location);
    }

    void cancelWatches()
    {
        if (m_debounce)
            m_debounce->stop();
        m_pendingReattach = false;
        if (m_source) {
            for (auto it = m_handles.cbegin(); it != m_handles.cend(); ++it)
                m_source->removeWatch(it.key());
        }
        m_handles.clear();
        m_watched.clear();
    }

    void report(LibraryWatcherStatus status)
    {
        if (m_onStatus)
            m_owner->deliverStatus(m_onStatus, status);
    }

    LibraryChangeMonitor* m_owner;
    QString m_musicFolder;
    bool m_watchesFolders;
    platform::FileEventSourceFactory m_factory;
    int m_quietPeriodMs;
    std::unique_ptr<platform::FileEventSource> m_source;
    QMap<int, QString> m_handles;
    QSet<QString> m_watched;
    QTimer* m_debounce = nullptr;
    QString m_pendingLocation;
    bool m_pendingReattach = false;
    LibraryChangeMonitor::StatusCallback m_onStatus;
    LibraryChangeMonitor::ChangeCallback m_onChange;
};

LibraryChangeMonitor::LibraryChangeMonitor(
    QString musicFolder, platform::FileEventSourceFactory sourceFactory, int quietPeriodMs, QObject* parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("SorviMusicGUI.LibraryChangeMonitor"));
    m_worker = new LibraryChangeMonitorWorker(this, std::move(musicFolder), std::move(sourceFactory), quietPeriodMs);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

LibraryChangeMonitor::~LibraryChangeMonitor()
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->shutDown(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void LibraryChangeMonitor::start(StatusCallback onStatusChange, ChangeCallback onChange)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, onStatusChange, onChange] { worker->start(onStatusChange, onChange); });
}

void LibraryChangeMonitor::stop()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->stop(); });
}

void LibraryChangeMonitor::deliverStatus(const StatusCallback& callback, LibraryWatcherStatus status)
{
    QMetaObject::invokeMethod(this, [callback, status] { callback(status); });
}

void LibraryChangeMonitor::deliverChange(const ChangeCallback& callback, const QString& path)
{
    QMetaObject::invokeMethod(this, [callback, path] { callback(path); });
}

} // namespace sorvi
