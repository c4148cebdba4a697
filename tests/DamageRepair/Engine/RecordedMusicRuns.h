#pragma once

// Stands in for the Music app script run of the history re-read: records
// the payload and time limit of every run and answers with the given tracks.
#include "DamageRepair/Engine/CurrentTrackRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>

namespace sorvi::test {

struct RecordedMusicRuns
{
    struct Run
    {
        QStringList pids;
        QStringList fingerprints;
        double timeLimit = 0;
    };
    QList<Run> runs;
    // The answer of each run, by the run's payload; all tracks when unset.
    std::function<QList<DamageTrackRecord>(const Run&)> answer;
    QList<DamageTrackRecord> tracks;

    // The payload is only ever a Base64 literal inside the program.
    static QJsonObject payloadOf(const QString& script)
    {
        static const QRegularExpression literal(QStringLiteral("initWithBase64EncodedStringOptions\\('([^']*)'"));
        return QJsonDocument::fromJson(QByteArray::fromBase64(literal.match(script).captured(1).toLatin1())).object();
    }

    MusicScriptRun run()
    {
        return [this](const QString& script, double timeLimit) {
            const QJsonObject payload = payloadOf(script);
            runs.append({payload.value(QStringLiteral("pids")).toVariant().toStringList(),
                payload.value(QStringLiteral("fingerprints")).toVariant().toStringList(), timeLimit});
            QJsonArray array;
            for (const DamageTrackRecord& record : answer ? answer(runs.last()) : tracks)
                array.append(record.toJson());
            return QString::fromUtf8(QJsonDocument(array).toJson());
        };
    }
};

} // namespace sorvi::test
