#pragma once

#include "Home/Visuals/VinylAppearance.h"

#include <QColor>
#include <QList>

namespace sorvi {

// The colours and strokes of the header emblem for the current settings,
// appearance and accessibility preferences; the painter only draws shapes.
struct HeaderEmblemStyle
{
    static constexpr double side = 64;

    enum class Background {
        solid, // reduce transparency: an opaque disc
        material, // a translucent disc over the window
    };

    Background background = Background::material;
    QColor backgroundFill; // solid: the disc; material: the translucent base
    QColor veil; // drawn over the material (vinyl: black 0.72)
    QColor outline;
    double outlineWidth = 0;

    // vinyl
    double grooveOpacity = 0;
    QColor labelColor;

    // resonance
    QColor barColor;

    struct Inputs
    {
        HeaderEmblemAppearance appearance = HeaderEmblemAppearance::vinyl;
        bool reduceTransparency = false;
        bool darkScheme = false;
        bool increasedContrast = false;
        QColor accent; // the system accent colour
        QColor primary; // the text colour
        QColor controlBackground;
        QColor windowBackground;
    };
    static HeaderEmblemStyle make(const Inputs& inputs);
};

// The five level bars of the resonance emblem: heights, 4 wide, 3 apart.
const QList<double>& resonanceBarHeights();
// Diameters of the nine grooves of the vinyl emblem (28 to 53.6).
QList<double> emblemGrooveDiameters();

} // namespace sorvi
