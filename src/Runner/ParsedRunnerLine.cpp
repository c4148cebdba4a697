#include "Runner/ParsedRunnerLine.h"

#include "Runner/RunnerEventPayloads.h"

#include <QStringList>
#include <QStringMatcher>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvi {
namespace {

// What a line holds that decides which tests can find anything in it, found
// once: every prefix test needs its first character, and every test of the
// text below needs a colon, "403" or one of a few characters. Case-blind
// searches cannot be passed over on a weaker sign: only U+017F and U+212A
// fold to ASCII (to s and k), so a gate on k takes U+212A along.
struct LineSigns
{
    char16_t first = 0;
    RunnerLine::LineColons colons;
    bool colon = false;

    explicit LineSigns(QStringView text)
        : first(text.isEmpty() ? char16_t(0) : text.front().unicode())
        , colons(text)
        , colon(!colons.isEmpty())
    { }
    bool startsWith(QStringView text, QLatin1StringView prefix) const
    {
        return first == prefix.front().unicode() && RunnerLine::hasPrefix(text, prefix);
    }
};

// RunnerLine::isUrgent() of a line without its prefix.
bool isUrgent(const QString& text, const LineSigns& signs)
{
    for (const char* prefix : {"[", "ARTWORK|", "PRELOAD|", "STATE|", "PREPARATION|"})
        if (signs.startsWith(text, QLatin1String(prefix)))
            return true;
    return signs.colon && signs.colons.markerIndex(text, QLatin1String("PROGRESS: ===== Batch")) >= 0;
}

// RunnerLine::isQuiet() of a line without its prefix: it takes the prefix
// off once more.
bool isQuiet(QStringView text)
{
    const QLatin1String console(RunnerLine::ConsolePrefix);
    if (RunnerLine::hasPrefix(text, console))
        text = text.sliced(console.size());
    const char16_t first = text.isEmpty() ? char16_t(0) : text.front().unicode();
    for (const char* prefix :
        {"ISSUE|", "ISSUE_RESOLVED|", "DRYRESOLVE|", "UPDATEDWRITE|", "DIAGNOSTIC|", "EXPERIENCE|"})
        if (first == uchar(prefix[0]) && RunnerLine::hasPrefix(text, QLatin1String(prefix)))
            return true;
    return false;
}

// Letters the text tests beyond the colon markers need, found in one pass
// (case-blind where their searches are; U+212A folds to k).
constexpr unsigned LetterY = 1u << 0;
constexpr unsigned LetterW = 1u << 1;
constexpr unsigned LetterK = 1u << 2;
constexpr unsigned LetterF = 1u << 3;
constexpr unsigned LetterZeng = 1u << 4; // 增
constexpr unsigned Digit4 = 1u << 5;

unsigned lettersIn(QStringView text)
{
    const char16_t* chars = text.utf16();
    const qsizetype size = text.size();
    unsigned found = 0;
    qsizetype at = 0;
#if defined(__SSE2__)
    // ASCII letters by their lower case: only it and the upper case turn
    // into it when 0x20 is set.
    __m128i y = _mm_setzero_si128();
    __m128i w = y;
    __m128i k = y;
    __m128i f = y;
    __m128i zeng = y;
    __m128i four = y;
    for (; at + 8 <= size; at += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi16(0x20));
        y = _mm_or_si128(y, _mm_cmpeq_epi16(lower, _mm_set1_epi16('y')));
        w = _mm_or_si128(w, _mm_cmpeq_epi16(lower, _mm_set1_epi16('w')));
        k = _mm_or_si128(
            k, _mm_or_si128(_mm_cmpeq_epi16(lower, _mm_set1_epi16('k')), _mm_cmpeq_epi16(v, _mm_set1_epi16(0x212A))));
        f = _mm_or_si128(f, _mm_cmpeq_epi16(lower, _mm_set1_epi16('f')));
        zeng = _mm_or_si128(zeng, _mm_cmpeq_epi16(v, _mm_set1_epi16(0x589E)));
        four = _mm_or_si128(four, _mm_cmpeq_epi16(v, _mm_set1_epi16('4')));
    }
    const auto any = [](__m128i seen) { return _mm_movemask_epi8(seen) != 0; };
    found = (any(y) ? LetterY : 0) | (any(w) ? LetterW : 0) | (any(k) ? LetterK : 0) | (any(f) ? LetterF : 0)
        | (any(zeng) ? LetterZeng : 0) | (any(four) ? Digit4 : 0);
#endif
    for (; at < size; ++at) {
        switch (chars[at]) {
        case u'y':
        case u'Y':
            found |= LetterY;
            break;
        case u'w':
        case u'W':
            found |= LetterW;
            break;
        case u'k':
        case u'K':
        case u'\u212A':
            found |= LetterK;
            break;
        case u'f':
        case u'F':
            found |= LetterF;
            break;
        case u'增':
            found |= LetterZeng;
            break;
        case u'4':
            found |= Digit4;
            break;
        default:
            break;
        }
    }
    return found;
}

