#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// Texts are equal when they are canonically equivalent Unicode; hashing
// follows the same rule.
bool canonicallyEqual(const QString& a, const QString& b);
bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b);
size_t canonicalHash(const QString& text, size_t seed);

// Trimmed of white space and line breaks at both ends.
inline QString trimmedText(const QString& text) { return text.trimmed(); }

} // namespace sorvi
