/*
 * Paints the record textures, picks an accent colour from artwork and caches the finished images.
 * Painting uses fixed design coordinates scaled to the pixel size, so the same measures serve
 * every size. VinylDiscTextureCache::texture() looks up a key, renders on a miss and stores the
 * result; textureAsync() does a miss's work on the thread pool and queues the answer to the
 * application's thread. One mutex guards the entries and their total cost. It is not held while
 * rendering, so two threads may render the same key at once.
 */
#include "Home/Visuals/VinylTexture.h"

#include <QColorSpace>
#include <QConicalGradient>
#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cmath>

namespace sorvi {
namespace {

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
QColor black(double opacity) { return QColor::fromRgbF(0, 0, 0, float(opacity)); }
QColor withOpacity(QColor color, double opacity)
{
    // Multiplies the alpha the colour already has instead of replacing it.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// Angular gradients run clockwise on screen from 3 o'clock; Qt's conical
// gradient runs counter-clockwise, so positions are mirrored.
QConicalGradient clockwiseGradient(const QPointF& centre, std::initializer_list<std::pair<double, QColor>> stops)
{
    QConicalGradient gradient(centre, 0);
    // Position 0.25, a quarter turn clockwise, is 6 o'clock; mirrored to 0.75 counter-clockwise it
    // lands on the same spot.
    for (const auto& [position, color] : stops)
        gradient.setColorAt(1.0 - position, color);
    return gradient;
}

// A circle of the given diameter about the centre.
QRectF circle(const QPointF& centre, double diameter)
{
    return {centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter};
}

// A stroke lying inside the circle's edge.
void strokeInside(QPainter& painter, const QPointF& centre, double diameter, const QPen& pen)
{
    const double width = pen.widthF();
    // A circle no wider than the pen leaves no path to draw.
    if (diameter <= width)
        return;
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen straddles its path, so the path shrinks by one pen width: diameter 100 with pen 2
    // draws at 98 and covers 96 to 100.
    painter.drawEllipse(circle(centre, diameter - width));
}

void fillCircle(QPainter& painter, const QPointF& centre, double diameter, const QBrush& brush)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawEllipse(circle(centre, diameter));
}

QImage blankTexture(int pixelSize)
{
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    // Allocation can fail, and a null image cannot be painted on, so callers check for it.
    if (image.isNull())
        return image;
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    return image;
}

void beginDesignSpace(QPainter& painter, int pixelSize)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Makes design coordinates from 0 to vinylDesignDiameter span the whole image.
    const double scale = pixelSize / vinylDesignDiameter;
    painter.scale(scale, scale);
}

} // namespace

int vinylTexturePixelSize(double side, double backingScale)
{
    const double effective = backingScale >= 1 ? side * backingScale : side;
    // The negation sends NaN to the minimum as well.
    if (!(effective >= 96))
        return 96;
    // Rounds up to a multiple of 32, at most 768, so that small size changes share a texture: side
    // 150 at scale 2 is 300, or 9.4 steps, which gives 320.
    return 32 * int(std::ceil(std::min(effective, 768.0) / 32.0));
}

QColor defaultVinylAccent() { return QColor::fromRgbF(0.48f, 0.51f, 0.56f, 1.0f); }