bool containsDigits403(QStringView text, unsigned letters)
{
    if (!(letters & Digit4))
        return false;
    for (qsizetype at = RunnerLine::charIndex(text, u'4'); at >= 0; at = RunnerLine::charIndex(text, u'4', at + 1))
        if (RunnerLine::hasPrefix(text.sliced(at), QLatin1String("403")))
            return true;
    return false;
}

bool isNoLibraryAdditionsLine(const QString& text, unsigned letters)
{
    // "tracks already cached" with "library unchanged" hold a y and a k,
    // "pid incremental scan found no new or pending tracks" a w, a k and
    // an f, and both others 增.
    const bool english = (letters & LetterK) && ((letters & LetterY) || ((letters & LetterW) && (letters & LetterF)));
    if (!english && !(letters & LetterZeng))
        return false;
    return RunnerLine::isNoLibraryAdditionsLine(text);
}

// What the text tests find in a line no other test consumed.
void findInText(ParsedRunnerLine& parsed, ParsedRunnerLine::Details& details, const QString& line,
    const LineSigns& signs, unsigned letters)
{
    if (signs.colon) {
        const QLatin1String storeVersionMarker("PERSISTENT_STORE_VERSION_ERROR:");
        const qsizetype at = signs.colons.markerIndex(line, storeVersionMarker);
        if (at >= 0) {
            const QString message = line.mid(at + storeVersionMarker.size()).trimmed();
            if (!message.isEmpty())
                details.storeVersionMessage = message;
        }
        parsed.error = signs.colons.markerIndex(line, QLatin1String("ERROR:")) >= 0
            || signs.colons.markerIndex(line, QLatin1String("Error:")) >= 0;
    }
    // Digits have no other case.
    static const QStringMatcher searchRefused(QLatin1String("Search API 403"), Qt::CaseInsensitive);
    if (containsDigits403(line, letters) && searchRefused.indexIn(line) >= 0)
        details.networkIssue = QStringLiteral("Search API 403");
    else if (signs.colon)
        details.networkIssue = RunnerLine::backendSearchNetworkFailureReason(line, signs.colons);

    // Counters were read with the line; nothing else counts on such a line.
    if (signs.first == u'[')
        return;
    if (signs.colon)
        parsed.batch = RunnerLine::batchLine(line, signs.colons);
    if (signs.startsWith(line, QLatin1String("ARTWORK|")))
        parsed.artwork = ParsedRunnerLine::Artwork::shown;
    else if (signs.startsWith(line, QLatin1String("PRELOAD|")))
        parsed.artwork = ParsedRunnerLine::Artwork::preloaded;
}

// The tests after the payload tests, in the protocol's order; false: none
// consumed the line.
bool consume(ParsedRunnerLine& parsed, ParsedRunnerLine::Details& details, const QString& line, const LineSigns& signs)
{
    using Kind = ParsedRunnerLine::Kind;
    // Each test needs its line to start with one of these.
    if (signs.first != u'S' && signs.first != u'P' && signs.first != u'B' && signs.first != u'N')
        return false;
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
    if (RunnerLine::hasPrefix(line, QLatin1String("BATCH_ACTIVE|"))) {
        const QStringList fields = line.split(QLatin1Char('|'));
        return take(Kind::batchActive, fields.size() == 3 ? std::optional(fields[1]) : std::nullopt);
    }
    if (auto progress = BatchResolveProgress::parse(line))
        return take(Kind::batchProgress, std::move(*progress));
    if (RunnerLine::hasPrefix(line, QLatin1String("NETWORK_WAIT|"))) {
        const QStringList fields = line.split(QLatin1Char('|'));
        auto seconds = fields.size() == 3 ? RunnerLine::parseFiniteDouble(fields[2]) : std::nullopt;
        if (seconds && *seconds <= 0)
            seconds.reset();
        return take(Kind::networkWait, seconds);
    }
    return false;
}

