#include "DamageRepair/Window/Widgets/DamageRepairSymbols.h"

#include "Common/Widgets/SharedSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <numbers>

namespace sorvi {
namespace {

QPointF at(const QRectF& r, double x, double y) { return {r.left() + x * r.width(), r.top() + y * r.height()}; }

QPolygonF scaled(const QRectF& r, std::initializer_list<QPointF> unit)
{
    QPolygonF polygon;
    for (const QPointF& p : unit)
        polygon << at(r, p.x(), p.y());
    return polygon;
}

QRectF ring(const QRectF& r)
{
    return r.adjusted(0.1 * r.width(), 0.1 * r.width(), -0.1 * r.width(), -0.1 * r.width());
}

void dot(QPainter& p, const QPointF& centre, double radius, const QColor& color)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

// An exclamation mark standing in the middle of r, in the painter's pen.
void exclamation(QPainter& p, const QRectF& r, double top, double bottom, const QColor& color)
{
    p.drawLine(at(r, 0.5, top), at(r, 0.5, bottom));
    dot(p, at(r, 0.5, bottom + 0.15), p.pen().widthF() * 0.62, color);
}

} // namespace

bool paintDamageRepairSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    const double side = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen pen(color, std::max(1.1, side * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    bool known = true;
    if (name == QLatin1String("checkmark.circle.fill")) {
        known = paintSharedSymbol(painter, r, name, color);
    } else if (name == QLatin1String("checkmark.circle")) {
        painter.drawEllipse(ring(r));
        painter.drawPolyline(scaled(r, {{0.32, 0.52}, {0.45, 0.65}, {0.68, 0.37}}));
    } else if (name == QLatin1String("checkmark")) {
        painter.drawPolyline(scaled(r, {{0.2, 0.54}, {0.4, 0.74}, {0.8, 0.28}}));
    } else if (name == QLatin1String("questionmark.circle")) {
        painter.drawEllipse(ring(r));
        QPainterPath hook;
        hook.moveTo(at(r, 0.38, 0.4));
        hook.cubicTo(at(r, 0.38, 0.24), at(r, 0.64, 0.24), at(r, 0.63, 0.4));
        hook.cubicTo(at(r, 0.62, 0.5), at(r, 0.5, 0.5), at(r, 0.5, 0.6));
        painter.drawPath(hook);
        dot(painter, at(r, 0.5, 0.72), pen.widthF() * 0.62, color);
    } else if (name == QLatin1String("clock")) {
        const QRectF face = ring(r);
        painter.drawEllipse(face);
        painter.drawLine(face.center(), face.center() + QPointF(0, -0.26 * side));
        painter.drawLine(face.center(), face.center() + QPointF(0.18 * side, 0.08 * side));
    } else if (name == QLatin1String("exclamationmark.circle")) {
        painter.drawEllipse(ring(r));
        exclamation(painter, r, 0.28, 0.54, color);
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        painter.setBrush(color);
        painter.setPen(QPen(color, side * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolygon(scaled(r, {{0.5, 0.1}, {0.94, 0.88}, {0.06, 0.88}}));
        painter.setPen(QPen(Qt::white, side * 0.1, Qt::SolidLine, Qt::RoundCap));
        exclamation(painter, r, 0.38, 0.6, Qt::white);
    } else if (name == QLatin1String("exclamationmark.bubble.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(at(r, 0.06, 0.1), at(r, 0.94, 0.74)), 0.18 * side, 0.18 * side);
        painter.drawPolygon(scaled(r, {{0.24, 0.66}, {0.46, 0.7}, {0.2, 0.92}}));
        painter.setPen(QPen(Qt::white, side * 0.1, Qt::SolidLine, Qt::RoundCap));
        exclamation(painter, r, 0.24, 0.44, Qt::white);
    } else if (name == QLatin1String("info.circle")) {
        painter.drawEllipse(ring(r));
        painter.drawLine(at(r, 0.5, 0.46), at(r, 0.5, 0.72));
        dot(painter, at(r, 0.5, 0.31), pen.widthF() * 0.62, color);
    } else if (name == QLatin1String("arrow.uturn.backward.circle")) {
        painter.drawEllipse(ring(r));
        QPainterPath turn;
        turn.moveTo(at(r, 0.34, 0.42));
        turn.lineTo(at(r, 0.58, 0.42));
        turn.cubicTo(at(r, 0.74, 0.42), at(r, 0.74, 0.68), at(r, 0.58, 0.68));
        turn.lineTo(at(r, 0.44, 0.68));
        painter.drawPath(turn);
        painter.drawPolyline(scaled(r, {{0.44, 0.31}, {0.33, 0.42}, {0.44, 0.53}}));
    } else if (name == QLatin1String("arrow.right")) {
        painter.drawLine(at(r, 0.14, 0.5), at(r, 0.84, 0.5));
        painter.drawPolyline(scaled(r, {{0.56, 0.22}, {0.86, 0.5}, {0.56, 0.78}}));
    } else if (name == QLatin1String("opticaldisc")) {
        painter.drawEllipse(ring(r));
        painter.drawEllipse(r.center(), 0.11 * side, 0.11 * side);
        QPen groove = pen;
        groove.setWidthF(pen.widthF() * 0.6);
        painter.setPen(groove);
        painter.drawArc(r.adjusted(0.24 * side, 0.24 * side, -0.24 * side, -0.24 * side), 30 * 16, 60 * 16);
    } else if (name == QLatin1String("globe")) {
        const QRectF face = ring(r);
        painter.drawEllipse(face);
        painter.drawLine(QPointF(face.left(), face.center().y()), QPointF(face.right(), face.center().y()));
        painter.drawLine(QPointF(face.center().x(), face.top()), QPointF(face.center().x(), face.bottom()));
        painter.drawEllipse(face.adjusted(face.width() * 0.24, 0, -face.width() * 0.24, 0));
    } else if (name == QLatin1String("chevron.right")) {
        painter.drawPolyline(scaled(r, {{0.38, 0.2}, {0.66, 0.5}, {0.38, 0.8}}));
    } else if (name == QLatin1String("chevron.down")) {
        painter.drawPolyline(scaled(r, {{0.2, 0.38}, {0.5, 0.66}, {0.8, 0.38}}));
    } else {
        known = false;
    }
    painter.restore();
    return known;
}

void paintDamageRepairBusyIndicator(QPainter& painter, const QRectF& rect, const QColor& color, double phase)
{
    const double side = std::min(rect.width(), rect.height());
    const QPointF centre = rect.center();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr int Spokes = 8;
    const int lead = int(std::floor(phase * Spokes)) % Spokes;
    for (int i = 0; i < Spokes; ++i) {
        const double angle = 2 * std::numbers::pi * i / Spokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        QColor spoke = color;
        // The spokes fade behind the leading one.
        spoke.setAlphaF(color.alphaF() * (0.25 + 0.75 * ((i - lead + Spokes) % Spokes) / double(Spokes - 1)));
        painter.setPen(QPen(spoke, std::max(1.0, side * 0.1), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre + direction * side * 0.22, centre + direction * side * 0.44);
    }
    painter.restore();
}

} // namespace sorvi
