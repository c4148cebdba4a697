#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace sorvi::platform {

// Kernel file events for a few watched files and folders, delivered on the
// thread that owns the source (which needs an event loop). Unlike
// QFileSystemWatcher it says why a watch could not be made, so a refused
// access is visible.
class FileEventSource : public QObject
{
    Q_OBJECT

public:
    enum Event {
        Written = 0x01, // contents or metadata changed, or a write ended
        Deleted = 0x02, // the watched item itself was deleted
        Renamed = 0x04, // the watched item itself was moved
        Revoked = 0x08, // the watch ended: unmounted or otherwise gone
        ChildChanged = 0x10, // an entry of a watched folder came, went or moved
        FolderAdded = 0x20, // the entry that came or moved in is a folder
    };
    Q_DECLARE_FLAGS(Events, Event)

    using QObject::QObject;
    // A watch id (0 or more), or minus the errno of the failed attempt.
    virtual int addWatch(const QString& path) = 0;
    virtual void removeWatch(int watchId) = 0;

signals:
    void eventsReady(int watchId, sorvi::platform::FileEventSource::Events events);
};

// inotify. Folders are watched for their entries as well.
class InotifyFileEventSource final : public FileEventSource
{
    Q_OBJECT

public:
    explicit InotifyFileEventSource(QObject* parent = nullptr);
    ~InotifyFileEventSource() override;
    int addWatch(const QString& path) override;
    void removeWatch(int watchId) override;

private:
    void readEvents();

    int m_fd = -1;
};

using FileEventSourceFactory = std::function<std::unique_ptr<FileEventSource>()>;

} // namespace sorvi::platform

Q_DECLARE_OPERATORS_FOR_FLAGS(sorvi::platform::FileEventSource::Events)
