/*
 * Checks two things the home header relies on: reading stored appearance names back, and deriving
 * the emblem's colours and line widths from the look, colour scheme, contrast and transparency
 * settings. Both are table tests, with the raw name or the row's name printed on failure.
 */
#include "Home/Visuals/HeaderEmblemStyle.h"
#include "Home/Visuals/VinylAppearance.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

TEST(StoredAppearances, UnknownValuesReadAsTheDefaults)
{
    // Matching is exact: "Colorful" with a capital falls back to classic just as the empty and the
    // unknown name do.
    const std::pair<const char*, VinylAppearance> vinyl[] = {{"classic", VinylAppearance::classic},
        {"colorful", VinylAppearance::colorful}, {"Colorful", VinylAppearance::classic}, {"", VinylAppearance::classic},
        {"vinyl", VinylAppearance::classic}};
    for (const auto& [raw, expected] : vinyl)
        EXPECT_EQ(vinylAppearanceFromRaw(QString::fromLatin1(raw)), expected) << raw;
    const std::pair<const char*, HeaderEmblemAppearance> emblem[] = {{"resonance", HeaderEmblemAppearance::resonance},
        {"vinyl", HeaderEmblemAppearance::vinyl}, {"", HeaderEmblemAppearance::vinyl},
        {"Resonance", HeaderEmblemAppearance::vinyl}, {"classic", HeaderEmblemAppearance::vinyl}};
    for (const auto& [raw, expected] : emblem)
        EXPECT_EQ(headerEmblemAppearanceFromRaw(QString::fromLatin1(raw)), expected) << raw;
    // The round trip covers each listed value, so a new look whose raw name is not read back fails
    // here instead of silently turning into the default.
    for (VinylAppearance a : allVinylAppearances())
        EXPECT_EQ(vinylAppearanceFromRaw(rawValue(a)), a);
    for (HeaderEmblemAppearance a : allHeaderEmblemAppearances())
        EXPECT_EQ(headerEmblemAppearanceFromRaw(rawValue(a)), a);
}

TEST(HeaderEmblemStyle, FollowsLookSchemeContrastAndTransparency)
{
    using A = HeaderEmblemAppearance;
    using B = HeaderEmblemStyle::Background;
    const QColor controlBackground(236, 236, 236);
    struct Case
    {
        const char* name;
        A appearance;
        bool reduceTransparency, dark, contrast;
        B background;
        QColor fill; // invalid: not checked
        double veilAlpha, outlineAlpha, outlineWidth, grooves;
        QColor bars;
    };
    const QColor grey12 = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
    const QColor grey15 = QColor::fromRgbF(0.15f, 0.15f, 0.15f);
    // Reduced transparency gives a solid fill and a stronger outline, 0.25 at width 1 against 0.12
    // at 0.75. The veil of 0.72 belongs to the vinyl look over material. Contrast raises the
    // groove opacity from 0.14 to 0.34, and the bars turn white in the dark scheme.
    const Case cases[] = {
        {"vinyl, solid", A::vinyl, true, false, false, B::solid, grey12, 0, 0.25, 1, 0.14, grey15},
        {"resonance, solid", A::resonance, true, false, false, B::solid, controlBackground, 0, 0.25, 1, 0.14, grey15},
        {"vinyl over material", A::vinyl, false, false, false, B::material, QColor(), 0.72, 0.12, 0.75, 0.14, grey15},
        {"resonance over material, dark", A::resonance, false, true, false, B::material, QColor(), 0, 0.12, 0.75, 0.14,
            Qt::white},
        {"increased contrast", A::vinyl, false, true, true, B::material, QColor(), 0.72, 0.12, 0.75, 0.34, Qt::white},
    };
    for (const Case& c : cases) {
        HeaderEmblemStyle::Inputs in;
        in.appearance = c.appearance;
        in.reduceTransparency = c.reduceTransparency;
        in.darkScheme = c.dark;
        in.increasedContrast = c.contrast;
        in.accent = QColor(10, 132, 255);
        in.primary = c.dark ? QColor(Qt::white) : QColor(Qt::black);
        in.controlBackground = controlBackground;
        in.windowBackground = c.dark ? QColor(30, 30, 30) : QColor(240, 240, 240);
        const HeaderEmblemStyle style = HeaderEmblemStyle::make(in);
        EXPECT_EQ(style.background, c.background) << c.name;
        // Rows over material carry an invalid colour, so their fill is left unchecked.
        if (c.fill.isValid()) {
            EXPECT_EQ(style.backgroundFill.rgba(), c.fill.rgba()) << c.name;
        }
        // Compared with a tolerance, since QColor stores its channels as integers and does not
        // give 0.72 back exactly.
        EXPECT_NEAR(style.veil.alphaF(), c.veilAlpha, 0.01) << c.name;
        EXPECT_NEAR(style.outline.alphaF(), c.outlineAlpha, 0.01) << c.name;
        // rgb() leaves the alpha out, so this compares the outline's colour with primary while the
        // line above covers its opacity.
        EXPECT_EQ(style.outline.rgb(), in.primary.rgb()) << c.name;
        EXPECT_EQ(style.outlineWidth, c.outlineWidth) << c.name;
        EXPECT_EQ(style.grooveOpacity, c.grooves) << c.name;
        EXPECT_EQ(style.barColor.rgba(), c.bars.rgba()) << c.name;
        EXPECT_EQ(style.labelColor, in.accent) << c.name;
    }
}

} // namespace
} // namespace sorvi
