// The line protocol: parsers, the order of the tests, consuming and
// non-consuming lines, and the progress at the end of a chunk.
#include "Runner/Runner.h"
#include "Runner/RunnerOutputProtocol.h"
#include "Runner/RunnerTestSupport.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

namespace sorvi {
namespace {

using test::EventRecorder;

// Checks the parsers that need no Runner. Each returns an empty optional for a line it refuses, so
// one comparison per row covers both the value and the refusal.
TEST(RunnerLineParsers, PreparationBatchAndCounters)
{
    using P = LibraryPreparationProgress;
    struct Case
    {
        const char* line;
        std::optional<P> expected;
    };
    // A line needs exactly four fields, a phase name in its exact case, and whole numbers with 0
    // <= completed <= total. Zero of zero is allowed, and a leading plus is read as part of the
    // number.
    const Case preparation[] = {
        {"PREPARATION|tracks|5|10", P{P::Phase::tracks, 5, 10}},
        {"PREPARATION|verify_snapshot|0|0", P{P::Phase::verify_snapshot, 0, 0}},
        {"PREPARATION|ready|+3|3", P{P::Phase::ready, 3, 3}},
        {"PREPARATION|tracks|5|3", std::nullopt}, // completed above total
        {"PREPARATION|tracks|-1|3", std::nullopt},
        {"PREPARATION|tracks|1|3|x", std::nullopt},
        {"PREPARATION|Tracks|1|3", std::nullopt},
        {"PREPARATION|tracks||3", std::nullopt},
        {"PREPARATION|tracks|1.0|3", std::nullopt},
    };
    for (const auto& c : preparation)
        EXPECT_EQ(P::parse(QLatin1String(c.line)), c.expected) << c.line;

    using B = BatchResolveProgress;
    struct BatchCase
    {
        const char* line;
        std::optional<B> expected;
    };
    // The last field may be a fraction and is cut towards zero: 7.9 gives 7 and -1.5 gives -1. It
    // must fit a signed 64-bit integer, whose limit is about 9.223e18, so 9.2e18 passes and 9.3e18
    // does not. The counts 3000000000 are above the 32-bit limit of 2147483647. An empty key is
    // accepted, but a blank beside a number is not.
    const BatchCase batches[] = {
        {"BATCH_PROGRESS|k1|catalog|2|10|7.9", B{"k1", B::Stage::catalog, 2, 10, 7}},
        {"BATCH_PROGRESS||tracks|0|0|-1.5", B{"", B::Stage::tracks, 0, 0, -1}},
        {"BATCH_PROGRESS|k1|albums|2|10|7", std::nullopt},
        {"BATCH_PROGRESS|k1|catalog|2|10|nan", std::nullopt},
        {"BATCH_PROGRESS|k1|catalog|2|10|inf", std::nullopt},
        // Numbers are signed 64-bit; nothing around them.
        {"BATCH_PROGRESS|k1|catalog|2|10|1e12", B{"k1", B::Stage::catalog, 2, 10, 1000000000000}},
        {"BATCH_PROGRESS|k1|tracks|3000000000|3000000000|9.2e18",
            B{"k1", B::Stage::tracks, 3000000000, 3000000000, 9200000000000000000}},
        {"BATCH_PROGRESS|k1|catalog|2|10|9.3e18", std::nullopt},
        {"BATCH_PROGRESS|k1|catalog|2|10| 7", std::nullopt},
        {"BATCH_PROGRESS|k1|catalog|2|10|7 ", std::nullopt},
        {"BATCH_PROGRESS|k1|catalog| 2|10|7", std::nullopt},
        {"BATCH_PROGRESS|k1|catalog|2|10", std::nullopt},
        {"BATCH_PROGRESS|k1|catalog|x|10|1", std::nullopt},
    };
    for (const auto& c : batches)
        EXPECT_EQ(B::parse(QLatin1String(c.line)), c.expected) << c.line;

    using Pair = std::optional<std::pair<int, int>>;
    struct PairCase
    {
        const char* line;
        Pair counters;
        Pair batch;
    };
    // Counters must start at the first character of the line. A number too large for an int does
    // not refuse the line but reads as 0, as in 99999999999/10. The batch pair is the end of the
    // range and the total, with the end held to the total: 51-600/500 gives 500 of 500. A total of
    // 0 refuses.
    const PairCase pairs[] = {
        {"[3/10] Song", std::pair{3, 10}, std::nullopt},
        {"[99999999999/10] huge", std::pair{0, 10}, std::nullopt},
        {" [3/10] indented", std::nullopt, std::nullopt},
        {"[3/10", std::nullopt, std::nullopt},
        {"[/10] no count", std::nullopt, std::nullopt},
        {"[3/] no total", std::nullopt, std::nullopt},
        {"[3-10] other separator", std::nullopt, std::nullopt},
        {"[+3/10] signed", std::nullopt, std::nullopt},
        {"[\xb2/10] superscript", std::nullopt, std::nullopt},
        {"PROGRESS: ===== Batch 51-100/500 =====", std::nullopt, std::pair{100, 500}},
        {"PROGRESS: ===== Batch 51-600/500", std::nullopt, std::pair{500, 500}},
        {"PROGRESS: ===== Batch 1-2/0", std::nullopt, std::nullopt},
        {"Batch 51-100/500 without header", std::nullopt, std::nullopt},
    };
    // As the expressions these scans replaced read them: blanks and digits
    // of any script, the first "Batch" that fits.
    const std::pair<QString, Pair> batchHeaders[] = {
        {QStringLiteral("PROGRESS: ===== Batch\u00a0\t51-100/500"), std::pair{100, 500}},
        {QStringLiteral("PROGRESS: ===== Batch\u0085 51-100/500"), std::pair{100, 500}},
        {QStringLiteral("PROGRESS: ===== Batch\u180e51-100/500"), std::pair{100, 500}},
        {QStringLiteral("PROGRESS: ===== Batch\u200b51-100/500"), std::nullopt},
        {QStringLiteral("PROGRESS: ===== Batch ١-2/3"), std::pair{2, 3}},
        {QStringLiteral("PROGRESS: ===== Batch 1-٢/3"), std::pair{0, 3}},
        {QStringLiteral("Batch 1-2/3, PROGRESS: ===== Batch 4-5/6"), std::pair{2, 3}},
        {QStringLiteral("Batches PROGRESS: ===== Batch 4-5/6"), std::pair{5, 6}},
        {QStringLiteral("PROGRESS: ===== Batch 1-2/99999999999, Batch 4-5/6"), std::nullopt},
        {QStringLiteral("PROGRESS: ===== Batch 1-2/"), std::nullopt},
        {QStringLiteral("PROGRESS: ===== Batch1-2/3"), std::nullopt},
    };
    // The header must stand somewhere in the line, but the numbers come from the first "Batch"
    // that fits, even one before the header. The start of the range only has to be digits; its
    // value is not returned, so a foreign digit there does no harm, while one at the end reads as
    // 0. A total too large for an int refuses the line, and the scan does not go on to the next
    // "Batch".
    for (const auto& [line, batch] : batchHeaders)
        EXPECT_EQ(RunnerLine::batchLine(line), batch) << line.toStdString();
    // Other decimal digits are digits, though their number reads as 0.
    EXPECT_EQ(RunnerLine::progressCounters(QStringLiteral("[٣/10] x")), std::pair(0, 10));
    // These digits lie outside the basic plane, so each takes two QChars. A scan that looks at
    // single QChars would not see them as digits and would miss the closing bracket.
    EXPECT_EQ(RunnerLine::progressCounters(QStringLiteral("[3/𝟏𝟎] x")), std::pair(3, 0));
    // Each line goes through both scans, so a counter line must also fail as a batch header and a
    // header must fail as counters.
    for (const auto& c : pairs) {
        EXPECT_EQ(RunnerLine::progressCounters(QLatin1String(c.line)), c.counters) << c.line;
        EXPECT_EQ(RunnerLine::batchLine(QLatin1String(c.line)), c.batch) << c.line;
    }
}

// Numbers read as toDouble() reads them, sign of zero and last bit
// included; blanks around, infinities and text refuse.
TEST(RunnerLineParsers, FiniteNumbersReadAsToDouble)
{
    auto reference = [](const QString& text) -> std::optional<double> {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (text.isEmpty() || text.front().isSpace() || text.back().isSpace() || !ok || !std::isfinite(value))
            return std::nullopt;
        return value;
    };
    QStringList texts = {"0", "-0", "-0.0", "12.5", "007", "5.", ".5", "-.5", "+3", "1e3", "0.1", "0.3",
        "123456789012345", "1234567890123456", "12345678901234567890", "0.000000000000001", "9007199254740993",
        "1.7976931348623157e308", "1e999", "inf", "nan", "", "-", " 1", "1 ", "1,5", "1..5", "1.5.", "٣"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(31);
    for (int i = 0; i < 20000; ++i) {
        QString text = random.bounded(4) == 0 ? QStringLiteral("-") : QString();
        const int digits = 1 + random.bounded(18);
        // The point is written only before a digit other than the first, so some draws give a
        // whole number. With 3 digits the draw is 0 to 4: 1 and 2 place a point, while 0, 3 and 4
        // do not. No generated text starts or ends with a point; the fixed list has those.
        const int point = random.bounded(digits + 2);
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0)
                text += QLatin1Char('.');
            text += QChar(u'0' + random.bounded(10));
        }
        texts.append(text);
    }
    for (const QString& text : texts) {
        const auto expected = reference(text);
        const auto read = RunnerLine::parseFiniteDouble(text);
        // Stops at the first mismatch, since one fault could otherwise print thousands of lines.
        ASSERT_EQ(read, expected) << text.toStdString();
        if (read) {
            // 0.0 and -0.0 compare equal, so the comparison above cannot see a lost minus sign.
            ASSERT_EQ(std::signbit(*read), std::signbit(*expected)) << text.toStdString();
        }
    }
}

TEST(RunnerLineParsers, TextMarkers)
{
    // All four scans run on each line, so an empty column is a check too: that scan must refuse
    // the line.
    struct Case
    {
        QString line;
        std::optional<double> estimate;
        std::optional<QString> network;
        bool noAdditions;
        std::optional<QString> proxy;
    };
    // Estimates come out in seconds: 1.5 hours is 1.5 * 3600 = 5400. A backend failure counts as a
    // network issue only if its reason names one, such as a timeout, a connection or TLS. "Track
    // not found" and "backend not configured" overrule that, even with "(connection)" or
    // "(TIMEOUT)" behind them. Case is ignored in matching but kept in the returned reason. A
    // proxy hint is trimmed, and one with no text left gives nothing.
    const Case cases[] = {
        {"Estimated run time: 1.5 hours", 5400.0, {}, false, {}},
        {"ESTIMATED RUN TIME:  2 Minutes", 120.0, {}, false, {}},
        {"Estimated run time: 0 seconds", 0.0, {}, false, {}},
        {QStringLiteral("東京 — Estimated run time: 3 minutes"), 180.0, {}, false, {}},
        {QStringLiteral("Eſtimated RUN TIME: 2 minutes"), 120.0, {}, false, {}}, // long s folds to s
        {QStringLiteral("東京 — Estimated run-time: 3 minutes"), {}, {}, false, {}},
        {"Estimated run time unknown: 3 minutes", {}, {}, false, {}},
        {"Backend search skipped/failed: Request timed out", {}, QStringLiteral("Request timed out"), false, {}},
        {"backend search skipped/failed: track not found (HTTP 404)", {}, {}, false, {}},
        {"Backend search skipped/failed: backend not configured (connection)", {}, {}, false, {}},
        {"Backend search skipped/failed: odd answer", {}, {}, false, {}},
        {"Backend search skipped/failed: TLS handshake", {}, QStringLiteral("TLS handshake"), false, {}},
        {"Backend search skipped/failed: Backend Not Configured (TIMEOUT)", {}, {}, false, {}},
        {QStringLiteral("Backend search skipped/failed: 東京 CONNECTION reset"), {},
            QStringLiteral("東京 CONNECTION reset"), false, {}},
        {QStringLiteral("Backend search skipped/failed: TRACK NOT FOUND (HTTP 404) 東京"), {}, {}, false, {}},
        {"  12 tracks already cached; Library unchanged  ", {}, {}, true, {}},
        {"PID incremental scan found no new or pending tracks.", {}, {}, true, {}},
        {QStringLiteral("PID 增量掃描未發現新增或待補跑曲目"), {}, {}, true, {}},
        {" APPLE_CN_PROXY_HINT:  slow route ", {}, {}, false, QStringLiteral("slow route")},
        {"apple_cn_proxy_hint:   ", {}, {}, false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunnerLine::estimatedRunTimeSeconds(c.line), c.estimate) << c.line.toStdString();
        EXPECT_EQ(RunnerLine::backendSearchNetworkFailureReason(c.line), c.network) << c.line.toStdString();
        EXPECT_EQ(RunnerLine::isNoLibraryAdditionsLine(c.line), c.noAdditions) << c.line.toStdString();
        EXPECT_EQ(RunnerLine::appleProxyHintReason(c.line), c.proxy) << c.line.toStdString();
    }
}

// Run-time estimates read as the expression reads them, the first place the
// words stand in a line included; lines built from pieces that do and do
// not fit.
TEST(RunnerLineParsers, EstimatesReadAsTheExpressionDoes)
{
    // The regular expression is the yardstick here. It searches the whole line, so a first place
    // where the words stand but do not fit must not end the search.
    auto reference = [](const QString& line) -> std::optional<double> {
        // Static, so that the pattern is built once and not for each of the 20,000 lines. The
        // Unicode option lets \s match blanks such as U+00A0, while [0-9] still takes only ASCII
        // digits.
        static const QRegularExpression expression(
            QStringLiteral(R"(Estimated run time:\s+([0-9]+(?:\.[0-9]+)?)\s+(seconds?|minutes?|hours?))"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        const auto match = expression.match(line);
        // The number goes through the same reader as in the tested code, which has its own test
        // above. A difference found here therefore lies in finding the text, not in reading the
        // number.
        const auto value = match.hasMatch() ? RunnerLine::parseFiniteDouble(match.captured(1)) : std::nullopt;
        if (!value)
            return std::nullopt;
        // Lowering leaves the long s as it is, so "ſeconds" would fail a test for "second". It
        // still gets the right factor because seconds are what remains after hours and minutes.
        const QString unit = match.captured(2).toLower();
        return *value
            * (unit.startsWith(QLatin1String("hour"))          ? 3600
                    : unit.startsWith(QLatin1String("minute")) ? 60
                                                               : 1);
    };
    // The last start holds the words without a number, so a reader that gives up at the first
    // place fails on it.
    const QStringList starts = {"", "x ", "INFO: ", "Estimated run time: soon; "};
    const QStringList words = {"Estimated run time", "ESTIMATED RUN TIME", "estimated  run time", "Eſtimated run time"};
    const QStringList blanks = {" ", "", "\t ", "\v", "\u00A0", "  "};
    // "5.", ".5" and "1.2.3" do not fit the pattern, since a point needs digits on both sides and
    // a blank must follow the number. The twenty nines are too large for a 64-bit integer but are
    // still a finite double.
    const QStringList numbers = {"5", "12.5", "5.", ".5", "1.2.3", "007", "99999999999999999999", "x", "٣"};
    // Nothing is required after the unit, so "minute5" reads as minutes, while "hr" is no unit at
    // all.
    const QStringList units = {"seconds", "Second", "MINUTES", "minute5", "hours", "hr", "ſeconds", ""};
    // The last end is a full estimate of its own. When the first part of a line does not fit, the
    // answer is 2 * 3600 = 7200.
    const QStringList ends = {"", " (lookups so far: 7)", "; Estimated run time: 2 hours"};
    // A colon too near the start for the words hides none after it.
    EXPECT_EQ(RunnerLine::estimatedRunTimeSeconds(QStringLiteral("INFO: Estimated run time: 5 minutes")), 300);
    QRandomGenerator random(37);
    auto pick = [&](const QStringList& list) { return list[random.bounded(int(list.size()))]; };
    // The lists allow 4 * 4 * 6 * 9 * 6 * 8 * 3 = 124416 combinations, and this loop draws a
    // sample of them.
    for (int i = 0; i < 20000; ++i) {
        // C++ does not fix the order in which these pick() calls run, so the same seed may give
        // other lines with another compiler. The check holds either way, because both readers get
        // the same line.
        const QString line = pick(starts) + pick(words) + QLatin1Char(':') + pick(blanks) + pick(numbers) + pick(blanks)
            + pick(units) + pick(ends);
        ASSERT_EQ(RunnerLine::estimatedRunTimeSeconds(line), reference(line)) << line.toStdString();
    }
}

// Urgent and quiet exclude each other in these rows, and a plain line is neither. The "[Sorvi] "
// prefix is skipped before the test, but a leading blank is not: " STATE|preparing" counts as
// plain text. The batch header is found inside a line as well.
TEST(RunnerLineParsers, UrgentAndQuietLines)
{
    struct Case
    {
        const char* line;
        bool urgent;
        bool quiet;
    };
    const Case cases[] = {
        {"[1/2] x", true, false},
        {"[Sorvi] STATE|preparing", true, false},
        {"ARTWORK|https://a|t", true, false},
        {"PRELOAD|https://a", true, false},
        {"PREPARATION|tracks|1|2", true, false},
        {"INFO: PROGRESS: ===== Batch 1-2/3", true, false},
        {"ISSUE|abc", false, true},
        {"[Sorvi] UPDATEDWRITE|abc", false, true},
        {"DIAGNOSTIC|x", false, true},
        {"EXPERIENCE|{}", false, true},
        {"INFO: plain", false, false},
        {" STATE|preparing", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunnerLine::isUrgent(QLatin1String(c.line)), c.urgent) << c.line;
        EXPECT_EQ(RunnerLine::isQuiet(QLatin1String(c.line)), c.quiet) << c.line;
    }
}

// Stands in for the real notifications and keeps the messages in the order they arrive.
class RecordingNotifications final : public RunNotifications
{
public:
    void noteNetworkIssue(const QString& message, bool force) override
    {
        // Putting the force flag into the text lets a single list comparison check the message and
        // the flag together.
        issues.append(message + (force ? QStringLiteral(" forced") : QString()));
    }
    QStringList issues;
};

// Keeps the lines handed to artwork, with the kind of call in front, so that the order across both
// kinds can be checked.
class RecordingArtwork final : public RunArtwork
{
public:
    void handleLine(const QString& line, bool preload) override
    {
        lines.append((preload ? QStringLiteral("preload ") : QStringLiteral("artwork ")) + line);
    }
    QStringList lines;
};

// Gives each test a new Runner wired to the two recorders. Run state therefore carries over
// between apply() calls within a test, but not from one test to the next.
class RunnerProtocol : public ::testing::Test
{
protected:
    RunnerProtocol()
    {
        // The Runner gets plain pointers to the fixture's own members and does not own them.
        RunnerServices services;
        services.notifications = &notifications;
        services.artwork = &artwork;
        runner = std::make_unique<Runner>(services);
    }
    // One call is one chunk. Progress is worked out at the end of a chunk, so splitting lines over
    // several calls can change the result.
    void apply(const QStringList& lines) { runner->applyOutputLine(lines); }

    RecordingNotifications notifications;
    RecordingArtwork artwork;
    // Declared last so that it is destroyed first, while the recorders it points to still exist.
    std::unique_ptr<Runner> runner;
};

TEST_F(RunnerProtocol, StateAndPreparationLinesInTheirOrder)
{
    struct Case
    {
        const char* line;
        RunnerPreparationState state;
        bool hasPreparation;
    };
    // The rows run in order on one Runner, so each expectation rests on the rows before it. A
    // PREPARATION line also sets the state to preparing. A later STATE line changes the state but
    // keeps the progress, and the ready phase clears it.
    const Case cases[] = {
        {"STATE|waiting_music_sync", RunnerPreparationState::waitingForMusicSync, false},
        {"[Sorvi] PREPARATION|albums|2|4", RunnerPreparationState::preparing, true},
        {"STATE|resolving_catalog_batch", RunnerPreparationState::resolvingCatalogBatch, true},
        {"STATE|waiting_music_sync ", RunnerPreparationState::resolvingCatalogBatch, true}, // trailing space: text
        {"PREPARATION|ready|0|0", RunnerPreparationState::preparing, false},
        {"STATE|resolving_catalog_batch", RunnerPreparationState::resolvingCatalogBatch, false},
        {"STATE|preparing", RunnerPreparationState::preparing, false},
    };
    for (const auto& c : cases) {
        apply({QLatin1String(c.line)});
        EXPECT_EQ(runner->preparationState(), c.state) << c.line;
        EXPECT_EQ(runner->libraryPreparationProgress().has_value(), c.hasPreparation) << c.line;
    }
    // Lines consumed as protocol are kept in the output as well, not just the plain text.
    EXPECT_EQ(runner->outputLines().size(), qsizetype(std::size(cases)));
}

TEST_F(RunnerProtocol, BatchActiveAndProgressLines)
{
    using B = BatchResolveProgress;
    apply({"BATCH_ACTIVE|k1"}); // two fields: nothing
    EXPECT_FALSE(runner->activeBatchKey());
    apply({"BATCH_ACTIVE|k1|x"});
    EXPECT_EQ(runner->activeBatchKey(), QStringLiteral("k1"));
    EXPECT_FALSE(runner->batchResolveProgress());

    apply({"BATCH_PROGRESS|k1|catalog|5|10|3", "BATCH_PROGRESS|k1|tracks|0|40|3"});
    // Both stages of k1 are now held. The catalog stage is shown while it is unfinished, at 5 of
    // 10.
    EXPECT_EQ(runner->batchResolveProgress(), (B{"k1", B::Stage::catalog, 5, 10, 3}));
    apply({"BATCH_PROGRESS|k1|catalog|10|10|4"});
    // With the catalog at 10 of 10, the tracks entry stored earlier takes over without a new
    // tracks line.
    EXPECT_EQ(runner->batchResolveProgress(), (B{"k1", B::Stage::tracks, 0, 40, 3}));
    apply({"BATCH_PROGRESS|k2|catalog|1|2|1"}); // another batch: shown progress stays
    EXPECT_EQ(runner->batchResolveProgress()->key, QStringLiteral("k1"));

    QStringList many;
    // The two k1 stages and k2 are held already, so k3 to k12 bring the count to 3 + 10 = 13.
    for (int i = 3; i <= 12; ++i)
        many.append(QStringLiteral("BATCH_PROGRESS|k%1|catalog|1|2|1").arg(i));
    apply(many); // 13 entries: only k1 (active) and k12 (this line) survive
    QStringList keys = runner->recentBatchProgress().keys();
    // Sorting makes the check independent of the container's order. "k12|catalog" comes first
    // because the character 2 sorts before the bar.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"k12|catalog", "k1|catalog", "k1|tracks"}));
}

TEST_F(RunnerProtocol, NetworkWaitOnlyMovesLater)
{
    apply({"NETWORK_WAIT|rate|60"});
    // About a minute from now. It is kept as a reference because the exact time depends on the
    // clock.
    const auto first = runner->networkWaitUntil();
    ASSERT_TRUE(first);
    apply({"NETWORK_WAIT|rate|10", "NETWORK_WAIT|rate", "NETWORK_WAIT|rate|-5|x", "NETWORK_WAIT|rate|abc",
        "NETWORK_WAIT|rate| 90"});
    // A shorter wait does not pull the time back, and the lines with a missing, negative,
    // non-numeric or blank-led length leave it alone too.
    EXPECT_EQ(runner->networkWaitUntil(), first);
    // Any length of wait is a time far ahead, never one in the past.
    apply({"NETWORK_WAIT|rate|1e300"});
    ASSERT_TRUE(runner->networkWaitUntil());
    // A count of seconds like 1e300 fits neither an integer nor a date, so a plain conversion
    // could overflow into the past. A century's margin rules that out.
    EXPECT_GT(*runner->networkWaitUntil(), first->addYears(100));
    // Malformed network-wait lines are still consumed: they set no error.
    apply({"NETWORK_WAIT|ERROR: x"});
    EXPECT_FALSE(runner->lastError());
}

TEST_F(RunnerProtocol, PayloadLinesConsumeOnlyWhenTheyDecode)
{
    // The first two describe one track: the blanks around the first pid must be trimmed for them
    // to meet under one key. The second has an empty title and a later, fractional time.
    const QStringList lines = test::payloadLines({
        {"ISSUE",
            QJsonObject{{"pid", " 00000000000000A1 "}, {"title", "t"}, {"artist", "a"}, {"album", "b"}, {"reason", "r"},
                {"category", "c"}, {"ts", 100}}},
        {"ISSUE",
            QJsonObject{{"pid", "00000000000000A1"}, {"title", ""}, {"artist", "a2"}, {"album", "b"}, {"reason", "r2"},
                {"category", "c"}, {"ts", 200.5}}},
        {"ISSUE_RESOLVED", QJsonObject{{"pid", "00000000000000B2"}}},
        {"ISSUE", QJsonObject{{"pid", "00000000000000C3"}, {"title", "t"}}}, // missing keys: text
    });
    ASSERT_EQ(lines.size(), 4);
    apply(lines);
    // Only one record, since the last ISSUE lacks required keys and adds nothing for its pid.
    ASSERT_EQ(runner->runIssueRecords().size(), 1);
    const RuntimeIssueRecord issue = runner->runIssueRecords().value(QStringLiteral("00000000000000A1"));
    // The two reports merge: the count goes to 2, the times span 100 to 200.5, the empty title
    // keeps "t", and the newer artist replaces the old one.
    EXPECT_EQ(issue.count, 2);
    EXPECT_EQ(issue.firstSeen, 100);
    EXPECT_EQ(issue.lastSeen, 200.5);
    EXPECT_EQ(issue.title, QStringLiteral("t"));
    EXPECT_EQ(issue.artist, QStringLiteral("a2"));
    EXPECT_TRUE(runner->resolvedRuntimeIssuePIDs().contains(QStringLiteral("00000000000000B2")));

    // Resolved, then reported again: an issue once more, no longer resolved.
    apply(test::payloadLines({{"ISSUE_RESOLVED", QJsonObject{{"pid", "00000000000000A1"}}}}));
    // Resolving an issue removes its record from the run and does not just mark it.
    EXPECT_TRUE(runner->runIssueRecords().isEmpty());
    apply({lines[0]});
    // The count starts again at 1, not 3, because the earlier record went when the issue was
    // resolved.
    EXPECT_EQ(runner->runIssueRecords().value(QStringLiteral("00000000000000A1")).count, 1);
    EXPECT_FALSE(runner->resolvedRuntimeIssuePIDs().contains(QStringLiteral("00000000000000A1")));

    // A refused payload falls through to the text tests.
    apply({"ISSUE|not base64! ERROR: broken"});
    // The blanks and the exclamation mark are not base64, so the line is not consumed. The whole
    // raw line, prefix included, becomes the error text.
    EXPECT_EQ(runner->lastErrorText(), QStringLiteral("ISSUE|not base64! ERROR: broken"));
}

TEST_F(RunnerProtocol, NonConsumingTestsLetLaterTestsRun)
{
    // A proxy hint inside a batch-active line: the hint is noted, then the
    // batch test consumes the line, so its error-looking text sets no error.
    apply({"BATCH_ACTIVE|k9|apple_cn_proxy_hint: ERROR: via proxy"});
    EXPECT_EQ(runner->latestChinaAppleProxyHintReason(), QStringLiteral("ERROR: via proxy"));
    EXPECT_EQ(runner->activeBatchKey(), QStringLiteral("k9"));
    EXPECT_FALSE(runner->lastError());
    // An estimate inside an error line: the error is still recorded.
    apply({"Error: Estimated run time: 2 minutes"});
    EXPECT_EQ(runner->lastErrorText(), QStringLiteral("Error: Estimated run time: 2 minutes"));
    apply({"PID incremental scan found no new or pending tracks ERROR: x"});
    // This test sets its flag and lets the line pass on, so the same line also ends up as the last
    // error.
    EXPECT_TRUE(runner->currentRunFoundNoLibraryAdditions());
    EXPECT_EQ(runner->lastErrorText(), QStringLiteral("PID incremental scan found no new or pending tracks ERROR: x"));
    // A state line is consumed: its error-looking text is not an error.
    apply({"PREPARATION|tracks|1|2"});
    // The consumed line neither replaces nor clears the error left by the line before.
    EXPECT_EQ(runner->lastErrorText(), QStringLiteral("PID incremental scan found no new or pending tracks ERROR: x"));
}

TEST_F(RunnerProtocol, TextLinesReportNetworkIssuesAndArtwork)
{
    // The third line mentions a timeout, but "no track match" makes it an ordinary miss, so it
    // must not be reported as a network issue.
    apply({"WARN: search api 403 from catalogue", "Backend search skipped/failed: connection refused",
        "Backend search skipped/failed: no track match in backend album (timeout)", "ARTWORK|http://x/a.jpg|T|A|B",
        "PRELOAD|http://x/b.jpg", "[Sorvi] ARTWORK|http://x/c.jpg"});
    // The 403 line is reported under a fixed text, whereas the backend line passes on its own
    // reason. Neither carries the forced mark.
    EXPECT_EQ(notifications.issues, (QStringList{"Search API 403", "connection refused"}));
    // The "[Sorvi] " prefix is gone by the time the line reaches artwork, but the ARTWORK or
    // PRELOAD field is still there.
    EXPECT_EQ(artwork.lines,
        (QStringList{"artwork ARTWORK|http://x/a.jpg|T|A|B", "preload PRELOAD|http://x/b.jpg",
            "artwork ARTWORK|http://x/c.jpg"}));
    // The two ARTWORK lines count as processed; the PRELOAD line does not.
    EXPECT_EQ(runner->processedCount(), 2);
}

TEST_F(RunnerProtocol, ChunkProgressPrefersCountersThenBatchThenArtwork)
{
    struct Case
    {
        QStringList chunk;
        int total;
        int current;
    };
    // Each row applies to a fresh run state.
    const Case cases[] = {
        {{"[5/20] a", "[7/20] b"}, 20, 7},
        {{"[9/4] over"}, 4, 4},
        {{"[9/0] unknown total"}, 0, 9},
        {{"PROGRESS: ===== Batch 51-100/500"}, 500, 100},
        {{"ARTWORK|https://x/1", "ARTWORK|https://x/2", "ARTWORK|https://x/3"}, 0, 3},
        {{"PROGRESS: ===== Batch 1-10/500", "[2/30] counters win"}, 30, 2},
    };
    for (const auto& c : cases) {
        RunnerServices services;
        // A shared Runner would carry totals from one row into the next. No service is set here,
        // and artwork lines are counted all the same.
        Runner fresh(services);
        fresh.applyOutputLine(c.chunk);
        EXPECT_EQ(fresh.total(), c.total) << c.chunk.join(QLatin1String(" / ")).toStdString();
        EXPECT_EQ(fresh.current(), c.current) << c.chunk.join(QLatin1String(" / ")).toStdString();
    }
}

TEST_F(RunnerProtocol, OutputLinesKeepTheNewestFiveThousand)
{
    QStringList lines;
    for (int i = 0; i < Runner::OutputLineLimit + 7; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    apply(lines);
    EXPECT_EQ(runner->outputLines().size(), Runner::OutputLineLimit);
    EXPECT_EQ(runner->outputLines().first(), QStringLiteral("line 7"));
}

} // namespace
} // namespace sorvi
