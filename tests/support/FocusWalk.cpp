#include "support/FocusWalk.h"

#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace sorvi::test {
namespace {

// Beyond antialiasing noise: a ring or a highlight changes far more.
constexpr int ChangedChannel = 40;
// A ring of two pixels round even a small control changes more than this.
constexpr int ChangedPixels = 12;
// The room a ring may take outside its control.
constexpr int RingMargin = 6;

QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name).trimmed() : QString();
}

// The view that shows a widget embedded in a graphics scene, when it is.
QGraphicsView* embeddingView(const QWidget* widget)
{
    const QGraphicsProxyWidget* proxy = widget ? widget->window()->graphicsProxyWidget() : nullptr;
    if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
        return nullptr;
    return proxy->scene()->views().constFirst();
}

// Whether the widget belongs to the window, directly or embedded in a
// graphics view of it.
bool inWindow(const QWidget& window, const QWidget* widget)
{
    if (!widget)
        return false;
    if (widget == &window || window.isAncestorOf(widget))
        return true;
    const QGraphicsView* view = embeddingView(widget);
    return view && inWindow(window, view);
}

// Where the widget shows in the window: its box, through every graphics
// view it is embedded in and that view's scaling.
QRect shownRect(const QWidget& window, const QWidget* widget)
{
    if (widget == &window || window.isAncestorOf(widget))
        return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    const QGraphicsView* view = embeddingView(widget);
    if (!view)
        return {};
    const QWidget* top = widget->window();
    const QRectF inTop(widget->mapTo(top, QPoint(0, 0)), widget->size());
    const QPolygonF inScene = top->graphicsProxyWidget()->sceneTransform().map(inTop);
    const QRect inViewport = view->mapFromScene(inScene).boundingRect();
    const QRect inView(view->viewport()->mapTo(view, inViewport.topLeft()), inViewport.size());
    const QRect outer = shownRect(window, view);
    return outer.isNull() ? QRect() : inView.translated(outer.topLeft());
}

QRect around(const QWidget& window, const QWidget* widget)
{
    if (!inWindow(window, widget))
        return {};
    const QRect shown = shownRect(window, widget);
    // A scaled control's ring scales with it.
    const int margin = RingMargin * std::max(1, (shown.width() + widget->width() - 1) / std::max(1, widget->width()));
    return shown.adjusted(-margin, -margin, margin, margin).intersected(window.rect());
}

// Pixels round the new focus that changed, leaving out the band along the
// edge of the focus before: its ring going away is no sign of the new one.
// Only the band, as the focus before may hold the new one (a scroll area,
// a panel).
int changedPixels(const QImage& before, const QImage& after, const QRect& area, const QRect& leftOut)
{
    const QRect inside = leftOut.adjusted(2 * RingMargin, 2 * RingMargin, -2 * RingMargin, -2 * RingMargin);
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (leftOut.contains(x, y) && !inside.contains(x, y))
                continue;
            const QRgb p = before.pixel(x, y), q = after.pixel(x, y);
            const int largest = std::max(
                {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            changed += largest >= ChangedChannel ? 1 : 0;
        }
    }
    return changed;
}

// The controls under root that take the focus by Tab now, those embedded
// in its graphics views included.
void collectTabStops(QWidget& root, QList<QWidget*>& stops)
{
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && widget->isEnabled()
            && widget->isVisible())
            stops << widget;
        auto* view = qobject_cast<QGraphicsView*>(widget);
        if (!view || !view->scene())
            continue;
        for (QGraphicsItem* item : view->scene()->items()) {
            auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(item);
            if (proxy && proxy->widget() && proxy->isVisible())
                collectTabStops(*proxy->widget(), stops);
        }
    }
}

QList<QWidget*> tabStops(QWidget& window)
{
    QList<QWidget*> stops;
    collectTabStops(window, stops);
    return stops;
}

// The control that has the keyboard focus: the application's focus widget,
// or, when that is a graphics view whose scene gives the focus to an
// embedded widget, that widget's focus.
QWidget* focusedControl()
{
    QWidget* focus = QApplication::focusWidget();
    while (auto* view = qobject_cast<QGraphicsView*>(focus)) {
        const QGraphicsItem* item = view->scene() ? view->scene()->focusItem() : nullptr;
        const QGraphicsProxyWidget* proxy
            = item && item->isWidget() ? qobject_cast<const QGraphicsProxyWidget*>(item->toGraphicsObject()) : nullptr;
        QWidget* embedded = proxy && proxy->widget() ? proxy->widget()->focusWidget() : nullptr;
        if (!embedded)
            break;
        focus = embedded;
    }
    return focus;
}

