#pragma once

#include "platform/ApplicationHost.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace sorvi {

class MenuBarController;

// Owns the plain status item shown while the Dock icon is hidden: open the
// window, settings, help, quit. One instance per process.
class DocklessStatusItemController : public QObject
{
    Q_OBJECT

public:
    static DocklessStatusItemController& shared();

    // Window-opening hooks; empty until the main window's content has appeared.
    std::function<void()> onOpenMain;
    std::function<void()> onOpenSettings;
    // Opens the help book at an anchor; installed by the application shell.
    std::function<void(const QString& anchor)> openHelpAnchor;
    // The Help menu's entries (search field and book); while unset, Help is
    // a plain entry that opens the book. Installed by the application shell.
    std::function<QList<platform::StatusMenuEntry>()> helpMenuEntries;

    bool hasStatusItem() const { return m_statusItem != nullptr; }

    // Installs the item while "hideDockIcon" is on and the controller wants
    // the menu-bar item; removes it otherwise.
    void sync(const MenuBarController& menuBarController);
    // Installs or removes the item whatever the menu-bar mode.
    void setInstalled(bool installed);
    void installStatusItem();
    void removeStatusItem();
    // Titles are looked up now, so a rebuild follows the UI language.
    QList<platform::StatusMenuEntry> makeMenu();
    // When the item exists: a fresh menu and the tooltip again.
    void refreshMenu();

    void openMain();
    void openSettings();
    void openHelpAction();
    void quitApp();

signals:
    void statusItemChanged(bool installed);

private:
    DocklessStatusItemController() = default;

    std::unique_ptr<platform::StatusItem> m_statusItem;
};

} // namespace sorvi
