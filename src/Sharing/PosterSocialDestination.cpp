#include "Sharing/PosterSocialDestination.h"

#include "Common/Localization.h"
#include "Sharing/ShareTexts.h"
#include "platform/SystemLocale.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace sorvi {

namespace {

// What the row shows of one destination. The name is a share-text key
// where the service is known by a translated name.
struct DestinationLook
{
    const char* name;
    bool nameIsKey;
    const char* monogram;
    const char* iconStem;
};

const DestinationLook& look(PosterSocialDestination destination)
{
    // In the order of the enumeration.
    static const DestinationLook looks[] = {
        {"wechat", true, "微", "WeChat"},
        {"QQ", false, "QQ", "QQ"},
        {"Twitter / X", false, "X", "X"},
        {"weibo", true, "博", "Weibo"},
        {"Telegram", false, "T", "Telegram"},
        {"xiaohongshu", true, "书", "Xiaohongshu"},
        {"Threads", false, "@", "Threads"},
        {"Instagram", false, "IG", "Instagram"},
        {"Discord", false, "D", "Discord"},
        {"LINE", false, "L", "LINE"},
    };
    return looks[int(destination)];
}

} // namespace

QString displayName(PosterSocialDestination destination)
{
    const DestinationLook& shown = look(destination);
    const QString name = QString::fromUtf8(shown.name);
    return shown.nameIsKey ? localizedShareString(name, storedLanguageCode()) : name;
}

QString monogram(PosterSocialDestination destination) { return QString::fromUtf8(look(destination).monogram); }

QString iconStem(PosterSocialDestination destination) { return QString::fromUtf8(look(destination).iconStem); }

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
