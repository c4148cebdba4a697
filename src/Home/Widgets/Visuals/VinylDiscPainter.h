#pragma once

#include <QImage>
#include <QRectF>

class QPainter;

namespace sorvi {

// One frame of the record: the texture turned by the rotor's angle, the
// previous texture fading out, and the label with its spindle turning with
// it (colorful only).
struct VinylDiscFrame
{
    QImage texture;
    QImage previousTexture; // shown under texture while fading
    double fadeProgress = 1; // texture's opacity over previousTexture
    double angle = 0; // radians; falling turns clockwise
    bool labelVisible = false;
    QImage artwork;
};

void paintVinylDisc(QPainter& painter, const QRectF& bounds, const VinylDiscFrame& frame);

} // namespace sorvi
