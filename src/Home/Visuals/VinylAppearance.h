#pragma once

#include <QList>
#include <QString>

namespace sorvi {

// The record's look, stored under the vinylAppearance setting.
enum class VinylAppearance {
    classic, // dark disc, no label artwork
    colorful, // tinted with the artwork's accent, artwork as centre label
};

const QList<VinylAppearance>& allVinylAppearances();
QString rawValue(VinylAppearance appearance);
// Anything but "colorful" reads as classic.
VinylAppearance vinylAppearanceFromRaw(const QString& raw);

// The header's emblem, stored under the headerEmblemAppearance setting.
enum class HeaderEmblemAppearance {
    resonance, // five level bars
    vinyl, // a miniature record with an accent-coloured label
};

const QList<HeaderEmblemAppearance>& allHeaderEmblemAppearances();
QString rawValue(HeaderEmblemAppearance appearance);
// Anything but "resonance" reads as vinyl.
HeaderEmblemAppearance headerEmblemAppearanceFromRaw(const QString& raw);

} // namespace sorvi
