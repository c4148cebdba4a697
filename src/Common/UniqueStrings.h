#pragma once

#include <QStringList>

namespace sorvi {

// Each entry trimmed; empty entries and repeats (exact comparison) dropped,
// first occurrence kept, order preserved.
QStringList normalizedUniqueStrings(const QStringList& list);

} // namespace sorvi
