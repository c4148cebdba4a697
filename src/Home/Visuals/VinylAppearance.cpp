/*
 * Converts the two appearance settings to and from their stored strings and lists their values.
 * Writing a value and reading it back gives the same value, because the readers fall back to the
 * one the writers treat as their other case.
 */
#include "Home/Visuals/VinylAppearance.h"

namespace sorvi {

const QList<VinylAppearance>& allVinylAppearances()
{
    static const QList<VinylAppearance> all{VinylAppearance::classic, VinylAppearance::colorful};
    return all;
}

QString rawValue(VinylAppearance appearance)
{
    return appearance == VinylAppearance::colorful ? QStringLiteral("colorful") : QStringLiteral("classic");
}

VinylAppearance vinylAppearanceFromRaw(const QString& raw)
{
    // The comparison is case-sensitive, so "Colorful" reads as classic.
    return raw == QLatin1String("colorful") ? VinylAppearance::colorful : VinylAppearance::classic;
}

const QList<HeaderEmblemAppearance>& allHeaderEmblemAppearances()
{
    static const QList<HeaderEmblemAppearance> all{HeaderEmblemAppearance::resonance, HeaderEmblemAppearance::vinyl};
    return all;
}

QString rawValue(HeaderEmblemAppearance appearance)
{
    return appearance == HeaderEmblemAppearance::resonance ? QStringLiteral("resonance") : QStringLiteral("vinyl");
}

HeaderEmblemAppearance headerEmblemAppearanceFromRaw(const QString& raw)
{
    return raw == QLatin1String("resonance") ? HeaderEmblemAppearance::resonance : HeaderEmblemAppearance::vinyl;
}

} // namespace sorvi
