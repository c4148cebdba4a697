#pragma once

#include <QString>
#include <QStringList>

namespace sorvi::platform {

// Where the script host keeps its index of the user's music: a library
// bundle ("Music/Music Library.musiclibrary") under this folder in the
// application's data folder, so the library watcher finds the index the way
// it finds any library bundle.
QString musicLibraryHome();
// The index itself (SQLite): "Library.musicdb" inside the bundle.
QString musicLibraryIndexPath();

class UserDefaults;

// The user default naming the music folders the host indexes: an array of
// texts.
inline constexpr auto MusicLibraryFoldersKey = "musicLibraryFolders";
// The folders named by that default (in the standard defaults, or in the
// ones given), else the XDG music folder.
QStringList musicLibraryFolders();
QStringList musicLibraryFolders(const UserDefaults& defaults);
QString defaultMusicLibraryFolder();

} // namespace sorvi::platform
