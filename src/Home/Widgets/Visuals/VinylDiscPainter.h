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
    QImage label; // from VinylLabelCache; drawn turned, as the texture
};

// The round label with its spindle, drawn once per size and artwork so a
// frame only turns it instead of clipping the artwork again.
class VinylLabelCache
{
public:
    // side is the record's side in device-independent pixels.
    const QImage& image(double side, double devicePixelRatio, const QImage& artwork);
    int renderCount() const { return m_renders; }

private:
    QImage m_image;
    double m_side = 0;
    double m_ratio = 0;
    qint64 m_artworkKey = 0;
    bool m_hasArtwork = false;
    int m_renders = 0;
};

void paintVinylDisc(QPainter& painter, const QRectF& bounds, const VinylDiscFrame& frame);

} // namespace sorvi
