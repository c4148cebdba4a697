#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace sorvi::platform {

// The menu-bar extra: a tray icon that opens a popover window holding its
// content. A click on the icon shows or hides the popover.
class StatusPopover : public QObject
{
    Q_OBJECT

public:
    explicit StatusPopover(const QString& toolTip, QObject* parent = nullptr);
    ~StatusPopover() override;

    // The popover takes ownership of the content.
    void setContent(QWidget* content);
    // The content made the first time the popover opens: the application
    // shows its window before anything builds a panel nobody has opened.
    void setContentFactory(std::function<QWidget*()> factory);
    QWidget* popover() const { return m_popover.get(); }
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }

    bool isShown() const { return m_shown; }
    void setShown(bool shown);

    void showPopover();
    void togglePopover();

private:
    void makePendingContent();

    std::function<QWidget*()> m_contentFactory;
    std::unique_ptr<QWidget> m_popover;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    bool m_shown = false;
};

} // namespace sorvi::platform