// Sorts the coloured pixels into 24 hue bins and averages the heaviest bin, so the accent is a
// leading hue of the picture and not a muddy mean of all its colours.
QColor vinylAccentColor(const QImage& image)
{
    if (image.isNull())
        return defaultVinylAccent();
    QImage source = image;
    // Images without a colour space are used as they are.
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source = source.convertedToColorSpace(QColorSpace::SRgb);
    QImage thumb(32, 32, QImage::Format_RGBA8888_Premultiplied);
    thumb.fill(Qt::transparent);
    {
        QPainter painter(&thumb);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Stretches the artwork to the square whatever its proportions, so the cost of the loop
        // below does not grow with the image.
        painter.drawImage(QRectF(0, 0, 32, 32), source);
    }

    struct Bin
    {
        double weight = 0, red = 0, green = 0, blue = 0;
    };
    std::array<Bin, 24> bins{};
    for (int y = 0; y < 32; ++y) {
        const uchar* row = thumb.constScanLine(y);
        for (int x = 0; x < 32; ++x) {
            const uchar* px = row + 4 * x;
            const double a = px[3] / 255.0;
            // Skips pixels that are at most half opaque, which also keeps the division by a below
            // well away from zero.
            if (!(a > 0.5))
                continue;
            // The thumbnail is premultiplied; dividing by alpha gives the real colour back.
            // Rounding can push it slightly past 1, hence the clamp on the mean.
            const double r = px[0] / 255.0 / a, g = px[1] / 255.0 / a, b = px[2] / 255.0 / a;
            const double max = std::max({r, g, b}), min = std::min({r, g, b});
            if (!(max > 0.08))
                continue;
            const double delta = max - min;
            const double s = delta / max;
            // Leaves greys out. It also guarantees that delta is above zero in the hue divisions
            // below.
            if (!(s > 0.16))
                continue;
            double h;
            if (max == r)
                h = (g - b) / delta;
            else if (max == g)
                h = (b - r) / delta + 2;
            else
                h = (r - g) / delta + 4;
            // h counts sixths of a turn and is negative for reds leaning to blue. Adding 1 and
            // dropping the whole part wraps it: h = −0.6 gives 0.9 and bin 21, h = 3 gives 0.5 and
            // bin 12.
            double turn = h / 6 + 1;
            turn -= std::floor(turn);
            // The limit catches a turn that rounding brings up to 1.
            const int index = std::min(int(std::floor(turn * 24)), 23);
            // Bright, opaque, saturated pixels count most; opaque pure red weighs 1.35.
            const double w = (max + 0.35) * a * s;
            Bin& bin = bins[size_t(index)];
            bin.weight += w;
            bin.red += r * w;
            bin.green += g * w;
            bin.blue += b * w;
        }
    }
    // Only a strictly heavier bin takes over, so on a tie the lower hue wins.
    const Bin* best = &bins[0];
    for (const Bin& bin : bins)
        if (bin.weight > best->weight)
            best = &bin;
    // Too little colour gives the default: one pure red pixel at 1.35 is not enough, two at 2.7
    // are. It also rules out dividing by a zero weight.
    if (!(best->weight > 2))
        return defaultVinylAccent();
    const QColor mean = QColor::fromRgbF(float(std::clamp(best->red / best->weight, 0.0, 1.0)),
        float(std::clamp(best->green / best->weight, 0.0, 1.0)),
        float(std::clamp(best->blue / best->weight, 0.0, 1.0)));
    // Qt reports hue −1 for a colour without one, which fromHsvF does not accept alongside these
    // other values.
    const float hue = std::max(mean.hsvHueF(), 0.0f);
    // Saturation is capped and brightness raised, so a very dark cover still yields a visible
    // tint.
    return QColor::fromHsvF(hue, std::min(mean.hsvSaturationF(), 0.88f), std::max(mean.valueF(), 0.65f), 1.0f);
}

