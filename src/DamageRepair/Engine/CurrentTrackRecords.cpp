#include "DamageRepair/Engine/CurrentTrackRecords.h"

#include "MusicAutomation/BuiltInScript.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/JXARunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace sorvi {
namespace {

const QString ScriptErrorDomain = QStringLiteral("SorviMusicGUI.DamageRepair");

QStringList sortedUnique(QStringList values)
{
    values.removeAll(QString());
    values.sort();
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

QStringList normalizedIDs(const QStringList& ids)
{
    QStringList normalized;
    normalized.reserve(ids.size());
    for (const QString& id : ids)
        normalized.append(id.trimmed().toUpper());
    return sortedUnique(normalized);
}

QList<DamageTrackRecord> fetchOneRun(const QStringList& ids, const QStringList& fingerprints, const MusicScriptRun& run)
{
    const QJsonObject payload{
        {QStringLiteral("pids"), QJsonArray::fromStringList(ids)},
        {QStringLiteral("fingerprints"), QJsonArray::fromStringList(fingerprints)},
    };
    const QString script = CurrentTrackRecords::script(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const double limit = CurrentTrackRecords::timeLimitSeconds(ids.size() + fingerprints.size());
    return decodeTrackRecords(run ? run(script, limit) : JXARunner::run(script, false, limit),
        QStringLiteral("Missing UTF-8 output from modification history scan."),
        QStringLiteral("Could not read the modification history scan's answer: "));
}

} // namespace

QList<DamageTrackRecord> decodeTrackRecords(
    const QString& output, const QString& missingUtf8Message, const QString& failurePrefix)
{
    if (!output.isValidUtf16())
        throw DirtyTrackToolError::invalidOutput(missingUtf8Message);
    const auto fail = [&](const QString& detail) { return DirtyTrackToolError::invalidOutput(failurePrefix + detail); };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw fail(parseError.errorString());
    if (!document.isArray())
        throw fail(QStringLiteral("expected a list of tracks"));
    const QJsonArray array = document.array();
    QList<DamageTrackRecord> records;
    records.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        // The index only goes into a message: a whole library is read here.
        const auto path = [i] { return QStringLiteral("[%1]").arg(i); };
        const QJsonValue value = array[i];
        if (!value.isObject())
            throw fail(path() + QStringLiteral(": expected an object"));
        const QJsonObject object = value.toObject();
        auto record = DamageTrackRecord::fromJson(object);
        if (!record) {
            DecodingError error;
            DamageTrackRecord::fromJson(object, path(), &error);
            throw fail(error.message());
        }
        records.append(std::move(*record));
    }
    return records;
}

double CurrentTrackRecords::timeLimitSeconds(qsizetype requestCount)
{
    return std::clamp(30.0 + 0.2 * static_cast<double>(requestCount), 45.0, 180.0);
}

QString CurrentTrackRecords::script(const QByteArray& payloadJson)
{
    return QStringLiteral("ObjC.import('Foundation');\nconst payload = %1;\n").arg(base64JsonExpression(payloadJson))
        + builtInScriptText(QStringLiteral(":/DamageRepair/Scripts/library_tracks.js"), ScriptErrorDomain)
        + builtInScriptText(QStringLiteral(":/DamageRepair/Scripts/history_reread.js"), ScriptErrorDomain);
}

QList<DamageTrackRecord> fetchCurrentTrackRecords(
    const QStringList& persistentIDs, const QStringList& fingerprints, const MusicScriptRun& run)
{
    const QStringList ids = normalizedIDs(persistentIDs);
    const QStringList prints = sortedUnique(fingerprints);
    if (ids.isEmpty() && prints.isEmpty())
        return {};
    // A track named twice, within one answer or across runs, is one track:
    // two records would become two candidates with one ID.
    QList<DamageTrackRecord> joined;
    QSet<QString> seen;
    qsizetype start = 0;
    do {
        const QStringList chunk = ids.mid(start, CurrentTrackRecords::MaxIDsPerRun);
        for (DamageTrackRecord& record : fetchOneRun(chunk, start == 0 ? prints : QStringList(), run)) {
            if (!seen.contains(record.pid)) {
                seen.insert(record.pid);
                joined.append(std::move(record));
            }
        }
        start += CurrentTrackRecords::MaxIDsPerRun;
    } while (start < ids.size());
    return joined;
}

} // namespace sorvi
