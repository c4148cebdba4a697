#include "Settings/DirtyTrackRepair.h"

#include "Common/AppLog.h"
#include "Common/JsonFields.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "MusicAutomation/BuiltInScript.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/JXARunner.h"
#include "MusicAutomation/RegroupError.h"
#include "Stores/WriteRollbackJournalStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace sorvi {

#define SORVI_DIRTY_TRACK_CANDIDATE_FIELDS(X)                                                                          \
    X(persistentID) X(name) X(artist) X(currentAlbum) X(currentAlbumArtist) X(targetAlbum) X(targetAlbumArtist)

SORVI_JSONFIELDS_TO_JSON(DirtyTrackCandidate, SORVI_DIRTY_TRACK_CANDIDATE_FIELDS, jsonfields)
SORVI_JSONFIELDS_FROM_JSON(DirtyTrackCandidate, SORVI_DIRTY_TRACK_CANDIDATE_FIELDS, jsonfields)

namespace {

constexpr auto ScriptErrorDomain = "Sorvi.DirtyTrackRepair";

QString scriptPrelude() { return QStringLiteral("ObjC.import('Foundation');\n"); }

QString builtIn(const char* path)
{
    return builtInScriptText(QString::fromLatin1(path), QString::fromLatin1(ScriptErrorDomain));
}

QString runScript(const DirtyTrackRepairServices& services, const QString& script, double limit)
{
    if (services.runScript)
        return services.runScript(script, limit);
    return JXARunner::run(script, false, limit);
}

QJsonObject parseObject(const QString& output, const char* what)
{
    const QByteArray bytes = output.toUtf8();
    if (!output.isValidUtf16())
        throw DirtyTrackToolError::invalidOutput(
            QStringLiteral("Missing UTF-8 output from %1.").arg(QLatin1String(what)));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw DirtyTrackToolError::invalidOutput(
            QStringLiteral("Could not read the answer of the %1: %2")
                .arg(QLatin1String(what),
                    document.isObject() ? parseError.errorString() : QStringLiteral("expected an object")));
    return document.object();
}

} // namespace

double DirtyTrackRepair::timeLimitSeconds(qsizetype itemCount, bool quarantine)
{
    if (itemCount <= 0)
        return 90;
    return std::max(90.0, static_cast<double>(itemCount) * (quarantine ? 2.0 : 1.5));
}

QString DirtyTrackRepair::backupPlaylistName(const QDateTime& now)
{
    return QLatin1String(BackupPlaylistPrefix) + QLocale::system().toString(now, QStringLiteral("yyyyMMdd-HHmmss"));
}

QString DirtyTrackRepair::script(bool quarantine, const QString& playlistName, const QList<DirtyTrackCandidate>& batch)
{
    QJsonArray items;
    for (const DirtyTrackCandidate& candidate : batch)
        items.append(candidate.toJson());
    const QJsonObject payload{{QStringLiteral("quarantine"), quarantine},
        {QStringLiteral("playlistName"), playlistName}, {QStringLiteral("items"), items}};
    return scriptPrelude()
        + QStringLiteral("const payload = %1;\n")
              .arg(base64JsonExpression(QJsonDocument(payload).toJson(QJsonDocument::Compact)))
        + builtIn(":/DamageRepair/Scripts/library_tracks.js") + builtIn(":/Settings/Scripts/dirty_track_repair.js");
}

DirtyRepairRaw DirtyTrackRepair::runBatch(const QList<DirtyTrackCandidate>& batch, bool quarantine,
    const QString& playlistName, const DirtyTrackRepairServices& services)
{
    const QString output
        = runScript(services, script(quarantine, playlistName, batch), timeLimitSeconds(batch.size(), quarantine));
    QString error;
    auto raw = DirtyRepairRaw::fromJson(parseObject(output, "repair script"), &error);
    if (!raw)
        throw DirtyTrackToolError::invalidOutput(error);
    return *raw;
}

QString DirtyTrackRepair::summary(
    qint64 repaired, qint64 quarantined, qint64 missing, qint64 failed, bool quarantine, const QString& playlistName)
{
    QString text = localizedPlural(QStringLiteral("dirty_repair_summary_base_format"), repaired);
    if (quarantine) {
        text += localizedString(QStringLiteral("dirty_repair_summary_quarantined_format")).arg(quarantined);
        text += localizedString(QStringLiteral("dirty_repair_summary_quarantine_playlist_format")).arg(playlistName);
    }
    if (missing > 0)
        text += localizedString(QStringLiteral("dirty_repair_summary_missing_format")).arg(missing);
    if (failed > 0)
        text += localizedString(QStringLiteral("dirty_repair_summary_failed_format")).arg(failed);
    return text;
}

