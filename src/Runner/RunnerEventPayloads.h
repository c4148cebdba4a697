#pragma once

#include "Runner/RunShareEvidence.h"
#include "Stores/DryRunResolveRecord.h"
#include "Stores/RecentWriteRecord.h"
#include "Stores/RuntimeIssueRecord.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace sorvi {

using StringMap = QMap<QString, QString>;

// The base64 JSON payloads of the runner's event lines. Each type reads and
// writes its JSON through its one field list.
struct RuntimeIssueEventPayload
{
    QString pid, title, artist, album;
    std::optional<QString> albumArtist;
    QString reason, category;
    std::optional<QString> targetCode;
    std::optional<StringMap> correction;
    std::optional<double> ts;
    static constexpr auto Prefix = "ISSUE|";
    static std::optional<RuntimeIssueEventPayload> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    friend bool operator==(const RuntimeIssueEventPayload&, const RuntimeIssueEventPayload&) = default;
};

struct ResolvedIssueEventPayload
{
    QString pid;
    std::optional<double> ts;
    static constexpr auto Prefix = "ISSUE_RESOLVED|";
    static std::optional<ResolvedIssueEventPayload> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    friend bool operator==(const ResolvedIssueEventPayload&, const ResolvedIssueEventPayload&) = default;
};

struct DryRunResolveEventPayload
{
    std::optional<QString> composer, work, movement, movementNumber, movementCount;
    QString pid, title, artist, album, albumArtist, sortAlbum, sortArtist, sortAlbumArtist;
    std::optional<double> duration;
    QString genre, status;
    std::optional<QString> targetCode, skipReason;
    std::optional<StringMap> correction;
    std::optional<bool> reviewRequired;
    std::optional<QString> reviewCategory, reviewReason;
    static constexpr auto Prefix = "DRYRESOLVE|";
    static std::optional<DryRunResolveEventPayload> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    friend bool operator==(const DryRunResolveEventPayload&, const DryRunResolveEventPayload&) = default;
};

struct RecentWriteEventPayload
{
    std::optional<QString> shareCatalogID, shareISRC, shareArtworkURL;
    QString pid, title, artist, album;
    std::optional<QString> albumArtist;
    std::optional<double> ts;
    std::optional<StringMap> regroupBefore, regroupAfter;
    static constexpr auto Prefix = "UPDATEDWRITE|";
    static std::optional<RecentWriteEventPayload> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    friend bool operator==(const RecentWriteEventPayload&, const RecentWriteEventPayload&) = default;
};

// The JSON object after a prefix: the rest of the line trimmed and decoded
// as standard base64; nullopt when either step fails. (The line parsers
// below read the same bytes without building the object.)
std::optional<QJsonObject> decodeEventPayload(const QString& line, const char* prefix);

// Event line to run record; nullopt refuses the line. now: seconds since 1970
// for payloads without a time.
std::optional<RuntimeIssueRecord> parseRuntimeIssueLine(const QString& line, double now);
// The same in two steps: the payload (any thread), then its record.
std::optional<RuntimeIssueEventPayload> parseRuntimeIssuePayload(const QString& line);
RuntimeIssueRecord runtimeIssueRecord(RuntimeIssueEventPayload payload, double now);
std::optional<QString> parseResolvedIssueLine(const QString& line);
std::optional<ResolvedIssueEventPayload> parseResolvedIssuePayload(const QString& line);
std::optional<DryRunResolveRecord> parseDryRunResolveLine(const QString& line);
std::optional<DryRunResolveEventPayload> parseDryRunResolvePayload(const QString& line);
DryRunResolveRecord dryRunResolveRecord(DryRunResolveEventPayload payload);
std::optional<RecentWriteEventPayload> parseRecentWritePayload(const QString& line);
RecentWriteRecord recentWriteRecord(const RecentWriteEventPayload& payload, double now);

// A later report of the same track folded into the earlier one.
RuntimeIssueRecord mergeRuntimeIssue(RuntimeIssueRecord earlier, RuntimeIssueRecord later);
RecentWriteRecord mergeRecentWrite(const RecentWriteRecord& earlier, const RecentWriteRecord& later);

// Notes an album-grouping change of an applying run's write: only for a
// 16-hex-digit ID with both grouping maps.
void recordShareEvidence(RunShareEvidence& evidence, const RecentWriteEventPayload& payload, double now);

} // namespace sorvi
