// The line tests, which pass over what a line cannot match, against the
// reference that runs every search over every line: a table of lines about
// each marker, then the table mutated at random.
#include "Runner/ParsedRunnerLine.h"
#include "Runner/ParsedRunnerLineReference.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// 17 significant digits are enough to tell any two doubles apart, so different values cannot show
// as the same text.
QString number(double value) { return QString::number(value, 'g', 17); }

// A missing value shows as a bare dash. Strings go through text(), which quotes them, so a string
// holding just a dash still looks different.
template <typename T> QString optional(const std::optional<T>& value, QString (*show)(const T&))
{
    return value ? show(*value) : QStringLiteral("-");
}

QString text(const QString& value) { return QLatin1Char('"') + value + QLatin1Char('"'); }
// Takes a reference, odd as it is for a double, to fit the function pointer that optional()
// expects.
QString real(const double& value) { return number(value); }
QString pair(const std::pair<int, int>& value) { return QStringLiteral("%1/%2").arg(value.first).arg(value.second); }

// The first word names the alternative held, so a payload without its value ("key -" or "wait -")
// differs from no payload at all ("none").
QString payload(const ParsedRunnerLine::Payload& value)
{
    if (const auto* progress = std::get_if<LibraryPreparationProgress>(&value))
        return QStringLiteral("preparation %1 %2 %3")
            .arg(rawValue(progress->phase))
            .arg(progress->completed)
            .arg(progress->total);
    if (const auto* key = std::get_if<std::optional<QString>>(&value))
        return QStringLiteral("key ") + optional(*key, text);
    if (const auto* progress = std::get_if<BatchResolveProgress>(&value))
        return QStringLiteral("batch %1 %2 %3 %4 %5")
            .arg(text(progress->key), rawValue(progress->stage))
            .arg(progress->done)
            .arg(progress->total)
            .arg(progress->elapsedSeconds);
    if (const auto* seconds = std::get_if<std::optional<double>>(&value))
        return QStringLiteral("wait ") + optional(*seconds, real);
    return QStringLiteral("none");
}

// Every finding of a parsed line, so two parses compare as text.
QString describe(const ParsedRunnerLine& line)
{
    // The kinds and flags are joined in a fixed order without names. In a failure message, read
    // them by position: line, kind, artwork, then the flags in the order listed below.
    QStringList parts{text(line.line), QString::number(int(line.kind)), QString::number(int(line.artwork))};
    for (const bool flag : {line.prefixed, line.urgent, line.quiet, line.written, line.noLibraryAdditions, line.error})
        parts.append(flag ? QStringLiteral("1") : QStringLiteral("0"));
    parts.append({optional(line.estimate, real), optional(line.counters, pair), optional(line.batch, pair)});
    // Null details add nothing, while empty ones add four fields, so a parse that allocates
    // details without need differs from the reference.
    if (const ParsedRunnerLine::Details* details = line.details.get())
        parts.append({payload(details->payload), optional(details->proxyHint, text),
            optional(details->storeVersionMessage, text), optional(details->networkIssue, text)});
    return parts.join(QLatin1Char(' '));
}

// The parse and each line test it gates, both ways.
void expectAsReference(const QString& line)
{
    // Printed with every failure, as the compared values alone do not always show which line they
    // came from.
    const std::string shown = line.toStdString();
    const ParsedRunnerLine parsed = ParsedRunnerLine::parse(line);
    // The prefix is taken off by the reference's own function, so a difference in how the tested
    // code does it shows up here too.
    const ParsedRunnerLine reference = test::reference::parse(line, test::reference::withoutConsolePrefix(line));
    // A failed ASSERT leaves only this function, not the test that called it; callers that want to
    // stop must look at HasFatalFailure().
    ASSERT_EQ(describe(parsed), describe(reference)) << shown;
    if (parsed.hasPayload()) {
        ASSERT_EQ(describe(parsed.withoutPayload()), describe(test::reference::withoutPayload(reference))) << shown;
    }
    // From here on each function gets the whole line, prefix included, whereas parse() gives most
    // of them the text without it.
    ASSERT_EQ(RunnerLine::withoutConsolePrefix(line), test::reference::withoutConsolePrefix(line)) << shown;
    ASSERT_EQ(RunnerLine::isUrgent(line), test::reference::isUrgent(line)) << shown;
    ASSERT_EQ(optional(RunnerLine::estimatedRunTimeSeconds(line), real),
        optional(test::reference::estimatedRunTimeSeconds(line), real))
        << shown;
    ASSERT_EQ(RunnerLine::batchLine(line), test::reference::batchLine(line)) << shown;
    ASSERT_EQ(RunnerLine::appleProxyHintReason(line), test::reference::appleProxyHintReason(line)) << shown;
    ASSERT_EQ(
        RunnerLine::backendSearchNetworkFailureReason(line), test::reference::backendSearchNetworkFailureReason(line))
        << shown;
    ASSERT_EQ(BatchResolveProgress::parse(line), test::reference::batchResolveProgress(line)) << shown;
    // Read from its bytes, where they settle it, as from its text.
    const QByteArray bytes = line.toUtf8();
    // No result means the bytes do not settle the line, and there is nothing to compare.
    if (std::optional<ParsedRunnerLine> quick = ParsedRunnerLine::parsePayloadBytes(bytes)) {
        // Taken from the bytes and not from the original line: a lone surrogate does not survive
        // the way through UTF-8, so the two may differ. Both sides of the comparison use this
        // decoded text.
        quick->line = QString::fromUtf8(bytes);
        ASSERT_EQ(describe(*quick), describe(ParsedRunnerLine::parse(quick->line))) << shown;
    }
}

