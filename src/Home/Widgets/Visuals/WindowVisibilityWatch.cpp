/*
 * Follows a widget's top-level widget and native window with event filters, and emits changed when
 * an event may have altered what can be seen. Events that matter first run attach, so listeners
 * then query the window the widget has now.
 */
#include "Home/Widgets/Visuals/WindowVisibilityWatch.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace sorvi {

WindowVisibilityWatch::WindowVisibilityWatch(QWidget* widget)
    : QObject(widget)
    , m_widget(widget)
{
    m_widget->installEventFilter(this);
    attach();
}

void WindowVisibilityWatch::attach()
{
    QWidget* topLevel = m_widget->window();
    if (topLevel != m_topLevel) {
        // The widget's own filter stays for the life of the watch, even when the widget was its
        // own top level until now.
        if (m_topLevel && m_topLevel != m_widget)
            m_topLevel->removeEventFilter(this);
        m_topLevel = topLevel;
        if (m_topLevel != m_widget)
            m_topLevel->installEventFilter(this);
    }
    QWindow* window = m_topLevel ? m_topLevel->windowHandle() : nullptr;
    if (window != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        if (m_window) {
            m_window->installEventFilter(this);
            // Moving away removes only the filter, so a window met again is still connected; the
            // unique connection prevents double signals.
            connect(m_window, &QWindow::visibilityChanged, this, &WindowVisibilityWatch::changed, Qt::UniqueConnection);
        }
    }
}

bool WindowVisibilityWatch::hasWindow() const { return m_window != nullptr; }

bool WindowVisibilityWatch::windowVisible() const
{
    return m_window && m_window->isExposed() && !(m_topLevel->windowState() & Qt::WindowMinimized);
}

bool WindowVisibilityWatch::widgetVisible() const { return m_widget->isVisible(); }

double WindowVisibilityWatch::backingScale() const { return m_window ? m_window->devicePixelRatio() : 2.0; }

bool WindowVisibilityWatch::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WinIdChange:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::ScreenChangeInternal:
        attach();
        emit changed();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace sorvi
