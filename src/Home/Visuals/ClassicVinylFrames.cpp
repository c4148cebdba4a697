#include "Home/Visuals/ClassicVinylFrames.h"

#include "Home/Visuals/VinylTexture.h"

#include <cmath>
#include <numbers>

namespace sorvi {
namespace {

constexpr quint32 opaque = 255 * 255;

// Moves each premultiplied channel of pixel towards white (255) by
// weight / 256.
inline QRgb towardsWhite(QRgb pixel, quint32 weight)
{
    const quint32 rest = ~pixel;
    const quint32 redBlue = (((rest & 0x00ff00ffu) * weight) >> 8) & 0x00ff00ffu;
    const quint32 alphaGreen = (((rest >> 8) & 0x00ff00ffu) * weight) & 0xff00ff00u;
    return pixel + (redBlue | alphaGreen);
}

// From an opacity in 0..255² to a weight in 0..256.
inline quint32 weightOf(quint32 opacity) { return (opacity + 127) / 254; }

} // namespace

ClassicVinylFrames::ClassicVinylFrames(int pixelSize)
{
    if (pixelSize <= 0 || pixelSize > largestPixelSize)
        return;
    ClassicVinylLayers layers = renderClassicVinylLayers(pixelSize);
    if (layers.still.isNull())
        return;
    m_frame = QImage(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (m_frame.isNull())
        return;
    m_frame.fill(Qt::transparent);
    m_still = std::move(layers.still);
    for (int step = 0; step < angleSteps; ++step) {
        const double position = double(step) / angleSteps;
        m_sheenAt[size_t(step)] = quint8(std::lround(255 * classicSheenOpacity(position)));
        m_glintAt[size_t(step)] = quint8(std::lround(255 * classicGlintOpacity(position)));
    }
    const double centre = pixelSize / 2.0;
    m_rows.resize(size_t(pixelSize));
    for (int y = 0; y < pixelSize; ++y) {
        const auto* still = reinterpret_cast<const QRgb*>(m_still.constScanLine(y));
        const uchar* sheen = layers.sheenCoverage.constScanLine(y);
        const uchar* glint = layers.glintCoverage.constScanLine(y);
        const auto covered = [&](int x) { return qAlpha(still[x]) || sheen[x] || glint[x]; };
        int left = 0, right = pixelSize;
        while (left < right && !covered(left))
            ++left;
        while (right > left && !covered(right - 1))
            --right;
        m_rows[size_t(y)] = {int(m_angles.size()), left, right};
        const double dy = y + 0.5 - centre;
        for (int x = left; x < right; ++x) {
            double turn = std::atan2(dy, x + 0.5 - centre) / (2 * std::numbers::pi);
            if (turn < 0)
                turn += 1;
            const auto angle = quint16(std::lround(turn * angleSteps) % angleSteps);
            m_angles.push_back(angle);
            if (sheen[x] != 255 || glint[x] != 0)
                m_edge.push_back({x, y, angle, sheen[x], glint[x]});
        }
    }
}

const QImage& ClassicVinylFrames::frame(double angle)
{
    if (isNull())
        return m_frame;
    // The turned drawing shows at each pixel what lay angle further on.
    const double turns = angle / (2 * std::numbers::pi);
    const int shift = int(std::lround((turns - std::floor(turns)) * angleSteps)) % angleSteps;
    if (shift == m_shownShift)
        return m_frame;
    m_shownShift = shift;
    // The sheen's weight at each step of the frame's angle.
    std::array<quint16, angleSteps> weightAt;
    for (int step = 0; step < angleSteps; ++step)
        weightAt[size_t(step)] = quint16(weightOf(quint32(m_sheenAt[size_t((step + shift) % angleSteps)]) * 255));
    // Inside the disc the sheen covers every pixel whole. Each row looks its
    // weights up first, so that the blend, the same few operations on every
    // byte, runs on vector registers.
    std::array<quint16, 4 * largestPixelSize> weights;
    for (int y = 0; y < m_frame.height(); ++y) {
        const Row& row = m_rows[size_t(y)];
        const int count = row.right - row.left;
        const quint16* angles = m_angles.data() + row.first;
        for (int i = 0; i < count; ++i) {
            const quint16 weight = weightAt[angles[i]];
            for (int channel = 0; channel < 4; ++channel)
                weights[size_t(4 * i + channel)] = weight;
        }
        const uchar* still = m_still.constScanLine(y) + 4 * row.left;
        uchar* out = m_frame.scanLine(y) + 4 * row.left;
        for (int i = 0; i < 4 * count; ++i)
            out[i] = uchar(still[i] + (((255 - still[i]) * weights[size_t(i)]) >> 8));
    }
    // At its edge the sheen covers part of a pixel, and the glint lies over
    // it: both white over the rest, so what shows through is what each leaves.
    for (const EdgePixel& pixel : m_edge) {
        const size_t step = size_t((pixel.angle + shift) % angleSteps);
        const quint32 sheen = quint32(m_sheenAt[step]) * pixel.sheen;
        const quint32 glint = quint32(m_glintAt[step]) * pixel.glint;
        const quint32 white = opaque - (opaque - sheen) * (opaque - glint) / opaque;
        const QRgb still = reinterpret_cast<const QRgb*>(m_still.constScanLine(pixel.y))[pixel.x];
        reinterpret_cast<QRgb*>(m_frame.scanLine(pixel.y))[pixel.x] = towardsWhite(still, weightOf(white));
    }
    return m_frame;
}

} // namespace sorvi
