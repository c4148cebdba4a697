#include "DamageRepair/Engine/DirtyRepairReport.h"

#include <QJsonArray>

namespace sorvi {
namespace {

template <typename T> std::optional<T> refuse(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

bool readCount(const QJsonObject& object, const char* key, qint64& out, QString* error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble() || value.toDouble() != static_cast<double>(value.toInteger())) {
        if (error)
            *error = QStringLiteral("%1: expected an integer").arg(QLatin1String(key));
        return false;
    }
    out = value.toInteger();
    return true;
}

// An optional array member: absent or null reads as empty.
bool readArray(const QJsonObject& object, const char* key, QJsonArray& out, QString* error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray()) {
        if (error)
            *error = QStringLiteral("%1: expected a list").arg(QLatin1String(key));
        return false;
    }
    out = value.toArray();
    return true;
}

bool readStrings(const QJsonArray& array, const char* key, QStringList& out, QString* error)
{
    for (const QJsonValue& value : array) {
        if (!value.isString()) {
            if (error)
                *error = QStringLiteral("%1: expected text").arg(QLatin1String(key));
            return false;
        }
        out.append(value.toString());
    }
    return true;
}

} // namespace

QJsonObject RepairFailureDiagnostic::toJson() const
{
    return {{QStringLiteral("pid"), pid}, {QStringLiteral("stage"), stage}, {QStringLiteral("message"), message}};
}

std::optional<DirtyRepairRaw> DirtyRepairRaw::fromJson(const QJsonObject& object, QString* error)
{
    DirtyRepairRaw raw;
    if (!readCount(object, "repaired", raw.repaired, error) || !readCount(object, "quarantined", raw.quarantined, error)
        || !readCount(object, "missing", raw.missing, error) || !readCount(object, "failed", raw.failed, error))
        return std::nullopt;
    const QJsonValue playlist = object.value(QStringLiteral("playlistName"));
    if (!playlist.isString())
        return refuse<DirtyRepairRaw>(error, QStringLiteral("playlistName: expected text"));
    raw.playlistName = playlist.toString();

    QJsonArray pids;
    QJsonArray entries;
    QJsonArray diagnostics;
    if (!readArray(object, "repairedPids", pids, error) || !readStrings(pids, "repairedPids", raw.repairedPIDs, error)
        || !readArray(object, "rollbackEntries", entries, error)
        || !readArray(object, "failureDiagnostics", diagnostics, error))
        return std::nullopt;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QString entryError;
        const auto entry = entries[i].isObject()
            ? WriteRollbackJournalEntry::fromJson(entries[i].toObject(), &entryError)
            : std::nullopt;
        if (!entry)
            return refuse<DirtyRepairRaw>(error, QStringLiteral("rollbackEntries[%1]: %2").arg(i).arg(entryError));
        raw.rollbackEntries.append(*entry);
    }
    for (qsizetype i = 0; i < diagnostics.size(); ++i) {
        const QJsonObject item = diagnostics[i].toObject();
        const QJsonValue pid = item.value(QStringLiteral("pid"));
        const QJsonValue stage = item.value(QStringLiteral("stage"));
        const QJsonValue message = item.value(QStringLiteral("message"));
        if (!diagnostics[i].isObject() || !pid.isString() || !stage.isString() || !message.isString())
            return refuse<DirtyRepairRaw>(
                error, QStringLiteral("failureDiagnostics[%1]: expected pid, stage and message").arg(i));
        raw.failureDiagnostics.append({pid.toString(), stage.toString(), message.toString()});
    }
    return raw;
}

std::optional<RestoreDiagnostics> RestoreDiagnostics::fromJson(const QJsonObject& object, QString* error)
{
    const QJsonValue value = object.value(QStringLiteral("failures"));
    if (!value.isArray())
        return refuse<RestoreDiagnostics>(error, QStringLiteral("failures: expected a list"));
    RestoreDiagnostics diagnostics;
    if (!readStrings(value.toArray(), "failures", diagnostics.failures, error))
        return std::nullopt;
    return diagnostics;
}

} // namespace sorvi
