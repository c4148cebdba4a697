/*
 * Plain data with JSON reading, JSON writing and equality, all driven by one field list in the
 * source file; a member added here must be added there as well.
 */
#pragma once

#include "Common/StrictJson.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace sorvi {

// One track as the Music app scripts of the damage scan report it.
struct DamageTrackRecord
{
    QString pid;
    QString name;
    QString artist;
    QString album;
    QString albumArtist;
    QString sortName;
    QString sortAlbum;
    QString sortArtist;
    QString sortAlbumArtist;
    QString sortComposer;
    QString composer;
    // Numbers are kept as text, so "1" and "01" compare as different.
    QString trackNumber;
    QString discNumber;
    QString storeURL;
    bool compilation = false;
    double duration = 0;
    QString genre;
    // For the optionals, absent and empty are different values to operator==.
    std::optional<QString> cloudStatus;
    std::optional<QString> trackClass;
    std::optional<QString> trackCount;
    std::optional<QString> discCount;
    std::optional<QString> work;
    std::optional<QString> movement;
    std::optional<QString> movementNumber;
    std::optional<QString> movementCount;

    QJsonObject toJson() const;
    static std::optional<DamageTrackRecord> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);

    friend bool operator==(const DamageTrackRecord& a, const DamageTrackRecord& b);
};

} // namespace sorvi
