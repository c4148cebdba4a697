#pragma once

#include <QString>

#include <optional>

namespace sorvi::platform {

// Where the user's folders are. Read from the XDG variables and HOME on each
// call so a test process that points them at temporary folders is isolated.
struct Locations
{
    QString home;
    QString dataHome; // $XDG_DATA_HOME or ~/.local/share
    QString configHome; // $XDG_CONFIG_HOME or ~/.config
    QString temp; // $TMPDIR or /tmp
};

Locations currentLocations();
QString homeDirectory();
QString dataHomeDirectory();
QString configHomeDirectory();
QString temporaryDirectory();
// $XDG_CACHE_HOME or ~/.cache
QString cacheHomeDirectory();
// The application's own folder in it, named as its data folder is. Every
// cache the application writes lives here, so clearing the local cache
// removes this one folder.
QString applicationCacheDirectory();

// A folder of this user's own in the temporary directory ("sorvi-<uid>",
// mode 0700), made on demand. The shared temporary directory lets anyone
// create names in it, so a folder found there is used only when it is a real
// folder (not a link) that this user owns. Empty, with error, otherwise.
QString privateTemporaryDirectory(QString* error = nullptr);
// Makes (or finds) the folder name inside parent with mode 0700; the same
// checks as above.
QString privateSubdirectory(const QString& parent, const QString& name, QString* error = nullptr);

void setLocationsOverride(std::optional<Locations> locations);

} // namespace sorvi::platform
