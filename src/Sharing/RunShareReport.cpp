#include "Sharing/RunShareReport.h"

#include "Common/JsonFields.h"
#include "Sharing/ShareTexts.h"
#include "platform/BuildInfo.h"

#include <QUrl>

#include <algorithm>

namespace sorvi {
namespace {

#define SORVI_SHARE_EXAMPLE_FIELDS(X)                                                                                  \
    X(id)                                                                                                              \
    X(field)                                                                                                           \
    X(before)                                                                                                          \
    X(after)                                                                                                           \
    X(title)                                                                                                           \
    X(artist)                                                                                                          \
    X(album)                                                                                                           \
    X(previousTitle)                                                                                                   \
    X(previousArtist)                                                                                                  \
    X(previousAlbum)                                                                                                   \
    X(catalogID)                                                                                                       \
    X(isrc)                                                                                                            \
    X(artworkURL)                                                                                                      \
    X(updatedAt)

} // namespace

SORVI_JSONFIELDS_TO_JSON(ShareRestorationExample, SORVI_SHARE_EXAMPLE_FIELDS, jsonfields)
SORVI_JSONFIELDS_FROM_JSON(ShareRestorationExample, SORVI_SHARE_EXAMPLE_FIELDS, jsonfields)

bool exampleArraysEqual(const QList<ShareRestorationExample>& a, const QList<ShareRestorationExample>& b)
{
    return a == b;
}

const QStringList& shareExampleFields()
{
    static const QStringList fields{QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
        QStringLiteral("album_artist"), QStringLiteral("composer"), QStringLiteral("sort_name"),
        QStringLiteral("sort_artist"), QStringLiteral("sort_album"), QStringLiteral("sort_album_artist"),
        QStringLiteral("sort_composer")};
    return fields;
}

QString shareNameKey(const QString& title, const QString& artist, const QString& album)
{
    const QChar separator(0x1F);
    return title + separator + artist + separator + album;
}

bool hasShareableChange(const RunShareEvidence::Change& change)
{
    return std::any_of(shareExampleFields().cbegin(), shareExampleFields().cend(), [&](const QString& key) {
        const auto before = change.before.constFind(key);
        const auto after = change.after.constFind(key);
        return before != change.before.cend() && after != change.after.cend() && *before != *after;
    });
}

std::optional<ShareRestorationExample> makeShareRestorationExample(const QString& id,
    const QMap<QString, RunShareEvidence::Change>& changes, const QMap<QString, QString>& artworkByNames)
{
    const auto found = changes.constFind(id);
    if (found == changes.cend())
        return std::nullopt;
    const RunShareEvidence::Change& change = *found;
    for (const QString& key : shareExampleFields()) {
        const auto before = change.before.constFind(key);
        const auto after = change.after.constFind(key);
        if (before == change.before.cend() || after == change.after.cend() || *before == *after)
            continue;
        // A change to or from blank shows nothing on a poster.
        if (before->trimmed().isEmpty() || after->trimmed().isEmpty())
            continue;
        ShareRestorationExample example;
        example.id = id;
        example.field = key;
        example.before = *before;
        example.after = *after;
        example.title = change.after.value(QStringLiteral("title"));
        example.artist = change.after.value(QStringLiteral("artist"));
        example.album = change.after.value(QStringLiteral("album"));
        example.previousTitle = change.before.value(QStringLiteral("title"));
        example.previousArtist = change.before.value(QStringLiteral("artist"));
        example.previousAlbum = change.before.value(QStringLiteral("album"));
        example.catalogID = change.catalogID;
        example.isrc = change.isrc;
        example.artworkURL = change.artworkURL;
        if (!example.artworkURL) {
            const auto named = artworkByNames.constFind(shareNameKey(example.title, example.artist, example.album));
            if (named != artworkByNames.cend())
                example.artworkURL = *named;
        }
        example.updatedAt = change.updatedAt;
        return example;
    }
    return std::nullopt;
}

RunShareReport makeRunShareReport(bool applied, const QDateTime& completedAt,
    const QMap<QString, RunShareEvidence::Change>& changes, const QMap<QString, QString>& artworkByNames)
{
    RunShareReport report;
    report.id = QUuid::createUuid();
    report.completedAt = completedAt;
    report.applied = applied;
    if (applied) {
        // QMap keeps its keys in ascending order.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (hasShareableChange(*it))
                report.changedIDs.append(it.key());
        }
    }
    for (const QString& id : std::as_const(report.changedIDs)) {
        if (auto example = makeShareRestorationExample(id, changes, artworkByNames))
            report.examples.append(std::move(*example));
    }
    report.changedTrackCount = report.changedIDs.size();
    return report;
}

QString shareCaptionKey(const RunShareReport& report)
{
    if (!report.applied)
        return QStringLiteral("preview_caption");
    if (report.changedTrackCount != 0)
        return report.historical ? QStringLiteral("history_caption") : QStringLiteral("caption");
    return report.historical ? QStringLiteral("history_zero_caption") : QStringLiteral("zero_caption");
}

QString shareCaption(const RunShareReport& report, const std::optional<QString>& languageCode)
{
    // The format is the translators': its placeholder decides where the count goes.
    const QString text = localizedSharePlural(shareCaptionKey(report), report.changedTrackCount, languageCode);
    return text + QLatin1Char('\n') + productWebAddress().toString(QUrl::FullyEncoded);
}

QString catalogArtworkHost()
{
    return platform::infoValue(QString::fromLatin1(platform::InfoKey::CatalogArtworkHost)).toString().toLower();
}

bool isCatalogArtworkURL(const QUrl& url)
{
    const QString host = url.host().toLower();
    const QString catalog = catalogArtworkHost();
    if (url.scheme() != QLatin1String("https") || host.isEmpty() || catalog.isEmpty())
        return false;
    return host == catalog || host.endsWith(QLatin1Char('.') + catalog);
}

std::optional<QString> normalizedArtworkURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !isCatalogArtworkURL(url))
        return std::nullopt;
    if (!url.path().contains(QLatin1String("/image/thumb/")))
        return url.toString(QUrl::FullyEncoded);
    return url.adjusted(QUrl::RemoveFilename).toString(QUrl::FullyEncoded);
}

} // namespace sorvi
