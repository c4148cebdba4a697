#pragma once

#include "platform/DockTile.h"

#include <QString>

namespace sorvi::platform {

// The launcher tile through the launcher-entry signal
// (com.canonical.Unity.LauncherEntry.Update) on the session bus, which docks
// and task bars listen to. Sending a signal never waits for a reply.
class LauncherEntryDockTile final : public DockTile
{
public:
    static constexpr auto InterfaceName = "com.canonical.Unity.LauncherEntry";
    static constexpr auto ObjectPath = "/com/canonical/unity/launcherentry/sorvi";
    // desktopFile: the application's desktop entry, as launchers know it.
    explicit LauncherEntryDockTile(QString desktopFile = QStringLiteral("sorvi.desktop"));

    void showProgress(double fraction) override;
    void clear() override;
    QString applicationURI() const { return m_applicationURI; }

private:
    void update(double progress, bool visible);

    QString m_applicationURI;
};

} // namespace sorvi::platform
