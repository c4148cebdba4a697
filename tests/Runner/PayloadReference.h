#pragma once

// The event payload parsers against the reading they replace: QJsonDocument
// over the decoded Base64, then the payload's fromJson(). Shared by the
// payload tests and the payload fuzz target.
#include "Runner/RunnerEventPayloads.h"

#include <QJsonDocument>

#include <cmath>
#include <optional>

namespace sorvi::test {

template <typename P> std::optional<P> referencePayload(const QString& line)
{
    const auto object = decodeEventPayload(line, P::Prefix);
    auto payload = object ? P::fromJson(*object) : std::nullopt;
    if (!payload)
        return std::nullopt;
    payload->pid = payload->pid.trimmed();
    if (payload->pid.isEmpty())
        return std::nullopt;
    return payload;
}

inline bool sameNumber(const std::optional<double>& a, const std::optional<double>& b)
{
    return a == b && (!a || std::signbit(*a) == std::signbit(*b));
}

inline bool sameNumbers(const RuntimeIssueEventPayload& a, const RuntimeIssueEventPayload& b)
{
    return sameNumber(a.ts, b.ts);
}
inline bool sameNumbers(const ResolvedIssueEventPayload& a, const ResolvedIssueEventPayload& b)
{
    return sameNumber(a.ts, b.ts);
}
inline bool sameNumbers(const DryRunResolveEventPayload& a, const DryRunResolveEventPayload& b)
{
    return sameNumber(a.duration, b.duration);
}
inline bool sameNumbers(const RecentWriteEventPayload& a, const RecentWriteEventPayload& b)
{
    return sameNumber(a.ts, b.ts);
}

// Both refuse, or both read the same payload (0 and -0 told apart).
template <typename P> bool samePayload(const std::optional<P>& a, const std::optional<P>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (*a == *b && sameNumbers(*a, *b));
}

// The prefix of the first payload kind whose parser reads line otherwise
// than the reference, or null.
inline const char* payloadParserDifference(const QString& line)
{
    if (!samePayload(parseRuntimeIssuePayload(line), referencePayload<RuntimeIssueEventPayload>(line)))
        return RuntimeIssueEventPayload::Prefix;
    if (!samePayload(parseResolvedIssuePayload(line), referencePayload<ResolvedIssueEventPayload>(line)))
        return ResolvedIssueEventPayload::Prefix;
    if (!samePayload(parseDryRunResolvePayload(line), referencePayload<DryRunResolveEventPayload>(line)))
        return DryRunResolveEventPayload::Prefix;
    if (!samePayload(parseRecentWritePayload(line), referencePayload<RecentWriteEventPayload>(line)))
        return RecentWriteEventPayload::Prefix;
    return nullptr;
}

// The lines of each payload kind that carry json.
inline QStringList payloadLinesCarrying(const QByteArray& json)
{
    const QString base64 = QString::fromLatin1(json.toBase64());
    QStringList lines;
    for (const char* prefix : {RuntimeIssueEventPayload::Prefix, ResolvedIssueEventPayload::Prefix,
             DryRunResolveEventPayload::Prefix, RecentWriteEventPayload::Prefix})
        lines.append(QLatin1String(prefix) + base64);
    return lines;
}

} // namespace sorvi::test
