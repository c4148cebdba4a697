#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace sorvi {

QColor withOpacity(QColor colour, qreal opacity);

// A shape filled with colour and blurred by radius points, as glows and
// shadows are, drawn offset by offset.
void drawBlurredPath(
    QPainter& painter, const QPainterPath& path, const QColor& colour, qreal radius, QPointF offset = {});

// The first fraction (0 to 1) of a path's outline, as a trimmed stroke shows.
QPainterPath trimmedPath(const QPainterPath& path, qreal fraction);

} // namespace sorvi
