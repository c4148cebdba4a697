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

void setLocationsOverride(std::optional<Locations> locations);

} // namespace sorvi::platform
