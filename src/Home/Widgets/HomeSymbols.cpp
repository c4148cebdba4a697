/*
 * Paints small symbols picked by a name string, from shapes laid out as fractions of a square so
 * that they scale to the asked size. paintHomeSymbol walks a chain of branches: its own names
 * first, with the shared symbols tried partway down and the toolbar glyphs last. A name that
 * nothing earlier matched gets its result from that last painter. homeSymbolIcon runs the same
 * chain over a transparent pixmap and wraps the outcome as an icon.
 */
#include "Home/Widgets/HomeSymbols.h"

#include "Common/Widgets/SharedSymbols.h"
#include "Home/Widgets/Visuals/ToolbarGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace sorvi {
namespace {

// Maps points from a 0 to 1 square onto r; with r at the origin and 20 wide and high, {0.25, 0.14}
// lands at (5, 2.8).
QPolygonF scaled(const QRectF& r, std::initializer_list<QPointF> unit)
{
    QPolygonF polygon;
    for (const QPointF& p : unit)
        polygon << QPointF(r.left() + p.x() * r.width(), r.top() + p.y() * r.height());
    return polygon;
}

// Head and stem overlap slightly so they join: with x at 0.46 the head spans 0.30 to 0.54 of the
// width and the stem 0.52 to 0.58. Both use the painter's current brush, so the caller sets it
// first.
void note(QPainter& p, const QRectF& r, double x)
{
    p.drawEllipse(
        QRectF(r.left() + (x - 0.16) * r.width(), r.top() + 0.66 * r.height(), 0.24 * r.width(), 0.2 * r.height()));
    p.fillRect(
        QRectF(r.left() + (x + 0.06) * r.width(), r.top() + 0.16 * r.height(), 0.06 * r.width(), 0.6 * r.height()),
        p.brush());
}

} // namespace

bool paintHomeSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    const double side = std::min(rect.width(), rect.height());
    // The largest centred square keeps shapes undistorted: a 40 by 20 rect gives a side of 20,
    // starting 10 from the left.
    const QRectF r(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is 9% of the side but at least 1.2, so a side of 18 gets 1.62 while sides under
    // about 13.3 stay at the floor.
    QPen pen(color, std::max(1.2, side * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    bool known = true;
    if (name == QLatin1String("play.fill")) {
        // Filled shapes drop the pen, as its stroke would otherwise make them larger than their
        // outline.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(scaled(r, {{0.25, 0.14}, {0.85, 0.5}, {0.25, 0.86}}));
    } else if (name == QLatin1String("pause.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The bars span 0.22 to 0.42 and 0.58 to 0.78, which mirror each other about the middle.
        painter.drawRoundedRect(QRectF(r.left() + 0.22 * side, r.top() + 0.16 * side, 0.2 * side, 0.68 * side), 2, 2);
        painter.drawRoundedRect(QRectF(r.left() + 0.58 * side, r.top() + 0.16 * side, 0.2 * side, 0.68 * side), 2, 2);
    } else if (name == QLatin1String("stop.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(r.adjusted(0.2 * side, 0.2 * side, -0.2 * side, -0.2 * side), 0.08 * side, 0.08 * side);
    } else if (name == QLatin1String("clock") || name == QLatin1String("clock.badge.checkmark")) {
        const QRectF face = r.adjusted(0.1 * side, 0.1 * side, -0.1 * side, -0.1 * side);
        painter.drawEllipse(face);
        painter.drawLine(face.center(), face.center() + QPointF(0, -0.26 * side));
        painter.drawLine(face.center(), face.center() + QPointF(0.18 * side, 0.08 * side));
        if (name != QLatin1String("clock")) {
            // The badge covers the lower right of the face, and its tick is drawn last, in white,
            // to stand out on the filled disc.
            painter.setBrush(color);
            painter.drawEllipse(QRectF(r.left() + 0.62 * side, r.top() + 0.62 * side, 0.34 * side, 0.34 * side));
            painter.setPen(QPen(Qt::white, side * 0.06, Qt::SolidLine, Qt::RoundCap));
            painter.drawPolyline(scaled(r, {{0.70, 0.80}, {0.77, 0.87}, {0.89, 0.72}}));
        }
    } else if (name == QLatin1String("chevron.right")) {
        painter.drawPolyline(scaled(r, {{0.38, 0.2}, {0.66, 0.5}, {0.38, 0.8}}));
    } else if (paintSharedSymbol(painter, r, name, color)) {
    } else if (name == QLatin1String("music.note") || name == QLatin1String("music.note.list")) {
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        note(painter, r, name == QLatin1String("music.note") ? 0.46 : 0.7);
        if (name == QLatin1String("music.note.list")) {
            // The note was drawn without a pen, so the lines need it back. The lowest line ends at
            // 0.48 instead of 0.62 to stay clear of the note's head, which starts at 0.54.
            painter.setPen(pen);
            for (double y : {0.22, 0.42, 0.62})
                painter.drawLine(QPointF(r.left() + 0.1 * side, r.top() + y * side),
                    QPointF(r.left() + (y < 0.5 ? 0.62 : 0.48) * side, r.top() + y * side));
        }
    } else if (name == QLatin1String("network.badge.shield.half.filled")) {
        // The globe ends at 0.7 of the side, leaving the lower right corner for the shield drawn
        // over its edge.
        const QRectF globe = r.adjusted(0.06 * side, 0.06 * side, -0.3 * side, -0.3 * side);
        painter.drawEllipse(globe);
        painter.drawLine(QPointF(globe.left(), globe.center().y()), QPointF(globe.right(), globe.center().y()));
        painter.drawEllipse(globe.adjusted(globe.width() * 0.28, 0, -globe.width() * 0.28, 0));
        QPainterPath shield;
        const QRectF s(r.left() + 0.56 * side, r.top() + 0.5 * side, 0.38 * side, 0.44 * side);
        shield.moveTo(s.center().x(), s.top());
        shield.lineTo(s.right(), s.top() + s.height() * 0.2);
        shield.quadTo(s.right(), s.bottom() - s.height() * 0.2, s.center().x(), s.bottom());
        shield.quadTo(s.left(), s.bottom() - s.height() * 0.2, s.left(), s.top() + s.height() * 0.2);
        shield.closeSubpath();
        painter.setBrush(color);
        painter.drawPath(shield);
    } else {
        // This painter receives the caller's whole rect, not the centred square, along with the
        // pen and antialiasing set above.
        known = paintToolbarGlyph(painter, rect, name, color);
    }
    painter.restore();
    return known;
}

QIcon homeSymbolIcon(const QString& name, const QColor& color, int size)
{
    // Twice the pixels at a ratio of 2 keeps icons sharp on dense screens: size 18 makes a 36 by
    // 36 pixmap that is still painted in 0 to 18 coordinates.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintHomeSymbol(painter, QRectF(0, 0, size, size), name, color);
    // The painter lets go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(pixmap);
}

} // namespace sorvi
