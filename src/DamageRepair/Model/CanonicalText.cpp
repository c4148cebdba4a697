/*
 * Compares and hashes text by its composed form (NFC), so "é" stored as one code point or as "e"
 * plus a combining accent counts as one and the same text.
 */
#include "DamageRepair/Model/CanonicalText.h"

#include <QHashFunctions>

namespace sorvi {

bool canonicallyEqual(const QString& a, const QString& b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || canonicallyEqual(*a, *b);
}

size_t canonicalHash(const QString& text, size_t seed)
{
    return qHash(text.normalized(QString::NormalizationForm_C), seed);
}

} // namespace sorvi
