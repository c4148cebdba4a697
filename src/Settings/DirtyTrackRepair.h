#pragma once

#include "Common/StrictJson.h"
#include "DamageRepair/Engine/CurrentTrackRecords.h"
#include "DamageRepair/Engine/DirtyRepairReport.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

class WriteRollbackJournalStore;

// One track whose album fields are to be replaced.
struct DirtyTrackCandidate
{
    QString persistentID;
    QString name;
    QString artist;
    QString currentAlbum;
    QString currentAlbumArtist;
    QString targetAlbum;
    // Empty keeps the track's album artist.
    QString targetAlbumArtist;

    QJsonObject toJson() const;
    static std::optional<DirtyTrackCandidate> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
    friend bool operator==(const DirtyTrackCandidate&, const DirtyTrackCandidate&) = default;
};

// What the repair talks to; the defaults are the live ones.
struct DirtyTrackRepairServices
{
    MusicScriptRun runScript; // JXARunner::run, unsupervised
    WriteRollbackJournalStore* journal = nullptr; // the shared journal
    std::function<QDateTime()> now; // the system clock
};

namespace DirtyTrackRepair {
inline constexpr int BatchSize = 100;
inline constexpr auto JournalAction = "dirty_track_repair";
inline constexpr auto BackupPlaylistPrefix = "Sorvi_DirtyTrack_Backup_";

// 90 s at least; 1.5 s a track, 2.0 s when quarantining.
double timeLimitSeconds(qsizetype itemCount, bool quarantine);
QString backupPlaylistName(const QDateTime& now);
// The program with the batch built in as a Base64 literal.
QString script(bool quarantine, const QString& playlistName, const QList<DirtyTrackCandidate>& batch);
// One script run; throws the runner's errors, DirtyTrackToolError for
// output that is not a result.
DirtyRepairRaw runBatch(const QList<DirtyTrackCandidate>& batch, bool quarantine, const QString& playlistName,
    const DirtyTrackRepairServices& services = {});
QString summary(
    qint64 repaired, qint64 quarantined, qint64 missing, qint64 failed, bool quarantine, const QString& playlistName);

// Repairs the candidates in batches under the Music operation lock (owner
// "repair"), journalling each batch under one operation as it finishes, so
// a failure in a later batch keeps the rollback data of the earlier ones.
// progress gets (candidates done, total) after each batch. Throws
// RegroupError (busy) while a regroup recovery is pending or the lock is
// held, the lock's and the batch's errors; a failure after a batch wrote
// something comes as MetadataWriteInterrupted carrying what was written.
// Blocks: worker threads only.
DirtyRepairReport repair(const QList<DirtyTrackCandidate>& candidates, bool quarantine,
    const std::function<void(qsizetype done, qsizetype total)>& progress = {},
    const DirtyTrackRepairServices& services = {});

// Tracks whose album name, or album artist, carries stray white space (at
// either end, or runs inside): the library read in bulk, each such track
// with the cleaned-up text as its target. Blocks: worker threads only.
QList<DirtyTrackCandidate> findCandidates(const DirtyTrackRepairServices& services = {});
// The cleaned-up text: trimmed, inner runs of white space made one space.
QString cleanedAlbumText(const QString& text);
} // namespace DirtyTrackRepair

} // namespace sorvi
