/*
 * Turns the runner's text lines into typed values: preparation and batch progress, counters, run
 * time estimates, failure reasons and simple yes or no findings. A line that does not fit a form
 * gives an empty optional. Since lines are tested against many forms, cheap checks on the first
 * character, a prefix or a colon come before splitting, searching or the regular expression.
 * LineColons records the colons of a text once, and the overloads that take it let several tests
 * share that scan; it must have been built from the same line that is passed with it.
 */
#include "Runner/RunnerOutputProtocol.h"

#include "Common/AppLog.h"
#include "Common/DecimalInteger.h"

#include <QStringList>
#include <QStringMatcher>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace sorvi {
namespace {

// The end of the decimal digits from at, any script's (as \d reads them
// with Unicode properties; such a number then reads as 0).
qsizetype decimalDigitsEnd(QStringView text, qsizetype at)
{
    while (at < text.size()) {
        if (text[at] >= u'0' && text[at] <= u'9') {
            ++at;
            continue;
        }
        // A digit beyond the basic plane takes two UTF-16 units; both are read as one character
        // and stepped over together, so the returned end never splits a pair.
        const bool pair = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
        if (!QChar::isDigit(c))
            break;
        at += pair ? 2 : 1;
    }
    return at;
}

// The end of the blanks from at, as \s reads them with Unicode properties:
// separators, the controls from tab to carriage return, next line, and the
// Mongolian vowel separator (a blank in older Unicode, still one to \s).
qsizetype blanksEnd(QStringView text, qsizetype at)
{
    while (at < text.size()) {
        const char16_t c = text[at].unicode();
        const auto category = QChar::category(c);
        const bool blank = (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0x180E || category == QChar::Separator_Space
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        if (!blank)
            break;
        ++at;
    }
    return at;
}

const std::optional<QRegularExpression>& estimatedRunTimeRegex()
{
    // Built on the first call and kept. Group 1 is the number and group 2 the unit; the caller
    // must check that the optional holds an expression.
    static const auto expression = makeRegularExpression(
        QStringLiteral(R"(Estimated run time:\s+([0-9]+(?:\.[0-9]+)?)\s+(seconds?|minutes?|hours?))"),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

// Characters outside A to Z come back unchanged, including those beyond ASCII.
char16_t asciiFolded(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// text.compare(ascii, Qt::CaseInsensitive) == 0 for an ASCII marker, without
// the general comparison's call per character.
bool equalsFolded(QStringView text, QLatin1StringView ascii)
{
    if (text.size() != ascii.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Some characters beyond ASCII fold to an ASCII letter, such as the long s (U+017F) to
        // "s", so they need the full folding to compare as Qt does.
        const char16_t folded = c < 0x80 ? asciiFolded(c) : char16_t(QChar::toCaseFolded(c));
        if (folded != asciiFolded(uchar(ascii[i].toLatin1())))
            return false;
    }
    return true;
}

bool startsWithFolded(QStringView text, QLatin1StringView ascii)
{
    // The size test must come first, as first() needs that many characters to be there.
    return text.size() >= ascii.size() && equalsFolded(text.first(ascii.size()), ascii);
}

// Searched through LineColons::markerIndex(), which works only for markers that contain a colon.
const QLatin1String batchHeader("PROGRESS: ===== Batch");

// The fields between bars, as QStringView::split() cuts them; false unless
// there are exactly as many as fields holds.
template <std::size_t N> bool splitFields(QStringView line, std::array<QStringView, N>& fields)
{
    std::size_t count = 0;
    for (qsizetype from = 0;;) {
        const qsizetype bar = line.indexOf(u'|', from);
        // Checked before the store, so a line with more fields than the array holds is refused
        // without writing past its end.
        if (count == N)
            return false;
        // Empty fields are kept: "a||b" cuts into "a", an empty view and "b". The views point into
        // the line and must not outlive it.
        fields[count++] = line.sliced(from, (bar < 0 ? line.size() : bar) - from);
        if (bar < 0)
            return count == N;
        from = bar + 1;
    }
}

bool startsWithAny(const QString& line, std::initializer_list<const char*> prefixes)
{
    // Every line is tested: most differ from every prefix at the first
    // character, which is looked at before any comparison.
    if (line.isEmpty())
        return false;
    // Expects non-empty prefixes, since the first byte of each is compared before the whole.
    const char16_t first = line.front().unicode();
    for (const char* prefix : prefixes)
        if (first == char16_t(uchar(prefix[0])) && line.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

} // namespace

std::optional<LibraryPreparationProgress::Phase> preparationPhaseFromRawValue(const QString& raw)
{
    using P = LibraryPreparationProgress::Phase;
    // The inverse of rawValue(), made by trying each listed phase. A phase missing from this list
    // would still be written by rawValue() but not be recognised when read.
    for (P phase : {P::snapshot, P::verify_snapshot, P::tracks, P::albums, P::siblings, P::ready})
        if (rawValue(phase) == raw)
            return phase;
    return std::nullopt;
}

QString rawValue(LibraryPreparationProgress::Phase phase)
{
    using P = LibraryPreparationProgress::Phase;
    switch (phase) {
    case P::snapshot:
        return QStringLiteral("snapshot");
    case P::verify_snapshot:
        return QStringLiteral("verify_snapshot");
    case P::tracks:
        return QStringLiteral("tracks");
    case P::albums:
        return QStringLiteral("albums");
    case P::siblings:
        return QStringLiteral("siblings");
    case P::ready:
        return QStringLiteral("ready");
    }
    // Reached only by a value outside the cases above, which yields a null string.
    return {};
}

std::optional<LibraryPreparationProgress> LibraryPreparationProgress::parse(const QString& line)
{
    // Every line is tried: only those of the kind are split.
    if (!RunnerLine::hasPrefix(line, QLatin1String("PREPARATION|")))
        return std::nullopt;
    // For example, "PREPARATION|tracks|40|200" gives the phase tracks with 40 of 200 completed.
    const QStringList fields = line.split(QLatin1Char('|'));
    if (fields.size() != 4 || fields[0] != QLatin1String("PREPARATION"))
        return std::nullopt;
    const auto phase = preparationPhaseFromRawValue(fields[1]);
    const auto completed = RunnerLine::parseInteger(fields[2]);
    const auto total = RunnerLine::parseInteger(fields[3]);
    // Keeps 0 <= completed <= total for whoever uses the result: "0|0" passes, while "201|200" and
    // negative counts are refused.
    if (!phase || !completed || !total || *completed < 0 || *total < 0 || *completed > *total)
        return std::nullopt;
    return LibraryPreparationProgress{*phase, *completed, *total};
}

QString rawValue(BatchResolveProgress::Stage stage)
{
    return stage == BatchResolveProgress::Stage::catalog ? QStringLiteral("catalog") : QStringLiteral("tracks");
}

std::optional<BatchResolveProgress> BatchResolveProgress::parse(const QString& line)
{
    if (!RunnerLine::hasPrefix(line, QLatin1String("BATCH_PROGRESS|")))
        return std::nullopt;
    // Views into the line: only the key is copied.
    std::array<QStringView, 6> fields;
    // For example, "BATCH_PROGRESS|k|tracks|3|10|12.7" has the key "k", the stage tracks, 3 of 10
    // done and 12 as the elapsed value. One bar more or less refuses the line.
    if (!splitFields(line, fields) || fields[0] != QLatin1String("BATCH_PROGRESS"))
        return std::nullopt;
    // Stays empty for any other stage name, which refuses the line below.
    std::optional<Stage> stage;
    if (fields[2] == QLatin1String("catalog"))
        stage = Stage::catalog;
    else if (fields[2] == QLatin1String("tracks"))
        stage = Stage::tracks;
    const auto done = parseDecimalInteger(fields[3]);
    const auto total = parseDecimalInteger(fields[4]);
    const auto elapsed = RunnerLine::parseFiniteDouble(fields[5]);
    if (!stage || !done || !total || !elapsed)
        return std::nullopt;
    // Within the signed 64-bit range: -2^63 is exact, 2^63 is not in it.
    const double truncated = std::trunc(*elapsed);
    // Tested before the conversion, because casting a double outside the range of qint64 is
    // undefined behaviour.
    if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        return std::nullopt;
    return BatchResolveProgress{fields[1].toString(), *stage, *done, *total, qint64(truncated)};
}

namespace RunnerLine {

LineColons::LineColons(QStringView text)
{
    // Positions are collected in ascending order, which markerIndex() relies on to stop early.
    for (qsizetype at = charIndex(text, u':'); at >= 0; at = charIndex(text, u':', at + 1))
        m_at.append(at);
}

// Lays the marker's first colon over each colon of the text and compares only there. With
// "PROGRESS: ===== Batch" (colon at 8) in "12:00 PROGRESS: ===== Batch 1-8/20", the colon at 2
// would start the marker at -6 and is skipped; the one at 14 gives 6, the result.
qsizetype LineColons::markerIndex(QStringView text, QLatin1StringView marker, Qt::CaseSensitivity cs) const
{
    if (m_at.isEmpty())
        return -1;
    const auto* colonIn = static_cast<const char*>(std::memchr(marker.data(), ':', size_t(marker.size())));
    // A marker without a colon has nothing to line up, so passing one breaks the precondition.
    Q_ASSERT(colonIn);
    const qsizetype colonAt = qsizetype(colonIn - marker.data());
    const char16_t last = colonAt > 0 ? uchar(marker[colonAt - 1].toLatin1()) : 0;
    for (const qsizetype colon : m_at) {
        const qsizetype at = colon - colonAt;
        if (at < 0)
            continue;
        // Later colons leave even less room after them, so the search can end here.
        if (text.size() - at < marker.size())
            return -1;
        // The character before the colon tells most places apart at once
        // (one beyond ASCII is left to the whole comparison).
        if (colonAt > 0) {
            const char16_t c = text[colon - 1].unicode();
            if (cs == Qt::CaseSensitive ? c != last : c < 0x80 && asciiFolded(c) != asciiFolded(last))
                continue;
        }
        const QStringView candidate = text.sliced(at, marker.size());
        // The case-blind branch accepts only ASCII markers, as equalsFolded() does.
        if (cs == Qt::CaseSensitive ? hasPrefix(candidate, marker) : equalsFolded(candidate, marker))
            return at;
    }
    return -1;
}

qsizetype charIndex(QStringView text, char16_t c, qsizetype from)
{
    // Covers an empty text and a search resumed after a colon that was the last character.
    if (from >= text.size())
        return -1;
    const char16_t* found = QtPrivate::qustrchr(text.sliced(from), c);
    // qustrchr() reports a miss by returning the end of the text, not null. The index returned
    // counts from the start of the whole text, not from the position searched from.
    return found == text.utf16() + text.size() ? -1 : qsizetype(found - text.utf16());
}

bool hasPrefix(QStringView text, QLatin1StringView prefix)
{
    // Without this test the loop would read past a text shorter than the prefix.
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (text[i].unicode() != uchar(prefix[i].toLatin1()))
            return false;
    return true;
}

QString withoutConsolePrefix(const QString& line)
{
    static const QLatin1String prefix(ConsolePrefix);
    // Takes off one prefix at most; a line without it is returned as it is.
    return hasPrefix(line, prefix) ? line.mid(prefix.size()) : line;
}

bool isUrgent(const QString& line)
{
    const QString stripped = withoutConsolePrefix(line);
    // The first list matches only at the start of the line, while the batch heading counts
    // wherever it stands in it.
    return startsWithAny(stripped, {"[", "ARTWORK|", "PRELOAD|", "STATE|", "PREPARATION|"})
        || LineColons(stripped).markerIndex(stripped, batchHeader) >= 0;
}

bool isQuiet(const QString& line)
{
    // The prefixes are tested after the console prefix is removed, so a line gives the same answer
    // with or without it.
    return startsWithAny(withoutConsolePrefix(line),
        {"ISSUE|", "ISSUE_RESOLVED|", "DRYRESOLVE|", "UPDATEDWRITE|", "DIAGNOSTIC|", "EXPERIENCE|"});
}

std::optional<int> parseInteger(QStringView field)
{
    if (field.isEmpty())
        return std::nullopt;
    // One leading sign is allowed, and the next test refuses a sign with nothing after it.
    qsizetype start = (field[0] == QLatin1Char('+') || field[0] == QLatin1Char('-')) ? 1 : 0;
    if (start == field.size())
        return std::nullopt;
    // toInt() would also accept blanks around the number, so the characters are checked first.
    for (qsizetype i = start; i < field.size(); ++i)
        if (field[i] < QLatin1Char('0') || field[i] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const int value = field.toInt(&ok);
    // Digits that do not fit an int, such as "2147483648", give an empty result and not a clamped
    // value.
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<double> parseFiniteDouble(QStringView field)
{
    // toDouble() would skip blanks around the number.
    if (field.isEmpty() || field.front().isSpace() || field.back().isSpace())
        return std::nullopt;
    // The usual "-ddd.ddd" of at most 15 digits in one exact division: both
    // operands are exact doubles, so the quotient is rounded as toDouble()
    // rounds the text.
    {
        qsizetype at = field.front() == u'-' ? 1 : 0;
        qint64 digits = 0;
        int count = 0;
        // -1 until a point is seen, then the number of digits after it. "12.5" ends with digits
        // 125 and fraction 1, giving 125 / 10.
        int fraction = -1;
        for (; at < field.size(); ++at) {
            const char16_t c = field[at].unicode();
            if (c >= u'0' && c <= u'9') {
                digits = digits * 10 + (c - u'0');
                if (++count > 15)
                    break;
                if (fraction >= 0)
                    ++fraction;
            } else if (c == u'.' && fraction < 0 && count > 0) {
                fraction = 0;
            } else {
                break;
            }
        }
        if (at == field.size() && count > 0 && fraction != 0) {
            static constexpr double powers[]
                = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            const double value = double(digits) / powers[std::max(fraction, 0)];
            // The sign is put on the double and not on the integer, so "-0" keeps its negative
            // zero.
            return field.front() == u'-' ? -value : value;
        }
    }
    bool ok = false;
    const double value = field.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::pair<int, int>> progressCounters(const QString& line)
{
    // Every line is tested: "[done/total]" at the start, in one scan.
    if (!line.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const QStringView text(line);
    // In "[12/340] Title" the digits from 1 end at the slash, 3, and those from 4 at the bracket,
    // 7, giving 12 and 340. An end equal to its start means no digits were there.
    const qsizetype slash = decimalDigitsEnd(text, 1);
    if (slash == 1 || slash == text.size() || text[slash] != u'/')
        return std::nullopt;
    const qsizetype close = decimalDigitsEnd(text, slash + 1);
    if (close == slash + 1 || close == text.size() || text[close] != u']')
        return std::nullopt;
    // A number that is well formed but unreadable as an int, too large or in another script's
    // digits, counts as 0 and the line is still taken as a progress line.
    return std::pair{parseInteger(text.sliced(1, slash - 1)).value_or(0),
        parseInteger(text.sliced(slash + 1, close - slash - 1)).value_or(0)};
}

std::optional<double> estimatedRunTimeSeconds(const QString& line)
{
    return estimatedRunTimeSeconds(line, LineColons(line));
}

std::optional<double> estimatedRunTimeSeconds(const QString& line, const LineColons& colons)
{
    // Every line is tested: the words stand before a colon (on plain ASCII
    // text, case folding beyond it is left to the expression). "run time:"
    // has no letter with a case beyond ASCII, so other text must hold it.
    static const QLatin1String words("estimated run time");
    static const QStringMatcher runTime(QLatin1String("run time:"), Qt::CaseInsensitive);
    if (colons.isEmpty())
        return std::nullopt;
    const bool ascii = QtPrivate::isAscii(QStringView(line));
    bool mayMatch = !ascii && runTime.indexIn(line) >= 0;
    // The first colon after the words (an earlier colon, one too near the
    // start for them, is passed over).
    qsizetype colon = -1;
    // The words are 18 characters long, so a colon at an index below 18 cannot have them before
    // it.
    for (const qsizetype at : colons.positions()) {
        if (at < words.size())
            continue;
        if (equalsFolded(QStringView(line).sliced(at - words.size(), words.size()), words)) {
            colon = at;
            // For text beyond ASCII this only lets the expression run; the position found is used
            // by the ASCII branch alone.
            mayMatch = true;
            break;
        }
    }
    if (!mayMatch)
        return std::nullopt;
    // Plain ASCII text read by hand where the words first stand, as the
    // expression reads it there; the expression takes what this leaves.
    std::optional<std::pair<QStringView, QStringView>> found;
    if (ascii) {
        const QStringView text(line);
        // On ASCII text only the loop above can have set mayMatch, so colon is a real position
        // here.
        const qsizetype number = blanksEnd(text, colon + 1);
        qsizetype at = number;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
            ++at;
        const qsizetype integerEnd = at;
        // The point belongs to the number only when a digit follows it, as in the expression.
        if (at + 1 < text.size() && text[at] == u'.' && text[at + 1] >= u'0' && text[at + 1] <= u'9') {
            at += 2;
            while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
                ++at;
        }
        const qsizetype unit = blanksEnd(text, at);
        // These are the blanks and digits the expression demands: at least one blank after the
        // colon, one digit, and one blank before the unit.
        if (number > colon + 1 && integerEnd > number && unit > at) {
            for (const char* name : {"second", "minute", "hour"})
                if (startsWithFolded(text.sliced(unit), QLatin1String(name)))
                    found = std::pair{text.sliced(number, at - number), text.sliced(unit)};
        }
    }
    QRegularExpressionMatch match;
    // Also reached by ASCII lines whose first place does not read as an estimate, since the
    // expression may still match further on.
    if (!found) {
        const auto& expression = estimatedRunTimeRegex();
        if (!expression)
            return std::nullopt;
        match = expression->match(line);
        if (!match.hasMatch())
            return std::nullopt;
        found = std::pair{match.capturedView(1), match.capturedView(2)};
    }
    const auto value = parseFiniteDouble(found->first);
    if (!value)
        return std::nullopt;
    // Seconds need no test, being the only unit left. "2.5 minutes" gives 150 and "2.5 hours"
    // gives 9000.
    if (startsWithFolded(found->second, QLatin1String("hour")))
        return *value * 3600;
    if (startsWithFolded(found->second, QLatin1String("minute")))
        return *value * 60;
    return *value;
}

std::optional<std::pair<int, int>> batchLine(const QString& line) { return batchLine(line, LineColons(line)); }

std::optional<std::pair<int, int>> batchLine(const QString& line, const LineColons& colons)
{
    // The heading only admits the line; the scan below looks for the numbers after any "Batch" in
    // it, so a place without them is passed over for the next.
    if (colons.markerIndex(line, batchHeader) < 0)
        return std::nullopt;
    // The first "Batch <first>-<last>/<total>" in the line, in one scan.
    const QStringView text(line);
    const QLatin1String word("Batch");
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype first = blanksEnd(text, at + word.size());
        // At least one blank must stand between the word and the first number.
        if (first == at + word.size())
            continue;
        const qsizetype dash = decimalDigitsEnd(text, first);
        if (dash == first || dash == text.size() || text[dash] != u'-')
            continue;
        const qsizetype slash = decimalDigitsEnd(text, dash + 1);
        if (slash == dash + 1 || slash == text.size() || text[slash] != u'/')
            continue;
        const qsizetype end = decimalDigitsEnd(text, slash + 1);
        if (end == slash + 1)
            continue;
        // The first number of the range is only checked for being digits. A last number that
        // cannot be read as an int counts as 0.
        const int last = parseInteger(text.sliced(dash + 1, slash - dash - 1)).value_or(0);
        const auto total = parseInteger(text.sliced(slash + 1, end - slash - 1));
        // A total that is zero or unreadable ends the search without trying a later "Batch", so a
        // returned total is at least 1.
        if (!total || *total <= 0)
            return std::nullopt;
        // The last batch may be announced past the end: "Batch 17-24/20" gives 20 of 20, while
        // "Batch 9-16/20" gives 16 of 20.
        return std::pair{std::min(last, *total), *total};
    }
    return std::nullopt;
}

std::optional<QString> appleProxyHintReason(const QString& line)
{
    return appleProxyHintReason(line, LineColons(line));
}

std::optional<QString> appleProxyHintReason(const QString& line, const LineColons& colons)
{
    static const QLatin1String marker("apple_cn_proxy_hint:");
    if (colons.markerIndex(line, marker, Qt::CaseInsensitive) < 0)
        return std::nullopt;
    const QString trimmed = line.trimmed();
    // Searched again because trimming may have shifted the position found in the line. The marker
    // has no blanks at its ends, so trimming cannot cut into it.
    const qsizetype at = trimmed.indexOf(marker, 0, Qt::CaseInsensitive);
    const QString reason = trimmed.mid(at + marker.size()).trimmed();
    // A marker with nothing but blanks after it is no hint.
    return reason.isEmpty() ? std::nullopt : std::optional(reason);
}

std::optional<QString> backendSearchNetworkFailureReason(const QString& line)
{
    return backendSearchNetworkFailureReason(line, LineColons(line));
}

std::optional<QString> backendSearchNetworkFailureReason(const QString& line, const LineColons& colons)
{
    static const QLatin1String marker("Backend search skipped/failed:");
    // The position is used directly below, so the colons must come from this very line and not
    // from a trimmed or stripped copy.
    const qsizetype at = colons.markerIndex(line, marker, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    const QStringView reason = QStringView(line).sliced(at + marker.size()).trimmed();
    if (reason.isEmpty())
        return std::nullopt;
    // ASCII, the usual case, is compared case-blind in place; other text is
    // lowered first, as lowering can change more than its letters' case.
    const bool ascii = QtPrivate::isAscii(reason);
    const QString lowered = ascii ? QString() : reason.toString().toLower();
    const QStringView lower = ascii ? reason : QStringView(lowered);
    const Qt::CaseSensitivity cs = ascii ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Must come before the word list: this text contains "http " and would otherwise count as a
    // network failure.
    if (ascii ? startsWithFolded(lower, QLatin1String("track not found (http 404)"))
              : lower.startsWith(QLatin1String("track not found (http 404)")))
        return std::nullopt;
    // These replies are turned away first, whatever else the reason says, even if it also holds
    // one of the words below.
    for (const char* answer :
        {"backend not configured", "no track match in backend album", "missing track number in backend response"})
        if (lower.contains(QLatin1String(answer), cs))
            return std::nullopt;
    // Parts of words are enough here: "temporar" covers both "temporary" and "temporarily".
    for (const char* word : {"http ", "network/ssl error", "timed out", "timeout", "connection", "tls", "temporar",
             "unreachable", "refused"})
        if (lower.contains(QLatin1String(word), cs))
            return reason.toString();
    // A reason with none of these words is not reported as a network failure.
    return std::nullopt;
}

bool isNoLibraryAdditionsLine(const QString& line)
{
    // Case-insensitive searches instead of a lowered copy of every line;
    // the matchers skip ahead by what they have seen.
    static const QStringMatcher cached(QLatin1String("tracks already cached"), Qt::CaseInsensitive);
    static const QStringMatcher unchanged(QLatin1String("library unchanged"), Qt::CaseInsensitive);
    static const QStringMatcher nothingNew(
        QLatin1String("pid incremental scan found no new or pending tracks"), Qt::CaseInsensitive);
    static const QStringMatcher simplified(QStringLiteral("PID 增量扫描未发现新增或待补跑曲目"));
    static const QStringMatcher traditional(QStringLiteral("PID 增量掃描未發現新增或待補跑曲目"));
    // The two cache phrases count only together, in either order; each of the scan messages is
    // enough by itself.
    return (cached.indexIn(line) >= 0 && unchanged.indexIn(line) >= 0) || nothingNew.indexIn(line) >= 0
        || simplified.indexIn(line) >= 0 || traditional.indexIn(line) >= 0;
}

} // namespace RunnerLine
} // namespace sorvi
