#pragma once

#include <QString>

namespace sorvi {

// The one order of version texts used by the update feeds and the updater.
// Digits compare as numbers, letters as text; a number outranks text at the
// same place, and a version that goes on with a number is newer than one
// that stops there, while one that goes on with text ("1.0b1" after "1.0")
// is a pre-release and older. Separators only split.
enum class VersionOrder { ascending = -1, same = 0, descending = 1 };

// ascending: first is older; descending: first is newer.
VersionOrder compareVersions(const QString& first, const QString& second);

// A system-version bound against the running system's version: a bound with
// fewer parts stands for every version it is the prefix of, so "12" holds
// 12.4.1 (the plain order puts "12" before "12.4.1").
VersionOrder compareVersionBound(const QString& bound, const QString& version);

} // namespace sorvi
