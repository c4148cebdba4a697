#include "Sharing/PosterSocialDestination.h"

#include "Common/Localization.h"
#include "Sharing/ShareTexts.h"
#include "platform/SystemLocale.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace sorvi {

QString displayName(PosterSocialDestination destination)
{
    const auto text = [](const char* key) { return localizedShareString(QLatin1String(key), storedLanguageCode()); };
    switch (destination) {
    case PosterSocialDestination::wechat:
        return text("wechat");
    case PosterSocialDestination::qq:
        return QStringLiteral("QQ");
    case PosterSocialDestination::x:
        return QStringLiteral("Twitter / X");
    case PosterSocialDestination::weibo:
        return text("weibo");
    case PosterSocialDestination::telegram:
        return QStringLiteral("Telegram");
    case PosterSocialDestination::xiaohongshu:
        return text("xiaohongshu");
    case PosterSocialDestination::threads:
        return QStringLiteral("Threads");
    case PosterSocialDestination::instagram:
        return QStringLiteral("Instagram");
    case PosterSocialDestination::discord:
        return QStringLiteral("Discord");
    case PosterSocialDestination::line:
        return QStringLiteral("LINE");
    }
    return {};
}

QString monogram(PosterSocialDestination destination)
{
    switch (destination) {
    case PosterSocialDestination::wechat:
        return QStringLiteral("微");
    case PosterSocialDestination::qq:
        return QStringLiteral("QQ");
    case PosterSocialDestination::x:
        return QStringLiteral("X");
    case PosterSocialDestination::weibo:
        return QStringLiteral("博");
    case PosterSocialDestination::telegram:
        return QStringLiteral("T");
    case PosterSocialDestination::xiaohongshu:
        return QStringLiteral("书");
    case PosterSocialDestination::threads:
        return QStringLiteral("@");
    case PosterSocialDestination::instagram:
        return QStringLiteral("IG");
    case PosterSocialDestination::discord:
        return QStringLiteral("D");
    case PosterSocialDestination::line:
        return QStringLiteral("L");
    }
    return {};
}

QString iconStem(PosterSocialDestination destination)
{
    switch (destination) {
    case PosterSocialDestination::wechat:
        return QStringLiteral("WeChat");
    case PosterSocialDestination::qq:
        return QStringLiteral("QQ");
    case PosterSocialDestination::x:
        return QStringLiteral("X");
    case PosterSocialDestination::weibo:
        return QStringLiteral("Weibo");
    case PosterSocialDestination::telegram:
        return QStringLiteral("Telegram");
    case PosterSocialDestination::xiaohongshu:
        return QStringLiteral("Xiaohongshu");
    case PosterSocialDestination::threads:
        return QStringLiteral("Threads");
    case PosterSocialDestination::instagram:
        return QStringLiteral("Instagram");
    case PosterSocialDestination::discord:
        return QStringLiteral("Discord");
    case PosterSocialDestination::line:
        return QStringLiteral("LINE");
    }
    return {};
}

