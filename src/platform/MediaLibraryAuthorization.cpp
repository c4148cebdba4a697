#include "platform/MediaLibraryAuthorization.h"

#include <QFile>

#include <unistd.h>

namespace sorvi::platform {

FolderMediaLibraryAuthorization::FolderMediaLibraryAuthorization(QString musicFolder)
    : m_musicFolder(std::move(musicFolder))
{ }

MediaLibraryAuthorization::Status FolderMediaLibraryAuthorization::status()
{
    // A missing folder is no refusal: the watcher then finds nothing to watch.
    const QByteArray path = QFile::encodeName(m_musicFolder);
    if (::access(path.constData(), F_OK) != 0)
        return Status::authorized;
    return ::access(path.constData(), R_OK | X_OK) == 0 ? Status::authorized : Status::denied;
}

void FolderMediaLibraryAuthorization::requestAuthorization(std::function<void(Status)> answer) { answer(status()); }

QString authorizationStatusText(MediaLibraryAuthorization::Status status)
{
    switch (status) {
    case MediaLibraryAuthorization::Status::notDetermined:
        return QStringLiteral("notDetermined");
    case MediaLibraryAuthorization::Status::denied:
        return QStringLiteral("denied");
    case MediaLibraryAuthorization::Status::restricted:
        return QStringLiteral("restricted");
    case MediaLibraryAuthorization::Status::authorized:
        return QStringLiteral("authorized");
    }
    return QStringLiteral("unknown");
}

} // namespace sorvi::platform
