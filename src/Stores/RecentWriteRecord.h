#pragma once

#include "Common/StrictJson.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace sorvi {

// One track written by a run or by a repair, restore or undo.
struct RecentWriteRecord
{
    QString persistentID;
    QString title;
    QString artist;
    QString album;
    QString albumArtist;
    double updatedAt = 0; // seconds since 1970
    std::optional<QMap<QString, QString>> regroupBefore;
    std::optional<QMap<QString, QString>> regroupAfter;

    QJsonObject toJson() const;
    // Lenient: only "persistentID" is required.
    static std::optional<RecentWriteRecord> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
    friend bool operator==(const RecentWriteRecord&, const RecentWriteRecord&) = default;
};

size_t qHash(const RecentWriteRecord& record, size_t seed = 0);

} // namespace sorvi