namespace {

// Every reserved character of a value is percent-encoded, a "+" too, so it
// reaches the service as a plus sign and not as a space.
QUrl withQuery(const QString& page, const QList<std::pair<QString, QString>>& items)
{
    QStringList pairs;
    for (const auto& [name, value] : items)
        pairs << name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    QUrl url(page);
    url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

} // namespace

std::optional<QUrl> webShareURL(const QString& shareText, PosterSocialDestination destination)
{
    const QString product = productWebAddress().toString(QUrl::FullyEncoded);
    QUrl url;
    switch (destination) {
    case PosterSocialDestination::wechat:
    case PosterSocialDestination::qq:
        return std::nullopt;
    case PosterSocialDestination::weibo:
        url = QUrl(QStringLiteral("https://weibo.com/"));
        break;
    case PosterSocialDestination::xiaohongshu:
        url = QUrl(QStringLiteral("https://creator.xiaohongshu.com/publish/publish"));
        break;
    case PosterSocialDestination::instagram:
        url = QUrl(QStringLiteral("https://www.instagram.com/"));
        break;
    case PosterSocialDestination::discord:
        url = QUrl(QStringLiteral("https://discord.com/channels/@me"));
        break;
    case PosterSocialDestination::line:
        url = QUrl(QStringLiteral("https://line.me/en/download"));
        break;
    case PosterSocialDestination::x:
    case PosterSocialDestination::telegram: {
        QString caption = shareText;
        if (!product.isEmpty())
            caption.remove(QLatin1Char('\n') + product);
        url = withQuery(destination == PosterSocialDestination::x ? QStringLiteral("https://x.com/intent/post")
                                                                  : QStringLiteral("https://t.me/share/url"),
            {{QStringLiteral("url"), productWebAddress().toString()}, {QStringLiteral("text"), caption}});
        break;
    }
    case PosterSocialDestination::threads:
        url = withQuery(QStringLiteral("https://www.threads.net/intent/post"), {{QStringLiteral("text"), shareText}});
        break;
    }
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString webHintKey(PosterSocialDestination destination)
{
    switch (destination) {
    case PosterSocialDestination::x:
        return QStringLiteral("x_hint");
    case PosterSocialDestination::line:
        return QStringLiteral("line_missing");
    case PosterSocialDestination::weibo:
        return QStringLiteral("weibo_hint");
    case PosterSocialDestination::instagram:
        return QStringLiteral("instagram_hint");
    default:
        return QStringLiteral("paste_hint");
    }
}

bool isLineRegion(const QString& timeZoneID, const QString& languageCode, const std::optional<QString>& regionID)
{
    static const QStringList zones{
        QStringLiteral("Asia/Taipei"), QStringLiteral("ROC"), QStringLiteral("Asia/Tokyo"), QStringLiteral("Japan")};
    if (zones.contains(timeZoneID))
        return true;
    if (regionID) {
        const QString region = regionID->toUpper();
        if (region == u"TW" || region == u"JP")
            return true;
    }
    const QString code = QString(languageCode).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    if (code == u"ja" || code.startsWith(u"ja-"))
        return true;
    if (code.startsWith(u"zh-"))
        return code.split(QLatin1Char('-'), Qt::SkipEmptyParts).contains(QStringLiteral("tw"));
    return false;
}

QList<PosterSocialDestination> orderedShareDestinations(bool mainlandChina, bool japanOrTaiwan)
{
    using D = PosterSocialDestination;
    QList<D> list{D::wechat};
    if (mainlandChina)
        list << D::qq;
    list << D::xiaohongshu;
    if (mainlandChina)
        list << D::weibo;
    list << D::x << D::telegram << D::discord;
    if (japanOrTaiwan)
        list << D::line;
    list << D::threads << D::instagram;
    return list;
}

ShareRegionContext ShareRegionContext::live()
{
    ShareRegionContext context;
    context.languageSetting = storedLanguageCode();
    context.timeZoneID = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    const QLocale locale = QLocale::system();
    if (locale.territory() != QLocale::AnyTerritory)
        context.regionID = QLocale::territoryToCode(locale.territory());
    context.preferredLanguages = platform::preferredLanguages();
    return context;
}

QList<PosterSocialDestination> shareDestinations(const ShareRegionContext& context, bool detectedInChina)
{
    const AppLanguage language = appLanguageFromCode(context.languageSetting);
    QString lineLanguage = rawValue(language);
    if (language == AppLanguage::system)
        lineLanguage = context.preferredLanguages.value(0, QStringLiteral("en"));
    const bool lineRegion = isLineRegion(context.timeZoneID, lineLanguage, context.regionID);

    static const QStringList mainlandZones{QStringLiteral("Asia/Shanghai"), QStringLiteral("Asia/Chongqing"),
        QStringLiteral("Asia/Chungking"), QStringLiteral("Asia/Harbin"), QStringLiteral("PRC")};
    bool mainland = detectedInChina || mainlandZones.contains(context.timeZoneID);
    if (!mainland) {
        // The setting's own code: "system" does not count as Chinese here.
        const QString code = rawValue(language).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
        mainland = code == u"zh-cn" || code.startsWith(u"zh-hans");
    }
    return orderedShareDestinations(mainland, lineRegion);
}

QString posterLanguage(const ShareRegionContext& context)
{
    AppLanguage language = appLanguageFromCode(context.languageSetting);
    if (language == AppLanguage::system) {
        language = appLanguageFromCode(context.preferredLanguages.value(0, QStringLiteral("en")));
        if (language == AppLanguage::system)
            return QStringLiteral("en");
    }
    return contentLanguageCode(language);
}

const QStringList& posterLanguages()
{
    static const QStringList languages{QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("ja"),
        QStringLiteral("ko"), QStringLiteral("en")};
    return languages;
}

QString posterLanguageLabel(const QString& language)
{
    static const QHash<QString, QString> labels{{QStringLiteral("zh-Hans"), QStringLiteral("简体中文")},
        {QStringLiteral("zh-Hant"), QStringLiteral("繁體中文")}, {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")}, {QStringLiteral("en"), QStringLiteral("English")}};
    const QString label = labels.value(language, language);
    return localizedStringWithDefault(label, std::nullopt, label);
}

} // namespace sorvi