namespace {

// The classic record's two highlights, white at these opacities clockwise
// from 3 o'clock: the glint along the edge and the sheen across the face.
constexpr std::array<std::pair<double, double>, 3> classicGlintStops{{{0, 0}, {0.5, 0.28}, {1, 0}}};
// Positions have to rise from 0 to 1, since opacityAt walks them in order.
constexpr std::array<std::pair<double, double>, 8> classicSheenStops{
    {{0, 0}, {0.12, 0.025}, {0.20, 0.18}, {0.31, 0}, {0.59, 0}, {0.70, 0.07}, {0.82, 0}, {1, 0}}};
constexpr double classicGlintWidth = 2;

template <size_t n>
QConicalGradient whiteGradient(const QPointF& centre, const std::array<std::pair<double, double>, n>& stops)
{
    QConicalGradient gradient(centre, 0);
    for (const auto& [position, opacity] : stops)
        gradient.setColorAt(1.0 - position, white(opacity));
    return gradient;
}

template <size_t n> double opacityAt(const std::array<std::pair<double, double>, n>& stops, double position)
{
    // Finds the first stop at or past the position and interpolates from the one before. On the
    // sheen, 0.16 lies midway between 0.12 and 0.20, so the opacity is midway between 0.025 and
    // 0.18, about 0.10.
    for (size_t i = 1; i < n; ++i) {
        const auto& [to, toOpacity] = stops[i];
        const auto& [from, fromOpacity] = stops[i - 1];
        // Two stops at one position would divide by zero, so the later opacity is taken.
        if (position <= to)
            return to > from ? fromOpacity + (toOpacity - fromOpacity) * (position - from) / (to - from) : toOpacity;
    }
    return stops[n - 1].second;
}

// The classic drawing; without highlights, only what looks the same at every
// angle.
void paintClassicVinyl(QPainter& painter, int pixelSize, bool highlights)
{
    beginDesignSpace(painter, pixelSize);
    const double d = vinylDesignDiameter;
    const QPointF c(d / 2, d / 2);

    // The gradient reaches beyond the disc's radius of 0.5 d, so the rim stays a little lighter
    // than the last stop.
    QRadialGradient body(c, 0.6 * d);
    body.setColorAt(10 / (0.6 * d), black(0.65));
    body.setColorAt(1, black(0.92));
    fillCircle(painter, c, d, body);

    strokeInside(painter, c, d, QPen(white(0.12), 1));

    if (highlights) {
        // Screen can only lighten what lies below, so the glint adds to the rim line.
        painter.setCompositionMode(QPainter::CompositionMode_Screen);
        strokeInside(painter, c, d, QPen(QBrush(whiteGradient(c, classicGlintStops)), classicGlintWidth));
        // Must be set back here, or the sheen and the rings below would be screened too.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        fillCircle(painter, c, d, whiteGradient(c, classicSheenStops));
    }

    // Seven faint rings, from 0.34 to 0.82 of the diameter.
    for (int n = 0; n <= 6; ++n)
        strokeInside(painter, c, (0.34 + 0.08 * n) * d, QPen(white(0.045), 1));
}

// Where a highlight covers the record, as alpha: the glint's stroke or the
// sheen's disc.
QImage classicHighlightCoverage(int pixelSize, bool glint)
{
    // Only alpha is kept, in the same geometry as the full drawing, so the coverage lines up with
    // the still layer pixel by pixel.
    QImage coverage(pixelSize, pixelSize, QImage::Format_Alpha8);
    if (coverage.isNull())
        return coverage;
    coverage.fill(Qt::transparent);
    QPainter painter(&coverage);
    beginDesignSpace(painter, pixelSize);
    const double d = vinylDesignDiameter;
    const QPointF c(d / 2, d / 2);
    if (glint)
        strokeInside(painter, c, d, QPen(Qt::white, classicGlintWidth));
    else
        fillCircle(painter, c, d, Qt::white);
    return coverage;
}

} // namespace

QImage renderClassicVinylTexture(int pixelSize)
{
    QImage image = blankTexture(pixelSize);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    paintClassicVinyl(painter, pixelSize, true);
    return image;
}

ClassicVinylLayers renderClassicVinylLayers(int pixelSize)
{
    ClassicVinylLayers layers;
    layers.still = blankTexture(pixelSize);
    // The layers come all together or not at all: if one image fails, the result is an empty set.
    if (layers.still.isNull())
        return {};
    {
        // The scope ends the painting before the layers are handed on.
        QPainter painter(&layers.still);
        paintClassicVinyl(painter, pixelSize, false);
    }
    layers.sheenCoverage = classicHighlightCoverage(pixelSize, false);
    layers.glintCoverage = classicHighlightCoverage(pixelSize, true);
    if (layers.sheenCoverage.isNull() || layers.glintCoverage.isNull())
        return {};
    return layers;
}