// Lines about every marker: its cases, the two characters beyond ASCII
// that fold into it (U+017F to s, U+212A to k), colons and digits near it.
const QStringList& tableLines()
{
    static const QStringList lines = [] {
        QStringList out;
        // Many entries are near misses of others, such as "Search API 40", one digit short of its
        // marker, or "Estimated run time:5 minutes", which lacks a blank. The mutation test picks
        // from this list by index, so adding or moving an entry also changes the lines it makes.
        for (const char16_t* line :
            {u"", u":", u"[Sorvi] ", u"[Sorvi] [Sorvi] ISSUE|e30=", u"[3/10] Processing", u"[\u0661/\u0662] x",
                u"[3/10", u"[Sorvi] [7/9] Processing 東京の夜 — Artist 3", u"UPDATED: Metadata written to Music.app.",
                u"x UPDATED: Metadata written to Music.app", u"updated: metadata written to music.app.",
                u"PROGRESS: ===== Batch 11-20/50", u"a: PROGRESS: ===== Batch 1-2/3", u"PROGRESS: ===== Batch 1-2/0",
                u"PROGRESS: ===== Batch", u"PROGRESS:: ===== Batch 1-2/3", u"PERSISTENT_STORE_VERSION_ERROR: v2 ",
                u"x:PERSISTENT_STORE_VERSION_ERROR:", u"ERROR: x", u"Error: y", u"error: z", u"ERROR :",
                u"WARN: search api 403", u"\u017Fearch API 403", u"SEARCH API 4031", u"Search API 40",
                u"search api 4 03", u"Backend search skipped/failed: connection refused",
                u"backend SEARCH skipped/failed:  track not found (HTTP 404) for x",
                u"Backend search skipped/failed: TLS", u"Bac\u212Aend search skipped/failed: timeout",
                u"Backend \u017Fearch skipped/failed: timed out", u"Backend search skipped/failed: Ünreachable",
                u"Backend search skipped/failed: backend not configured, timeout", u"Backend search skipped/failed:",
                u"x: Backend search skipped/failed: http 500", u"apple_cn_proxy_hint: via proxy",
                u"APPLE_CN_PROXY_HINT:   ", u"x apple_cn_proxy_hint:a:b", u"apple_cn_proxy_hint via",
                u"Estimated run time: 2 minutes", u"estimated RUN TIME:  1.5 Hours",
                u"Estimated run time: 3 \u017Feconds", u"Estimated run time:5 minutes",
                u"a:Estimated run time: 2 minutes", u"Estimated run time: 2 minutes Estimated run time: 3 hours",
                u"Estimated run time: 2. minutes", u"Estimated run time: \u0662 minutes", u"Estimated run time: 1 day",
                u"東京 Estimated run time: 4 seconds", u"Estimated run time:\u00A07 hours",
                u"library unchanged, tracks already cached", u"LIBRARY UNCHANGED tracks ALREADY cached",
                u"library unchanged", u"pid incremental scan found no new or pending tracks",
                u"library unchanged, trac\u212As already cached",
                u"pid incremental scan found no new or pending trac\u212As", u"PID 增量扫描未发现新增或待补跑曲目",
                u"PID 增量掃描未發現新增或待補跑曲目", u"STATE|waiting_music_sync", u"STATE|preparing",
                u"STATE|resolving_catalog_batch", u"STATE|preparing ", u"PREPARATION|albums|2|4",
                u"PREPARATION|albums|5|4", u"PREPARATION|x|1|2", u"BATCH_ACTIVE|k1", u"BATCH_ACTIVE|k1|x",
                u"BATCH_ACTIVE|k1|x|y", u"BATCH_PROGRESS|k1|catalog|5|10|3", u"BATCH_PROGRESS|k1|tracks|5|10|3.5|x",
                u"BATCH_PROGRESS||catalog|0|0|-0", u"BATCH_PROGRESS|k|tracks|1|2|1e30", u"NETWORK_WAIT|rate|60",
                u"NETWORK_WAIT|rate|-5", u"NETWORK_WAIT|rate|1e3", u"NETWORK_WAIT|rate",
                u"ARTWORK|http://x/a.jpg|T|A|B", u"PRELOAD|http://x", u"[Sorvi] PRELOAD|x", u"[ARTWORK|x",
                u"ISSUE|e30=", u"ISSUE_RESOLVED|e30=", u"DRYRESOLVE|e30= apple_cn_proxy_hint: via proxy",
                u"UPDATEDWRITE|x: ERROR: y", u"DIAGNOSTIC|x", u"EXPERIENCE|x",
                u"ISSUE|e30= Estimated run time: 2 minutes", u"DRYRESOLVE|x UPDATED: Metadata written to Music.app.",
                u"[Sorvi] ISSUE_RESOLVED|PROGRESS: ===== Batch 1-2/3", u"[Sorvi] DIAGNOSTIC|x", u"东京: 403 ERROR:",
                u"😀 Backend search skipped/failed: refused",
                u"INFO: Backend search skipped/failed: track not found "
                u"(HTTP 404) for 1000000000000001"})
            out.append(QString::fromUtf16(line));
        out.append(QChar(0xD800) + QStringLiteral(" lone: ERROR:"));
        return out;
    }();
    return lines;
}

