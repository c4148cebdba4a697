#pragma once

#include "DamageRepair/Engine/CurrentTrackRecords.h"
#include "DamageRepair/Engine/DirtyRepairReport.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "DamageRepair/Model/DamageTrackRecord.h"
#include "Stores/WriteRollbackJournalEntry.h"
#include "platform/LocalFileState.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi {

// The write item of one candidate of an Apply: the track as re-read must
// still show what the user previewed. Throws DirtyTrackToolError (invalid
// output) when it does not.
WriteRollbackJournalEntry checkPreviewUnchanged(
    const DamageRepairCandidate& candidate, const std::optional<DamageTrackRecord>& record, bool originalLanguageSort);

// The current records of tracks whose write failed, by persistent ID; empty
// (and logged) when they cannot be read. Blocks: worker threads only.
QHash<QString, DamageTrackRecord> rereadFailedAfterApply(
    const QStringList& persistentIDs, const MusicScriptRun& run = {});

namespace RefusedTrackFiles {
// 2 s per ID, at least 30 s, at most 120 s.
double timeLimitSeconds(qsizetype idCount);
QString script(const QByteArray& idsJson);
} // namespace RefusedTrackFiles

// The file path of each of these tracks that has a local file (empty text
// for one without); empty when the read fails. Blocks: worker threads only.
QHash<QString, QString> readRefusedTrackFiles(const QStringList& persistentIDs, const MusicScriptRun& run = {});

struct RefusedWriteServices
{
    MusicScriptRun run; // JXARunner when empty
    std::function<platform::LocalFileState(const QString& path)> fileState; // the file system when empty
};

// One "repair_write_refused" diagnostic event and one log line per refused
// write, with what the track's file tells about the refusal. Blocks.
void describeRefusedWrites(const QList<RepairFailureDiagnostic>& failures,
    const QHash<QString, DamageTrackRecord>& records, const QString& operationID,
    const RefusedWriteServices& services = {});

// A manual apply's failure detail as a report may carry it: the track's ID,
// web addresses, file paths, e-mail addresses and ID-like words masked,
// white space folded, at most 512 scalars; the omission text when what is
// left cannot be sent.
QString privacyFilteredDetail(const QString& detail, const QString& persistentID);

// The anonymous experience report of a manual apply that did not end well,
// or nothing (not an enhanced-mode candidate, an outcome reports do not
// take, or too large).
std::optional<QString> buildApplyDiagnostics(const DamageRepairCandidate& candidate, bool strictIdentity,
    const QString& outcome, const QString& stage, const QString& detail);

} // namespace sorvi
