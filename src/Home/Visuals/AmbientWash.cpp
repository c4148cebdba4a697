/*
 * Turns an artwork into a small blurred picture and keeps the results by URL. A render asks the
 * cache first, then stretches the artwork into a square thumbnail, blurs it and stores a copy. One
 * mutex guards the cache and is held for lookup, insertion and clearing but not for drawing, so
 * threads block each other only briefly. The saturation helper works on its own, outside that
 * path.
 */
#include "Home/Visuals/AmbientWash.h"

#include "Home/Visuals/VinylTexture.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvi {
namespace {

std::vector<float> gaussianKernel(double sigma)
{
    // Beyond three sigma the bell is close to zero, so it is cut there: sigma 5 gives radius 15
    // and 31 weights.
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> kernel(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double w = std::exp(-(i * i) / (2 * sigma * sigma));
        kernel[size_t(i + radius)] = float(w);
        sum += w;
    }
    // The cut bell does not sum to 1 by itself; without this division the blur would change the
    // brightness of even areas.
    for (float& w : kernel)
        w = float(w / sum);
    return kernel;
}

// One pass along rows (horizontal) or columns, clamping at the edges.
void blurPass(const std::vector<float>& src, std::vector<float>& dst, int width, int height,
    const std::vector<float>& kernel, bool horizontal)
{
    // The kernel length is odd, so integer halving gives the radius back: 31 / 2 = 15.
    const int radius = int(kernel.size() / 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                // At x = 0 each k from -15 to 0 reads column 0, so the border pixel takes those
                // weights and the total stays 1.
                const int sx = horizontal ? std::clamp(x + k, 0, width - 1) : x;
                const int sy = horizontal ? y : std::clamp(y + k, 0, height - 1);
                const float* p = &src[size_t(4 * (sy * width + sx))];
                const float w = kernel[size_t(k + radius)];
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * w;
            }
            float* out = &dst[size_t(4 * (y * width + x))];
            std::copy(acc, acc + 4, out);
        }
    }
}

} // namespace

QImage gaussianBlurClamped(const QImage& image, double sigma)
{
    if (image.isNull() || !(sigma > 0))
        return image;
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = source.width(), height = source.height();
    // Floats carry the fractions from one pass to the next, so rounding happens once, at the end.
    std::vector<float> a(size_t(4 * width * height)), b(a.size());
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            float* p = &a[size_t(4 * (y * width + x))];
            p[0] = float(qRed(row[x]));
            p[1] = float(qGreen(row[x]));
            p[2] = float(qBlue(row[x]));
            p[3] = float(qAlpha(row[x]));
        }
    }
    const std::vector<float> kernel = gaussianKernel(sigma);
    // A two-dimensional Gaussian splits into a row pass and a column pass, costing 2 × 31 instead
    // of 31 × 31 reads a pixel at sigma 5. A pass needs its neighbours unblurred, so it cannot
    // write in place; the second one lands back in a.
    blurPass(a, b, width, height, kernel, true);
    blurPass(b, a, width, height, kernel, false);
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* p = &a[size_t(4 * (y * width + x))];
            const auto channel = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            const int alpha = channel(p[3]);
            // Premultiplied colour never exceeds its alpha.
            row[x] = qRgba(
                std::min(channel(p[0]), alpha), std::min(channel(p[1]), alpha), std::min(channel(p[2]), alpha), alpha);
        }
    }
    return result;
}

QImage adjustedSaturation(const QImage& image, double amount)
{
    if (image.isNull())
        return image;
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < result.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            const double r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            // Luma and channels are both premultiplied, so the formula holds without dividing by
            // alpha. Opaque (200, 100, 50) has luma 117.65; amount 2 gives red 282 and blue -18,
            // clamped to 255 and 0. The upper bound is alpha, as premultiplied colour requires.
            const auto channel
                = [&](double v) { return std::clamp(int(std::lround(luma + (v - luma) * amount)), 0, alpha); };
            row[x] = qRgba(channel(r), channel(g), channel(b), alpha);
        }
    }
    return result;
}

AmbientWashRenderer::AmbientWashRenderer()
    : m_cache(cacheLimit)
{ }

AmbientWashRenderer& AmbientWashRenderer::shared()
{
    static AmbientWashRenderer instance;
    return instance;
}

std::optional<QImage> AmbientWashRenderer::cachedWash(const QUrl& url) const
{
    // The image is copied out under the lock because a later insert may delete the cached object;
    // the copy shares its pixels, so this is cheap.
    QMutexLocker lock(&m_mutex);
    if (const QImage* image = m_cache.object(url))
        return *image;
    return std::nullopt;
}

QImage AmbientWashRenderer::makeAmbientWashImage(const QUrl& url, const QImage& artwork)
{
    // A hit is returned even when artwork is null. Two threads may both miss on one URL; the later
    // insert then replaces the earlier image.
    if (auto hit = cachedWash(url))
        return *hit;
    if (artwork.isNull())
        return {};
    QImage thumb(washPixels, washPixels, QImage::Format_ARGB32_Premultiplied);
    thumb.setColorSpace(QColorSpace(QColorSpace::SRgb));
    // A new QImage has undefined pixels, which would show through translucent artwork.
    thumb.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the blur reads the thumbnail.
        QPainter painter(&thumb);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, washPixels, washPixels), artwork);
    }
    QImage wash = gaussianBlurClamped(thumb, 5);
    {
        QMutexLocker lock(&m_mutex);
        // The cache owns the new image. Each entry has the default cost of 1, so the limit counts
        // images, not bytes.
        m_cache.insert(url, new QImage(wash));
    }
    return wash;
}

void AmbientWashRenderer::renderAsync(
    const QUrl& url, const QImage& artwork, QObject* context, std::function<void(const QImage&)> done)
{
    // The URL and artwork are captured by value for the pool thread, but this is a bare pointer:
    // the renderer must outlive the work.
    runOffGuiThread(
        context, [this, url, artwork] { return makeAmbientWashImage(url, artwork); }, std::move(done));
}

void AmbientWashRenderer::clear()
{
    QMutexLocker lock(&m_mutex);
    // A render already under way still stores its wash after this.
    m_cache.clear();
}

} // namespace sorvi
