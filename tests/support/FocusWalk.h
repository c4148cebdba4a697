#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace sorvi::test {

// What pressing Tab round a shown window found: each stop's description in
// order, and every fault, each naming the window and the control.
struct FocusWalkReport
{
    QList<const QWidget*> reached;
    QStringList stops;
    QStringList faults;
};

// Activates the window and presses Tab (as the window system delivers it)
// until the focus comes back to where it started, or to the first stop when
// it started on no Tab stop. At every stop the focused widget must be an
// enabled, visible control of the window with an accessible name, and the
// pixels around it must differ from the frame before the press (the focus
// is seen); when Tab scrolled it onto the spot of the focus before, from
// the frame with its focus cleared. A window's only control keeps the focus
// on Tab and must show it once Tab brings the focus to it from nowhere.
// Controls of a widget embedded in a graphics view of the window (through a
// proxy widget) count as the window's, seen where the view shows them.
FocusWalkReport walkKeyboardFocus(QWidget& window, const QString& windowName, int maxStops = 60);

// Presses Tab in the window, as the window system delivers it, until the
// target has the focus; false when it never gets it.
bool tabTo(QWidget& window, const QWidget* target, int maxPresses = 60);

// The walker's name for a control: class, object name and accessible name.
QString describeFocusStop(const QWidget* widget);

} // namespace sorvi::test