QImage frame(QWidget& window)
{
    processEvents(10);
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

QString describeFocusStop(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("(nothing)");
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += QLatin1Char('#') + widget->objectName();
    const QString name = accessibleName(const_cast<QWidget*>(widget));
    text += name.isEmpty() ? QStringLiteral(" (no name)") : QStringLiteral(" \"%1\"").arg(name);
    return text;
}

bool tabTo(QWidget& window, const QWidget* target, int maxPresses)
{
    for (int i = 0; i < maxPresses && QApplication::focusWidget() != target; ++i) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        processEvents(5);
    }
    return QApplication::focusWidget() == target;
}

FocusWalkReport walkKeyboardFocus(QWidget& window, const QString& windowName, int maxStops)
{
    FocusWalkReport report;
    auto fault = [&](const QWidget* widget, const QString& what) {
        report.faults << QStringLiteral("%1: %2: %3").arg(windowName, describeFocusStop(widget), what);
    };
    if (!window.isVisible())
        window.show();
    window.raise();
    window.activateWindow();
    // A popup takes the keys without becoming the active window.
    const auto active
        = [&] { return QApplication::activeWindow() == &window || QApplication::activePopupWidget() == &window; };
    if (!waitUntil(active, 5000)) {
        report.faults << windowName + QStringLiteral(": the window never became active");
        return report;
    }
    QWindow* handle = window.windowHandle();
    // The walk is round once Tab comes back to where the focus was, or, when
    // that was no Tab stop (the window or a panel), to the first stop.
    QWidget* start = focusedControl();
    if (start && !inWindow(window, start))
        start = nullptr;
    QSet<QWidget*> seen;
    QImage before = frame(window);
    for (int i = 0; i < maxStops; ++i) {
        QWidget* previous = focusedControl();
        QTest::keyClick(handle, Qt::Key_Tab);
        QImage after = frame(window);
        QWidget* now = focusedControl();
        if (!inWindow(window, now)) {
            fault(now, QStringLiteral("Tab took the focus out of the window"));
            return report;
        }
        const bool lone = now == previous && i == 0 && tabStops(window) == QList<QWidget*>{now};
        if (lone) {
            // Tab keeps the focus on a lone control, which had it before;
            // it must show once Tab brings the focus to it from nowhere.
            now->clearFocus();
            before = frame(window);
            QTest::keyClick(handle, Qt::Key_Tab);
            after = frame(window);
            if (focusedControl() != now) {
                fault(now, QStringLiteral("Tab does not bring the focus back to the window's only control"));
                return report;
            }
        }
        if (now == previous && !lone) {
            fault(now, QStringLiteral("Tab does not move the focus on"));
            return report;
        }
        const bool round = seen.contains(now);
        if (round && now != start && now != report.reached.value(0)) {
            fault(now, QStringLiteral("Tab circles without coming back to the start"));
            return report;
        }
        report.reached << now;
        report.stops << describeFocusStop(now);
        if (!now->isEnabled() || !now->isVisible())
            fault(now, QStringLiteral("focused while disabled or hidden"));
        if (accessibleName(now).isEmpty())
            fault(now, QStringLiteral("has no accessible name"));
        int changed = changedPixels(before, after, around(window, now), lone ? QRect() : around(window, previous));
        if (changed < ChangedPixels && !lone) {
            // Tab may have scrolled the control onto the spot where the
            // focus before showed: weigh it against itself without the focus.
            now->clearFocus();
            const QImage unfocused = frame(window);
            now->setFocus(Qt::TabFocusReason);
            after = frame(window);
            changed = changedPixels(unfocused, after, around(window, now), QRect());
        }
        if (changed < ChangedPixels)
            fault(now, QStringLiteral("the focus is not seen (%1 pixels changed around it)").arg(changed));
        if (lone || round || now == start)
            return report;
        before = after;
        seen.insert(now);
    }
    fault(focusedControl(), QStringLiteral("Tab never came back to the start"));
    return report;
}

} // namespace sorvi::test
