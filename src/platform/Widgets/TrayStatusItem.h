#pragma once

#include "platform/ApplicationHost.h"

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace sorvi::platform {

// A status item in the desktop's system tray with a fixed menu.
class TrayStatusItem final : public QObject, public StatusItem
{
    Q_OBJECT

public:
    TrayStatusItem();
    ~TrayStatusItem() override;

    void setToolTip(const QString& toolTip) override;
    void setMenu(const QList<StatusMenuEntry>& entries) override;

    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    QMenu* menu() const { return m_menu.get(); }

private:
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace sorvi::platform