// Steps 3 onwards of the protocol, for a line no payload consumed.
void parseAfterPayloads(ParsedRunnerLine& parsed, const QString& text, const LineSigns& signs)
{
    ParsedRunnerLine::Details details;
    if (signs.colon)
        details.proxyHint = RunnerLine::appleProxyHintReason(text, signs.colons);
    const unsigned letters = lettersIn(text);
    parsed.noLibraryAdditions = isNoLibraryAdditionsLine(text, letters);
    if (!consume(parsed, details, text, signs))
        findInText(parsed, details, text, signs, letters);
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
    ParsedRunnerLine parsed = parseText(text, text.size() != line.size());
    parsed.line = line;
    return parsed;
}

ParsedRunnerLine ParsedRunnerLine::parseText(const QString& text, bool prefixed)
{
    ParsedRunnerLine parsed;
    parsed.prefixed = prefixed;
    const LineSigns signs(text);
    parsed.urgent = isUrgent(text, signs);
    parsed.quiet = isQuiet(text);
    if (signs.first == u'[')
        parsed.counters = RunnerLine::progressCounters(text);
    if (signs.colon) {
        parsed.estimate = RunnerLine::estimatedRunTimeSeconds(text, signs.colons);
        parsed.written = signs.colons.markerIndex(text, QLatin1String(RunnerLine::MetadataWrittenNotice)) >= 0;
    }

    // The payload prefixes exclude one another.
    for (const auto& [prefix, kind] : {std::pair{RuntimeIssueEventPayload::Prefix, Kind::runtimeIssue},
             std::pair{ResolvedIssueEventPayload::Prefix, Kind::resolvedIssue},
             std::pair{RecentWriteEventPayload::Prefix, Kind::recentWrite},
             std::pair{DryRunResolveEventPayload::Prefix, Kind::dryRunResolve}}) {
        if (signs.startsWith(text, QLatin1String(prefix))) {
            parsed.kind = kind;
            return parsed;
        }
    }
    parseAfterPayloads(parsed, text, signs);
    return parsed;
}

QString ParsedRunnerLine::text() const
{
    return prefixed ? line.mid(qsizetype(qstrlen(RunnerLine::ConsolePrefix))) : line;
}

std::optional<ParsedRunnerLine> ParsedRunnerLine::parsePayloadBytes(QByteArrayView bytes)
{
    // The prefixes are ASCII, which UTF-8 keeps byte for byte, and no other
    // byte decodes to a colon.
    const QByteArrayView console(RunnerLine::ConsolePrefix);
    const bool prefixed = bytes.startsWith(console);
    const QByteArrayView text = prefixed ? bytes.sliced(console.size()) : bytes;
    if (text.isEmpty() || (text.front() != 'I' && text.front() != 'U' && text.front() != 'D'))
        return std::nullopt;
    for (const auto& [prefix, kind] : {std::pair{RuntimeIssueEventPayload::Prefix, Kind::runtimeIssue},
             std::pair{ResolvedIssueEventPayload::Prefix, Kind::resolvedIssue},
             std::pair{RecentWriteEventPayload::Prefix, Kind::recentWrite},
             std::pair{DryRunResolveEventPayload::Prefix, Kind::dryRunResolve}}) {
        const qsizetype size = qsizetype(std::strlen(prefix));
        if (text.size() < size || std::memcmp(text.data(), prefix, size_t(size)) != 0)
            continue;
        if (std::memchr(text.data(), ':', size_t(text.size())))
            return std::nullopt;
        ParsedRunnerLine parsed;
        parsed.kind = kind;
        parsed.prefixed = prefixed;
        parsed.quiet = true;
        return parsed;
    }
    return std::nullopt;
}

ParsedRunnerLine ParsedRunnerLine::withoutPayload() const
{
    ParsedRunnerLine rest = *this;
    rest.kind = Kind::text;
    const QString text = this->text();
    parseAfterPayloads(rest, text, LineSigns(text));
    return rest;
}

} // namespace sorvi
