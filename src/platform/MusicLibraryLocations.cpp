#include "platform/MusicLibraryLocations.h"

#include "platform/Locations.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QStandardPaths>

namespace sorvi::platform {

QString musicLibraryHome() { return dataHomeDirectory() + QStringLiteral("/Sorvi/MusicLibrary"); }

QString musicLibraryIndexPath()
{
    return musicLibraryHome() + QStringLiteral("/Music/Music Library.musiclibrary/Library.musicdb");
}

QStringList musicLibraryFolders() { return musicLibraryFolders(UserDefaults::standard()); }

QString defaultMusicLibraryFolder() { return QStandardPaths::writableLocation(QStandardPaths::MusicLocation); }

QStringList musicLibraryFolders(const UserDefaults& defaults)
{
    QStringList folders;
    const std::optional<QStringList> named = defaults.stringArray(QString::fromLatin1(MusicLibraryFoldersKey));
    for (const QString& folder : named.value_or(QStringList{})) {
        if (!folder.trimmed().isEmpty())
            folders.append(QDir::cleanPath(folder));
    }
    if (folders.isEmpty())
        folders.append(defaultMusicLibraryFolder());
    folders.removeDuplicates();
    return folders;
}

} // namespace sorvi::platform
