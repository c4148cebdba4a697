#pragma once

#include "Common/StrictJson.h"
#include "Runner/RunShareEvidence.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace sorvi {

// One changed track as the poster shows it: the first field that shows the
// repair, before and after, with the track's names on either side.
struct ShareRestorationExample
{
    QString id; // upper-case persistent ID
    QString field;
    QString before;
    QString after;
    QString title;
    QString artist;
    QString album;
    QString previousTitle;
    QString previousArtist;
    QString previousAlbum;
    std::optional<QString> catalogID;
    std::optional<QString> isrc;
    std::optional<QString> artworkURL;
    double updatedAt = 0; // seconds since 1970

    QJsonObject toJson() const;
    static std::optional<ShareRestorationExample> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
    friend bool operator==(const ShareRestorationExample&, const ShareRestorationExample&) = default;
};

bool exampleArraysEqual(const QList<ShareRestorationExample>& a, const QList<ShareRestorationExample>& b);

// What one run, or every run of the share history, fixed.
struct RunShareReport
{
    QUuid id;
    QDateTime completedAt;
    qint64 changedTrackCount = 0;
    QList<ShareRestorationExample> examples;
    bool applied = false;
    QStringList changedIDs; // upper case, ascending
    bool historical = false;
};

// The snapshot keys that can make an example, in the order they are tried.
const QStringList& shareExampleFields();

// Title, artist and album joined by U+001F.
QString shareNameKey(const QString& title, const QString& artist, const QString& album);

bool hasShareableChange(const RunShareEvidence::Change& change);
std::optional<ShareRestorationExample> makeShareRestorationExample(const QString& id,
    const QMap<QString, RunShareEvidence::Change>& changes, const QMap<QString, QString>& artworkByNames);
RunShareReport makeRunShareReport(bool applied, const QDateTime& completedAt,
    const QMap<QString, RunShareEvidence::Change>& changes, const QMap<QString, QString>& artworkByNames);

// The caption key of a report, without the "share_" prefix.
QString shareCaptionKey(const RunShareReport& report);
// The text that goes with a shared poster, in the poster language.
QString shareCaption(const RunShareReport& report, const std::optional<QString>& languageCode);

// The host of the catalogue's artwork images (a setting).
QString catalogArtworkHost();
bool isCatalogArtworkURL(const QUrl& url);
// The cache key of an artwork address: none off the catalogue host; a
// "/image/thumb/" address without its size-specific file name.
std::optional<QString> normalizedArtworkURL(const QString& text);

} // namespace sorvi
