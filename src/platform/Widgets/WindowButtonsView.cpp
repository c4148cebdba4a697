/*
 * Draws the three window buttons and turns clicks on them into close, minimise and zoom requests
 * to the owner window. Each button paints itself from its type, hover, pressed and enabled state;
 * the view creates the buttons, connects them and places them in a row. A left press that reaches
 * the view itself starts a window move run by the window system. The owner is held in a QPointer,
 * so every action checks it first.
 */
#include "platform/Widgets/WindowButtonsView.h"

#include "platform/Widgets/WindowIdentity.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace sorvi::platform {

WindowButton::WindowButton(WindowButtonType type, QWidget* parent)
    : QAbstractButton(parent)
    , m_type(type)
{
    // Without a focus policy, a click on a button leaves the keyboard focus where it was in the
    // window's content.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    resize(sizeHint());
    // Indexed by the enum value, so the names must keep the order close, miniaturise, zoom.
    static const char* const names[] = {"close", "minimise", "zoom"};
    setAccessibleName(QString::fromLatin1(names[static_cast<int>(type)]));
}

void WindowButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    switch (m_type) {
    case WindowButtonType::close:
        fill = QColor(0xff, 0x5f, 0x57);
        break;
    case WindowButtonType::miniaturise:
        fill = QColor(0xfe, 0xbc, 0x2e);
        break;
    case WindowButtonType::zoom:
        fill = QColor(0x28, 0xc8, 0x40);
        break;
    }
    // In an inactive window only the button under the pointer gets its colour; a disabled one
    // stays grey even when hovered.
    const bool active = isEnabled() && (!window() || window()->isActiveWindow() || m_hovered);
    if (!active)
        fill = palette().color(QPalette::Mid);
    if (isDown())
        fill = fill.darker(120);
    // The inset leaves room for the outline: a 14 by 14 button gets a circle 12 wide.
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(fill.darker(115), 0.5));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    // The symbols appear only under the pointer; otherwise the plain circle is the whole button.
    if (!m_hovered || !isEnabled())
        return;
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = circle.center();
    // The symbol's half size follows the circle: 12 * 0.22 = 2.64, and the straight strokes reach
    // 1 further to each side.
    const qreal r = circle.width() * 0.22;
    switch (m_type) {
    case WindowButtonType::close:
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        break;
    case WindowButtonType::miniaturise:
        painter.drawLine(c + QPointF(-r - 1, 0), c + QPointF(r + 1, 0));
        break;
    case WindowButtonType::zoom:
        painter.drawLine(c + QPointF(-r - 1, 0), c + QPointF(r + 1, 0));
        painter.drawLine(c + QPointF(0, -r - 1), c + QPointF(0, r + 1));
        break;
    }
}

WindowButtonsView::WindowButtonsView(QWidget* owner)
    : QWidget(owner)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("SorviWindowButtons"));
    for (WindowButtonType type : {WindowButtonType::close, WindowButtonType::miniaturise, WindowButtonType::zoom}) {
        auto* button = new WindowButton(type, this);
        m_buttons.insert(type, button);
        switch (type) {
        case WindowButtonType::close:
            connect(button, &QAbstractButton::clicked, this, &WindowButtonsView::closeWindow);
            break;
        case WindowButtonType::miniaturise:
            connect(button, &QAbstractButton::clicked, this, &WindowButtonsView::minimizeWindow);
            break;
        case WindowButtonType::zoom:
            // clicked carries no modifiers, so the keyboard is asked at the moment of the click
            // whether Alt is held.
            connect(button, &QAbstractButton::clicked, this,
                [this] { zoomWindow(QApplication::queryKeyboardModifiers()); });
            break;
        }
    }
    layoutButtons();
}

void WindowButtonsView::layoutButtons()
{
    // With buttons 14 wide, the left edges fall at 20, 40 and 60, since each step adds the width
    // and a gap of 6.
    int x = 20;
    for (WindowButtonType type : {WindowButtonType::close, WindowButtonType::miniaturise, WindowButtonType::zoom}) {
        WindowButton* button = m_buttons.value(type);
        if (!button)
            continue;
        button->move(x, 16);
        x += button->width() + 6;
    }
}

void WindowButtonsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutButtons();
}

void WindowButtonsView::mousePressEvent(QMouseEvent* event)
{
    // The system move needs a native window handle, which is null until the owner's window has
    // been created; such a press goes on to the default handling.
    if (event->button() == Qt::LeftButton && m_owner && m_owner->windowHandle()) {
        m_owner->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WindowButtonsView::closeWindow()
{
    // close() asks the window first; a window that refuses stays open.
    if (m_owner)
        m_owner->close();
}

void WindowButtonsView::minimizeWindow()
{
    if (m_owner)
        m_owner->showMinimized();
}

void WindowButtonsView::zoomWindow(Qt::KeyboardModifiers modifiers)
{
    if (!m_owner)
        return;
    // Both branches are toggles: a second click on the zoom button brings a full-screen or
    // maximised window back to normal.
    if (windowIdentifier(m_owner) == QLatin1String("mainContent") && !(modifiers & Qt::AltModifier)) {
        if (m_owner->isFullScreen())
            m_owner->showNormal();
        else
            m_owner->showFullScreen();
        return;
    }
    if (m_owner->isMaximized())
        m_owner->showNormal();
    else
        m_owner->showMaximized();
}

} // namespace sorvi::platform
