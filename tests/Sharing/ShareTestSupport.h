#pragma once

#include "Sharing/RunShareReport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>

namespace sorvi::test {

// A runner event line as the run log holds it: marker, base64 of the JSON.
inline QString shareEventLine(const char* marker, const QJsonObject& payload)
{
    return QString::fromLatin1(marker)
        + QString::fromLatin1(QJsonDocument(payload).toJson(QJsonDocument::Compact).toBase64());
}

// A write of one track from before to after (both snapshot maps).
inline QJsonObject shareWrite(
    const QString& pid, const QJsonObject& before, const QJsonObject& after, std::optional<double> ts = std::nullopt)
{
    QJsonObject event{{"pid", pid}, {"regroupBefore", before}, {"regroupAfter", after}};
    if (ts)
        event.insert(QStringLiteral("ts"), *ts);
    return event;
}

// The share history files kept aside in folder: name to content.
inline QMap<QString, QByteArray> historyKeptAside(const QString& folder)
{
    QMap<QString, QByteArray> kept;
    for (const QString& name :
        QDir(folder).entryList({QStringLiteral("share_history_v1.json.unreadable-*")}, QDir::Files)) {
        QFile file(folder + QLatin1Char('/') + name);
        kept.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return kept;
}

inline ShareRestorationExample shareExample(const QString& id, double updatedAt)
{
    ShareRestorationExample example;
    example.id = id;
    example.field = QStringLiteral("title");
    example.before = QStringLiteral("old");
    example.after = QStringLiteral("new");
    example.updatedAt = updatedAt;
    return example;
}

} // namespace sorvi::test
