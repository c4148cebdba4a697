#include "Common/DocklessStatusItemController.h"

#include "Common/Localization.h"
#include "Common/MenuBarController.h"
#include "platform/UserDefaults.h"

namespace sorvi {
namespace {
const QString kToolTip = QStringLiteral("Sorvi");
}

DocklessStatusItemController& DocklessStatusItemController::shared()
{
    static DocklessStatusItemController* instance = new DocklessStatusItemController();
    return *instance;
}

void DocklessStatusItemController::sync(const MenuBarController& menuBarController)
{
    const bool hideDockIcon = platform::UserDefaults::standard().boolValue(QStringLiteral("hideDockIcon"));
    if (hideDockIcon && menuBarController.isInserted())
        installStatusItem();
    else
        removeStatusItem();
}

void DocklessStatusItemController::setInstalled(bool installed)
{
    if (installed)
        installStatusItem();
    else
        removeStatusItem();
}

void DocklessStatusItemController::installStatusItem()
{
    if (m_statusItem)
        return;
    m_statusItem = platform::applicationHost().makeStatusItem();
    if (!m_statusItem)
        return;
    m_statusItem->setToolTip(kToolTip);
    m_statusItem->setMenu(makeMenu());
    emit statusItemChanged(true);
}

void DocklessStatusItemController::removeStatusItem()
{
    if (!m_statusItem)
        return;
    m_statusItem.reset();
    emit statusItemChanged(false);
}

QList<platform::StatusMenuEntry> DocklessStatusItemController::makeMenu()
{
    platform::StatusMenuEntry help{localizedString(QStringLiteral("button_help")), {}, [this] { openHelpAction(); }};
    if (helpMenuEntries) {
        const QList<platform::StatusMenuEntry> entries = helpMenuEntries();
        help.submenu.assign(entries.cbegin(), entries.cend());
        help.action = nullptr;
    }
    return {
        {localizedString(QStringLiteral("button_open_window")), {}, [this] { openMain(); }},
        {localizedString(QStringLiteral("settings_title")), QStringLiteral(","), [this] { openSettings(); }},
        help,
        platform::StatusMenuEntry::separator(),
        {localizedString(QStringLiteral("button_quit")), QStringLiteral("q"), [this] { quitApp(); }},
    };
}

void DocklessStatusItemController::refreshMenu()
{
    if (!m_statusItem)
        return;
    m_statusItem->setMenu(makeMenu());
    m_statusItem->setToolTip(kToolTip);
}

void DocklessStatusItemController::openMain()
{
    if (onOpenMain) {
        onOpenMain();
        return;
    }
    auto& host = platform::applicationHost();
    host.activate();
    host.bringAllWindowsToFront();
}

void DocklessStatusItemController::openSettings()
{
    if (onOpenSettings) {
        onOpenSettings();
        return;
    }
    auto& host = platform::applicationHost();
    host.activate();
    host.bringWindowForward(QStringLiteral("settings"));
}

void DocklessStatusItemController::openHelpAction()
{
    if (openHelpAnchor)
        openHelpAnchor(QStringLiteral("home"));
}

void DocklessStatusItemController::quitApp() { platform::applicationHost().terminate(); }

} // namespace sorvi
