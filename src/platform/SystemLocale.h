#pragma once

#include <QStringList>

#include <optional>

namespace sorvi::platform {

// The user's preferred languages, most preferred first (BCP 47 codes such as
// "ja-JP" or "zh-Hant-HK"). Tests install their own list.
QStringList preferredLanguages();
void setPreferredLanguagesOverride(std::optional<QStringList> languages);

} // namespace sorvi::platform
