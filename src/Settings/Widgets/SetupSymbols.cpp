#include "Settings/Widgets/SetupSymbols.h"

#include "Common/Widgets/SharedSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace sorvi {
namespace {

// Points in a unit square mapped onto r.
QPointF at(const QRectF& r, double x, double y) { return {r.left() + x * r.width(), r.top() + y * r.height()}; }

QRectF part(const QRectF& r, double x, double y, double w, double h)
{
    return {r.left() + x * r.width(), r.top() + y * r.height(), w * r.width(), h * r.height()};
}

QPolygonF polygon(const QRectF& r, std::initializer_list<QPointF> unit)
{
    QPolygonF result;
    for (const QPointF& p : unit)
        result << at(r, p.x(), p.y());
    return result;
}

QPainterPath sparkle(const QPointF& centre, double radius)
{
    QPainterPath path;
    const double waist = radius * 0.28;
    path.moveTo(centre + QPointF(0, -radius));
    path.quadTo(centre + QPointF(waist, -waist), centre + QPointF(radius, 0));
    path.quadTo(centre + QPointF(waist, waist), centre + QPointF(0, radius));
    path.quadTo(centre + QPointF(-waist, waist), centre + QPointF(-radius, 0));
    path.quadTo(centre + QPointF(-waist, -waist), centre + QPointF(0, -radius));
    return path;
}

void musicNote(QPainter& p, const QRectF& r)
{
    p.setPen(Qt::NoPen);
    p.drawEllipse(part(r, 0.2, 0.64, 0.32, 0.24));
    p.drawRect(part(r, 0.44, 0.14, 0.08, 0.62));
    p.drawPolygon(polygon(r, {{0.44, 0.14}, {0.8, 0.24}, {0.8, 0.38}, {0.52, 0.3}}));
}

// A filled circle with a mark knocked out of it.
void circleWithMark(QPainter& p, const QRectF& r, const QColor& color, const std::function<void(QPainter&)>& mark)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(part(r, 0.06, 0.06, 0.88, 0.88));
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen pen(Qt::black, r.width() * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::black);
    mark(p);
}

} // namespace

