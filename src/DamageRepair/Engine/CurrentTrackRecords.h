#pragma once

#include "DamageRepair/Model/DamageTrackRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace sorvi {

// Runs one Music app script with a time limit in seconds and answers its
// output; the live one is JXARunner::run, unsupervised.
using MusicScriptRun = std::function<QString(const QString& script, double timeLimitSeconds)>;

// Reads a track-reading script's answer, a JSON list of track records.
// Throws DirtyTrackToolError (invalid output): missingUtf8Message when the
// output is not text, else failurePrefix and what could not be read.
QList<DamageTrackRecord> decodeTrackRecords(
    const QString& output, const QString& missingUtf8Message, const QString& failurePrefix);

namespace CurrentTrackRecords {
inline constexpr qsizetype MaxIDsPerRun = 500;

// 30 s plus 0.2 s per requested ID and fingerprint, within 45 … 180 s.
double timeLimitSeconds(qsizetype requestCount);

// The re-read program with the JSON payload {"pids", "fingerprints"} built in.
QString script(const QByteArray& payloadJson);
} // namespace CurrentTrackRecords

// The current records of the tracks with these persistent IDs (compared
// trimmed and upper-cased) and of the tracks whose relink fingerprint is one
// of these. IDs are read in runs of 500, the fingerprints with the first run
// only; a track answered by two runs is kept once. Nothing to look for runs
// no script. Throws what the script run throws, and DirtyTrackToolError
// (invalid output) when the answer cannot be read. Blocks: worker threads
// only.
QList<DamageTrackRecord> fetchCurrentTrackRecords(
    const QStringList& persistentIDs, const QStringList& fingerprints, const MusicScriptRun& run = {});

} // namespace sorvi
