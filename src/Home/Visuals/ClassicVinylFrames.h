#pragma once

#include <QImage>

#include <array>
#include <vector>

namespace sorvi {

// The classic record turned without resampling a picture of it. Only its two
// white highlights change with the angle; the rest is drawn once, and each
// pixel keeps its angle and how much of each highlight covers it, so a frame
// only looks the highlights up at the turned angle. That is a few operations
// a pixel on one thread, where turning the whole texture filters every pixel
// (and Qt spreads that over its thread pool); it is as sharp at every angle.
// A frame rewrites only the pixels whose highlight changed since the last.
class ClassicVinylFrames
{
public:
    // Above this side the per-pixel tables grow past what a frame saves.
    static constexpr int largestPixelSize = 1024;
    // Steps of a turn the highlights are looked up at.
    static constexpr int angleSteps = 4096;

    // pixelSize × pixelSize device pixels; isNull() if that cannot be had.
    explicit ClassicVinylFrames(int pixelSize);

    bool isNull() const { return m_frame.isNull(); }
    int pixelSize() const { return m_frame.width(); }
    // The record turned by angle (radians; falling turns clockwise, as the
    // rotor's), drawn as the classic texture is; valid until the next call.
    const QImage& frame(double angle);

    // What lies under the record (pixelSize × pixelSize, opaque): frames are
    // then that picture with the record laid over it, opaque too. A null
    // image goes back to frames with transparent corners.
    void setBackdrop(const QImage& backdrop);
    bool hasBackdrop() const { return m_backdropped; }

private:
    // A pixel at the disc's edge, partly covered by the sheen or touched by
    // the glint.
    struct EdgePixel
    {
        int x, y;
        quint16 angle;
        quint8 sheen; // coverage
        quint8 glint;
    };
    struct Row
    {
        int first; // index in m_angles of the row's first pixel
        int left, right; // the disc's pixels on the row: [left, right)
        int firstSpan; // index in m_spans of the row's first span
    };
    // The steps a span of a row's pixels covers: [low, high]. Spans that
    // would wrap past a whole turn cover it all.
    struct Span
    {
        quint16 low, high;
    };
    static constexpr int spanPixels = 16;

    void resetFrame();

    QImage m_layer; // the record without highlights, transparent corners
    QImage m_still; // the same, over the backdrop when there is one
    bool m_backdropped = false;
    QImage m_frame;
    std::vector<quint16> m_angles; // clockwise from 3 o'clock, in steps
    std::vector<Row> m_rows;
    std::vector<Span> m_spans;
    std::vector<EdgePixel> m_edge;
    std::array<quint8, angleSteps> m_sheenAt{};
    std::array<quint8, angleSteps> m_glintAt{};
    std::array<quint32, angleSteps> m_sheenWeight{}; // whole-pixel weight of m_sheenAt
    int m_shownShift = -1; // the angle m_frame shows, in steps
    std::array<quint32, angleSteps> m_weightAt{}; // the sheen's weights m_frame shows
};

} // namespace sorvi
