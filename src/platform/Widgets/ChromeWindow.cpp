/*
 * Implements a window that can swap its titled frame for one it paints itself. setCustomFrame
 * drives the change: it creates or deletes the button strip, sets the translucency and window
 * flags, then refreshes the resize grip and the top inset. The strip and the grip lie over the
 * layout rather than in it, so resizeEvent places them and they must be raised whenever other
 * children are added.
 */
#include "platform/Widgets/ChromeWindow.h"

#include "platform/Widgets/WindowButtonsView.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSizeGrip>
#include <QVBoxLayout>

namespace sorvi::platform {

ChromeWindow::ChromeWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setAutoFillBackground(true);
}

ChromeWindow::~ChromeWindow() { emit aboutToBeDestroyed(); }

void ChromeWindow::setContent(QWidget* content)
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        // Deleted once control is back in the event loop, so content may be replaced from one of
        // its own handlers.
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        m_layout->addWidget(content);
    // A newly added child is stacked on top and would cover the strip.
    if (m_buttons)
        m_buttons->raise();
}

void ChromeWindow::setMenuBar(QWidget* menuBar)
{
    // A widget of the layout, so it stays inside the frame's inset.
    menuBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_layout->insertWidget(0, menuBar);
    if (m_buttons)
        m_buttons->raise();
}

void ChromeWindow::setCustomFrame(bool custom)
{
    // Returns only when both the flag and the existing strip already match the request.
    if (custom == m_customFrame && (m_buttons != nullptr) == custom)
        return;
    m_customFrame = custom;
    if (custom && !m_buttons) {
        m_buttons = new WindowButtonsView(this);
        m_buttons->setGeometry(0, 0, width(), WindowButtonsView::kStripHeight);
        m_buttons->show();
    } else if (!custom && m_buttons) {
        delete m_buttons;
        m_buttons = nullptr;
    }
    // Without translucency and with automatic filling, the area outside the rounded corners would
    // show as a filled square.
    setAttribute(Qt::WA_TranslucentBackground, custom);
    setAutoFillBackground(!custom);
    applyFlags();
    // Called again with the unchanged value because the grip depends on the frame and a new strip
    // needs its zoom button set.
    setUserResizable(m_resizable);
    updateInsets();
    update();
}

void ChromeWindow::setUserResizable(bool resizable)
{
    m_resizable = resizable;
    // The grip serves the custom frame only.
    const bool wantGrip = m_customFrame && resizable;
    if (wantGrip && !m_grip) {
        m_grip = new QSizeGrip(this);
        m_grip->resize(m_grip->sizeHint());
        m_grip->show();
    } else if (!wantGrip && m_grip) {
        delete m_grip;
        m_grip = nullptr;
    }
    if (m_buttons) {
        if (auto* zoom = m_buttons->button(WindowButtonType::zoom))
            zoom->setEnabled(resizable);
    }
    // Places the strip and grip at once; the null event skips the base class.
    resizeEvent(nullptr);
}

void ChromeWindow::setSkipsTaskBar(bool skip)
{
    if (skip == m_skipsTaskBar)
        return;
    m_skipsTaskBar = skip;
    applyFlags();
}

void ChromeWindow::applyFlags()
{
    Qt::WindowFlags flags = windowFlags();
    Qt::WindowFlags wanted = flags;
    wanted.setFlag(Qt::FramelessWindowHint, m_customFrame);
    // Tool windows stay out of the task bar on X11 and Wayland desktops.
    wanted &= ~Qt::WindowType_Mask;
    // The type bits have to be cleared first because they overlap: Qt::Tool is 0xb and Qt::Window
    // is 0x1, so adding Window to a Tool would leave a Tool.
    wanted |= m_skipsTaskBar ? Qt::Tool : Qt::Window;
    if (wanted == flags)
        return;
    const bool wasVisible = isVisible();
    // setWindowFlags hides the window, hence the show below for one that was visible.
    setWindowFlags(wanted);
    if (wasVisible)
        show();
}

int ChromeWindow::cornerRadius() const { return (isFullScreen() || isMaximized()) ? 0 : kCornerRadius; }

void ChromeWindow::updateInsets()
{
    // A maximised window keeps its strip and inset; only full screen drops them.
    const bool inset = m_customFrame && !isFullScreen();
    m_layout->setContentsMargins(0, inset ? kTopInset : 0, 0, 0);
    if (m_buttons)
        m_buttons->setVisible(!isFullScreen());
}

void ChromeWindow::paintEvent(QPaintEvent* event)
{
    if (!m_customFrame) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int radius = cornerRadius();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(path, palette().color(QPalette::Window));
    painter.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    painter.drawPath(path);
}

void ChromeWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // Done before the signal, so listeners find the new margins in place.
        updateInsets();
        update();
        emit windowStateChangedTo(windowState());
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        update();
    }
}

void ChromeWindow::resizeEvent(QResizeEvent* event)
{
    if (event)
        QWidget::resizeEvent(event);
    if (m_buttons) {
        m_buttons->setGeometry(0, 0, width(), WindowButtonsView::kStripHeight);
        m_buttons->raise();
    }
    if (m_grip) {
        // Six pixels in from the right and bottom edges: a 16 by 16 grip in an 800 by 600 window
        // goes to 778, 578.
        m_grip->move(width() - m_grip->width() - 6, height() - m_grip->height() - 6);
        m_grip->raise();
    }
}

} // namespace sorvi::platform
