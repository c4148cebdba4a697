/*
 * Opens a popup window from a tray icon and fills it on demand. A click or context request on the
 * icon toggles the popup; opening it first runs a waiting content factory, then sizes the popup,
 * places it by the icon and pulls it back from the right and bottom screen edges. Content and
 * factory replace each other, so the later call decides what the popup holds.
 */
#include "platform/Widgets/StatusPopover.h"

#include "platform/Widgets/StatusIcons.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

namespace sorvi::platform {

StatusPopover::StatusPopover(const QString& toolTip, QObject* parent)
    : QObject(parent)
    , m_popover(std::make_unique<QWidget>(nullptr, Qt::Popup))
    , m_tray(std::make_unique<QSystemTrayIcon>(musicNoteListIcon()))
{
    m_popover->setObjectName(QStringLiteral("SorviMenuBarPopover"));
    auto* layout = new QVBoxLayout(m_popover.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_tray->setToolTip(toolTip);
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            togglePopover();
    });
}

StatusPopover::~StatusPopover() { m_tray->hide(); }

void StatusPopover::setContent(QWidget* content)
{
    // Forgetting the factory keeps an older one from replacing this content at the next opening.
    m_contentFactory = nullptr;
    auto* layout = static_cast<QVBoxLayout*>(m_popover->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (content)
        layout->addWidget(content);
    m_popover->adjustSize();
}

void StatusPopover::setContentFactory(std::function<QWidget*()> factory)
{
    // This also clears m_contentFactory, so it has to run before the new factory is stored.
    setContent(nullptr);
    m_contentFactory = std::move(factory);
}

void StatusPopover::makePendingContent()
{
    // The member is emptied before the call, so a factory runs at most once.
    if (const auto factory = std::exchange(m_contentFactory, nullptr))
        setContent(factory());
}

void StatusPopover::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    m_tray->setVisible(shown);
    if (!shown)
        m_popover->hide();
}

void StatusPopover::showPopover()
{
    makePendingContent();
    m_popover->adjustSize();
    // Beside the icon when the tray says where it is, else at the pointer.
    const QRect icon = m_tray->geometry();
    QPoint anchor = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
    if (QScreen* screen = QGuiApplication::screenAt(anchor)) {
        const QRect area = screen->availableGeometry();
        QRect frame(anchor, m_popover->size());
        if (frame.right() > area.right())
            frame.moveRight(area.right());
        // With a known icon the popup flips above it: an icon top of 1050 and a height of 300 put
        // the popup at 751 to 1050.
        if (frame.bottom() > area.bottom())
            frame.moveBottom(icon.isValid() ? icon.top() : area.bottom());
        anchor = frame.topLeft();
    }
    m_popover->move(anchor);
    m_popover->show();
    m_popover->raise();
    m_popover->activateWindow();
}

void StatusPopover::togglePopover()
{
    if (m_popover->isVisible())
        m_popover->hide();
    else
        showPopover();
}

} // namespace sorvi::platform
