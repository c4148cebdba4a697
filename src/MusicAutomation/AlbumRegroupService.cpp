/*
 * Runs one whole regroup: it takes the lock, finishes pending recovery, reads the library, chooses
 * targets, plans the albums and nudges them one by one. With an album map, each album is nudged up
 * to three times until the map shows it as one; without a map it is nudged once and the result
 * stays unknown. A failed nudge is followed by recovery at once, and the run goes on only if that
 * succeeds. Receipts from earlier runs let automatic runs pass over albums just handled or known
 * to stay split.
 */
#include "MusicAutomation/AlbumRegroupService.h"

#include "Common/AppLog.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "MusicAutomation/RegroupActivity.h"
#include "MusicAutomation/RegroupError.h"
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSet>
#include <QThread>

namespace sorvi {
namespace {

// Guards currentTiming. Readers get a copy, so a wait in progress keeps its values when setTiming
// is called.
QMutex timingMutex;
AlbumRegroupService::Timing currentTiming;

constexpr int maxAttempts = 3;
constexpr double justDoneSeconds = 30;

double nowSeconds() { return static_cast<double>(platform::clock().now().toMSecsSinceEpoch()) / 1000.0; }

// Sets compare without regard to order, which is what the attempts need to see whether they chose
// the same tracks again.
QSet<QString> pidSet(const QList<RegroupTrack>& tracks)
{
    QSet<QString> pids;
    for (const RegroupTrack& track : tracks)
        pids.insert(track.pid);
    return pids;
}

// Holds the Music operation lock for "regroup" and the activity flag; both
// end on every way out, the lock first.
class RegroupSession
{
public:
    RegroupSession()
    {
        // If the lock is taken, the constructor throws and the destructor does not run, so the
        // lock of the other holder is not released and the activity flag is left alone.
        if (!tryAcquireMusicOperationLock(QStringLiteral("regroup")))
            throw RegroupError::busy();
        RegroupActivity::shared().setRunning(true);
    }
    ~RegroupSession()
    {
        releaseMusicOperationLock(QStringLiteral("regroup"));
        RegroupActivity::shared().setRunning(false);
    }
    // A copy would release the lock a second time, so copying is ruled out.
    RegroupSession(const RegroupSession&) = delete;
    RegroupSession& operator=(const RegroupSession&) = delete;
};

struct AlbumOutcome
{
    int flipped = 0;
    bool stillSplit = false;
};

// Up to three nudges, each followed by a wait for the library database to
// show the album as one.
AlbumOutcome nudgeWithAlbumMap(
    const QList<RegroupTrack>& album, const QString& name, const QString& libraryID, AlbumMap currentMap)
{
    const auto timing = AlbumRegroupService::timing();
    AlbumOutcome outcome;
    // Holds the candidates of the last attempt, not the tracks finally nudged. It starts empty, so
    // an empty candidate set on the first attempt also falls back to the whole album.
    QSet<QString> previous;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        const QList<RegroupTrack> candidates = AlbumRegroupService::isStillSplit(album, currentMap)
            ? AlbumRegroupService::minorityTracks(album, currentMap)
            : album;
        const QSet<QString> candidatePIDs = pidSet(candidates);
        // Getting the same candidates again means that nudging them did not help, so the whole
        // album is taken. For 12 tracks with the same 2 in the minority each time, the attempts
        // flip 2, 12 and 12, and flipped ends at 26.
        const QList<RegroupTrack>& chosen = candidatePIDs == previous ? album : candidates;
        previous = candidatePIDs;
        // Throws unless the flags were restored without an error, so a further attempt never
        // starts on top of an unfinished one.
        AlbumRegroupService::nudgeAlbum(chosen, libraryID);
        outcome.flipped += static_cast<int>(chosen.size());

        QElapsedTimer waited;
        waited.start();
        // The old map describes the album before this nudge. Clearing it makes sure that only a
        // fresh read can end the wait early.
        currentMap.clear();
        for (;;) {
            try {
                currentMap = AlbumRegroupService::readAlbumMap();
            } catch (const std::exception&) {
                // Keep the last map; the wait decides.
            }
            if (!currentMap.isEmpty() && !AlbumRegroupService::isStillSplit(album, currentMap))
                break;
            // Tested after the read, so the map is read at least once even with a wait of 0. By
            // default it is polled every 500 ms for about 10 seconds.
            if (waited.elapsed() >= timing.albumMapWaitMs)
                break;
            QThread::msleep(static_cast<unsigned long>(timing.albumMapPollMs));
        }
        // An empty map means that no read gave any data, which counts as still split rather than
        // as success.
        outcome.stillSplit = currentMap.isEmpty() || AlbumRegroupService::isStillSplit(album, currentMap);
        AppLog::write(
            QStringLiteral("[CompilationNudge] %1: attempt %2 flipped %3/%4; %5 after %6s")
                .arg(name, QString::number(attempt), QString::number(chosen.size()), QString::number(album.size()),
                    outcome.stillSplit ? QStringLiteral("still split") : QStringLiteral("one album"),
                    QString::number(static_cast<double>(waited.elapsed()) / 1000.0, 'f', 1)));
        if (!outcome.stillSplit)
            break;
    }
    return outcome;
}

} // namespace

AlbumRegroupService::Timing AlbumRegroupService::timing()
{
    QMutexLocker lock(&timingMutex);
    return currentTiming;
}

