#include "DamageRepair/Engine/LibraryDamageScan.h"

#include "Common/AppLog.h"
#include "Common/DecimalInteger.h"
#include "Common/LibrarySnapshot.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/CurrentTrackRecords.h"
#include "DamageRepair/Engine/DamageCandidates.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "MusicAutomation/BuiltInScript.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/JXARunner.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RuntimeIssueStore.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/UserDefaults.h"

#include <QSet>

#include <algorithm>

namespace sorvi {
namespace {

const QString ScriptErrorDomain = QStringLiteral("SorviMusicGUI.DamageRepair");
const QString Tag = QStringLiteral("[DamageRepair] ");

QString runScript(
    const DamageScanScriptRun& run, const QString& script, double limit, const std::function<void()>& check = {})
{
    if (run)
        return run(script, limit, check);
    return check ? JXARunner::runCancellable(script, false, check, limit) : JXARunner::run(script, false, limit);
}

QString sharedTrackFunctions()
{
    return builtInScriptText(QStringLiteral(":/DamageRepair/Scripts/library_tracks.js"), ScriptErrorDomain);
}

void log(const QString& line) { AppLog::write(Tag + line); }

// A tag as one line of the log: a line break or other control character
// in it is written as an escape, and so is the backslash.
QString logEscaped(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QString sampleLine(int number, const DamageRepairCandidate& candidate)
{
    const auto quoted = [](const QString& text) { return QLatin1Char('"') + logEscaped(text) + QLatin1Char('"'); };
    return QStringLiteral("  #%1: %2 by %3 \u2014 album: %4 vs sort_album: %5")
        .arg(QString::number(number), quoted(candidate.currentName), logEscaped(candidate.currentArtist),
            quoted(candidate.currentAlbum), quoted(candidate.sortAlbum));
}

// Both scans: `cancelled` throws when the window's token is set (a no-op for
// the settings scan), `read` reads the library's tracks.
DamageScanResult runScan(bool deep, const std::function<void()>& cancelled,
    const std::function<void(const DamageScanProgress&)>& publish,
    const std::function<QList<DamageTrackRecord>(qint64 count)>& read, const DamageScanScriptRun& run)
{
    cancelled();
    const qint64 count = countLibraryTracks(run);
    log(QStringLiteral("Library has %1 tracks").arg(count));
    publish({DamageScanPhase::reading, 0, count});

    QList<DamageTrackRecord> records;
    if (count >= 1) {
        cancelled();
        records = read(count);
        if (records.size() != count)
            throw DirtyTrackToolError::invalidOutput(
                QStringLiteral("Metadata repair scan returned %1/%2 tracks.").arg(records.size()).arg(count));
        cancelled();
        publish({DamageScanPhase::reading, count, count});
    }
    publish({DamageScanPhase::analyzing, count, count});
    cancelled();

    const qsizetype n = records.size();
    log(QStringLiteral("Library read complete: %1 tracks").arg(n));
    const qsizetype withSortAlbum = std::count_if(records.cbegin(), records.cend(),
        [](const DamageTrackRecord& record) { return !record.sortAlbum.trimmed().isEmpty(); });
    log(QStringLiteral("Tracks with sort_album: %1/%2").arg(withSortAlbum).arg(n));

    QStringList snapshotLines{QStringLiteral("COUNT|%1").arg(count)};
    for (const DamageTrackRecord& record : std::as_const(records))
        snapshotLines.append(record.pid);
    const LibrarySnapshot snapshot = LibrarySnapshot::read(snapshotLines.join(QLatin1Char('\n')));
    // An empty library is far more often one the Music app has not loaded
    // yet than one the user emptied: pruning would drop every issue and
    // review record.
    if (count > 0)
        RuntimeIssueStore::pruneDeletedTracks(snapshot.count, snapshotLines.mid(1));

    const int days = deep ? LibraryDamageScan::DeepHintLookbackDays : LibraryDamageScan::HintLookbackDays;
    const RuntimeIssuesByID hints = RuntimeIssueStore::load(days);
    log(QStringLiteral("Runtime issue hints loaded: %1 (lookback=%2d)").arg(hints.size()).arg(days));
    const JournalEntriesByID journal = WriteRollbackJournalStore::shared().latestEntriesByTrack();
    log(QStringLiteral("Rollback snapshots loaded: %1").arg(journal.size()));

    const SortMetadataSettings settings = resolveSortMetadataSettings(platform::UserDefaults::standard());
    const QList<DamageRepairCandidate> detected = buildDamageCandidates(records, hints, journal, settings);
    QSet<QString> detectedIDs;
    for (const DamageRepairCandidate& candidate : detected)
        detectedIDs.insert(candidate.persistentID);

    const QList<DamageRepairCandidate> merged = DamageRepairReviewStore::reviewCandidates(
        DamageRepairReviewScope::repairWorkflow, LibraryDamageScan::ReviewRetentionDays, detected);
    QSet<QString> stale;
    QList<DamageRepairCandidate> result;
    for (const DamageRepairCandidate& candidate : merged) {
        if (detectedIDs.contains(candidate.persistentID))
            result.append(candidate);
        else
            stale.insert(candidate.persistentID);
    }
    if (count > 0 && !stale.isEmpty()) {
        DamageRepairReviewStore::removeRecords(
            stale, DamageRepairReviewScope::repairWorkflow, LibraryDamageScan::ReviewRetentionDays);
        log(QStringLiteral("Dropped %1 stale persisted candidates no longer detected in current scan")
                .arg(stale.size()));
    }

    const auto countWhere = [&](auto predicate) { return std::count_if(result.cbegin(), result.cend(), predicate); };
    const qsizetype mismatched = countWhere([](const auto& c) { return c.sortAlbumMismatch; });
    const qsizetype linked = countWhere([](const auto& c) { return c.runtimeIssueCount > 0; });
    const qsizetype drifted
        = countWhere([](const auto& c) { return c.runtimeIssueCategory.value_or(QString()) == u"language_drift"; });
    log(QStringLiteral("%1 damaged candidates found (sort_album_mismatch=%2, issue_linked=%3, language_drift=%4)")
            .arg(result.size())
            .arg(mismatched)
            .arg(linked)
            .arg(drifted));
    for (int k = 0; k < std::min<qsizetype>(result.size(), LibraryDamageScan::LoggedSamples); ++k)
        log(sampleLine(k + 1, result[k]));
    if (result.size() > LibraryDamageScan::LoggedSamples)
        log(QStringLiteral("  \u2026 and %1 more").arg(result.size() - LibraryDamageScan::LoggedSamples));

    QString summary = localizedPlural(QStringLiteral("damage_scan_summary_format"), n,
        {localizedCount(withSortAlbum),
            localizedPlural(QStringLiteral("damage_scan_review_count_format"), result.size())});
    if (linked > 0)
        summary += localizedPlural(QStringLiteral("damage_issue_linked_count_format"), linked);
    log(summary);
    return {result, summary};
}

} // namespace

double LibraryDamageScan::batchTimeLimitSeconds(qint64 start, qint64 end)
{
    const double tracks = static_cast<double>(std::max<qint64>(end - start, 1));
    return std::clamp(30.0 + 0.005 * tracks, 45.0, 600.0);
}

QString LibraryDamageScan::countScript()
{
    return sharedTrackFunctions()
        + builtInScriptText(QStringLiteral(":/DamageRepair/Scripts/library_count.js"), ScriptErrorDomain);
}

QString LibraryDamageScan::batchScript(qint64 start, qint64 end)
{
    return QStringLiteral("const expectedCount = %1;\nconst batchStart = %2;\nconst batchEnd = %3;\n")
               .arg(end)
               .arg(start)
               .arg(end)
        + sharedTrackFunctions()
        + builtInScriptText(QStringLiteral(":/DamageRepair/Scripts/library_batch.js"), ScriptErrorDomain);
}

qint64 LibraryDamageScan::parseTrackCount(const QString& output)
{
    const QString trimmed = output.trimmed();
    const auto count = parseDecimalInteger(trimmed);
    if (!count)
        throw DirtyTrackToolError::invalidOutput(QStringLiteral("Could not parse track count: ") + trimmed);
    return *count;
}

QList<DamageTrackRecord> LibraryDamageScan::decodeTrackBatch(const QString& output)
{
    return decodeTrackRecords(output, QStringLiteral("Missing UTF-8 output from damage scan batch."),
        QStringLiteral("Could not read the damage scan's answer: "));
}

qint64 countLibraryTracks(const DamageScanScriptRun& run)
{
    return LibraryDamageScan::parseTrackCount(
        runScript(run, LibraryDamageScan::countScript(), LibraryDamageScan::CountTimeLimitSeconds));
}

QList<DamageTrackRecord> readLibraryTrackBatch(qint64 start, qint64 end, const DamageScanScriptRun& run)
{
    return LibraryDamageScan::decodeTrackBatch(runScript(
        run, LibraryDamageScan::batchScript(start, end), LibraryDamageScan::batchTimeLimitSeconds(start, end)));
}

QList<DamageTrackRecord> readLibraryTrackBatchCancellable(
    qint64 start, qint64 end, const std::function<void()>& check, const DamageScanScriptRun& run)
{
    return LibraryDamageScan::decodeTrackBatch(runScript(
        run, LibraryDamageScan::batchScript(start, end), LibraryDamageScan::batchTimeLimitSeconds(start, end), check));
}

DamageScanResult scanLibraryDamage(bool deepHistoricalScan,
    const std::function<void(qint64, qint64, DamageScanPhase)>& progress, const DamageScanScriptRun& run)
{
    return runScan(
        deepHistoricalScan, [] {},
        [&](const DamageScanProgress& p) {
            if (progress)
                progress(p.completed, p.total, p.phase);
        },
        [&](qint64 count) { return readLibraryTrackBatch(0, count, run); }, run);
}

DamageScanResult scanLibraryDamageForWindow(bool deepHistoricalScan, const DamageScanCancellation& cancellation,
    const std::function<void(const DamageScanProgress&)>& publish, const DamageScanScriptRun& run)
{
    const auto cancelled = [cancellation] {
        if (cancellation && cancellation->load())
            throw DamageScanCancelled();
    };
    return runScan(
        deepHistoricalScan, cancelled,
        [&](const DamageScanProgress& p) {
            cancelled();
            if (publish)
                publish(p);
        },
        [&](qint64 count) { return readLibraryTrackBatchCancellable(0, count, cancelled, run); }, run);
}

} // namespace sorvi
