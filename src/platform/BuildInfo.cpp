#include "platform/BuildInfo.h"

#include "platform/BuildConfig.h"

#include <QMutex>

namespace sorvi::platform {
namespace {

QMutex overrideMutex;
std::optional<QVariantMap> overrideDictionary;

QVariantMap builtInDictionary()
{
    return {
        {InfoKey::ShortVersion, QStringLiteral(SORVI_SHORT_VERSION)},
        {InfoKey::Version, QStringLiteral(SORVI_BUILD_NUMBER)},
        {InfoKey::HelpBookName, QStringLiteral("Sorvi Help")},
        {InfoKey::Copyright, QStringLiteral("© 2026 Talvo. All rights reserved.")},
        {InfoKey::PrivacyPolicyURL, QStringLiteral("https://sorvi.talvo.ink/privacy")},
        {InfoKey::RemoteNoticesURL, QStringLiteral("https://sorvi.talvo.ink/notices.json")},
        {InfoKey::UpdateCheckURL, QStringLiteral("https://sorvi.talvo.ink/updates/")},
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
