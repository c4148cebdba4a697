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

// The user default naming the music folders the host indexes.
inline constexpr auto MusicLibraryFoldersKey = "musicLibraryFolders";
// The folders named by that default, else the XDG music folder.
QStringList musicLibraryFolders();

} // namespace sorvi::platform
