#pragma once

#include "Stores/RollbackMetadataSnapshot.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace sorvi {

// One recorded metadata write to one track.
struct WriteRollbackJournalEntry
{
    QString persistentID;
    double timestamp = 0; // seconds since 1970 UTC
    std::optional<QString> targetCode;
    RollbackMetadataSnapshot before;
    RollbackMetadataSnapshot after;
    std::optional<RollbackMetadataSnapshot> rootBefore;
    std::optional<QString> operationID;
    std::optional<QString> action;
    std::optional<RollbackMetadataSnapshot> discoverySource;
    std::optional<QString> state;
    std::optional<QString> transactionID;
    std::optional<QString> rootTransactionID;
    std::optional<QString> libraryID;
    std::optional<QString> inputLineage;
    std::optional<QString> matchingInput;
    std::optional<QString> producerVersion;
    std::optional<qint64> producerBuild;

    QJsonObject toJson() const;
    static std::optional<WriteRollbackJournalEntry> fromJson(const QJsonObject& object, QString* error = nullptr);

    friend bool operator==(const WriteRollbackJournalEntry&, const WriteRollbackJournalEntry&) = default;
};

size_t qHash(const WriteRollbackJournalEntry& entry, size_t seed = 0);

// The journal file body inside the common store envelope.
struct WriteRollbackJournalPayload
{
    qint64 version = 0;
    QString producerVersion;
    qint64 producerBuild = 0;
    QList<WriteRollbackJournalEntry> items;

    QJsonObject toJson() const;
    // Missing "producer_build" reads as the running build's number.
    static std::optional<WriteRollbackJournalPayload> fromJson(const QJsonObject& object, QString* error = nullptr);
    static std::optional<WriteRollbackJournalPayload> fromJson(const QByteArray& bytes, QString* error = nullptr);
};

// The compact JSON of one entry: an overflow line, or one item of the main
// file.
QByteArray compactJournalEntry(const WriteRollbackJournalEntry& entry);

// The compact JSON of a payload whose items are given as their compact JSON:
// byte for byte what encoding the whole payload at once gives, without
// encoding the items again.
QByteArray compactJournalPayload(
    qint64 version, const QString& producerVersion, qint64 producerBuild, const QList<QByteArray>& items);

// A copy of the entry whose before.capturedFields holds the keys of the
// fields the write changed (duration and store link never count).
WriteRollbackJournalEntry snapshotFieldDifferences(const WriteRollbackJournalEntry& entry);

namespace JournalStates {
inline constexpr auto Prepared = "prepared";
inline constexpr auto Applied = "applied";
inline constexpr auto RolledBack = "rolled_back";
inline constexpr auto Unknown = "unknown";
inline constexpr auto NotWritten = "not_written";
} // namespace JournalStates

} // namespace sorvi
