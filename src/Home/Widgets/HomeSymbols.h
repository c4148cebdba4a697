#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace sorvi {

// The symbols of the home window and its prompts, drawn by the application
// itself so they look the same on every desktop. False for an unknown name.
bool paintHomeSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
QIcon homeSymbolIcon(const QString& name, const QColor& color, int size = 18);

} // namespace sorvi
