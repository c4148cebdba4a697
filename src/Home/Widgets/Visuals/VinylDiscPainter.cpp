/*
 * Composes one frame of a record: the texture, an older texture fading out beneath it, and a round
 * label on top, all turned together by one rotation of the painter. The label is prepared upright
 * by VinylLabelCache and rendered again when size, pixel ratio or artwork changes. The caller
 * fetches it from the cache and passes it in the frame, so paintVinylDisc() itself keeps no state.
 */
#include "Home/Widgets/Visuals/VinylDiscPainter.h"

#include "Home/Visuals/VinylDiscModel.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvi {
namespace {

// Scales the image to cover the square, cropping the overflow.
QRectF aspectFillSource(const QImage& image)
{
    // Takes the centred square: a 600 × 400 image gives the source rect (100, 0, 400, 400).
    const double w = image.width(), h = image.height();
    const double side = std::min(w, h);
    return {(w - side) / 2, (h - side) / 2, side, side};
}

QImage renderVinylLabel(double side, double ratio, const QImage& artwork)
{
    const double labelSide = VinylDiscModel::labelDiameter(side);
    // Rounded up so no part of the label is lost, and at least 1 so the image is never empty in
    // size. A label of 40.3 at ratio 1.5 needs 60.45 and gets 61 pixels; the painter is then
    // scaled by 61 / 40.3 instead of 1.5 to fill them exactly.
    const int pixels = std::max(1, int(std::ceil(labelSide * ratio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the corners outside the circle must stay
    // transparent for paintVinylDisc().
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(pixels / labelSide, pixels / labelSide);
    const QRectF label(0, 0, labelSide, labelSide);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.15f));
    painter.drawEllipse(label);
    if (!artwork.isNull()) {
        QPainterPath clip;
        clip.addEllipse(label);
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(label, artwork, aspectFillSource(artwork));
        painter.restore();
    }
    const double spindle = VinylDiscModel::spindleDiameter(side);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.95f));
    painter.drawEllipse(QRectF(label.center() - QPointF(spindle / 2, spindle / 2), QSizeF(spindle, spindle)));
    return image;
}

} // namespace

const QImage& VinylLabelCache::image(double side, double devicePixelRatio, const QImage& artwork)
{
    // Artwork is compared by QImage::cacheKey(), which is cheap and changes when the image is
    // modified. Without artwork the key is ignored, and a null m_image forces the first render.
    const bool same = !m_image.isNull() && m_side == side && m_ratio == devicePixelRatio
        && m_hasArtwork == !artwork.isNull() && (artwork.isNull() || m_artworkKey == artwork.cacheKey());
    if (!same) {
        m_image = renderVinylLabel(side, devicePixelRatio, artwork);
        m_side = side;
        m_ratio = devicePixelRatio;
        m_hasArtwork = !artwork.isNull();
        m_artworkKey = artwork.isNull() ? 0 : artwork.cacheKey();
        ++m_renders;
    }
    // Refers to the member, so a later call with other arguments changes what the reference shows;
    // copy the QImage to keep it.
    return m_image;
}

void paintVinylDisc(QPainter& painter, const QRectF& bounds, const VinylDiscFrame& frame)
{
    const double side = std::min(bounds.width(), bounds.height());
    // Written as a negation so that a NaN side returns here as well as zero and negative ones.
    if (!(side > 0))
        return;
    painter.save();
    // The texture's and the label's corners are transparent, so their turned
    // edges need no antialiasing (the slower path for a transformed image).
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(bounds.center());
    // Rotation angles follow the maths convention (counter-clockwise with
    // y up); the painter's y points down, so the sign flips.
    painter.rotate(-frame.angle * 180 / std::numbers::pi);
    const QRectF disc(-side / 2, -side / 2, side, side);

    // At progress 0.25 the old texture is drawn at 0.75 and the new one over it at 0.25. Without
    // an old texture the new one appears at full opacity at once.
    const bool fading = frame.fadeProgress < 1 && !frame.previousTexture.isNull();
    if (fading) {
        painter.setOpacity(1 - frame.fadeProgress);
        painter.drawImage(disc, frame.previousTexture);
    }
    if (!frame.texture.isNull()) {
        painter.setOpacity(fading ? frame.fadeProgress : 1);
        painter.drawImage(disc, frame.texture);
    }
    // The label does not take part in the fade, so the opacity is put back before it is drawn.
    painter.setOpacity(1);

    if (frame.labelVisible && !frame.label.isNull()) {
        const double labelSide = VinylDiscModel::labelDiameter(side);
        painter.drawImage(QRectF(-labelSide / 2, -labelSide / 2, labelSide, labelSide), frame.label);
    }
    painter.restore();
}

} // namespace sorvi
