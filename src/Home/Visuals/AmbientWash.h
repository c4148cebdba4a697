#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace sorvi {

// One layer of the home window's background: the blurred thumbnail of an
// artwork, or the placeholder gradient (no URL, no image). Images count by
// identity.
struct Wash
{
    QUrl url;
    QImage image;

    bool isPlaceholder() const { return url.isEmpty() && image.isNull(); }
    friend bool operator==(const Wash& a, const Wash& b)
    {
        return a.url == b.url && a.image.isNull() == b.image.isNull()
            && (a.image.isNull() || a.image.cacheKey() == b.image.cacheKey());
    }
};

// Gaussian blur with the edges clamped (pixels beyond the border repeat the
// border), so a uniform image stays uniform. Works on premultiplied ARGB.
QImage gaussianBlurClamped(const QImage& image, double sigma);
// Scales colour saturation about the pixel's luminance (1 keeps it).
QImage adjustedSaturation(const QImage& image, double amount);

// Makes and keeps the washes: the artwork drawn into 40 × 40 pixels and
// blurred (sigma 5), up to 48 kept by URL. Rendering runs on the shared
// thread pool; the cache is read from both threads.
class AmbientWashRenderer
{
public:
    static constexpr int washPixels = 40;
    static constexpr int cacheLimit = 48;

    AmbientWashRenderer();
    static AmbientWashRenderer& shared();

    std::optional<QImage> cachedWash(const QUrl& url) const;
    // Blocking; null when the artwork gives no bitmap. Stores the result.
    QImage makeAmbientWashImage(const QUrl& url, const QImage& artwork);
    // Renders on a pool thread and calls done on the GUI thread, unless
    // context is gone by then.
    void renderAsync(const QUrl& url, const QImage& artwork, QObject* context, std::function<void(const QImage&)> done);
    void clear();

private:
    mutable QMutex m_mutex;
    QCache<QUrl, QImage> m_cache;
};

} // namespace sorvi
