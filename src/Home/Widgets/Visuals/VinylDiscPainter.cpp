#include "Home/Widgets/Visuals/VinylDiscPainter.h"

#include "Home/Visuals/VinylDiscModel.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <numbers>

namespace sorvi {
namespace {

// Scales the image to cover the square, cropping the overflow.
QRectF aspectFillSource(const QImage& image)
{
    const double w = image.width(), h = image.height();
    const double side = std::min(w, h);
    return {(w - side) / 2, (h - side) / 2, side, side};
}

} // namespace

void paintVinylDisc(QPainter& painter, const QRectF& bounds, const VinylDiscFrame& frame)
{
    const double side = std::min(bounds.width(), bounds.height());
    if (!(side > 0))
        return;
    painter.save();
    // The texture's corners are transparent, so its turned edges need no
    // antialiasing (the slower path for a transformed image); the label's
    // circles do.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(bounds.center());
    // Rotation angles follow the maths convention (counter-clockwise with
    // y up); the painter's y points down, so the sign flips.
    painter.rotate(-frame.angle * 180 / std::numbers::pi);
    const QRectF disc(-side / 2, -side / 2, side, side);

    const bool fading = frame.fadeProgress < 1 && !frame.previousTexture.isNull();
    if (fading) {
        painter.setOpacity(1 - frame.fadeProgress);
        painter.drawImage(disc, frame.previousTexture);
    }
    if (!frame.texture.isNull()) {
        painter.setOpacity(fading ? frame.fadeProgress : 1);
        painter.drawImage(disc, frame.texture);
    }
    painter.setOpacity(1);

    if (frame.labelVisible) {
        painter.setRenderHint(QPainter::Antialiasing);
        const double labelSide = VinylDiscModel::labelDiameter(side);
        const QRectF label(-labelSide / 2, -labelSide / 2, labelSide, labelSide);
        QPainterPath clip;
        clip.addEllipse(label);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.15f));
        painter.drawEllipse(label);
        if (!frame.artwork.isNull()) {
            painter.save();
            painter.setClipPath(clip);
            painter.drawImage(label, frame.artwork, aspectFillSource(frame.artwork));
            painter.restore();
        }
        const double spindle = VinylDiscModel::spindleDiameter(side);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.95f));
        painter.drawEllipse(QRectF(-spindle / 2, -spindle / 2, spindle, spindle));
    }
    painter.restore();
}

} // namespace sorvi
