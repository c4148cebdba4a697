#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace sorvi {

// What the poster's frames depend on besides its fixed sizes: the number of
// example cards shown (none: the placeholder) and the natural heights of the
// texts of the footer and the bottom line.
struct RunSharePosterLayoutInput
{
    int cardCount = 0; // 0 to 3
    qreal footerTextHeight = 0; // the left block of the footer
    qreal scanCaptionHeight = 0;
    bool hasQRImage = true;
    qreal bottomLineHeight = 0;
};

// One example card: its frame before it is turned, the angle it is turned by
// about the frame's centre (degrees, negative is anticlockwise on screen),
// its opacity and its place in the stack (0 on top).
struct PosterCardFrame
{
    int position = 0;
    QRectF frame;
    qreal rotation = 0;
    qreal opacity = 1;
    QRectF thumbnail;
    QRectF labelRow;
    QRectF before;
    QRectF after;
    QRectF album;
};

// The frames of the poster in points on its 540 x 720 page.
struct RunSharePosterLayout
{
    static constexpr QSizeF PageSize{540, 720};

    QRectF page;
    QRectF column;
    QPointF glowCentre;
    qreal glowDiameter = 0;
    QPointF motifCentre;
    QRectF header;
    QRectF icon;
    QRectF wordmark;
    QRectF headline;
    QRectF countRow;
    QRectF resultLine;
    QRectF examplesArea;
    QList<PosterCardFrame> cards; // in drawing order: the lowest card first
    QRectF placeholder;
    QRectF rule;
    QRectF footer;
    QRectF footerText;
    QRectF qrBlock;
    QRectF qrCircle;
    QRectF qrImage;
    QRectF scanCaption;
    QRectF bottomLine;
};

RunSharePosterLayout layoutRunSharePoster(const RunSharePosterLayoutInput& input);

} // namespace sorvi
