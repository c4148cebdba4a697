#include "DamageRepair/Engine/WriteOutcomeChecks.h"

#include "Common/AppLog.h"
#include "DamageRepair/Engine/DamageCandidates.h"
#include "MusicAutomation/BuiltInScript.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/JXARunner.h"
#include "MusicAutomation/RegroupError.h"
#include "Services/ExperienceReportSanitizer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

namespace sorvi {
namespace {

const QString ScriptErrorDomain = QStringLiteral("SorviMusicGUI.DamageRepair");
const QString CatalogueHost = QStringLiteral("music.apple.com");
constexpr qsizetype DetailLimit = 512;

DirtyTrackToolError previewChanged()
{
    return DirtyTrackToolError::invalidOutput(
        QStringLiteral("Track metadata changed since preview; refresh before applying."));
}

DirtyTrackToolError classicalChanged()
{
    return DirtyTrackToolError::invalidOutput(
        QStringLiteral("Work or movement changed since preview; refresh before applying."));
}

// The snapshot keys the re-read record really holds: only these are
// compared before the write and written, so a field the record does not
// carry (year, bpm, grouping, comment …) never reads as changed or erased.
QSet<QString> recordFields(const RollbackMetadataSnapshot& snapshot)
{
    QSet<QString> keys{QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
        QStringLiteral("album_artist"), QStringLiteral("composer"), QStringLiteral("genre"),
        QStringLiteral("sort_name"), QStringLiteral("sort_artist"), QStringLiteral("sort_album"),
        QStringLiteral("sort_album_artist"), QStringLiteral("sort_composer"), QStringLiteral("track_number"),
        QStringLiteral("disc_number"), QStringLiteral("compilation")};
    const std::pair<const char*, const std::optional<QString>*> classical[]{{"work", &snapshot.work},
        {"movement", &snapshot.movement}, {"movement_number", &snapshot.movementNumber},
        {"movement_count", &snapshot.movementCount}};
    for (const auto& [key, value] : classical) {
        if (*value)
            keys.insert(QLatin1String(key));
    }
    return keys;
}

qsizetype scalarCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++count;
    }
    return count;
}

// At most limit scalars, cut where a user-perceived character ends.
QString cutToScalars(const QString& text, qsizetype limit)
{
    if (scalarCount(text) <= limit)
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype keep = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        if (scalarCount(QStringView(text).left(end)) > limit)
            break;
        keep = end;
    }
    return text.left(keep);
}

std::optional<qint64> wholeNumber(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// track_id and url of a catalogue song link: a song page, or an album page
// whose "i" names the song.
void addCatalogueLink(QJsonObject& fields, const QString& storeURL)
{
    static const QRegularExpression storefront(QStringLiteral("^[a-z]{2}$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,24}$"));
    const QUrl url(storeURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host() != CatalogueHost
        || !url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1)
        return;
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 3 || !storefront.match(parts[0]).hasMatch())
        return;
    QString id;
    if (parts[1] == QLatin1String("song"))
        id = parts.last();
    else if (parts[1] == QLatin1String("album"))
        id = QUrlQuery(url).queryItemValue(QStringLiteral("i"));
    else
        return;
    if (!digits.match(id).hasMatch())
        return;
    fields.insert(QStringLiteral("track_id"), id);
    fields.insert(QStringLiteral("url"), QStringLiteral("https://%1/%2/song/%3").arg(CatalogueHost, parts[0], id));
}

void addWholeNumber(QJsonObject& fields, const char* key, const std::optional<QString>& text)
{
    if (!text)
        return;
    if (const auto number = wholeNumber(*text))
        fields.insert(QLatin1String(key), double(*number));
}

void addText(QJsonObject& fields, const char* key, const std::optional<QString>& text)
{
    if (text)
        fields.insert(QLatin1String(key), *text);
}

QString textForm(const QJsonValue& value)
{
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return value.toString();
}

} // namespace

