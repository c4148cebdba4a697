#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace sorvi {

// When the share panel opens by itself after a run.
enum class SharePromptPolicy { always, manualOnly, never };

inline constexpr auto SharePromptPolicyKey = "runSharePromptPolicy";

const QList<SharePromptPolicy>& allSharePromptPolicies();
QString rawValue(SharePromptPolicy policy);
// Exact, case-sensitive; anything else is no policy.
std::optional<SharePromptPolicy> sharePromptPolicyFromRawValue(const QString& raw);
// The stored policy; missing or unknown values read as always.
SharePromptPolicy storedSharePromptPolicy();

// The text of "share_" + key in the given language (a code or locale
// identifier; none: the system language), else in English, else the full
// key itself.
QString localizedShareString(const QString& key, const std::optional<QString>& languageCode);
// The same for a plural text, its form chosen for count (%1).
QString localizedSharePlural(const QString& key, qint64 count, const std::optional<QString>& languageCode);

// The product's web site, read once per process.
const QUrl& productWebAddress();

// A share view's image by name from the resources' images folder.
std::optional<QImage> shareImage(const QString& name);

// The poster's date: the user's locale, short date style, no time.
QString shareDateText(const QDateTime& date);

} // namespace sorvi
