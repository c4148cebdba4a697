#pragma once

#include "Common/StrictJson.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace sorvi {

// The texts of one notice in one UI language.
struct RemoteNoticeCopy
{
    QString title;
    QString message;
    std::optional<QString> actionTitle;

    static std::optional<RemoteNoticeCopy> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
};

// One notice of the maker's notice feed.
struct RemoteNotice
{
    QString id;
    std::optional<QStringList> versions;
    std::optional<qint64> minBuild;
    std::optional<qint64> maxBuild;
    std::optional<qint64> startsAt; // seconds since 1970, inclusive
    std::optional<qint64> endsAt; // exclusive
    std::optional<QString> actionUrl;
    QMap<QString, RemoteNoticeCopy> localizations; // by UI language code

    // Keys in snake case are read as their camel-case names.
    static std::optional<RemoteNotice> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);

    // The copy under the language, else under "en".
    std::optional<RemoteNoticeCopy> localizedCopy(const QString& languageCode) const;
    // Only a plain https address with a host and no login in it.
    std::optional<QUrl> actionURL() const;
    bool isEligible(const QString& version, qint64 build, const QDateTime& now) const;
};

// Snake case to camel case: "min_build" reads as "minBuild"; a key without
// underscores stays as it is.
QString camelCaseKey(const QString& key);

struct RemoteNoticeFeedError
{
    QString description;
};

// The notices of a feed body in feed order; a malformed notice is left out,
// a malformed feed fails whole.
std::optional<QList<RemoteNotice>> parseRemoteNoticeFeed(
    const QByteArray& body, RemoteNoticeFeedError* error = nullptr);

inline constexpr qsizetype MaxRemoteNoticeFeedBytes = 262144;
inline constexpr qsizetype MaxRemoteNotices = 20;

} // namespace sorvi