WriteRollbackJournalEntry checkPreviewUnchanged(
    const DamageRepairCandidate& candidate, const std::optional<DamageTrackRecord>& record, bool originalLanguageSort)
{
    if (!record)
        throw previewChanged();
    // The candidate holds its album trimmed; the record as the app has it.
    if (record->name != candidate.currentName || record->artist != candidate.currentArtist
        || record->album.trimmed() != candidate.currentAlbum.trimmed()
        || record->albumArtist != candidate.currentAlbumArtist)
        throw previewChanged();

    RollbackMetadataSnapshot current = currentMetadataSnapshot(*record);
    current.capturedFields = recordFields(current);
    RollbackMetadataSnapshot target = current;
    const std::pair<const std::optional<QString>*,
        std::pair<QString RollbackMetadataSnapshot::*, QString RollbackMetadataSnapshot::*>>
        names[]{{&candidate.correctName, {&RollbackMetadataSnapshot::title, &RollbackMetadataSnapshot::sortName}},
            {&candidate.correctArtist, {&RollbackMetadataSnapshot::artist, &RollbackMetadataSnapshot::sortArtist}},
            {&candidate.correctAlbum, {&RollbackMetadataSnapshot::album, &RollbackMetadataSnapshot::sortAlbum}},
            {&candidate.correctAlbumArtist,
                {&RollbackMetadataSnapshot::albumArtist, &RollbackMetadataSnapshot::sortAlbumArtist}},
            {&candidate.correctComposer,
                {&RollbackMetadataSnapshot::composer, &RollbackMetadataSnapshot::sortComposer}}};
    for (const auto& [correction, members] : names) {
        if (!*correction)
            continue;
        target.*members.first = **correction;
        if (originalLanguageSort)
            target.*members.second = **correction;
    }
    const std::tuple<const std::optional<QString>*, const std::optional<QString>*,
        std::optional<QString> RollbackMetadataSnapshot::*, const char*>
        classical[]{{&candidate.correctWork, &candidate.work, &RollbackMetadataSnapshot::work, "work"},
            {&candidate.correctMovement, &candidate.movement, &RollbackMetadataSnapshot::movement, "movement"},
            {&candidate.correctMovementNumber, &candidate.movementNumber, &RollbackMetadataSnapshot::movementNumber,
                "movement_number"},
            {&candidate.correctMovementCount, &candidate.movementCount, &RollbackMetadataSnapshot::movementCount,
                "movement_count"}};
    for (const auto& [correction, previewed, member, key] : classical) {
        if (!*correction)
            continue;
        const std::optional<QString>& held = current.*member;
        if (!held || (*previewed && **previewed != *held))
            throw classicalChanged();
        target.*member = **correction;
        target.capturedFields->insert(QLatin1String(key));
    }

    WriteRollbackJournalEntry item;
    item.persistentID = candidate.persistentID;
    item.timestamp = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    item.targetCode = candidate.resolvedTargetCode;
    item.before = target;
    item.after = current;
    item.rootBefore = target;
    item.action = QStringLiteral("verified_field_repair");
    return item;
}

QHash<QString, DamageTrackRecord> rereadFailedAfterApply(const QStringList& persistentIDs, const MusicScriptRun& run)
{
    if (persistentIDs.isEmpty())
        return {};
    try {
        QHash<QString, DamageTrackRecord> records;
        for (DamageTrackRecord& record : fetchCurrentTrackRecords(persistentIDs, {}, run))
            records.insert(record.pid, std::move(record));
        return records;
    } catch (const std::exception& error) {
        AppLog::write(QStringLiteral("[DamageRepair] Could not reread %1 failed track(s) after apply: %2")
                          .arg(persistentIDs.size())
                          .arg(errorDescription(error)));
        return {};
    }
}

double RefusedTrackFiles::timeLimitSeconds(qsizetype idCount)
{
    return std::clamp(2.0 * static_cast<double>(idCount), 30.0, 120.0);
}

QString RefusedTrackFiles::script(const QByteArray& idsJson)
{
    return QStringLiteral("ObjC.import('Foundation');\nconst payload = %1;\n").arg(base64JsonExpression(idsJson))
        + builtInScriptText(QStringLiteral(":/DamageRepair/Scripts/refused_track_files.js"), ScriptErrorDomain);
}

QHash<QString, QString> readRefusedTrackFiles(const QStringList& persistentIDs, const MusicScriptRun& run)
{
    if (persistentIDs.isEmpty())
        return {};
    const QString script = RefusedTrackFiles::script(
        QJsonDocument(QJsonArray::fromStringList(persistentIDs)).toJson(QJsonDocument::Compact));
    const double limit = RefusedTrackFiles::timeLimitSeconds(persistentIDs.size());
    QString output;
    try {
        output = run ? run(script, limit) : JXARunner::run(script, false, limit);
    } catch (const std::exception& error) {
        AppLog::write(QStringLiteral("[DamageRepair] Could not read file locations of refused tracks: ")
            + errorDescription(error));
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8());
    QHash<QString, QString> locations;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            locations.insert(it.key(), it.value().toString());
    }
    return locations;
}