void AlbumRegroupService::setTiming(const Timing& timing)
{
    QMutexLocker lock(&timingMutex);
    currentTiming = timing;
}

RegroupReport AlbumRegroupService::regroup(const QStringList& writtenPIDs, bool interactive)
{
    RegroupSession session;
    // Has to come before the snapshot, so that the library is read with its original flags, and
    // before the first nudge, which would overwrite the record.
    const QStringList recoveredGone = recoverPending();
    const RegroupLibrary library = readLibrarySnapshot();

    RegroupReport report;
    QStringList targets;
    // A selection counts only in an interactive run and then wins over the written PIDs. With
    // neither, the targets are all tracks of the library.
    if (interactive && !library.selectedPIDs.isEmpty()) {
        report.source = QStringLiteral("selection");
        targets = library.selectedPIDs;
    } else if (!writtenPIDs.isEmpty()) {
        report.source = QStringLiteral("write");
        targets = writtenPIDs;
    } else {
        report.source = QStringLiteral("library");
        for (const RegroupTrack& track : library.tracks)
            targets.append(track.pid);
    }
    const bool selection = report.source == QLatin1String("selection");

    std::optional<AlbumMap> albumMap;
    try {
        albumMap = readAlbumMap();
    } catch (const std::exception& error) {
        // Only a selection can go on without the map. Otherwise an interactive run reports the
        // problem as an error and an automatic one as a note.
        if (!selection) {
            const QString text = QStringLiteral("Music album grouping is unavailable (") + errorDescription(error)
                + QStringLiteral("); no album was regrouped.");
            if (interactive)
                throw RegroupError::message(text);
            report.notes = {text};
            return report;
        }
    }

    // A selection is planned without the map even if it was read. The nudges below still use it to
    // check the result.
    const RegroupPlan plan
        = AlbumRegroupService::plan(library.tracks, targets, selection, selection ? std::nullopt : albumMap);
    report.notes = plan.notes;
    if (!recoveredGone.isEmpty())
        report.notes.prepend(recoveryGoneMessage(recoveredGone));
    report.skipped = plan.skipped;
    report.unsplit = plan.unsplit;

    const double startedAt = nowSeconds();
    // Ages are measured against the start of the run, so a long run does not let receipts expire
    // halfway through.
    Receipts receipts = pruneReceipts(readReceipts(receiptsURL()), startedAt);

    for (const QList<RegroupTrack>& album : plan.albums) {
        const QString name = album.isEmpty() ? QString() : album.first().field(QStringLiteral("album"));
        const QString key = receiptKey(library.libraryID, album);
        const QString albumSignature = signature(album);
        if (!interactive) {
            const auto receipt = receipts.constFind(key);
            // A differing signature means the tracks changed since the receipt, so the album is
            // tried again whatever happened before.
            if (receipt != receipts.constEnd() && receipt->signature == albumSignature) {
                // If the run starts at 1020, an unchanged album with a receipt stamped 1000 is
                // skipped silently. From 1030 on it is skipped only if it stayed split, and then
                // with a note.
                if (startedAt - receipt->timestamp < justDoneSeconds)
                    continue;
                if (receipt->stillSplit.value_or(false)) {
                    report.notes.append(name
                        + QStringLiteral(": still split after the last regroup; automatic retry paused (manual regroup "
                                         "still tries)."));
                    continue;
                }
            }
        }

        AlbumOutcome outcome;
        try {
            if (albumMap) {
                outcome = nudgeWithAlbumMap(album, name, library.libraryID, *albumMap);
            } else {
                nudgeAlbum(album, library.libraryID);
                outcome.flipped = static_cast<int>(album.size());
            }
        } catch (const std::exception& nudgeError) {
            const QString nudgeDescription = errorDescription(nudgeError);
            QStringList gone;
            try {
                // If the nudge got as far as restoring its flags, the record is already deleted
                // and this returns an empty list. If recovery fails, the whole run ends, because
                // the next nudge would replace the record that is still needed.
                gone = recoverPending();
            } catch (const std::exception& recoveryError) {
                throw RegroupError::message(
                    errorDescription(recoveryError) + QStringLiteral(" Recovery record: ") + pendingRecordURL());
            }
            if (!gone.isEmpty())
                report.notes.prepend(recoveryGoneMessage(gone));
            report.skipped.append(name + QStringLiteral(": ") + nudgeDescription);
            // No receipt is stored for a failed album, so the next automatic run is free to try it
            // again.
            continue;
        }

        ++report.albums;
        report.tracks += outcome.flipped;
        // Without a map the album counts as regrouped but neither as merged nor as still split,
        // since nothing confirmed the result.
        if (albumMap && outcome.stillSplit)
            report.skipped.append(name + QStringLiteral(": still split in Music after regroup"));
        else if (albumMap)
            ++report.merged;
        // stillSplit is set only when a map showed the split; left unset, it reads as false above.
        // The signature is the one from before the nudge and matches next time if the tracks are
        // unchanged.
        Receipt receipt{albumSignature, nowSeconds(), std::nullopt};
        if (albumMap && outcome.stillSplit)
            receipt.stillSplit = true;
        receipts.insert(key, receipt);
        try {
            // Written after each album, so an error that ends the run later does not lose the
            // receipts of the albums already done.
            writeReceipts(receipts, receiptsURL());
        } catch (const std::exception&) {
            // Receipts only spare work; losing one is harmless.
        }
    }
    return report;
}

} // namespace sorvi
