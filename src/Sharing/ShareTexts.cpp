#include "Sharing/ShareTexts.h"

#include "Common/Localization.h"
#include "platform/BuildInfo.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <QLocale>

namespace sorvi {

const QList<SharePromptPolicy>& allSharePromptPolicies()
{
    static const QList<SharePromptPolicy> all{
        SharePromptPolicy::always, SharePromptPolicy::manualOnly, SharePromptPolicy::never};
    return all;
}

QString rawValue(SharePromptPolicy policy)
{
    switch (policy) {
    case SharePromptPolicy::manualOnly:
        return QStringLiteral("manualOnly");
    case SharePromptPolicy::never:
        return QStringLiteral("never");
    case SharePromptPolicy::always:
        break;
    }
    return QStringLiteral("always");
}

std::optional<SharePromptPolicy> sharePromptPolicyFromRawValue(const QString& raw)
{
    for (SharePromptPolicy policy : allSharePromptPolicies()) {
        if (rawValue(policy) == raw)
            return policy;
    }
    return std::nullopt;
}

SharePromptPolicy storedSharePromptPolicy()
{
    const auto stored = platform::UserDefaults::standard().stringValue(QString::fromLatin1(SharePromptPolicyKey));
    return sharePromptPolicyFromRawValue(stored.value_or(QString())).value_or(SharePromptPolicy::always);
}

QString localizedShareString(const QString& key, const std::optional<QString>& languageCode)
{
    const QString fullKey = QStringLiteral("share_") + key;
    // No code means the system language, not the stored UI language.
    return localizedStringWithDefault(fullKey, std::nullopt, fullKey, languageCode.value_or(QStringLiteral("system")));
}

QString localizedSharePlural(const QString& key, qint64 count, const std::optional<QString>& languageCode)
{
    return localizedPlural(QStringLiteral("share_") + key, count, {}, languageCode.value_or(QStringLiteral("system")));
}

const QUrl& productWebAddress()
{
    static const QUrl address(
        platform::infoValue(QString::fromLatin1(platform::InfoKey::ProductWebAddress)).toString());
    return address;
}

std::optional<QImage> shareImage(const QString& name)
{
    const QString path = platform::resourcePath(name, QStringLiteral("png"), QStringLiteral("images"));
    if (path.isEmpty())
        return std::nullopt;
    QImage image(path);
    if (image.isNull())
        return std::nullopt;
    return image;
}

QString shareDateText(const QDateTime& date)
{
    return QLocale::system().toString(date.toLocalTime().date(), QLocale::ShortFormat);
}

} // namespace sorvi
