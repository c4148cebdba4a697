/*
 * Tags top-level widgets with an identifier, finds them by it and brings them to the front. The
 * identifier is stored as a dynamic property on the widget, so any QWidget can carry one without a
 * special class.
 */
#include "platform/Widgets/WindowIdentity.h"

#include <QApplication>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace sorvi::platform {
namespace {
constexpr auto kIdentifierProperty = "sorviWindowIdentifier";
}

QString windowIdentifier(const QWidget* window)
{
    return window ? window->property(kIdentifierProperty).toString() : QString();
}

void setWindowIdentifier(QWidget* window, const QString& identifier)
{
    if (window)
        window->setProperty(kIdentifierProperty, identifier);
}

QWidget* findWindow(const QString& identifier)
{
    // Untagged windows read as an empty identifier, so an empty search would match the first of
    // them.
    if (identifier.isEmpty())
        return nullptr;
    // QGuiApplication lists its windows newest first; the widget list has no
    // order of its own. Walk them oldest first.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    const QWindowList handles = QGuiApplication::allWindows();
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        QWindow* handle = *it;
        for (QWidget* widget : widgets) {
            // A widget without a native window has a null handle and matches no entry here.
            if (widget->windowHandle() != handle || !widget->isVisible())
                continue;
            if (windowIdentifier(widget) == identifier)
                return widget;
        }
    }
    return nullptr;
}

void bringWindowForward(QWidget* window)
{
    if (!window)
        return;
    // Only the minimised bit is cleared, so a window that was maximised before comes back
    // maximised.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace sorvi::platform
