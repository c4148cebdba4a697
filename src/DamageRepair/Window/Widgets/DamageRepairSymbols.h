#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace sorvi {

// The symbols of the review list's rows, album headers and region picker,
// drawn by the application itself so they look the same on every desktop.
// Drawn centred in the largest square of rect. False for an unknown name.
bool paintDamageRepairSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// The small indeterminate busy mark of a row being looked up; phase in
// [0, 1) turns it.
void paintDamageRepairBusyIndicator(QPainter& painter, const QRectF& rect, const QColor& color, double phase = 0);

} // namespace sorvi
