#pragma once

#include "Common/StrictJson.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace sorvi {

// A track the runner reported as an issue, kept across runs for review.
struct RuntimeIssueRecord
{
    QString persistentID;
    QString title;
    QString artist;
    QString album;
    QString albumArtist;
    QString reason;
    QString category;
    std::optional<QString> targetCode;
    std::optional<QMap<QString, QString>> correction;
    qint64 count = 1;
    double firstSeen = 0; // seconds since 1970
    double lastSeen = 0;

    QJsonObject toJson() const;
    static std::optional<RuntimeIssueRecord> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
    friend bool operator==(const RuntimeIssueRecord&, const RuntimeIssueRecord&) = default;
};

size_t qHash(const RuntimeIssueRecord& record, size_t seed = 0);

// A plain "no target metadata matched." issue without a proposal.
bool isNotFoundIssue(const RuntimeIssueRecord& record);

} // namespace sorvi
