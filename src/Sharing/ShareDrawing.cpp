#include "Sharing/ShareDrawing.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvi {

namespace {

// The device pixels per point the painter draws at, for off-screen layers.
qreal deviceScale(const QPainter& painter)
{
    const qreal transform = std::sqrt(std::abs(painter.worldTransform().determinant()));
    return painter.device()->devicePixelRatioF() * (transform > 0 ? transform : 1);
}

// Three box blurs of the alpha bytes approach a Gaussian of sigma pixels.
void blurAlpha(QImage& image, qreal sigma)
{
    const int radius = std::max(1, int(std::lround(std::sqrt(12 * sigma * sigma / 3 + 1) / 2)));
    const int width = image.width();
    const int height = image.height();
    std::vector<int> line(std::size_t(std::max(width, height)));
    auto pass = [&](uchar* start, int count, int stride) {
        for (int i = 0; i < count; ++i)
            line[std::size_t(i)] = start[i * stride];
        int sum = 0;
        const int window = radius * 2 + 1;
        auto at = [&](int i) { return i < 0 || i >= count ? 0 : line[std::size_t(i)]; };
        for (int i = -radius; i <= radius; ++i)
            sum += at(i);
        for (int i = 0; i < count; ++i) {
            start[i * stride] = uchar(sum / window);
            sum += at(i + radius + 1) - at(i - radius);
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < height; ++y)
            pass(image.scanLine(y), width, 1);
        for (int x = 0; x < width; ++x)
            pass(image.bits() + x, height, int(image.bytesPerLine()));
    }
}

} // namespace

QColor withOpacity(QColor colour, qreal opacity)
{
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

void drawBlurredPath(QPainter& painter, const QPainterPath& path, const QColor& colour, qreal radius, QPointF offset)
{
    const qreal scale = deviceScale(painter);
    const qreal sigma = radius / 2;
    const qreal margin = sigma * 3;
    const QRectF area = path.boundingRect().adjusted(-margin, -margin, margin, margin);
    QImage mask((area.size() * scale).toSize() + QSize(1, 1), QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        maskPainter.scale(scale, scale);
        maskPainter.translate(-area.topLeft());
        maskPainter.fillPath(path, Qt::black);
    }
    blurAlpha(mask, sigma * scale);
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(colour);
    {
        QPainter tint(&tinted);
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, mask);
    }
    tinted.setDevicePixelRatio(scale);
    painter.drawImage(area.topLeft() + offset, tinted);
}

QPainterPath trimmedPath(const QPainterPath& path, qreal fraction)
{
    fraction = std::clamp<qreal>(fraction, 0, 1);
    QPainterPath trimmed;
    if (fraction <= 0 || path.isEmpty())
        return trimmed;
    const int steps = 96;
    const int last = int(std::ceil(steps * fraction));
    trimmed.moveTo(path.pointAtPercent(0));
    for (int step = 1; step <= last; ++step)
        trimmed.lineTo(path.pointAtPercent(std::min(fraction, qreal(step) / steps)));
    return trimmed;
}

} // namespace sorvi
