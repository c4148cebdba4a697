#include "Runner/ParsedRunnerLine.h"

#include "Runner/RunnerEventPayloads.h"

#include <QStringList>
#include <QStringMatcher>

namespace sorvi {
namespace {

// What the text tests find in a line no other test consumed.
void findInText(ParsedRunnerLine& parsed, ParsedRunnerLine::Details& details, const QString& line)
{
    static const QLatin1String storeVersionMarker("PERSISTENT_STORE_VERSION_ERROR:");
    static const QStringMatcher storeVersionFinder(storeVersionMarker);
    const qsizetype at = storeVersionFinder.indexIn(line);
    if (at >= 0) {
        const QString message = line.mid(at + storeVersionMarker.size()).trimmed();
        if (!message.isEmpty())
            details.storeVersionMessage = message;
    }
    static const QStringMatcher upperError(QLatin1String("ERROR:"));
    static const QStringMatcher error(QLatin1String("Error:"));
    parsed.error = upperError.indexIn(line) >= 0 || error.indexIn(line) >= 0;
    static const QStringMatcher searchRefused(QLatin1String("Search API 403"), Qt::CaseInsensitive);
    if (searchRefused.indexIn(line) >= 0)
        details.networkIssue = QStringLiteral("Search API 403");
    else
        details.networkIssue = RunnerLine::backendSearchNetworkFailureReason(line);

    // Counters were read with the line; nothing else counts on such a line.
    if (line.startsWith(QLatin1Char('[')))
        return;
    parsed.batch = RunnerLine::batchLine(line);
    if (line.startsWith(QLatin1String("ARTWORK|")))
        parsed.artwork = ParsedRunnerLine::Artwork::shown;
    else if (line.startsWith(QLatin1String("PRELOAD|")))
        parsed.artwork = ParsedRunnerLine::Artwork::preloaded;
}

// The tests after the payload tests, in the protocol's order; false: none
// consumed the line.
bool consume(ParsedRunnerLine& parsed, ParsedRunnerLine::Details& details, const QString& line)
{
    using Kind = ParsedRunnerLine::Kind;
    auto take = [&](Kind kind, ParsedRunnerLine::Payload payload = {}) {
        parsed.kind = kind;
        details.payload = std::move(payload);
        return true;
    };
    // The run-time estimate was read with the line.
    if (line == QLatin1String("STATE|waiting_music_sync"))
        return take(Kind::waitingForMusicSync);
    if (auto progress = LibraryPreparationProgress::parse(line))
        return take(Kind::preparation, *progress);
    if (line == QLatin1String("STATE|preparing"))
        return take(Kind::preparing);
    if (line == QLatin1String("STATE|resolving_catalog_batch"))
        return take(Kind::resolvingCatalogBatch);
    if (line.startsWith(QLatin1String("BATCH_ACTIVE|"))) {
        const QStringList fields = line.split(QLatin1Char('|'));
        return take(Kind::batchActive, fields.size() == 3 ? std::optional(fields[1]) : std::nullopt);
    }
    if (auto progress = BatchResolveProgress::parse(line))
        return take(Kind::batchProgress, std::move(*progress));
    if (line.startsWith(QLatin1String("NETWORK_WAIT|"))) {
        const QStringList fields = line.split(QLatin1Char('|'));
        auto seconds = fields.size() == 3 ? RunnerLine::parseFiniteDouble(fields[2]) : std::nullopt;
        if (seconds && *seconds <= 0)
            seconds.reset();
        return take(Kind::networkWait, seconds);
    }
    return false;
}

// Steps 3 onwards of the protocol, for a line no payload consumed.
void parseAfterPayloads(ParsedRunnerLine& parsed, const QString& text)
{
    ParsedRunnerLine::Details details;
    details.proxyHint = RunnerLine::appleProxyHintReason(text);
    parsed.noLibraryAdditions = RunnerLine::isNoLibraryAdditionsLine(text);
    if (!consume(parsed, details, text))
        findInText(parsed, details, text);
    if (!std::holds_alternative<std::monostate>(details.payload) || details.proxyHint || details.storeVersionMessage
        || details.networkIssue)
        parsed.details = std::make_shared<const ParsedRunnerLine::Details>(std::move(details));
}

} // namespace

ParsedRunnerLine ParsedRunnerLine::parse(const QString& line)
{
    return parse(line, RunnerLine::withoutConsolePrefix(line));
}

ParsedRunnerLine ParsedRunnerLine::parse(const QString& line, const QString& text)
{
    ParsedRunnerLine parsed;
    parsed.line = line;
    parsed.prefixed = text.size() != line.size();
    parsed.urgent = RunnerLine::isUrgent(line);
    parsed.quiet = RunnerLine::isQuiet(text);
    parsed.counters = RunnerLine::progressCounters(text);
    parsed.estimate = RunnerLine::estimatedRunTimeSeconds(text);
    static const QStringMatcher writtenNotice{QLatin1String(RunnerLine::MetadataWrittenNotice)};
    parsed.written = writtenNotice.indexIn(text) >= 0;

    // The payload prefixes exclude one another.
    for (const auto& [prefix, kind] : {std::pair{RuntimeIssueEventPayload::Prefix, Kind::runtimeIssue},
             std::pair{ResolvedIssueEventPayload::Prefix, Kind::resolvedIssue},
             std::pair{RecentWriteEventPayload::Prefix, Kind::recentWrite},
             std::pair{DryRunResolveEventPayload::Prefix, Kind::dryRunResolve}}) {
        if (text.startsWith(QLatin1String(prefix))) {
            parsed.kind = kind;
            return parsed;
        }
    }
    parseAfterPayloads(parsed, text);
    return parsed;
}

ParsedRunnerLine ParsedRunnerLine::withoutPayload() const
{
    ParsedRunnerLine rest = *this;
    rest.kind = Kind::text;
    parseAfterPayloads(rest, text());
    return rest;
}

} // namespace sorvi
