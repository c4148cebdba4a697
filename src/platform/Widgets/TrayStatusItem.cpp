/*
 * Keeps one tray icon visible from construction to destruction and refills one lasting menu, so
 * the pointer handed to the tray stays valid when the entries change.
 */
#include "platform/Widgets/TrayStatusItem.h"

#include "platform/Widgets/MenuEntries.h"
#include "platform/Widgets/StatusIcons.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace sorvi::platform {

TrayStatusItem::TrayStatusItem()
    : m_menu(std::make_unique<QMenu>())
    , m_tray(std::make_unique<QSystemTrayIcon>(musicNoteListIcon()))
{
    // The tray does not take ownership; m_menu is declared before m_tray, so it is destroyed after
    // it.
    m_tray->setContextMenu(m_menu.get());
    // Many trays send a plain click instead of opening the menu.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    m_tray->show();
}

TrayStatusItem::~TrayStatusItem() { m_tray->hide(); }

void TrayStatusItem::setToolTip(const QString& toolTip) { m_tray->setToolTip(toolTip); }

void TrayStatusItem::setMenu(const QList<StatusMenuEntry>& entries) { fillMenu(m_menu.get(), entries); }

} // namespace sorvi::platform
