#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <limits>

class QPainter;
class QPaintDevice;

namespace sorvi {

// How a text must fit its frame: wrapped to width, at most maxLines (0: as
// many as it needs), shrunk down to minScale of its size, and shortened
// where elide says when even the smallest size does not fit.
struct TextFit
{
    qreal width = 0;
    qreal height = std::numeric_limits<qreal>::infinity();
    int maxLines = 1;
    qreal minScale = 1;
    Qt::TextElideMode elide = Qt::ElideRight;
};

// A text laid out for drawing; sizes are in the frame's units (points).
struct FittedText
{
    QFont font;
    qreal size = 0; // the size drawn, after any shrinking
    qreal lineHeight = 0;
    QStringList lines;
    QList<qreal> lineWidths;
    bool elided = false;
    bool shrunk = false;

    qreal width() const;
    qreal height() const { return lineHeight * lines.size(); }
    // The first baseline below the top of the text.
    qreal baseline() const;
};

// A font of size points (whatever the device's resolution) with the
// families the poster language prefers, so every machine draws the same.
QFont posterFont(qreal size, QFont::Weight weight, const QString& language, QPaintDevice* device, qreal tracking = 0,
    bool serif = false, bool monospaced = false);

FittedText fitText(
    const QString& text, const QFont& font, qreal size, qreal tracking, const TextFit& fit, QPaintDevice* device);

// Draws the lines with their top-left corner at topLeft; alignment is
// applied within width (leading, centred or trailing).
void drawFittedText(QPainter& painter, const FittedText& text, QPointF topLeft, const QColor& colour, qreal width = 0,
    Qt::Alignment alignment = Qt::AlignLeft);

} // namespace sorvi