double classicSheenOpacity(double position) { return opacityAt(classicSheenStops, position); }
double classicGlintOpacity(double position) { return opacityAt(classicGlintStops, position); }

QImage renderColorfulVinylTexture(int pixelSize, const QColor& accent)
{
    QImage image = blankTexture(pixelSize);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    beginDesignSpace(painter, pixelSize);
    const double d = vinylDesignDiameter;
    const QPointF c(d / 2, d / 2);

    // The tint stays almost opaque over most of the face and thins out towards the rim.
    QRadialGradient base(c, 0.5 * d);
    base.setColorAt(0, withOpacity(accent, 0.98));
    base.setColorAt(0.45, withOpacity(accent, 0.98));
    base.setColorAt(0.9, withOpacity(accent, 0.94));
    base.setColorAt(1, withOpacity(accent, 0.62));
    fillCircle(painter, c, d, base);

    // Darkens the middle, clears by two thirds of the radius and darkens the rim slightly again.
    QRadialGradient shade(c, 0.5 * d);
    shade.setColorAt(0.32, black(0.32));
    shade.setColorAt(0.66, black(0));
    shade.setColorAt(1, black(0.1));
    fillCircle(painter, c, d, shade);

    // Twenty-two grooves from 0.4 to 0.946 of the diameter; every third is dark and wider, the
    // others light and thin.
    for (int n = 0; n <= 21; ++n) {
        const bool dark = n % 3 == 0;
        strokeInside(painter, c, (0.4 + 0.026 * n) * d, QPen(dark ? black(0.13) : white(0.1), dark ? 0.7 : 0.4));
    }

    // Both end stops are clear white, so the sweep shows no seam where it closes at 3 o'clock.
    fillCircle(painter, c, d,
        clockwiseGradient(c,
            {{0, white(0)}, {0.18, white(0.28)}, {0.29, white(0)}, {0.46, black(0.12)}, {0.68, white(0.16)},
                {0.82, white(0)}, {1, white(0)}}));

    strokeInside(painter, c, d - 2 * 0.024 * d, QPen(white(0.16), 0.7));

    // Keep only the ring; the label shows through the open centre.
    QPainterPath ring;
    // The inner circle lies inside both ellipses, and odd-even filling leaves such an area empty.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addEllipse(circle(c, d));
    // The opening is slightly wider than VinylDiscModel::labelDiameter(), which is 0.34 of the
    // side.
    ring.addEllipse(circle(c, 0.38 * d));
    QImage mask = blankTexture(pixelSize);
    {
        QPainter maskPainter(&mask);
        beginDesignSpace(maskPainter, pixelSize);
        maskPainter.setPen(Qt::NoPen);
        maskPainter.setBrush(Qt::white);
        maskPainter.drawPath(ring);
    }
    // The mask is already in pixels; with the design scale still set it would be scaled a second
    // time.
    painter.resetTransform();
    // Keeps what is painted, multiplied by the mask's alpha, so the ring's edges stay smooth.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, mask);
    return image;
}

VinylTextureKey VinylTextureKey::make(int pixelSize, VinylAppearance appearance, const QImage& artwork)
{
    // Classic and artless textures get artwork key 0, so all classic requests of one size share an
    // entry whatever artwork comes with them.
    const bool usesArtwork = appearance == VinylAppearance::colorful && !artwork.isNull();
    return {appearance, pixelSize, usesArtwork ? artwork.cacheKey() : 0};
}

VinylDiscTextureCache& VinylDiscTextureCache::shared()
{
    static VinylDiscTextureCache instance;
    return instance;
}

