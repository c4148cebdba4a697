#pragma once

#include <QString>

#include <optional>

namespace sorvi {

// The application as a login item: an XDG autostart entry that starts the
// running executable. Failures are logged and otherwise ignored; the next
// call tries again.
class LoginItemManager
{
public:
    // Registers when enabled (callers pass scheduleEnabled && launchAtLogin),
    // unregisters otherwise.
    static void apply(bool enabled);

    // $XDG_CONFIG_HOME/autostart/ink.talvo.sorvimusic.desktop
    static QString autostartEntryPath();

    // The entry's text for an executable, or nullopt when the path cannot be
    // written safely into an Exec line (a line break in it).
    static std::optional<QString> desktopEntry(const QString& executable);

    // The Exec value for a lone program path: quoted where the desktop-entry
    // rules ask for it, with "%" doubled and string escapes applied.
    static std::optional<QString> execValue(const QString& executable);
};

} // namespace sorvi
