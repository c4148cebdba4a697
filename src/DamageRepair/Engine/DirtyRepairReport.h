#pragma once

#include "Stores/WriteRollbackJournalEntry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// One item of a Music write that did not go through.
struct RepairFailureDiagnostic
{
    QString pid;
    QString stage;
    QString message;

    QJsonObject toJson() const;
    friend bool operator==(const RepairFailureDiagnostic&, const RepairFailureDiagnostic&) = default;
};

// The result object every Music write script prints.
struct DirtyRepairRaw
{
    qint64 repaired = 0;
    qint64 quarantined = 0;
    qint64 missing = 0;
    qint64 failed = 0;
    QString playlistName;
    QStringList repairedPIDs;
    QList<WriteRollbackJournalEntry> rollbackEntries;
    QList<RepairFailureDiagnostic> failureDiagnostics;

    // nullopt (error set) when a required member is missing or a member has
    // the wrong type.
    static std::optional<DirtyRepairRaw> fromJson(const QJsonObject& object, QString* error = nullptr);
};

// The failure lines the metadata write script prints beside its result.
struct RestoreDiagnostics
{
    QStringList failures;

    static std::optional<RestoreDiagnostics> fromJson(const QJsonObject& object, QString* error = nullptr);
};

// The outcome of a Music write run.
struct DirtyRepairReport
{
    QString summary;
    QStringList repairedPIDs;
    QList<WriteRollbackJournalEntry> rollbackEntries;
    QList<RepairFailureDiagnostic> failures;

    bool wroteAnything() const { return !repairedPIDs.isEmpty() || !rollbackEntries.isEmpty(); }
};

} // namespace sorvi