bool paintSetupSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    const double side = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen pen(color, std::max(1.2, side * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    bool known = true;
    if (name == u"wand.and.stars") {
        painter.drawLine(at(r, 0.14, 0.86), at(r, 0.62, 0.38));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(sparkle(at(r, 0.72, 0.28), side * 0.2));
        painter.drawPath(sparkle(at(r, 0.32, 0.22), side * 0.1));
        painter.drawPath(sparkle(at(r, 0.82, 0.7), side * 0.1));
    } else if (name == u"sparkles") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(sparkle(at(r, 0.42, 0.56), side * 0.34));
        painter.drawPath(sparkle(at(r, 0.78, 0.22), side * 0.16));
        painter.drawPath(sparkle(at(r, 0.8, 0.8), side * 0.1));
    } else if (name == u"globe") {
        const QRectF face = part(r, 0.1, 0.1, 0.8, 0.8);
        painter.drawEllipse(face);
        painter.drawEllipse(part(r, 0.32, 0.1, 0.36, 0.8));
        painter.drawLine(at(r, 0.1, 0.5), at(r, 0.9, 0.5));
        painter.drawLine(at(r, 0.5, 0.1), at(r, 0.5, 0.9));
    } else if (name == u"character.book.closed") {
        painter.drawRoundedRect(part(r, 0.18, 0.08, 0.64, 0.84), side * 0.06, side * 0.06);
        painter.drawLine(at(r, 0.3, 0.08), at(r, 0.3, 0.92));
        QFont font = painter.font();
        font.setPixelSize(std::max(6, int(side * 0.36)));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(part(r, 0.3, 0.2, 0.52, 0.5), Qt::AlignCenter, QStringLiteral("A"));
    } else if (name == u"lightbulb.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(part(r, 0.2, 0.06, 0.6, 0.6));
        painter.drawRect(part(r, 0.34, 0.5, 0.32, 0.22));
        painter.drawRoundedRect(part(r, 0.36, 0.76, 0.28, 0.08), 2, 2);
        painter.drawRoundedRect(part(r, 0.4, 0.86, 0.2, 0.07), 2, 2);
    } else if (name == u"heart.text.clipboard") {
        painter.drawRoundedRect(part(r, 0.16, 0.12, 0.68, 0.8), side * 0.08, side * 0.08);
        painter.drawRoundedRect(part(r, 0.36, 0.06, 0.28, 0.12), side * 0.04, side * 0.04);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath heart;
        heart.moveTo(at(r, 0.5, 0.6));
        heart.cubicTo(at(r, 0.24, 0.44), at(r, 0.36, 0.26), at(r, 0.5, 0.38));
        heart.cubicTo(at(r, 0.64, 0.26), at(r, 0.76, 0.44), at(r, 0.5, 0.6));
        painter.drawPath(heart);
        painter.setPen(pen);
        painter.drawLine(at(r, 0.32, 0.74), at(r, 0.68, 0.74));
    } else if (name == u"chevron.left") {
        painter.drawPolyline(polygon(r, {{0.64, 0.16}, {0.32, 0.5}, {0.64, 0.84}}));
    } else if (name == u"music.note") {
        painter.setBrush(color);
        musicNote(painter, r);
    } else if (name == u"checkmark.seal.fill") {
        QPainterPath seal;
        for (int i = 0; i < 24; ++i) {
            const double angle = i * M_PI / 12;
            const double radius = side * (i % 2 ? 0.38 : 0.45);
            const QPointF point = r.center() + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
            i ? seal.lineTo(point) : seal.moveTo(point);
        }
        seal.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(seal);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::black, side * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(polygon(r, {{0.32, 0.5}, {0.45, 0.63}, {0.68, 0.38}}));
    } else if (name == u"largecircle.fill.circle") {
        painter.drawEllipse(part(r, 0.08, 0.08, 0.84, 0.84));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(part(r, 0.28, 0.28, 0.44, 0.44));
    } else if (name == u"circle") {
        painter.drawEllipse(part(r, 0.08, 0.08, 0.84, 0.84));
    } else if (name == u"books.vertical.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(part(r, 0.1, 0.14, 0.18, 0.74), 2, 2);
        painter.drawRoundedRect(part(r, 0.32, 0.08, 0.2, 0.8), 2, 2);
        QTransform tilt;
        tilt.translate(at(r, 0.62, 0.88).x(), at(r, 0.62, 0.88).y());
        tilt.rotate(-14);
        painter.setTransform(tilt, true);
        painter.drawRoundedRect(QRectF(0, -0.72 * side, 0.18 * side, 0.72 * side), 2, 2);
    } else if (name == u"hand.tap.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(part(r, 0.4, 0.12, 0.14, 0.5), side * 0.07, side * 0.07);
        painter.drawRoundedRect(part(r, 0.28, 0.44, 0.5, 0.46), side * 0.14, side * 0.14);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(part(r, 0.26, 0.0, 0.42, 0.3), 20 * 16, 140 * 16);
    } else if (name == u"eye.circle.fill") {
        circleWithMark(painter, r, color, [&r](QPainter& p) {
            p.setPen(Qt::NoPen);
            QPainterPath eye;
            eye.moveTo(at(r, 0.22, 0.5));
            eye.quadTo(at(r, 0.5, 0.22), at(r, 0.78, 0.5));
            eye.quadTo(at(r, 0.5, 0.78), at(r, 0.22, 0.5));
            p.drawPath(eye);
        });
    } else if (name == u"arrow.down.circle.fill") {
        circleWithMark(painter, r, color, [&r](QPainter& p) {
            p.drawLine(at(r, 0.5, 0.26), at(r, 0.5, 0.72));
            p.drawPolyline(polygon(r, {{0.32, 0.54}, {0.5, 0.72}, {0.68, 0.54}}));
        });
    } else if (name == u"chart.line.uptrend.xyaxis") {
        painter.drawPolyline(polygon(r, {{0.12, 0.1}, {0.12, 0.88}, {0.9, 0.88}}));
        painter.drawPolyline(polygon(r, {{0.24, 0.7}, {0.44, 0.48}, {0.6, 0.6}, {0.86, 0.26}}));
    } else {
        known = paintSharedSymbol(painter, r, name, color);
    }
    painter.restore();
    return known;
}

SetupSymbol::SetupSymbol(const QString& name, const QColor& color, int size, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_color(color)
    , m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SetupSymbol::setSymbol(const QString& name, const QColor& color)
{
    m_name = name;
    m_color = color;
    update();
}

void SetupSymbol::setHeadroom(int headroom)
{
    m_headroom = headroom;
    setFixedSize(m_size, m_size + headroom);
}

void SetupSymbol::setOffset(double offset)
{
    m_offset = offset;
    update();
}

void SetupSymbol::paintEvent(QPaintEvent*)
{
    // Drawn on a layer of its own so the knocked-out marks stay transparent.
    QImage layer(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatio());
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        paintSetupSymbol(layerPainter, QRectF(0, m_headroom + m_offset, m_size, m_size), m_name, m_color);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), layer);
}

} // namespace sorvi
