/*
 * Turns one runner line into the ParsedRunnerLine that the tested code is expected to give.
 * parse() first fills the findings read on any line, then stops if a payload prefix stands at the
 * start. Otherwise parseAfterPayloads() lets consume() try the state and progress lines, and
 * findInText() runs only if none of them took the line. withoutPayload() enters at that second
 * stage for a payload line that is to be read as text. Some helpers, such as RunnerLine::isQuiet()
 * and RunnerLine::progressCounters(), are shared with the tested code, so a change to them moves
 * both sides at once.
 */
#pragma once

// The runner line tests as they read lines before they were gated on what a
// line holds: every search run over every line. The differential tests hold
// ParsedRunnerLine::parse() and the RunnerLine tests to these results.
#include "Common/AppLog.h"
#include "Common/DecimalInteger.h"
#include "Runner/ParsedRunnerLine.h"
#include "Runner/RunnerEventPayloads.h"

#include <QStringList>
#include <QStringMatcher>

#include <algorithm>
#include <cmath>

namespace sorvi::test::reference {

// Takes off one prefix at most: of a doubled prefix, the second stays in the text.
inline QString withoutConsolePrefix(const QString& line)
{
    static const QLatin1String prefix(RunnerLine::ConsolePrefix);
    return line.startsWith(prefix) ? line.mid(prefix.size()) : line;
}

// Gives the index just past the run of decimal digits, of any script, that starts at the given
// place. With no digit there it returns that same index, which batchLine() takes as "no number".
inline qsizetype decimalDigitsEnd(QStringView text, qsizetype at)
{
    while (at < text.size()) {
        if (text[at] >= u'0' && text[at] <= u'9') {
            ++at;
            continue;
        }
        // A digit beyond the basic plane takes two units, which are read as one character and
        // stepped over together. A lone surrogate is no digit and ends the run.
        const bool pair = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
        if (!QChar::isDigit(c))
            break;
        at += pair ? 2 : 1;
    }
    return at;
}

// Gives the index of the first character that is not blank, or the given place itself if there is
// no blank, so callers can demand at least one. Going unit by unit is enough, as no separator lies
// beyond the basic plane.
inline qsizetype blanksEnd(QStringView text, qsizetype at)
{
    while (at < text.size()) {
        const char16_t c = text[at].unicode();
        const auto category = QChar::category(c);
        // U+0085 and U+180E are in none of the separator categories and are named one by one.
        // U+00A0 is a Separator_Space, so it counts as a blank.
        const bool blank = (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0x180E || category == QChar::Separator_Space
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        if (!blank)
            break;
        ++at;
    }
    return at;
}

// Compiled once, on first use. Group 1 is the number and group 2 the unit. Callers must check the
// optional before using the expression.
inline const std::optional<QRegularExpression>& estimatedRunTimeRegex()
{
    static const auto expression = makeRegularExpression(
        QStringLiteral(R"(Estimated run time:\s+([0-9]+(?:\.[0-9]+)?)\s+(seconds?|minutes?|hours?))"),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

// One prepared matcher shared by isUrgent() and batchLine(). It compares case exactly and finds
// the header anywhere in a line.
inline const QStringMatcher& batchHeaderFinder()
{
    static const QStringMatcher finder(QLatin1String("PROGRESS: ===== Batch"));
    return finder;
}

inline bool startsWithAny(const QString& line, std::initializer_list<const char*> prefixes)
{
    // Every line is tested: most differ from every prefix at the first
    // character, which is looked at before any comparison.
    if (line.isEmpty())
        return false;
    // front() needs at least one character, so the empty line has to be gone by now.
    const char16_t first = line.front().unicode();
    for (const char* prefix : prefixes)
        if (first == char16_t(uchar(prefix[0])) && line.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

// Reads six fields: the marker, the key, the stage, done, total and the elapsed seconds.
// "BATCH_PROGRESS|k1|catalog|5|10|3" gives key k1, stage catalog, 5 of 10 and 3 seconds. One bad
// field refuses the whole line.
inline std::optional<BatchResolveProgress> batchResolveProgress(const QString& line)
{
    if (!line.startsWith(QLatin1String("BATCH_PROGRESS|")))
        return std::nullopt;
    // Views into the line: only the key is copied.
    const QList<QStringView> fields = QStringView(line).split(QLatin1Char('|'));
    // The count must be exact: a seventh field, as in "BATCH_PROGRESS|k1|tracks|5|10|3.5|x",
    // refuses the line, and so would a key with a bar in it.
    if (fields.size() != 6 || fields[0] != QLatin1String("BATCH_PROGRESS"))
        return std::nullopt;
    // Stays empty for any other stage name, which the joint check below then refuses.
    std::optional<BatchResolveProgress::Stage> stage;
    if (fields[2] == QLatin1String("catalog"))
        stage = BatchResolveProgress::Stage::catalog;
    else if (fields[2] == QLatin1String("tracks"))
        stage = BatchResolveProgress::Stage::tracks;
    const auto done = parseDecimalInteger(fields[3]);
    const auto total = parseDecimalInteger(fields[4]);
    const auto elapsed = RunnerLine::parseFiniteDouble(fields[5]);
    if (!stage || !done || !total || !elapsed)
        return std::nullopt;
    // Within the signed 64-bit range: -2^63 is exact, 2^63 is not in it.
    const double truncated = std::trunc(*elapsed);
    // Casting a double that qint64 cannot hold is undefined, so the range is checked before the
    // cast. 1e30 seconds gives no progress at all, not a capped value.
    if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        return std::nullopt;
    return BatchResolveProgress{fields[1].toString(), *stage, *done, *total, qint64(truncated)};
}

// Takes the whole line and strips it here. A console prefix such as "[Sorvi] " starts with a
// bracket itself, so without the stripping every prefixed line would count as urgent. The batch
// header may stand anywhere, the other markers only at the start.
inline bool isUrgent(const QString& line)
{
    const QString stripped = withoutConsolePrefix(line);
    return startsWithAny(stripped, {"[", "ARTWORK|", "PRELOAD|", "STATE|", "PREPARATION|"})
        || batchHeaderFinder().indexIn(stripped) >= 0;
}

// Gives the estimate in seconds: "Estimated run time: 1.5 Hours" is 1.5 * 3600 = 5400. Cheap
// checks rule out most lines first; then plain ASCII is read by hand, and the regular expression
// handles other text and whatever the hand reading could not settle.
inline std::optional<double> estimatedRunTimeSeconds(const QString& line)
{
    // Every line is tested: the words stand before a colon (on plain ASCII
    // text, case folding beyond it is left to the expression). "run time:"
    // has no letter with a case beyond ASCII, so other text must hold it.
    static const QLatin1String words("estimated run time");
    static const QStringMatcher runTime(QLatin1String("run time:"), Qt::CaseInsensitive);
    if (!line.contains(QLatin1Char(':')))
        return std::nullopt;
    const bool ascii = std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() < 0x80; });
    bool mayMatch = !ascii && runTime.indexIn(line) >= 0;
    // The first colon after the words (an earlier colon, one too near the
    // start for them, is passed over).
    qsizetype colon = line.indexOf(QLatin1Char(':'), words.size());
    // The words are 18 characters long and the search starts at index 18, so the slice never
    // begins before the line does. In "a:Estimated run time: 2 minutes" the colon at 1 is skipped,
    // and the one at 20 has the words in front of it, from 2 to 19.
    while (!mayMatch && colon >= 0) {
        mayMatch
            = QStringView(line).sliced(colon - words.size(), words.size()).compare(words, Qt::CaseInsensitive) == 0;
        if (!mayMatch)
            colon = line.indexOf(QLatin1Char(':'), colon + 1);
    }
    if (!mayMatch)
        return std::nullopt;
    // Plain ASCII text read by hand where the words first stand, as the
    // expression reads it there; the expression takes what this leaves.
    std::optional<std::pair<QStringView, QStringView>> found;
    // For ASCII text only the loop above can set mayMatch, so colon is valid here and stands right
    // behind the words.
    if (ascii) {
        const QStringView text(line);
        const qsizetype number = blanksEnd(text, colon + 1);
        qsizetype at = number;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
            ++at;
        const qsizetype integerEnd = at;
        // A dot belongs to the number only with a digit after it, as in the expression. "2.
        // minutes" stops at the dot, where no blank follows, so the hand reading finds nothing.
        if (at + 1 < text.size() && text[at] == u'.' && text[at + 1] >= u'0' && text[at + 1] <= u'9') {
            at += 2;
            while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
                ++at;
        }
        const qsizetype unit = blanksEnd(text, at);
        // The expression's demands: a blank after the colon, at least one digit, and a blank
        // before the unit.
        if (number > colon + 1 && integerEnd > number && unit > at) {
            // The singular also covers the plural, as only the start is compared. The unit's view
            // runs on to the end of the line, which does no harm because it is again tested only
            // by its start.
            for (const char* name : {"second", "minute", "hour"})
                if (text.sliced(unit).startsWith(QLatin1String(name), Qt::CaseInsensitive))
                    found = std::pair{text.sliced(number, at - number), text.sliced(unit)};
        }
    }
    // Declared outside the block because found keeps views that this match hands out, and they are
    // read after the block ends.
    QRegularExpressionMatch match;
    if (!found) {
        const auto& expression = estimatedRunTimeRegex();
        if (!expression)
            return std::nullopt;
        // Searches the whole line again: in "Estimated run time:5 minutes Estimated run time: 3
        // hours" the first words have no blank behind the colon, but the second ones give 3 hours.
        match = expression->match(line);
        if (!match.hasMatch())
            return std::nullopt;
        found = std::pair{match.capturedView(1), match.capturedView(2)};
    }
    const auto value = RunnerLine::parseFiniteDouble(found->first);
    if (!value)
        return std::nullopt;
    if (found->second.startsWith(QLatin1String("hour"), Qt::CaseInsensitive))
        return *value * 3600;
    if (found->second.startsWith(QLatin1String("minute"), Qt::CaseInsensitive))
        return *value * 60;
    // Both routes let only three units through, so what is neither hours nor minutes is seconds.
    return *value;
}

// Gives the last item of the batch and the total: "PROGRESS: ===== Batch 11-20/50" is {20, 50}.
inline std::optional<std::pair<int, int>> batchLine(const QString& line)
{
    // The header only lets the line in. The numbers come from the first well-formed "Batch" in the
    // line, wherever that stands.
    if (batchHeaderFinder().indexIn(line) < 0)
        return std::nullopt;
    // The first "Batch <first>-<last>/<total>" in the line, in one scan.
    const QStringView text(line);
    const QLatin1String word("Batch");
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype first = blanksEnd(text, at + word.size());
        // At least one blank must follow the word. A malformed "Batch" is not the end: the loop
        // goes on to the next one.
        if (first == at + word.size())
            continue;
        // The first number must be there and end at a dash, but its value is not used.
        const qsizetype dash = decimalDigitsEnd(text, first);
        if (dash == first || dash == text.size() || text[dash] != u'-')
            continue;
        const qsizetype slash = decimalDigitsEnd(text, dash + 1);
        if (slash == dash + 1 || slash == text.size() || text[slash] != u'/')
            continue;
        const qsizetype end = decimalDigitsEnd(text, slash + 1);
        if (end == slash + 1)
            continue;
        // A last number that cannot be read counts as 0, while an unreadable total below gives no
        // batch at all.
        const int last = RunnerLine::parseInteger(text.sliced(dash + 1, slash - dash - 1)).value_or(0);
        const auto total = RunnerLine::parseInteger(text.sliced(slash + 1, end - slash - 1));
        // Ends the search and does not try a later "Batch": "Batch 1-2/0" gives nothing.
        if (!total || *total <= 0)
            return std::nullopt;
        // Caps the last item at the total, so progress cannot pass the end: "Batch 41-60/50" gives
        // {50, 50}.
        return std::pair{std::min(last, *total), *total};
    }
    return std::nullopt;
}

// The reason is everything behind the marker, with blanks cut off: "x apple_cn_proxy_hint:a:b"
// gives "a:b". A marker followed only by blanks gives nothing.
inline std::optional<QString> appleProxyHintReason(const QString& line)
{
    static const QLatin1String marker("apple_cn_proxy_hint:");
    static const QStringMatcher finder(marker, Qt::CaseInsensitive);
    // The colon has no other case: a line without one is passed over
    // before the slower case-folding search.
    if (!line.contains(QLatin1Char(':')) || finder.indexIn(line) < 0)
        return std::nullopt;
    const QString trimmed = line.trimmed();
    // Searched again because trimming can shift the marker. It is still found, as the marker
    // neither starts nor ends with a blank.
    const qsizetype at = trimmed.indexOf(marker, 0, Qt::CaseInsensitive);
    const QString reason = trimmed.mid(at + marker.size()).trimmed();
    return reason.isEmpty() ? std::nullopt : std::optional(reason);
}

// Gives the reason, in its own case, if it speaks of a network failure. Replies that mean the
// backend did answer are ruled out first, and the order matters: "track not found (HTTP 404)" also
// holds "http ", and "backend not configured, timeout" also holds "timeout".
inline std::optional<QString> backendSearchNetworkFailureReason(const QString& line)
{
    static const QLatin1String marker("Backend search skipped/failed:");
    static const QStringMatcher finder(marker, Qt::CaseInsensitive);
    const qsizetype at = line.contains(QLatin1Char(':')) ? finder.indexIn(line) : -1;
    if (at < 0)
        return std::nullopt;
    const QString reason = line.mid(at + marker.size()).trimmed();
    if (reason.isEmpty())
        return std::nullopt;
    // ASCII, the usual case, is compared case-blind in place; other text is
    // lowered first, as lowering can change more than its letters' case.
    const bool ascii = std::all_of(reason.cbegin(), reason.cend(), [](QChar c) { return c.unicode() < 0x80; });
    // Kept as a variable of its own because lower is only a view into it.
    const QString lowered = ascii ? QString() : reason.toLower();
    const QStringView lower = ascii ? QStringView(reason) : QStringView(lowered);
    const Qt::CaseSensitivity cs = ascii ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Only counts at the start of the reason, whereas the answers below count anywhere in it.
    if (lower.startsWith(QLatin1String("track not found (http 404)"), cs))
        return std::nullopt;
    for (const char* answer :
        {"backend not configured", "no track match in backend album", "missing track number in backend response"})
        if (lower.contains(QLatin1String(answer), cs))
            return std::nullopt;
    // "temporar" covers both temporary and temporarily. The lowered text is compared as it is, so
    // "Ünreachable" does not count as "unreachable".
    for (const char* word : {"http ", "network/ssl error", "timed out", "timeout", "connection", "tls", "temporar",
             "unreachable", "refused"})
        if (lower.contains(QLatin1String(word), cs))
            return reason;
    return std::nullopt;
}

// What the text tests find in a line no other test consumed.
inline void findInText(ParsedRunnerLine& parsed, ParsedRunnerLine::Details& details, const QString& line)
{
    static const QLatin1String storeVersionMarker("PERSISTENT_STORE_VERSION_ERROR:");
    static const QStringMatcher storeVersionFinder(storeVersionMarker);
    const qsizetype at = storeVersionFinder.indexIn(line);
    if (at >= 0) {
        // The message is the rest of the line. If that is blank, the field stays empty, as if
        // there were no marker.
        const QString message = line.mid(at + storeVersionMarker.size()).trimmed();
        if (!message.isEmpty())
            details.storeVersionMessage = message;
    }
    static const QStringMatcher upperError(QLatin1String("ERROR:"));
    static const QStringMatcher error(QLatin1String("Error:"));
    // Two spellings count, each with its colon: "error: z" and "ERROR :" are not errors here.
    parsed.error = upperError.indexIn(line) >= 0 || error.indexIn(line) >= 0;
    static const QStringMatcher searchRefused(QLatin1String("Search API 403"), Qt::CaseInsensitive);
    // Comes before the backend search, so a line that holds both reports the 403.
    if (searchRefused.indexIn(line) >= 0)
        details.networkIssue = QStringLiteral("Search API 403");
    else
        details.networkIssue = backendSearchNetworkFailureReason(line);

    // Counters were read with the line; nothing else counts on such a line.
    if (line.startsWith(QLatin1Char('[')))
        return;
    // The console prefix is already off here, so "[Sorvi] PRELOAD|x" gets this far, while
    // "[ARTWORK|x" has left above.
    parsed.batch = batchLine(line);
    if (line.startsWith(QLatin1String("ARTWORK|")))
        parsed.artwork = ParsedRunnerLine::Artwork::shown;
    else if (line.startsWith(QLatin1String("PRELOAD|")))
        parsed.artwork = ParsedRunnerLine::Artwork::preloaded;
}

// The tests after the payload tests, in the protocol's order; false: none
// consumed the line.
inline bool consume(ParsedRunnerLine& parsed, ParsedRunnerLine::Details& details, const QString& line)
{
    using Kind = ParsedRunnerLine::Kind;
    // Records the kind and its payload and returns true, so a test can return it directly. Without
    // a second argument the payload is the empty alternative.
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
        // A line with the wrong number of fields is still consumed, only without a key:
        // "BATCH_ACTIVE|k1|x" gives k1, "BATCH_ACTIVE|k1" none.
        return take(Kind::batchActive, fields.size() == 3 ? std::optional(fields[1]) : std::nullopt);
    }
    // A malformed line is not consumed here, unlike one of the kinds above and below, and goes on
    // to the text tests.
    if (auto progress = batchResolveProgress(line))
        return take(Kind::batchProgress, std::move(*progress));
    if (line.startsWith(QLatin1String("NETWORK_WAIT|"))) {
        const QStringList fields = line.split(QLatin1Char('|'));
        auto seconds = fields.size() == 3 ? RunnerLine::parseFiniteDouble(fields[2]) : std::nullopt;
        // A wait of zero or less counts as unknown: "NETWORK_WAIT|rate|-5" is a network wait
        // without seconds.
        if (seconds && *seconds <= 0)
            seconds.reset();
        return take(Kind::networkWait, seconds);
    }
    return false;
}

// Steps 3 onwards of the protocol, for a line no payload consumed.
inline void parseAfterPayloads(ParsedRunnerLine& parsed, const QString& text)
{
    ParsedRunnerLine::Details details;
    // The proxy hint and the flag below are read before consume(), so a consumed line has them
    // too.
    details.proxyHint = appleProxyHintReason(text);
    parsed.noLibraryAdditions = RunnerLine::isNoLibraryAdditionsLine(text);
    if (!consume(parsed, details, text))
        findInText(parsed, details, text);
    // Details are allocated only when there is something in them; a null pointer means nothing was
    // found.
    if (!std::holds_alternative<std::monostate>(details.payload) || details.proxyHint || details.storeVersionMessage
        || details.networkIssue)
        parsed.details = std::make_shared<const ParsedRunnerLine::Details>(std::move(details));
}

// The text must be the line without its console prefix, since the two lengths decide the prefixed
// flag below.
inline ParsedRunnerLine parse(const QString& line, const QString& text)
{
    ParsedRunnerLine parsed;
    parsed.line = line;
    parsed.prefixed = text.size() != line.size();
    parsed.urgent = isUrgent(line);
    parsed.quiet = RunnerLine::isQuiet(text);
    parsed.counters = RunnerLine::progressCounters(text);
    parsed.estimate = estimatedRunTimeSeconds(text);
    static const QStringMatcher writtenNotice{QLatin1String(RunnerLine::MetadataWrittenNotice)};
    parsed.written = writtenNotice.indexIn(text) >= 0;

    // The payload prefixes exclude one another.
    for (const auto& [prefix, kind] :
        {std::pair{RuntimeIssueEventPayload::Prefix, ParsedRunnerLine::Kind::runtimeIssue},
            std::pair{ResolvedIssueEventPayload::Prefix, ParsedRunnerLine::Kind::resolvedIssue},
            std::pair{RecentWriteEventPayload::Prefix, ParsedRunnerLine::Kind::recentWrite},
            std::pair{DryRunResolveEventPayload::Prefix, ParsedRunnerLine::Kind::dryRunResolve}}) {
        // A payload line leaves here with no details, batch or error, but keeps what was read
        // above: "ISSUE|e30= Estimated run time: 2 minutes" still has its estimate of 120 seconds.
        if (text.startsWith(QLatin1String(prefix))) {
            parsed.kind = kind;
            return parsed;
        }
    }
    parseAfterPayloads(parsed, text);
    return parsed;
}

// Reads a payload line as if its prefix meant nothing. The findings of the first stage are kept
// from the copy, and only the second stage runs.
inline ParsedRunnerLine withoutPayload(const ParsedRunnerLine& line)
{
    ParsedRunnerLine rest = line;
    // Reset first, because consume() sets the kind only when it takes the line.
    rest.kind = ParsedRunnerLine::Kind::text;
    parseAfterPayloads(rest, line.text());
    return rest;
}

} // namespace sorvi::test::reference