void describeRefusedWrites(const QList<RepairFailureDiagnostic>& failures,
    const QHash<QString, DamageTrackRecord>& records, const QString& operationID, const RefusedWriteServices& services)
{
    if (failures.isEmpty())
        return;
    QStringList ids;
    for (const RepairFailureDiagnostic& failure : failures)
        ids.append(failure.pid);
    const QHash<QString, QString> locations = readRefusedTrackFiles(ids, services.run);
    const auto fileState = services.fileState ? services.fileState : platform::localFileState;
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    for (const RepairFailureDiagnostic& failure : failures) {
        const auto record = records.constFind(failure.pid);
        const bool known = record != records.constEnd();
        const auto orUnknown = [](const std::optional<QString>& value) {
            return value && !value->isEmpty() ? *value : QStringLiteral("unknown");
        };
        const QString trackClass = known ? orUnknown(record->trackClass) : QStringLiteral("unknown");
        const QString cloudStatus = known ? orUnknown(record->cloudStatus) : QStringLiteral("unknown");
        QJsonObject fields{{QStringLiteral("pid"), failure.pid}, {QStringLiteral("stage"), failure.stage},
            {QStringLiteral("error"), failure.message}, {QStringLiteral("track_class"), trackClass},
            {QStringLiteral("cloud_status"), cloudStatus}};
        QString detail = QStringLiteral("no local file");
        const QString location = locations.value(failure.pid);
        if (!location.isEmpty()) {
            const platform::LocalFileState state = fileState(location);
            fields.insert(QStringLiteral("file_exists"), state.exists);
            fields.insert(QStringLiteral("file_writable"), state.writable);
            fields.insert(QStringLiteral("file_locked"), state.locked);
            fields.insert(QStringLiteral("file_volume"), state.volume);
            detail = QStringLiteral("file exists=%1 writable=%2 locked=%3")
                         .arg(flag(state.exists), flag(state.writable), flag(state.locked));
        }
        AppLog::diagnostic(QStringLiteral("repair_write_refused"), operationID, fields);
        AppLog::write(
            QStringLiteral("[DamageRepair] Music refused to change PID %1 %2 (class=%3, cloud=%4, %5): %6")
                .arg(failure.pid, known ? QLatin1Char('"') + record->name + QLatin1Char('"') : QStringLiteral("?"),
                    trackClass, cloudStatus, detail, failure.message));
    }
}

