/*
 * Draws five symbols as vector shapes, picked by comparing the symbol name. Lengths are fractions
 * of the shorter side of the target rect, so a symbol keeps its proportions at any size. The two
 * symbols with circling arrows share arrowArc(), which strokes with the pen set up by
 * paintToolbarGlyph(). The painter's state is saved first and restored on the single way out, for
 * unknown names too.
 */
#include "Home/Widgets/Visuals/ToolbarGlyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace sorvi {
namespace {

// An arc with an arrow head at its end; angles in degrees, Qt convention.
void arrowArc(QPainter& painter, const QRectF& box, double startDeg, double spanDeg, double head)
{
    QPainterPath arc;
    // Without this move the path would begin at the origin and arcTo() would add a line from there
    // to the arc.
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, spanDeg);
    painter.drawPath(arc);
    const QPointF end = arc.currentPosition();
    const double endRad = (startDeg + spanDeg) * std::numbers::pi / 180;
    // Tangent of the arc at its end, in screen coordinates (y down).
    const double sign = spanDeg >= 0 ? 1 : -1;
    // Holds for a square box, where the arc is circular. An arc ending at 90 degrees with a
    // negative span gives (1, 0): at the top, moving clockwise, the arrow points right.
    const QPointF tangent(-std::sin(endRad) * sign, -std::cos(endRad) * sign);
    const QPointF normal(-tangent.y(), tangent.x());
    // The point lies one head length beyond the arc's end and the base 0.2 behind it, 1.4 head
    // lengths wide.
    QPolygonF tip{end + tangent * head, end - tangent * head * 0.2 + normal * head * 0.7,
        end - tangent * head * 0.2 - normal * head * 0.7};
    painter.save();
    painter.setBrush(painter.pen().color());
    painter.drawPolygon(tip);
    painter.restore();
}

} // namespace

bool paintToolbarGlyph(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(rect.width(), rect.height());
    const QPointF c = rect.center();
    QPen pen(color, s * 0.085, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    bool known = true;
    if (symbol == QLatin1String("square.3.layers.3d.down.left")) {
        // Three stacked layers, seen from above at an angle.
        for (int i = 2; i >= 0; --i) {
            // Runs from the lowest layer to the top one so that the filled top covers the lines
            // beneath it. With s = 18 the layers sit at -3.96, -0.36 and 3.24 from the centre.
            const double y = c.y() - s * 0.22 + i * s * 0.2;
            QPolygonF layer{QPointF(c.x(), y - s * 0.16), QPointF(c.x() + s * 0.36, y), QPointF(c.x(), y + s * 0.16),
                QPointF(c.x() - s * 0.36, y)};
            painter.setBrush(i == 0 ? QBrush(color) : QBrush(Qt::NoBrush));
            painter.drawPolygon(layer);
        }
    } else if (symbol == QLatin1String("arrow.triangle.2.circlepath.doc.on.clipboard")) {
        const QRectF doc(c.x() - s * 0.3, c.y() - s * 0.4, s * 0.6, s * 0.8);
        painter.drawRoundedRect(doc, s * 0.08, s * 0.08);
        const QRectF circle(c.x() - s * 0.17, c.y() - s * 0.12, s * 0.34, s * 0.34);
        // Two clockwise arcs of 150 degrees starting at opposite points; the 30 degrees left over
        // at either end make room for the arrow heads.
        arrowArc(painter, circle, 90, -150, s * 0.1);
        arrowArc(painter, circle, 270, -150, s * 0.1);
    } else if (symbol == QLatin1String("clock.arrow.circlepath")) {
        const QRectF face(c.x() - s * 0.4, c.y() - s * 0.4, s * 0.8, s * 0.8);
        // Clockwise from 200 to -120 degrees, leaving a gap of 40 degrees at the lower left.
        arrowArc(painter, face, 200, -320, s * 0.12);
        painter.drawLine(c, c + QPointF(0, -s * 0.22));
        painter.drawLine(c, c + QPointF(s * 0.15, s * 0.1));
    } else if (symbol == QLatin1String("questionmark.circle")) {
        painter.drawEllipse(QRectF(c.x() - s * 0.42, c.y() - s * 0.42, s * 0.84, s * 0.84));
        QFont font = painter.font();
        font.setPixelSize(int(std::lround(s * 0.56)));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.drawText(rect, Qt::AlignCenter, QStringLiteral("?"));
    } else if (symbol == QLatin1String("gearshape")) {
        QPainterPath gear;
        const int teeth = 8;
        for (int i = 0; i < teeth * 2; ++i) {
            const double angle = i * std::numbers::pi / teeth;
            // Even steps are teeth, odd ones the gaps between. Each spans 22.5 degrees, so one's
            // end point and the next one's start share an angle and differ in radius, which gives
            // straight radial flanks.
            const double r = (i % 2 == 0 ? 0.44 : 0.33) * s;
            const double half = std::numbers::pi / teeth / 2;
            const QPointF a = c + QPointF(std::cos(angle - half) * r, std::sin(angle - half) * r);
            const QPointF b = c + QPointF(std::cos(angle + half) * r, std::sin(angle + half) * r);
            if (i == 0)
                gear.moveTo(a);
            else
                gear.lineTo(a);
            gear.lineTo(b);
        }
        gear.closeSubpath();
        gear.addEllipse(c, s * 0.13, s * 0.13);
        // The hub circle lies inside the gear outline, so the odd-even rule leaves it as a hole.
        gear.setFillRule(Qt::OddEvenFill);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(gear);
    } else {
        known = false;
    }
    painter.restore();
    return known;
}

} // namespace sorvi
