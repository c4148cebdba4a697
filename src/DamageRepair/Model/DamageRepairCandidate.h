#pragma once

#include "Common/StrictJson.h"
#include "DamageRepair/Model/DamageLookupStatus.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// One track proposed for repair, restoring or review: its identity, its
// metadata as the Music app holds it now, the evidence that made it a
// candidate, the lookup state and the proposed values. Stored candidates are
// read back by later builds, so field names and optionality are a file
// format.
struct DamageRepairCandidate
{
    QString persistentID;
    QString currentName;
    QString currentArtist;
    QString currentAlbum;
    QString currentAlbumArtist;
    QString sortAlbum;
    QString sortArtist;
    QString sortAlbumArtist;
    QString composer;
    QString trackNumber;
    QString discNumber;
    QString storeURL;
    bool compilation = false;
    double duration = 0;
    QString genre;
    std::optional<QString> cloudStatus;
    std::optional<QString> trackClass;
    bool sortAlbumMismatch = false;
    std::optional<QString> runtimeIssueReason;
    std::optional<QString> runtimeIssueCategory;
    qint64 runtimeIssueCount = 0;
    std::optional<double> runtimeIssueLastSeen;
    std::optional<QString> lookupSkipReason;
    std::optional<QString> correctName;
    std::optional<QString> correctArtist;
    std::optional<QString> correctAlbum;
    std::optional<QString> correctAlbumArtist;
    std::optional<QString> correctComposer;
    std::optional<double> rollbackOriginalCapturedAt;
    std::optional<QString> resolvedTargetCode;
    std::optional<QStringList> resolvedWithCodes;
    std::optional<bool> sourceEnhancedMode;
    DamageLookupStatus lookupStatus;
    std::optional<bool> hasCompleteSourceSnapshot;
    std::optional<QString> work;
    std::optional<QString> movement;
    std::optional<QString> movementNumber;
    std::optional<QString> movementCount;
    std::optional<QString> correctWork;
    std::optional<QString> correctMovement;
    std::optional<QString> correctMovementNumber;
    std::optional<QString> correctMovementCount;
    std::optional<QString> rollbackSourcePersistentID;

    const QString& id() const { return persistentID; }

    // The proposed title, artist, composer or a classical field would change
    // the track.
    bool hasTrackLevelCorrection() const;
    // The proposed album or album artist would change the track.
    bool hasAlbumLevelCorrection() const;
    bool isUnresolvedClassicalIdentity() const;
    // After a confirmed write: the proposals become the current values.
    void adoptCorrections();

    // Absent optionals are left out.
    QJsonObject toJson() const;
    static std::optional<DamageRepairCandidate> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);

    friend bool operator==(const DamageRepairCandidate& a, const DamageRepairCandidate& b);
};

size_t qHash(const DamageRepairCandidate& candidate, size_t seed = 0);

} // namespace sorvi
