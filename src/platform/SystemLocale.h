#pragma once

#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi::platform {

// The user's preferred languages, most preferred first (BCP 47 codes such as
// "ja-JP" or "zh-Hant-HK"). Tests install their own list, or a source of
// their own.
QStringList preferredLanguages();
void setPreferredLanguagesOverride(std::optional<QStringList> languages);
void setPreferredLanguagesSource(std::function<QStringList()> source);
// Moves on whenever an override or source is installed or removed, so what
// was worked out from the languages can be kept until it does.
quint64 preferredLanguagesRevision();

} // namespace sorvi::platform