std::optional<QImage> VinylDiscTextureCache::cached(const VinylTextureKey& key)
{
    QMutexLocker lock(&m_mutex);
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.key == key; });
    if (found == m_entries.end())
        return std::nullopt;
    // Moves the hit to the front without copying it. The list thus runs from the latest used to
    // the longest unused, which insert() relies on when it drops entries from the back.
    m_entries.splice(m_entries.begin(), m_entries, found);
    return m_entries.front().texture;
}

QImage VinylDiscTextureCache::render(int pixelSize, VinylAppearance appearance, const QImage& artwork)
{
    if (appearance == VinylAppearance::colorful)
        return renderColorfulVinylTexture(pixelSize, vinylAccentColor(artwork));
    return renderClassicVinylTexture(pixelSize);
}

QImage VinylDiscTextureCache::texture(int pixelSize, VinylAppearance appearance, const QImage& artwork)
{
    const VinylTextureKey key = VinylTextureKey::make(pixelSize, appearance, artwork);
    if (auto hit = cached(key))
        return *hit;
    QImage texture = render(pixelSize, appearance, artwork);
    // A failed render is not stored, so the next call tries again. Artwork is kept in the entry
    // only when the key depends on it.
    if (!texture.isNull())
        insert(key, texture, key.artworkKey ? artwork : QImage());
    return texture;
}

void VinylDiscTextureCache::textureAsync(int pixelSize, VinylAppearance appearance, const QImage& artwork,
    QObject* context, std::function<void(const QImage&)> done)
{
    // A hit calls done before this function returns, on the caller's thread; a miss answers later
    // through the event loop. Callers must cope with both.
    if (auto hit = cached(VinylTextureKey::make(pixelSize, appearance, artwork))) {
        done(*hit);
        return;
    }
    // The worker uses this, so the cache has to outlive the queued work. texture() looks the key
    // up again, as another call may have stored it meanwhile.
    runOffGuiThread(
        context, [this, pixelSize, appearance, artwork] { return texture(pixelSize, appearance, artwork); },
        std::move(done));
}

void runOffGuiThread(QObject* context, std::function<QImage()> work, std::function<void(const QImage&)> answer)
{
    // Turns null when context is destroyed, and the answer is then dropped.
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), answer = std::move(answer)] {
        const QImage result = work();
        // The answer goes through the application object, which outlives
        // context; context itself is only looked at on the GUI thread.
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there is no event loop to deliver the result.
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [guard, answer, result] {
                if (guard)
                    answer(result);
            },
            Qt::QueuedConnection);
    });
}

void VinylDiscTextureCache::insert(const VinylTextureKey& key, const QImage& texture, const QImage& artwork)
{
    const qint64 cost = texture.sizeInBytes() + (artwork.isNull() ? 0 : artwork.sizeInBytes());
    QMutexLocker lock(&m_mutex);
    // Two threads can miss on the same key and both insert it. Removing the earlier entry with its
    // cost keeps keys unique and the total right.
    m_entries.remove_if([&](const Entry& e) {
        if (!(e.key == key))
            return false;
        m_totalCost -= e.cost;
        return true;
    });
    // A texture over the limit by itself is not cached; letting it in would push out every other
    // entry first.
    if (cost > costLimit)
        return;
    m_entries.push_front({key, texture, artwork, cost});
    m_totalCost += cost;
    // Drops the longest unused entries until both limits hold. The new entry fits the cost limit
    // alone, so cost never forces it out.
    while (int(m_entries.size()) > countLimit || m_totalCost > costLimit) {
        m_totalCost -= m_entries.back().cost;
        m_entries.pop_back();
    }
}

int VinylDiscTextureCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

qint64 VinylDiscTextureCache::totalCost() const
{
    QMutexLocker lock(&m_mutex);
    return m_totalCost;
}

void VinylDiscTextureCache::clear()
{
    // Entries and total are reset under one lock, so no other thread sees them disagree.
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
    m_totalCost = 0;
}

} // namespace sorvi
