#pragma once

#include "Common/StrictJson.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace sorvi {

// What a dry run found for one track; lives only in memory.
struct DryRunResolveRecord
{
    QString persistentID;
    QString title;
    QString artist;
    QString album;
    QString albumArtist;
    QString sortAlbum;
    QString sortArtist;
    QString sortAlbumArtist;
    double duration = 0;
    QString genre;
    QString status;
    std::optional<QString> targetCode;
    std::optional<QString> skipReason;
    QMap<QString, QString> correction;
    std::optional<QString> composer;
    std::optional<QString> work;
    std::optional<QString> movement;
    std::optional<QString> movementNumber;
    std::optional<QString> movementCount;
    std::optional<bool> reviewRequired;
    std::optional<QString> reviewCategory;
    std::optional<QString> reviewReason;

    QJsonObject toJson() const;
    static std::optional<DryRunResolveRecord> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
    friend bool operator==(const DryRunResolveRecord&, const DryRunResolveRecord&) = default;
};

size_t qHash(const DryRunResolveRecord& record, size_t seed = 0);

} // namespace sorvi

// Its members hold no pointers into themselves: a list of records grows by
// moving its block (in place where the allocator can), not record by record.
Q_DECLARE_TYPEINFO(sorvi::DryRunResolveRecord, Q_RELOCATABLE_TYPE);
