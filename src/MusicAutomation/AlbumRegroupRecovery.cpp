/*
 * Runs a nudge under the protection of a recovery record and finishes nudges that were cut short.
 * A nudge stores the original flags, runs the mutation script and deletes the record only when the
 * script reports the flags restored. Recovery reads that record, restores its tracks one at a time
 * and shortens the record after each, so a new interruption loses no finished work. The two share
 * a single record file, and a nudge overwrites it, so pending recovery has to be completed before
 * the next nudge starts.
 */
#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/FileIO.h"
#include "Common/Localization.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/RegroupError.h"

#include <QFile>
#include <QSet>

namespace sorvi {
namespace {

const QString recoveryTag = QStringLiteral("[CompilationNudge][Recovery] ");

void removeRecord(const QString& path)
{
    QFile file(path);
    // A file that is already missing counts as removed, so the call can be repeated.
    if (file.exists() && !file.remove())
        throw DomainError(QStringLiteral("SorviMusicGUI.AlbumRegroup"), file.error(),
            QStringLiteral("Could not remove %1: %2").arg(path, file.errorString()));
}

// Checks the record fully before any script runs. Each failure throws and leaves the file in
// place, so the original flags it holds are not lost.
AlbumRegroupService::Pending readRecord(const QString& path)
{
    QString readError;
    const auto data = readWholeFile(path, &readError);
    if (!data)
        throw DomainError(QStringLiteral("SorviMusicGUI.AlbumRegroup"), EIO,
            QStringLiteral("Could not read %1: %2").arg(path, readError));
    DecodingError error;
    auto pending = regroupjson::decodeText<AlbumRegroupService::Pending>(*data, &error);
    if (!pending)
        throw DomainError(QStringLiteral("SorviMusicGUI.AlbumRegroup"), EINVAL,
            QStringLiteral("The regroup recovery record could not be read: %1").arg(error.message()));
    if (pending->version != 1)
        throw RegroupError::message(QStringLiteral("Unsupported regroup recovery record."));
    QSet<QString> pids;
    // An empty track list passes: it is what remains when a run stops after its last track was
    // resolved but before the file was deleted. Recovery then only removes the file.
    bool valid = !pending->libraryID.isEmpty();
    for (const RegroupTrack& track : pending->tracks) {
        // The flag must be exactly "true" or "false", since it is the value to put back. PIDs must
        // be unique because recovery removes entries from the record by PID.
        const QString flag = track.field(QStringLiteral("compilation"));
        if (track.pid.isEmpty() || pids.contains(track.pid)
            || (flag != QLatin1String("true") && flag != QLatin1String("false")))
            valid = false;
        pids.insert(track.pid);
    }
    if (!valid)
        throw RegroupError::message(
            QStringLiteral("Invalid regroup recovery record; original flags and unique PIDs are required."));
    return *pending;
}

QString goneDescription(const RegroupTrack& track)
{
    return track.field(QStringLiteral("name")) + QStringLiteral(" \u2014 ") + track.field(QStringLiteral("album"))
        + QStringLiteral(" (compilation=") + track.field(QStringLiteral("compilation")) + QStringLiteral(", PID ")
        + track.pid + QLatin1Char(')');
}

} // namespace

void AlbumRegroupService::nudgeAlbum(const QList<RegroupTrack>& tracks, const QString& libraryID)
{
    const Pending pending{1, libraryID, tracks};
    // The record must be on disk before the script touches a flag; after a crash it is the source
    // of the original values.
    writePending(pending, pendingRecordURL());
    const MutationResult result = runMutationScript(pending, false);
    // Restored flags make the record obsolete even if the script also reports an error, so it is
    // deleted before that error is thrown. Without a restore the record stays for recoverPending.
    if (result.restored) {
        removeRecord(pendingRecordURL());
        if (result.error && !result.error->isEmpty())
            throw RegroupError::message(*result.error);
        return;
    }
    throw RegroupError::message(result.error && !result.error->isEmpty()
            ? *result.error
            : QStringLiteral("Some compilation flags could not be restored."));
}

// Returns descriptions of the tracks that no longer exist, or an empty list when nothing was
// pending. It throws if at least one track is still unresolved, and the record then lists just
// those tracks.
QStringList AlbumRegroupService::recoverPending()
{
    const QString path = pendingRecordURL();
    if (!QFile::exists(path))
        return {};
    const Pending record = readRecord(path);
    AppLog::write(recoveryTag + QStringLiteral("begin pending=%1").arg(record.tracks.size()));

    QList<RegroupTrack> remaining = record.tracks;
    QStringList gone;
    QStringList failures;
    // Walks the record as read, because remaining shrinks inside the loop.
    for (const RegroupTrack& track : record.tracks) {
        AppLog::write(recoveryTag
            + QStringLiteral("restoring pid=%1 remaining=%2").arg(track.pid, QString::number(remaining.size())));
        MutationResult result;
        try {
            // One track per run keeps a failure from holding back the others, and gives each track
            // its own time limit.
            result = runMutationScript(Pending{1, record.libraryID, {track}}, true);
        } catch (const std::exception& error) {
            const QString description = errorDescription(error);
            AppLog::write(recoveryTag
                + QStringLiteral("interrupted pid=%1 remaining=%2 error=%3")
                      .arg(track.pid, QString::number(remaining.size()), description));
            // An exception means the script gave no usable answer, so recovery stops here. An
            // answer of "not restored" is milder: it is noted, and the next track is tried.
            throw RegroupError::message(
                QStringLiteral("Recovery PID ") + track.pid + QStringLiteral(": ") + description);
        }
        // Checked before the restored flag: a track that left the library has nothing to restore
        // and counts as resolved, whatever else the answer says.
        const bool isGone = result.gone && result.gone->contains(track.pid);
        if (isGone) {
            const QString description = goneDescription(track);
            gone.append(description);
            AppLog::write(recoveryTag + QStringLiteral("dropped pid=") + track.pid
                + QStringLiteral("; no longer in the Music library: ") + description);
        } else if (!result.restored) {
            const QString failure = track.pid + QStringLiteral(": ")
                + (result.error && !result.error->isEmpty() ? *result.error
                                                            : QStringLiteral("Compilation was not restored."));
            failures.append(failure);
            AppLog::write(recoveryTag + QStringLiteral("unresolved ") + failure);
            continue;
        }
        remaining.removeIf([&](const RegroupTrack& entry) { return entry.pid == track.pid; });
        // Saved after each resolved track. With A, B and C pending and B failing, the file goes
        // from A, B, C to B, C and then to B.
        writePending(Pending{1, record.libraryID, remaining}, path);
        if (!isGone)
            AppLog::write(recoveryTag
                + QStringLiteral("verified pid=%1 remaining=%2").arg(track.pid, QString::number(remaining.size())));
    }
    // Each failed track is still in remaining, so the count is complete, while the text quotes
    // only the first five failures.
    if (!remaining.isEmpty())
        throw RegroupError::message(QStringLiteral("Regroup recovery incomplete (%1 remaining): ").arg(remaining.size())
            + failures.mid(0, 5).join(QLatin1Char('\n')));
    removeRecord(path);
    AppLog::write(recoveryTag + QStringLiteral("complete"));
    return gone;
}

QString AlbumRegroupService::recoveryGoneMessage(const QStringList& gone)
{
    return localizedStringWithDefault(QStringLiteral("regroup_recovery_gone_format"), std::nullopt,
        QStringLiteral("These songs are no longer in the Music library, so their Compilation setting could not be "
                       "restored. If you added them again, check their Compilation setting:\n%1"))
        .arg(gone.join(QLatin1Char('\n')));
}

} // namespace sorvi
