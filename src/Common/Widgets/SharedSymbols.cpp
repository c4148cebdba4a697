#include "Common/Widgets/SharedSymbols.h"

#include <QPainter>
#include <QPolygonF>

namespace sorvi {
namespace {

QPolygonF scaled(const QRectF& r, std::initializer_list<QPointF> unit)
{
    QPolygonF polygon;
    for (const QPointF& p : unit)
        polygon << QPointF(r.left() + p.x() * r.width(), r.top() + p.y() * r.height());
    return polygon;
}

} // namespace

bool paintSharedSymbol(QPainter& painter, const QRectF& r, const QString& name, const QColor& color)
{
    const double side = r.width();
    if (name == QLatin1String("checkmark.circle.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(r.adjusted(0.06 * side, 0.06 * side, -0.06 * side, -0.06 * side));
        painter.setPen(QPen(Qt::white, side * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(scaled(r, {{0.3, 0.52}, {0.44, 0.66}, {0.7, 0.36}}));
    } else if (name == QLatin1String("square.and.pencil")) {
        painter.drawPolyline(scaled(r, {{0.5, 0.18}, {0.16, 0.18}, {0.16, 0.84}, {0.82, 0.84}, {0.82, 0.5}}));
        painter.drawLine(QPointF(r.left() + 0.45 * side, r.top() + 0.55 * side),
            QPointF(r.left() + 0.86 * side, r.top() + 0.14 * side));
    } else if (name == QLatin1String("doc.text.magnifyingglass")) {
        painter.drawPolyline(scaled(r, {{0.62, 0.12}, {0.18, 0.12}, {0.18, 0.88}, {0.5, 0.88}}));
        painter.drawEllipse(QRectF(r.left() + 0.46 * side, r.top() + 0.4 * side, 0.3 * side, 0.3 * side));
        painter.drawLine(QPointF(r.left() + 0.72 * side, r.top() + 0.66 * side),
            QPointF(r.left() + 0.88 * side, r.top() + 0.84 * side));
    } else if (name == QLatin1String("line.3.horizontal.decrease.circle")) {
        painter.drawEllipse(r.adjusted(0.08 * side, 0.08 * side, -0.08 * side, -0.08 * side));
        painter.drawLine(QPointF(r.left() + 0.28 * side, r.top() + 0.38 * side),
            QPointF(r.left() + 0.72 * side, r.top() + 0.38 * side));
        painter.drawLine(QPointF(r.left() + 0.35 * side, r.top() + 0.5 * side),
            QPointF(r.left() + 0.65 * side, r.top() + 0.5 * side));
        painter.drawLine(QPointF(r.left() + 0.43 * side, r.top() + 0.62 * side),
            QPointF(r.left() + 0.57 * side, r.top() + 0.62 * side));
    } else {
        return false;
    }
    return true;
}

} // namespace sorvi