TEST(ParsedRunnerLine, ReadsTheTableAsTheReference)
{
    // The loop goes on after a failed line, so one run reports each table line that differs.
    for (const QString& line : tableLines())
        expectAsReference(line);
}

TEST(ParsedRunnerLine, PayloadLinesAreSettledByTheirBytesOnlyWithoutAColon)
{
    // What follows the prefix need not be valid UTF-8, as \xFF shows, and may be empty.
    for (const char* line : {"ISSUE|e30=", "[Sorvi] DRYRESOLVE|e30=", "UPDATEDWRITE|\xFF", "ISSUE_RESOLVED|"})
        EXPECT_TRUE(ParsedRunnerLine::parsePayloadBytes(line)) << line;
    // Left to the full parse: a colon in the line, a second console prefix, a prefix that is not
    // at the start, or one without its bar. A colon matters because findings such as the run time
    // estimate, which payload lines also carry, need one.
    for (const char* line : {"ISSUE|x: y", "[Sorvi] [Sorvi] ISSUE|e30=", "DIAGNOSTIC|x", "INFO: ISSUE|e30=", "ISSUE"})
        EXPECT_FALSE(ParsedRunnerLine::parsePayloadBytes(line)) << line;
}

TEST(ParsedRunnerLine, ReadsMutatedLinesAsTheReference)
{
    // What an edit inserts: the characters the gates look for, those that
    // fold into markers, and pieces of the markers.
    const QStringList pieces{QStringLiteral(":"), QStringLiteral("|"), QStringLiteral("4"), QStringLiteral("403"),
        QStringLiteral("y"), QStringLiteral("W"), QStringLiteral("增"), QString(QChar(0x17F)), QString(QChar(0x212A)),
        QStringLiteral(" "), QStringLiteral("["), QStringLiteral("]"), QStringLiteral("/"), QStringLiteral("-"),
        QStringLiteral("0"), QStringLiteral("9"), QString(QChar(0x661)), QString(QChar(0xFFFD)), QStringLiteral("😀"),
        QString(QChar(0xD800)), QStringLiteral("[Sorvi] "), QStringLiteral("ERROR"), QStringLiteral("Batch"),
        QStringLiteral("run time"), QStringLiteral("\t"), QString(QChar(0xA0))};
    // The fixed seed gives the same lines on each run, so a failure can be repeated.
    QRandomGenerator random(2026);
    const QStringList& table = tableLines();
    for (int round = 0; round < 20000; ++round) {
        QString line = table.at(random.bounded(table.size()));
        // About one line in four gets a second table line joined on behind a piece, so that two
        // markers meet in one line, such as an estimate behind a payload prefix.
        if (random.bounded(4) == 0)
            line += pieces.at(random.bounded(pieces.size())) + table.at(random.bounded(table.size()));
        // One to four edits, each applied to the result of the one before.
        for (int edits = 1 + random.bounded(4); edits > 0; --edits) {
            // May be the end of the line. An insertion there appends and a removal does nothing,
            // but the two replacing cases must check for it before they index.
            const qsizetype at = line.isEmpty() ? 0 : random.bounded(line.size() + 1);
            switch (random.bounded(4)) {
            case 0:
                line.insert(at, pieces.at(random.bounded(pieces.size())));
                break;
            case 1:
                // Takes out up to three units, so an edit can also change nothing.
                line.remove(at, random.bounded(4));
                break;
            case 2:
                // Swaps the case of one character; those without case stay as they are. This also
                // turns U+212A into a plain k and U+017F into S.
                if (at < line.size())
                    line[at] = line[at].isUpper() ? line[at].toLower() : line[at].toUpper();
                break;
            default:
                // Puts in a character from 0x20 to 0x7F. Hitting one half of a surrogate pair
                // leaves the other half alone in the line.
                if (at < line.size())
                    line[at] = QChar(char16_t(0x20 + random.bounded(0x60)));
                break;
            }
        }
        expectAsReference(line);
        // Stops at the first line that differs; otherwise one cause could fill the log over up to
        // 20000 rounds.
        if (HasFatalFailure())
            return;
    }
}

} // namespace
} // namespace sorvi
