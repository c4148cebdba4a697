#pragma once

#include "Home/Visuals/VinylAppearance.h"

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>
#include <list>
#include <optional>

namespace sorvi {

// The drawings are made at this diameter and scaled to the pixel size.
inline constexpr double vinylDesignDiameter = 384.0;

// Pixel size of a disc texture for a side length in points: side × scale
// (scale below 1 is ignored), at least 96, rounded up to a multiple of 32 and
// capped at 768, so small size changes keep the texture.
int vinylTexturePixelSize(double side, double backingScale);

// sRGB (0.48, 0.51, 0.56): the accent without artwork.
QColor defaultVinylAccent();
// The dominant saturated hue of an image, from a 32 × 32 thumbnail; the
// default accent for a null image or one too grey or transparent.
QColor vinylAccentColor(const QImage& image);

// The disc drawings, rendered at pixelSize × pixelSize with transparent
// corners. The colorful one leaves its centre (38 % of the diameter) open.
QImage renderClassicVinylTexture(int pixelSize);
QImage renderColorfulVinylTexture(int pixelSize, const QColor& accent);

// The classic drawing in layers: what looks the same at every angle (the
// texture without its two highlights), and where each highlight covers it
// (alpha). Both highlights are white laid over the rest, at an opacity that
// depends only on the angle: classicSheenOpacity() and classicGlintOpacity()
// of the clockwise fraction of a turn from 3 o'clock, in [0, 1].
struct ClassicVinylLayers
{
    QImage still;
    QImage sheenCoverage;
    QImage glintCoverage;
};
ClassicVinylLayers renderClassicVinylLayers(int pixelSize);
double classicSheenOpacity(double position);
double classicGlintOpacity(double position);

// Identifies one texture. The artwork counts by identity (its cache key),
// not content: an equal picture decoded again is a new texture. Classic
// ignores the artwork.
struct VinylTextureKey
{
    VinylAppearance appearance = VinylAppearance::classic;
    int pixelSize = 0;
    qint64 artworkKey = 0;

    static VinylTextureKey make(int pixelSize, VinylAppearance appearance, const QImage& artwork);
    friend bool operator==(const VinylTextureKey&, const VinylTextureKey&) = default;
};

// The process-wide texture cache: at most 12 textures and 16 MiB (texture
// bytes, plus the artwork's for colorful ones, which the entry keeps alive),
// least recently used first out. Thread-safe; textures are built on the
// shared thread pool (which the application waits for when it ends) and
// handed back on the GUI thread.
class VinylDiscTextureCache
{
public:
    static constexpr int countLimit = 12;
    static constexpr qint64 costLimit = 16 * 1024 * 1024;

    VinylDiscTextureCache() = default;
    static VinylDiscTextureCache& shared();

    std::optional<QImage> cached(const VinylTextureKey& key);
    // Looks up or renders on the calling thread.
    QImage texture(int pixelSize, VinylAppearance appearance, const QImage& artwork);
    // Calls done at once for a cached texture; otherwise renders on a pool
    // thread and calls done later on the GUI thread, unless context (a GUI
    // thread object) is gone by then. A null image means rendering failed
    // (nothing is cached then).
    void textureAsync(int pixelSize, VinylAppearance appearance, const QImage& artwork, QObject* context,
        std::function<void(const QImage&)> done);

    int count() const;
    qint64 totalCost() const;
    void clear();

private:
    struct Entry
    {
        VinylTextureKey key;
        QImage texture;
        QImage artwork;
        qint64 cost = 0;
    };
    void insert(const VinylTextureKey& key, const QImage& texture, const QImage& artwork);
    static QImage render(int pixelSize, VinylAppearance appearance, const QImage& artwork);

    mutable QMutex m_mutex;
    std::list<Entry> m_entries; // most recently used first
    qint64 m_totalCost = 0;
};

// Runs work on the shared thread pool, then answer on the GUI thread unless
// context has been destroyed meanwhile.
void runOffGuiThread(QObject* context, std::function<QImage()> work, std::function<void(const QImage&)> answer);

} // namespace sorvi
