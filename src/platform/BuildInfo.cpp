#include "platform/BuildInfo.h"

#include "platform/BuildConfig.h"

#include <QMutex>
#include <QUrl>

namespace sorvi::platform {
namespace {

QMutex overrideMutex;
std::optional<QVariantMap> overrideDictionary;

// SORVI_SERVICE_ORIGIN moves the feeds the application fetches by itself to
// another origin (a staging server, or a closed port in tests); paths stay.
QString withServiceOrigin(const QString& address)
{
    const QUrl origin(qEnvironmentVariable("SORVI_SERVICE_ORIGIN"));
    if (!origin.isValid() || origin.scheme().isEmpty() || origin.host().isEmpty())
        return address;
    QUrl url(address);
    url.setScheme(origin.scheme());
    url.setHost(origin.host());
    url.setPort(origin.port());
    return url.toString();
}

QVariantMap builtInDictionary()
{
    return {
        {InfoKey::ShortVersion, QStringLiteral(SORVI_SHORT_VERSION)},
        {InfoKey::Version, QStringLiteral(SORVI_BUILD_NUMBER)},
        {InfoKey::HelpBookName, QStringLiteral("Sorvi Help")},
        {InfoKey::Copyright, QStringLiteral("© 2026 Talvo. All rights reserved.")},
        {InfoKey::PrivacyPolicyURL, QStringLiteral("https://sorvi.talvo.ink/privacy")},
        {InfoKey::RemoteNoticesURL, withServiceOrigin(QStringLiteral("https://sorvi.talvo.ink/notices.json"))},
        {InfoKey::UpdateCheckURL, withServiceOrigin(QStringLiteral("https://sorvi.talvo.ink/updates/"))},
        {InfoKey::UpdatePublicKey, QStringLiteral(SORVI_UPDATE_PUBLIC_KEY)},
        {InfoKey::ProductWebAddress, QStringLiteral("https://sorvi.talvo.ink/")},
        {InfoKey::CatalogArtworkHost, QStringLiteral("mzstatic.com")},
    };
}

} // namespace

QVariantMap infoDictionary()
{
    QMutexLocker lock(&overrideMutex);
    return overrideDictionary ? *overrideDictionary : builtInDictionary();
}

QVariant infoValue(const QString& key) { return infoDictionary().value(key); }

void setInfoDictionaryOverride(std::optional<QVariantMap> dictionary)
{
    QMutexLocker lock(&overrideMutex);
    overrideDictionary = std::move(dictionary);
}

} // namespace sorvi::platform
