#include "platform/FileEventSource.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace sorvi::platform {

InotifyFileEventSource::InotifyFileEventSource(QObject* parent)
    : FileEventSource(parent)
    , m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0)
        return;
    auto* notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &InotifyFileEventSource::readEvents);
}

InotifyFileEventSource::~InotifyFileEventSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int InotifyFileEventSource::addWatch(const QString& path)
{
    if (m_fd < 0)
        return -EMFILE;
    uint32_t mask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
    // The watch is on what the path names now; a link is not followed.
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), mask);
    return wd >= 0 ? wd : -errno;
}

void InotifyFileEventSource::removeWatch(int watchId)
{
    if (m_fd >= 0 && watchId >= 0)
        ::inotify_rm_watch(m_fd, watchId);
}

void InotifyFileEventSource::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += sizeof(inotify_event) + event->len;
            Events events;
            if (event->mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE))
                events |= Written;
            if (event->mask & IN_DELETE_SELF)
                events |= Deleted;
            if (event->mask & IN_MOVE_SELF)
                events |= Renamed;
            if (event->mask & (IN_UNMOUNT | IN_IGNORED))
                events |= Revoked;
            if (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
                events |= ChildChanged;
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && (event->mask & IN_ISDIR))
                events |= FolderAdded;
            if (events)
                emit eventsReady(event->wd, events);
        }
    }
}

} // namespace sorvi::platform
