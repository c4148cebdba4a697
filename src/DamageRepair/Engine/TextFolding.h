#pragma once

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace sorvi {

// Folded so that case, diacritics and character width are ignored:
// compatibility decomposition, combining marks removed, then case folded.
QString foldedForMatching(const QString& text);

// Plain string order by Unicode code point. UTF-16 order differs from it for
// characters outside the Basic Multilingual Plane.
int compareCodePoints(QStringView a, QStringView b);
inline bool codePointLess(const QString& a, const QString& b) { return compareCodePoints(a, b) < 0; }

// The locale's order, ignoring case.
QCollator caseInsensitiveCollator(const QLocale& locale);

// Fills the positional placeholders %1 … %n of a (translated) format. A
// placeholder without a value, or text that only looks like one, is kept as
// it stands, so a faulty translation can never crash or lose the values.
QString formatPlaceholders(const QString& format, const QStringList& values);

} // namespace sorvi
