#include "Home/Visuals/ClassicVinylFrames.h"
#include "Home/Visuals/VinylTexture.h"
#include "support/RenderCheck.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace sorvi {
namespace {

constexpr int side = 192;

// The classic texture turned by angle as the record used to be drawn: the
// whole picture resampled.
QImage turnedTexture(double angle)
{
    QImage target(side, side, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(side / 2.0, side / 2.0);
    painter.rotate(-angle * 180 / std::numbers::pi);
    painter.drawImage(QRectF(-side / 2.0, -side / 2.0, side, side), renderClassicVinylTexture(side));
    return target;
}

struct Difference
{
    double mean = 0; // per channel, over the disc
    int largest = 0; // per channel, away from the centre and the edge, where resampling blurs most
};

Difference compare(const QImage& a, const QImage& b)
{
    Difference difference;
    qint64 total = 0, count = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int channels[]
                = {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q)};
            const double radius = std::hypot(x + 0.5 - side / 2.0, y + 0.5 - side / 2.0);
            for (int channel : channels) {
                total += std::abs(channel);
                ++count;
                if (radius > 4 && radius < side / 2.0 - 3)
                    difference.largest = std::max(difference.largest, std::abs(channel));
            }
        }
    }
    difference.mean = double(total) / double(count);
    return difference;
}

TEST(ClassicVinylFrames, LookAsTheTurnedTextureAtEveryAngle)
{
    ClassicVinylFrames frames(side);
    ASSERT_FALSE(frames.isNull());
    ASSERT_EQ(frames.frame(0).size(), QSize(side, side));
    for (double angle : {0.0, 0.8, -1.9, 3.0, -7.5}) {
        const QImage frame = frames.frame(angle).copy();
        const Difference same = compare(frame, turnedTexture(angle));
        EXPECT_LT(same.mean, 1.0) << angle;
        EXPECT_LE(same.largest, 16) << angle;
        // A quarter turn off, or turned the other way, the sheen lies
        // elsewhere: the comparison sees it.
        EXPECT_GT(compare(frame, turnedTexture(angle + std::numbers::pi / 2)).mean, 4) << angle;
        if (std::abs(std::sin(angle)) > 0.5) {
            EXPECT_GT(compare(frame, turnedTexture(-angle)).mean, 4) << angle;
        }
    }
    // Outside the disc nothing is drawn.
    EXPECT_EQ(qAlpha(frames.frame(1).pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(frames.frame(1).pixel(side - 3, side - 3)), 0);
}

// Frames rewrite only what changed since the last: turning step by step, as
// at the display's rate, and jumping, each frame is the one drawn afresh.
TEST(ClassicVinylFrames, EachFrameIsTheOneDrawnAfresh)
{
    ClassicVinylFrames frames(side);
    ASSERT_FALSE(frames.isNull());
    double angle = 0.3;
    for (int i = 0; i < 40; ++i) {
        angle -= i % 10 == 9 ? 2.1 : 0.0065;
        const QImage frame = frames.frame(angle).copy();
        ClassicVinylFrames fresh(side);
        ASSERT_EQ(frame, fresh.frame(angle)) << i;
    }
}

// Over a backdrop the frames are opaque: the backdrop where the record is
// not, and the record laid over it where it is.
TEST(ClassicVinylFrames, ABackdropLiesUnderEveryFrame)
{
    QImage backdrop(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            backdrop.setPixel(x, y, qRgb(x, 255 - y, (x + y) / 2));
    ClassicVinylFrames frames(side);
    ClassicVinylFrames over(side);
    over.setBackdrop(backdrop);
    ASSERT_TRUE(over.hasBackdrop());
    for (double angle : {0.0, -0.0065, -0.013, 2.5, -1.2}) {
        QImage expected = backdrop.copy();
        {
            QPainter painter(&expected);
            painter.drawImage(QPoint(0, 0), frames.frame(angle));
        }
        const QImage frame = over.frame(angle);
        EXPECT_FALSE(frame.hasAlphaChannel());
        EXPECT_LE(test::largestChannelDifference(frame, expected), 2) << angle;
        EXPECT_EQ(frame.pixel(2, 2), backdrop.pixel(2, 2));
    }
    // Without it the corners are transparent again.
    over.setBackdrop(QImage());
    EXPECT_FALSE(over.hasBackdrop());
    EXPECT_EQ(over.frame(1), frames.frame(1));
}

TEST(ClassicVinylFrames, SizesOutsideTheBoundsGiveNoFrames)
{
    for (int pixels : {0, -4, ClassicVinylFrames::largestPixelSize + 1}) {
        ClassicVinylFrames frames(pixels);
        EXPECT_TRUE(frames.isNull()) << pixels;
        EXPECT_TRUE(frames.frame(0.5).isNull()) << pixels;
    }
}

} // namespace
} // namespace sorvi
