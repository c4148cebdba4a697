/*
 * Draws a turning record by whitening a still picture instead of rotating it. The constructor
 * tabulates highlight strength by angle and, for the pixels, their angle and coverage. A frame
 * shifts the lookup by the turn, redraws the runs whose sheen weight changed, then sets the edge
 * pixels one by one. Pixels are computed from the still picture, not from the last frame, so
 * whitening never builds up; changing the backdrop replaces that picture and forces a full redraw.
 */
#include "Home/Visuals/ClassicVinylFrames.h"

#include "Home/Visuals/VinylTexture.h"
#include "platform/CpuDispatch.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvi {
namespace {

// Opacities here are products of two bytes, strength times coverage, so full opacity is 65025.
constexpr quint32 opaque = 255 * 255;

// Moves each premultiplied channel of pixel towards white (255) by
// weight / 256.
inline QRgb towardsWhite(QRgb pixel, quint32 weight)
{
    // Inverting gives 255 minus each channel. Two channels share one multiplication, with a spare
    // byte above each. Channel 100 at weight 128 gains (155 * 128) >> 8 = 77; weight 256 gives
    // exactly 255. The gain never exceeds the remainder, so no carry reaches the next channel,
    // provided weight stays within 256.
    const quint32 rest = ~pixel;
    const quint32 redBlue = (((rest & 0x00ff00ffu) * weight) >> 8) & 0x00ff00ffu;
    const quint32 alphaGreen = (((rest >> 8) & 0x00ff00ffu) * weight) & 0xff00ff00u;
    return pixel + (redBlue | alphaGreen);
}

// From an opacity in 0..255² to a weight in 0..256.
inline quint32 weightOf(quint32 opacity) { return (opacity + 127) / 254; }

// Inside the disc the sheen covers every pixel whole: a pixel at a time, its
// weight looked up and its four channels moved towards white in one word.
SORVI_ALSO_FOR_AVX2 void whitenRun(QRgb* __restrict out, const QRgb* __restrict still, const quint16* __restrict angles,
    const quint32* __restrict weightAt, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = towardsWhite(still[i], weightAt[angles[i]]);
}

} // namespace

ClassicVinylFrames::ClassicVinylFrames(int pixelSize)
{
    // An early return leaves m_frame null, which is what isNull() reports.
    if (pixelSize <= 0 || pixelSize > largestPixelSize)
        return;
    ClassicVinylLayers layers = renderClassicVinylLayers(pixelSize);
    if (layers.still.isNull())
        return;
    m_layer = std::move(layers.still);
    m_still = m_layer;
    for (int step = 0; step < angleSteps; ++step) {
        const double position = double(step) / angleSteps;
        m_sheenAt[size_t(step)] = quint8(std::lround(255 * classicSheenOpacity(position)));
        m_glintAt[size_t(step)] = quint8(std::lround(255 * classicGlintOpacity(position)));
        // Multiplying by 255 stands for full coverage; a strength of 255 gives 65025 and so weight
        // 256.
        m_sheenWeight[size_t(step)] = weightOf(quint32(m_sheenAt[size_t(step)]) * 255);
    }
    const double centre = pixelSize / 2.0;
    m_rows.resize(size_t(pixelSize));
    for (int y = 0; y < pixelSize; ++y) {
        const auto* still = reinterpret_cast<const QRgb*>(m_layer.constScanLine(y));
        const uchar* sheen = layers.sheenCoverage.constScanLine(y);
        const uchar* glint = layers.glintCoverage.constScanLine(y);
        const auto covered = [&](int x) { return qAlpha(still[x]) || sheen[x] || glint[x]; };
        int left = 0, right = pixelSize;
        while (left < right && !covered(left))
            ++left;
        while (right > left && !covered(right - 1))
            --right;
        // Stored before the row's pixels are added, so the sizes are the indices of its first
        // pixel and span. An uncovered row has left equal to right and gets neither.
        m_rows[size_t(y)] = {int(m_angles.size()), left, right, int(m_spans.size())};
        const double dy = y + 0.5 - centre;
        for (int x = left; x < right; ++x) {
            double turn = std::atan2(dy, x + 0.5 - centre) / (2 * std::numbers::pi);
            if (turn < 0)
                turn += 1;
            // A turn just below 1 can round to 4096, which the remainder brings back to step 0.
            const auto angle = quint16(std::lround(turn * angleSteps) % angleSteps);
            m_angles.push_back(angle);
            // These pixels are also in the row's runs, which whiten them as if wholly covered; the
            // edge pass in frame() then overwrites them.
            if (sheen[x] != 255 || glint[x] != 0)
                m_edge.push_back({x, y, angle, sheen[x], glint[x]});
        }
        // Taken only after the row is complete, since push_back may move the storage.
        const quint16* angles = m_angles.data() + m_rows[size_t(y)].first;
        for (int from = 0; from < right - left; from += spanPixels) {
            const auto [low, high]
                = std::minmax_element(angles + from, angles + std::min(from + spanPixels, right - left));
            // Neighbours at steps 4090 and 5 straddle the seam, and low to high would describe the
            // wrong arc. Covering the whole turn costs at most a needless redraw.
            if (*high - *low > angleSteps / 2)
                m_spans.push_back({0, angleSteps - 1});
            else
                m_spans.push_back({*low, *high});
        }
    }
    resetFrame();
}

