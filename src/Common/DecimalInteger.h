#pragma once

#include <QString>

#include <optional>

namespace sorvi {

// The one rule for integers read from text: an optional "+" or "-" and one
// or more ASCII digits, nothing else, within the signed 64-bit range.
// Callers trim first where their rule says so.
std::optional<qint64> parseDecimalInteger(QStringView text);

// Unsigned form: ASCII digits only, no sign.
std::optional<qint64> parseDecimalDigits(QStringView text);

} // namespace sorvi
