#pragma once

#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace sorvi::platform {

// The application's information dictionary (version, build, help book, web
// endpoints). Values come from the build; tests can swap the whole map.
namespace InfoKey {
inline constexpr auto ShortVersion = "CFBundleShortVersionString";
inline constexpr auto Version = "CFBundleVersion";
inline constexpr auto HelpBookName = "CFBundleHelpBookName";
inline constexpr auto Copyright = "NSHumanReadableCopyright";
inline constexpr auto PrivacyPolicyURL = "PrivacyPolicyURL";
inline constexpr auto RemoteNoticesURL = "RemoteNoticesURL";
inline constexpr auto UpdateCheckURL = "UpdateCheckURL";
// Base64 of the Ed25519 key that signs update downloads.
inline constexpr auto UpdatePublicKey = "SorviUpdatePublicKey";
// The product's web site, printed on shared posters.
inline constexpr auto ProductWebAddress = "SorviProductWebAddress";
// The host (and its subdomains) that serves the catalogue's artwork.
inline constexpr auto CatalogArtworkHost = "SorviCatalogArtworkHost";
} // namespace InfoKey

QVariantMap infoDictionary();
// Absent keys give an invalid QVariant.
QVariant infoValue(const QString& key);

// Replaces the dictionary until called again with nullopt.
void setInfoDictionaryOverride(std::optional<QVariantMap> dictionary);

} // namespace sorvi::platform