void ClassicVinylFrames::setBackdrop(const QImage& backdrop)
{
    if (isNull())
        return;
    if (backdrop.isNull() || backdrop.size() != m_layer.size()) {
        if (!m_backdropped)
            return;
        m_still = m_layer;
        m_backdropped = false;
    } else {
        // Alpha is 255 in this format, so whitening leaves it alone. With a ratio of 1 the painter
        // works in this image's own pixels.
        QImage composed = backdrop.convertToFormat(QImage::Format_RGB32);
        composed.setDevicePixelRatio(1);
        {
            QPainter painter(&composed);
            painter.drawImage(QPoint(0, 0), m_layer);
        }
        m_still = std::move(composed);
        m_backdropped = true;
    }
    resetFrame();
}

void ClassicVinylFrames::resetFrame()
{
    // A deep copy, because whitenRun requires that its source and target do not overlap.
    m_frame = m_still.copy();
    m_shownShift = -1;
}

const QImage& ClassicVinylFrames::frame(double angle)
{
    if (isNull())
        return m_frame;
    // The turned drawing shows at each pixel what lay angle further on.
    const double turns = angle / (2 * std::numbers::pi);
    // Subtracting the floor brings negative angles into one turn: a quarter turn back is -0.25,
    // then 0.75, then step 3072.
    const int shift = int(std::lround((turns - std::floor(turns)) * angleSteps)) % angleSteps;
    if (shift == m_shownShift)
        return m_frame;
    // The sheen's weight at each step of the frame's angle, and how many
    // steps before each differ from what the frame shows: only spans of
    // pixels that cover one of those are drawn again.
    std::array<quint32, angleSteps> weightAt;
    std::rotate_copy(m_sheenWeight.begin(), m_sheenWeight.begin() + shift, m_sheenWeight.end(), weightAt.begin());
    std::array<quint16, angleSteps + 1> changedBefore;
    changedBefore[0] = 0;
    const bool everything = m_shownShift < 0;
    // A running count answers for any span with two reads. If only steps 10 and 11 changed, span 8
    // to 20 compares 2 with 0 and is redrawn, while 12 to 20 compares 2 with 2 and is skipped.
    for (size_t step = 0; step < size_t(angleSteps); ++step)
        changedBefore[step + 1] = quint16(changedBefore[step] + (everything || weightAt[step] != m_weightAt[step]));
    m_shownShift = shift;
    m_weightAt = weightAt;
    // If a caller still holds a copy of the frame, bits() detaches first, so that copy keeps its
    // picture.
    uchar* frameBits = m_frame.bits();
    const uchar* stillBits = m_still.constBits();
    const qsizetype stride = m_frame.bytesPerLine();
    const auto draw = [&](int y, const Row& row, int from, int to) {
        whitenRun(reinterpret_cast<QRgb*>(frameBits + y * stride) + row.left + from,
            reinterpret_cast<const QRgb*>(stillBits + y * stride) + row.left + from, m_angles.data() + row.first + from,
            weightAt.data(), to - from);
    };
    for (int y = 0; y < m_frame.height(); ++y) {
        const Row& row = m_rows[size_t(y)];
        const int count = row.right - row.left;
        const Span* spans = m_spans.data() + row.firstSpan;
        int runStart = -1;
        for (int from = 0, index = 0; from < count; from += spanPixels, ++index) {
            const Span span = spans[index];
            const bool changed = changedBefore[size_t(span.high) + 1] != changedBefore[span.low];
            if (changed && runStart < 0)
                runStart = from;
            else if (!changed && runStart >= 0) {
                draw(y, row, runStart, from);
                runStart = -1;
            }
        }
        // Closes a run that reaches the row's end; count is used because the last span may be
        // shorter than 16 pixels.
        if (runStart >= 0)
            draw(y, row, runStart, count);
    }
    // At its edge the sheen covers part of a pixel, and the glint lies over
    // it: both white over the rest, so what shows through is what each leaves.
    for (const EdgePixel& pixel : m_edge) {
        // Must follow the runs, whose values it replaces. The change test above tracks the sheen
        // alone, so the glint depends on this pass visiting its pixels at each new shift.
        const size_t step = size_t((pixel.angle + shift) % angleSteps);
        const quint32 sheen = quint32(m_sheenAt[step]) * pixel.sheen;
        const quint32 glint = quint32(m_glintAt[step]) * pixel.glint;
        // Sheen 0.2 (13005) and glint 0.4 (26010) leave 0.8 × 0.6, so white is 33813, or 0.52. The
        // largest product, 65025², still fits in 32 unsigned bits.
        const quint32 white = opaque - (opaque - sheen) * (opaque - glint) / opaque;
        const QRgb still = reinterpret_cast<const QRgb*>(stillBits + pixel.y * stride)[pixel.x];
        reinterpret_cast<QRgb*>(frameBits + pixel.y * stride)[pixel.x] = towardsWhite(still, weightOf(white));
    }
    return m_frame;
}

} // namespace sorvi