DirtyRepairReport DirtyTrackRepair::repair(const QList<DirtyTrackCandidate>& candidates, bool quarantine,
    const std::function<void(qsizetype, qsizetype)>& progress, const DirtyTrackRepairServices& services)
{
    MusicRepairLock lock;
    WriteRollbackJournalStore& journal = services.journal ? *services.journal : WriteRollbackJournalStore::shared();
    const QString playlistName = backupPlaylistName(services.now ? services.now() : QDateTime::currentDateTime());
    // One operation for the whole repair, so Undo Last Write takes it back
    // whole; each batch is journalled as soon as it is written.
    const QString action = QString::fromLatin1(JournalAction);
    const QString operationID
        = action + QLatin1Char(':') + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();

    qint64 repaired = 0;
    qint64 quarantined = 0;
    qint64 missing = 0;
    qint64 failed = 0;
    // Only a batch that changed something takes the backup playlist.
    bool backedUp = false;
    DirtyRepairReport report;
    const qsizetype total = candidates.size();
    for (qsizetype start = 0; start < total; start += BatchSize) {
        const qsizetype end = std::min<qsizetype>(start + BatchSize, total);
        try {
            const DirtyRepairRaw raw = runBatch(candidates.mid(start, end - start), quarantine, playlistName, services);
            if (!raw.rollbackEntries.isEmpty() && !journal.append(raw.rollbackEntries, operationID, action)) {
                report.repairedPIDs += raw.repairedPIDs;
                report.rollbackEntries += raw.rollbackEntries;
                throw DirtyTrackToolError::invalidOutput(
                    QStringLiteral("The repaired tracks could not be recorded in the rollback journal."));
            }
            repaired += raw.repaired;
            quarantined += raw.quarantined;
            missing += raw.missing;
            failed += raw.failed;
            backedUp = backedUp || !raw.playlistName.isEmpty();
            report.repairedPIDs += raw.repairedPIDs;
            report.rollbackEntries += raw.rollbackEntries;
        } catch (...) {
            if (!report.wroteAnything())
                throw;
            const std::exception_ptr cause = std::current_exception();
            report.summary = summary(repaired, quarantined, missing, failed, quarantine && backedUp, playlistName);
            throw MetadataWriteInterrupted(cause, errorDescription(cause), report);
        }
        if (progress)
            progress(end, total);
    }
    report.summary = summary(repaired, quarantined, missing, failed, quarantine && backedUp, playlistName);
    return report;
}

QString DirtyTrackRepair::cleanedAlbumText(const QString& text)
{
    static const QRegularExpression runs(QStringLiteral("\\s+"));
    return QString(text).replace(runs, QStringLiteral(" ")).trimmed();
}

QList<DirtyTrackCandidate> DirtyTrackRepair::findCandidates(const DirtyTrackRepairServices& services)
{
    const QString program = scriptPrelude() + builtIn(":/DamageRepair/Scripts/library_tracks.js")
        + builtIn(":/Settings/Scripts/dirty_track_scan.js");
    const QJsonObject answer = parseObject(runScript(services, program, 300), "album scan");
    QList<DirtyTrackCandidate> found;
    for (const QJsonValue& value : answer.value(QStringLiteral("tracks")).toArray()) {
        const QJsonObject track = value.toObject();
        DirtyTrackCandidate candidate;
        candidate.persistentID = track.value(QStringLiteral("persistentID")).toString();
        candidate.name = track.value(QStringLiteral("name")).toString();
        candidate.artist = track.value(QStringLiteral("artist")).toString();
        candidate.currentAlbum = track.value(QStringLiteral("album")).toString();
        candidate.currentAlbumArtist = track.value(QStringLiteral("albumArtist")).toString();
        candidate.targetAlbum = cleanedAlbumText(candidate.currentAlbum);
        const QString albumArtist = cleanedAlbumText(candidate.currentAlbumArtist);
        if (albumArtist != candidate.currentAlbumArtist)
            candidate.targetAlbumArtist = albumArtist;
        if (candidate.persistentID.trimmed().isEmpty())
            continue;
        if (candidate.targetAlbum != candidate.currentAlbum || !candidate.targetAlbumArtist.isEmpty())
            found.append(candidate);
    }
    return found;
}

} // namespace sorvi
