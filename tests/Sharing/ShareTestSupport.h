#pragma once

#include "Sharing/RunShareReport.h"

#include <QJsonDocument>
#include <QJsonObject>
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
