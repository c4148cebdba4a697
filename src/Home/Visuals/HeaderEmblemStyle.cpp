/*
 * Picks the header emblem's colours, stroke widths and fixed measures from the settings, without
 * drawing anything. Reduced transparency decides between an opaque disc and a see-through one;
 * contrast, accent and scheme are then applied in either case.
 */
#include "Home/Visuals/HeaderEmblemStyle.h"

namespace sorvi {
namespace {
QColor grey(double level, double opacity = 1)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(opacity));
}
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}
} // namespace

HeaderEmblemStyle HeaderEmblemStyle::make(const Inputs& in)
{
    HeaderEmblemStyle style;
    const bool vinyl = in.appearance == HeaderEmblemAppearance::vinyl;
    if (in.reduceTransparency) {
        style.background = Background::solid;
        style.backgroundFill = vinyl ? grey(0.12) : in.controlBackground;
        // The solid disc carries its final colour already, so no veil is needed; the stronger
        // outline marks its edge instead.
        style.veil = Qt::transparent;
        style.outline = withOpacity(in.primary, 0.25);
        style.outlineWidth = 1;
    } else {
        style.background = Background::material;
        // The thin material: the window colour, mostly see-through.
        style.backgroundFill = withOpacity(in.windowBackground, 0.35);
        style.veil = vinyl ? grey(0, 0.72) : Qt::transparent;
        style.outline = withOpacity(in.primary, 0.12);
        style.outlineWidth = 0.75;
    }
    // Vinyl and resonance fields are both filled whatever the appearance, so none keeps its
    // default.
    style.grooveOpacity = in.increasedContrast ? 0.34 : 0.14;
    style.labelColor = in.accent;
    style.barColor = in.darkScheme ? QColor(Qt::white) : grey(0.15);
    return style;
}

const QList<double>& resonanceBarHeights()
{
    // Built once and kept for the program's life, so the returned reference stays valid.
    static const QList<double> heights{10, 21, 30, 23, 12};
    return heights;
}

QList<double> emblemGrooveDiameters()
{
    QList<double> diameters;
    // Multiplying by n avoids adding up rounding errors; a diameter step of 3.2 puts the rings 1.6
    // apart.
    for (int n = 0; n <= 8; ++n)
        diameters.append(28 + 3.2 * n);
    return diameters;
}

} // namespace sorvi
