#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace sorvi {

// The social services the share sheet hands the poster to.
enum class PosterSocialDestination { wechat, qq, x, weibo, telegram, xiaohongshu, threads, instagram, discord, line };

// The tooltip and accessibility label (some are share-text keys, looked up
// in the UI language).
QString displayName(PosterSocialDestination destination);
// A short mark drawn when the destination has no icon image.
QString monogram(PosterSocialDestination destination);
// The stem of the icon image "Share" + stem.
QString iconStem(PosterSocialDestination destination);

// The web address a destination's hand-off opens; none for WeChat and QQ.
// X and Telegram get the caption and the product's address as separate
// query items; Threads the whole text. A "+" stays a plus sign.
std::optional<QUrl> webShareURL(const QString& shareText, PosterSocialDestination destination);

// The status hint once a destination's page has opened.
QString webHintKey(PosterSocialDestination destination);

// Japan or Taiwan, by time zone, region or language.
bool isLineRegion(const QString& timeZoneID, const QString& languageCode, const std::optional<QString>& regionID);
QList<PosterSocialDestination> orderedShareDestinations(bool mainlandChina, bool japanOrTaiwan);

// What the destination row and the poster's first language read from the
// system; live() reads it now.
struct ShareRegionContext
{
    std::optional<QString> languageSetting; // the stored languageCode
    QString timeZoneID;
    std::optional<QString> regionID;
    QStringList preferredLanguages;

    static ShareRegionContext live();
};

// The row of destinations for this user.
QList<PosterSocialDestination> shareDestinations(const ShareRegionContext& context, bool detectedInChina);
// The poster language a new sheet starts with: zh-Hant, zh-Hans or en.
QString posterLanguage(const ShareRegionContext& context);
// The poster languages the sheet offers, in menu order.
const QStringList& posterLanguages();
QString posterLanguageLabel(const QString& language);

} // namespace sorvi
