#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace sorvi {

// Fonts and colours of the review list. Caption sizes follow the body font
// as the platform's text styles do (body 13, caption 10, caption-2 9).
struct DamageRepairRowStyle
{
    enum class Tone { primary, secondary, tertiary, green, orange, red, accent };

    static QFont body(const QFont& base) { return base; }
    static QFont medium(const QFont& base)
    {
        QFont font = base;
        font.setWeight(QFont::Medium);
        return font;
    }
    static QFont caption(const QFont& base) { return scaled(base, 10.0 / 13.0); }
    static QFont captionSemibold(const QFont& base)
    {
        QFont font = caption(base);
        font.setWeight(QFont::DemiBold);
        return font;
    }
    static QFont caption2(const QFont& base) { return scaled(base, 9.0 / 13.0); }
    // Every font a row or album header draws its texts in.
    static QList<QFont> rowFonts(const QFont& base)
    {
        return {medium(base), caption(base), captionSemibold(base), caption2(base)};
    }

    static QColor color(const QPalette& palette, Tone tone)
    {
        switch (tone) {
        case Tone::primary:
            return palette.color(QPalette::Text);
        case Tone::secondary:
            return opaque(palette.color(QPalette::PlaceholderText), palette.color(QPalette::Base), 1);
        case Tone::tertiary:
            return opaque(palette.color(QPalette::PlaceholderText), palette.color(QPalette::Base), 0.75);
        case Tone::green:
            return {0x1E, 0x8E, 0x3E};
        case Tone::orange:
            return {0xC2, 0x5E, 0x00};
        case Tone::red:
            return {0xC6, 0x28, 0x28};
        case Tone::accent:
            return palette.color(QPalette::Highlight);
        }
        return palette.color(QPalette::Text);
    }

    // Text widths rounded up: a rect of the rounded advance may elide.
    static int textWidth(const QFont& font, const QString& text)
    {
        return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
    }

private:
    // The colour laid over the background: selectable labels draw their text
    // through a document that does not keep a translucent pen.
    static QColor opaque(const QColor& color, const QColor& background, double opacity)
    {
        const double a = color.alphaF() * opacity;
        return QColor::fromRgbF(float(color.redF() * a + background.redF() * (1 - a)),
            float(color.greenF() * a + background.greenF() * (1 - a)),
            float(color.blueF() * a + background.blueF() * (1 - a)));
    }
    static QFont scaled(const QFont& base, double factor)
    {
        QFont font = base;
        if (base.pointSizeF() > 0)
            font.setPointSizeF(base.pointSizeF() * factor);
        else
            font.setPixelSize(std::max(1, int(base.pixelSize() * factor + 0.5)));
        return font;
    }
};

} // namespace sorvi
