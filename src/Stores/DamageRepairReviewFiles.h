#pragma once

// File access shared by the review store's operations and its migration;
// everything here runs on the review store's queue.
#include "Stores/DamageRepairReviewRecord.h"
#include "Stores/GuardedStoreWrite.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace sorvi::reviewfiles {

inline const QString logTag = QStringLiteral("[DamageReviewStore] ");

struct LoadedPayload
{
    DamageRepairReviewStorePayload payload;
    GuardedStoreWrite::Previous previous = GuardedStoreWrite::Previous::Usable;
    // The file read, when the guard let it through and it did not change
    // while it was read.
    std::optional<platform::FileIdentity> checked;
};

QString guardLabel(const QString& fileName);
// Missing, unreadable, refused or undecodable: an empty payload (the latter
// two marked unusable so a later write keeps the file aside).
LoadedPayload loadPayload(const QString& path, const QString& label);
LoadedPayload loadPayload(DamageRepairReviewScope scope);
// Records within the window, latest per track, keyed by stored ID; taken
// out of the loaded payload.
QHash<QString, DamageRepairReviewRecord> takeRecentRecords(LoadedPayload& loaded, int days);
// Writes the records as given (callers sort them), subject to the guard
// (checked: as GuardedStoreWrite::replace).
void writePayload(const QList<DamageRepairReviewRecord>& records, const QString& path, const QString& label,
    GuardedStoreWrite::Previous previous);
void writePayload(const QList<const DamageRepairReviewRecord*>& records, const QString& path, const QString& label,
    GuardedStoreWrite::Previous previous, const std::optional<platform::FileIdentity>& checked = std::nullopt);
// The same for count records, the i-th in file order encoded by recordAt(i).
void writePayload(qsizetype count, const std::function<QJsonObject(qsizetype)>& recordAt, const QString& path,
    const QString& label, GuardedStoreWrite::Previous previous,
    const std::optional<platform::FileIdentity>& checked = std::nullopt);

} // namespace sorvi::reviewfiles