QString privacyFilteredDetail(const QString& detail, const QString& persistentID)
{
    using Options = QRegularExpression::PatternOptions;
    const Options unicode = QRegularExpression::UseUnicodePropertiesOption;
    static const QString pathCharacters = QStringLiteral("[^\\s,;\"'\\x{201C}\\x{201D}\\x{2018}\\x{2019}<>]");
    static const QList<QRegularExpression> patterns{
        QRegularExpression(QStringLiteral("(?:[a-z][a-z0-9+.\\-]*://|www\\.)\\S*"),
            unicode | QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(
            QStringLiteral("(?<!\\w)(?:/%1+|[A-Za-z]:[\\\\/]%1*|~[\\\\/]%1*)").arg(pathCharacters), unicode),
        QRegularExpression(QStringLiteral("[\\w.+\\-]+@[\\w.\\-]+\\.\\p{L}{2,}"), unicode),
        QRegularExpression(QStringLiteral("\\b[0-9a-f]{16}\\b"), unicode | QRegularExpression::CaseInsensitiveOption),
    };
    static const QRegularExpression blanks(QStringLiteral("\\s+"), unicode);

    QString text = detail;
    if (!persistentID.isEmpty())
        text.replace(persistentID, QStringLiteral("<library-id>"));
    for (const QRegularExpression& pattern : patterns)
        text.replace(pattern, QStringLiteral("<redacted>"));
    text = text.split(blanks, Qt::SkipEmptyParts).join(QLatin1Char(' '));
    // Cut in the unit the sanitiser counts, so a long detail in a script
    // of combining marks is shortened rather than dropped.
    text = cutToScalars(text, DetailLimit);
    if (const auto clean = sanitizedString(text, DetailLimit))
        return *clean;
    return QStringLiteral("Manual apply encountered an error; details were omitted by the privacy filter.");
}

std::optional<QString> buildApplyDiagnostics(const DamageRepairCandidate& candidate, bool strictIdentity,
    const QString& outcome, const QString& stage, const QString& detail)
{
    if (candidate.sourceEnhancedMode != true || !experienceOutcomes().contains(outcome))
        return std::nullopt;

    QJsonObject local{{"title", candidate.currentName}, {"artist", candidate.currentArtist},
        {"album", candidate.currentAlbum}, {"album_artist", candidate.currentAlbumArtist},
        {"composer", candidate.composer}, {"genre", candidate.genre}, {"sort_album", candidate.sortAlbum},
        {"sort_artist", candidate.sortArtist}, {"sort_album_artist", candidate.sortAlbumArtist},
        {"duration", candidate.duration}};
    using Field = std::pair<const char*, std::optional<QString>>;
    for (const auto& [key, text] :
        {Field{"track_number", candidate.trackNumber}, Field{"disc_number", candidate.discNumber},
            Field{"movement_number", candidate.movementNumber}, Field{"movement_count", candidate.movementCount}})
        addWholeNumber(local, key, text);
    for (const auto& [key, text] : {Field{"work", candidate.work}, Field{"movement", candidate.movement}})
        addText(local, key, text);
    addCatalogueLink(local, candidate.storeURL);

    QJsonObject proposed;
    for (const auto& [key, text] : {Field{"title", candidate.correctName}, Field{"artist", candidate.correctArtist},
             Field{"album", candidate.correctAlbum}, Field{"album_artist", candidate.correctAlbumArtist},
             Field{"composer", candidate.correctComposer}, Field{"work", candidate.correctWork},
             Field{"movement", candidate.correctMovement}})
        addText(proposed, key, text);
    for (const auto& [key, text] : {Field{"movement_number", candidate.correctMovementNumber},
             Field{"movement_count", candidate.correctMovementCount}})
        addWholeNumber(proposed, key, text);

    const QJsonObject cleanLocal = sanitizedFieldValue(local);
    const QJsonObject cleanProposed = sanitizedFieldValue(proposed);
    QStringList changed;
    for (auto it = cleanProposed.begin(); it != cleanProposed.end(); ++it) {
        if (textForm(it.value()) != textForm(cleanLocal.value(it.key())))
            changed.append(it.key());
    }
    changed.sort();

    static const QRegularExpression region(QStringLiteral("^[a-z]{2}$"));
    const QString reportStage = sanitizedIdentifier(stage, 64).value_or(QStringLiteral("manual_apply"));
    QStringList targets;
    for (const QString& code : candidate.resolvedWithCodes.value_or(QStringList())) {
        if (region.match(code).hasMatch() && !targets.contains(code))
            targets.append(code);
    }
    targets.sort();
    targets = targets.mid(0, 32);

    const QString reasonCode = outcome == u"manual_review" ? QStringLiteral("classical_evidence_gap")
        : outcome == u"error"                              ? QStringLiteral("repair_operation_interrupted")
                                                           : QStringLiteral("write_failed");
    const QString reasonDetail = privacyFilteredDetail(detail, candidate.persistentID);
    const QJsonObject report{{"schema", 1}, {"report_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()},
        {"mode", "enhanced"}, {"outcome", outcome}, {"reason_code", reasonCode}, {"reason_detail", reasonDetail},
        {"local", cleanLocal}, {"candidate", cleanProposed},
        {"settings",
            QJsonObject{
                {"strict_id", strictIdentity}, {"targets", QJsonArray::fromStringList(targets)}, {"dry_run", false}}},
        {"events",
            QJsonArray{QJsonObject{{"event", "preview_context"}, {"stage", "manual_apply"},
                           {"candidate", cleanProposed}, {"fields", QJsonArray::fromStringList(changed)}},
                QJsonObject{{"event", "repair_apply_end"}, {"stage", reportStage}, {"outcome", outcome},
                    {"reason_code", reasonCode}, {"reason_detail", reasonDetail}, {"rollback_state", "unknown"}}}}};
    const QByteArray body = QJsonDocument(report).toJson(QJsonDocument::Compact);
    if (body.size() > ExperienceReportMaximumBytes)
        return std::nullopt;
    return QString::fromUtf8(body);
}

} // namespace sorvi
