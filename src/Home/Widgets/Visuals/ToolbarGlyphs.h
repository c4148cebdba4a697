#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace sorvi {

// Line drawings of the toolbar's symbols, by symbol name, fitted to rect.
// Unknown names draw nothing and return false.
bool paintToolbarGlyph(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color);

} // namespace sorvi
