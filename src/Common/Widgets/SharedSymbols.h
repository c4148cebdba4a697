#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace sorvi {

// The symbols more than one window draws (write mode, a single track, a
// done mark), kept in one place so every window shows the same picture.
// The painter's pen is the caller's line pen. False for a name not here.
bool paintSharedSymbol(QPainter& painter, const QRectF& square, const QString& name, const QColor& color);

} // namespace sorvi
