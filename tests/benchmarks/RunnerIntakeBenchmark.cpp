// Intake of a long runner output: 200,000 mixed protocol lines cut from their
// bytes, classified as the reader does and applied through the line protocol
// in chunks of eight (the main thread's share), and echoed and logged as the
// log queue does, each against a bare LF split and decode of the same bytes.
// The pacing of the intake (0.12 s bursts, 8 ms between chunks) is left out:
// it spreads the work, it does not add to it.
// BM_BurstThroughRunner drives the real path instead, thread hops included:
// a reader thread hands the lines in as the burst arrives and then flushes
// as the exit handling does, while the main thread runs its event loop; it
// reports the CPU per line of the whole process and the longest the event
// loop went without a turn, beside a floor that splits the lines, decodes
// their Base64 and parses their JSON.
#include "Common/AppLog.h"
#include "Runner/RunLog.h"
#include "Runner/Runner.h"
#include "Runner/RunnerOutputReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <thread>

using namespace sorvi;

namespace {

// SORVI_BENCH_LINES sets another count (the goal's burst is 2,000,000).
const int Lines = [] {
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("SORVI_BENCH_LINES", &ok);
    return ok && count > 0 ? count : 200000;
}();

QString eventLine(const char* prefix, const QJsonObject& payload)
{
    return QLatin1String(prefix)
        + QString::fromLatin1(QJsonDocument(payload).toJson(QJsonDocument::Compact).toBase64());
}

const QByteArray& output()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        for (int i = 0; i < Lines; ++i) {
            const QString pid = QStringLiteral("%1").arg(0x1000000000000000LL + i % 5000, 16, 16, QLatin1Char('0'));
            QString line;
            switch (i % 10) {
            case 0:
                line = QStringLiteral("[Sorvi] [%1/%2] Processing 東京の夜 — Artist %3").arg(i).arg(Lines).arg(i % 97);
                break;
            case 1:
                line = eventLine("ISSUE|",
                    {{"pid", pid}, {"title", "曲名"}, {"artist", "A"}, {"album", "B"}, {"reason", "no match"},
                        {"category", "not_found"}, {"ts", 1700000000 + i}});
                break;
            case 2:
                line = eventLine("DRYRESOLVE|",
                    {{"pid", pid}, {"title", "t"}, {"artist", "a"}, {"album", "b"}, {"album_artist", "aa"},
                        {"sort_album", "b"}, {"sort_artist", "a"}, {"sort_album_artist", "aa"}, {"genre", "Pop"},
                        {"status", "would_update"}, {"correction", QJsonObject{{"title", "T"}}}});
                break;
            case 3:
                line
                    = QStringLiteral("BATCH_PROGRESS|batch-%1|catalog|%2|50|%3.5").arg(i / 500).arg(i % 50).arg(i % 60);
                break;
            case 4:
                line = QStringLiteral("ARTWORK|http://art.example.invalid/%1.jpg|Title|Artist|Album").arg(i % 900);
                break;
            case 5:
                line = QStringLiteral("STATE|resolving_catalog_batch");
                break;
            case 6:
                line
                    = QStringLiteral("INFO: Backend search skipped/failed: track not found (HTTP 404) for %1").arg(pid);
                break;
            case 7:
                line = QStringLiteral("PROGRESS: ===== Batch %1-%2/%3 =====").arg(i).arg(i + 49).arg(Lines);
                break;
            case 8:
                line = eventLine("ISSUE_RESOLVED|", {{"pid", pid}});
                break;
            default:
                line = QStringLiteral("Estimated run time: %1 minutes (lookups so far: %2)").arg(i % 90).arg(i);
                break;
            }
            out += line.toUtf8();
            out += '\n';
        }
        return out;
    }();
    return bytes;
}

// The bytes as the reader receives them: pipe-sized reads.
template <typename F> void feed(F&& emitLine)
{
    const QByteArray& bytes = output();
    QByteArray buffer;
    for (qsizetype at = 0; at < bytes.size(); at += 65536)
        RunnerOutputReader::consumeBytes(buffer, bytes.mid(at, 65536), emitLine);
}

void BM_BareLineSplit(benchmark::State& state)
{
    output();
    for (auto _ : state) {
        qsizetype characters = 0;
        feed([&characters](const QString& line) { characters += line.size(); });
        benchmark::DoNotOptimize(characters);
    }
    state.SetItemsProcessed(state.iterations() * Lines);
}

void BM_ProtocolIntake(benchmark::State& state)
{
    output();
    RunnerServices services;
    services.console = [](const QString&) {};
    Runner runner(services);
    for (auto _ : state) {
        QStringList chunk;
        feed([&](const QString& line) {
            // What the reader thread does with each line before it is queued.
            const QString stripped = RunnerLine::withoutConsolePrefix(line);
            benchmark::DoNotOptimize(RunnerLine::isUrgent(line));
            benchmark::DoNotOptimize(RunnerLine::isQuiet(stripped));
            benchmark::DoNotOptimize(RunnerLine::progressCounters(stripped));
            benchmark::DoNotOptimize(RunnerLine::estimatedRunTimeSeconds(stripped));
            chunk.append(line);
            if (chunk.size() == Runner::LineApplicationChunkSize) {
                runner.applyOutputLine(chunk);
                chunk.clear();
            }
        });
        runner.applyOutputLine(chunk);
    }
    state.SetItemsProcessed(state.iterations() * Lines);
}

// The log queue's share of the same lines: the redacted console echo and the
// run-log line (written to a private file).
void BM_LogQueueEchoAndRunLog(benchmark::State& state)
{
    output();
    RunLog log;
    log.start(QStringLiteral("benchmark"));
    for (auto _ : state) {
        qsizetype echoed = 0;
        feed([&](const QString& line) {
            const QString stripped = RunnerLine::withoutConsolePrefix(line);
            const QString redacted = AppLog::redact(stripped);
            if (!RunnerLine::isQuiet(stripped))
                echoed += (QLatin1String(RunnerLine::ConsolePrefix) + redacted).size();
            log.writeRedacted(redacted);
        });
        benchmark::DoNotOptimize(echoed);
    }
    log.finish();
    state.SetItemsProcessed(state.iterations() * Lines);
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The least any intake does: split the lines, decode the Base64 of the
// event lines and parse their JSON.
void BM_SplitDecodeParseFloor(benchmark::State& state)
{
    output();
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        qsizetype fields = 0;
        feed([&fields](const QString& line) {
            const qsizetype bar = line.indexOf(QLatin1Char('|'));
            if (bar <= 0 || !line.at(0).isUpper())
                return;
            const QByteArray decoded = QByteArray::fromBase64(line.mid(bar + 1).toLatin1());
            fields += QJsonDocument::fromJson(decoded).object().size();
        });
        benchmark::DoNotOptimize(fields);
    }
    state.counters["cpu_us_per_line"] = (processCpuSeconds() - cpuStart) * 1e6 / double(state.iterations() * Lines);
    state.SetItemsProcessed(state.iterations() * Lines);
}

void BM_BurstThroughRunner(benchmark::State& state)
{
    output();
    RunnerServices services;
    services.console = [](const QString&) {};
    double cpu = 0;
    qint64 longestGapMs = 0;
    for (auto _ : state) {
        Runner runner(services);
        QElapsedTimer sinceTurn;
        QTimer turns;
        qint64 longest = 0;
        QObject::connect(&turns, &QTimer::timeout, [&] { longest = std::max(longest, sinceTurn.restart()); });
        QEventLoop loop;
        const double cpuStart = processCpuSeconds();
        sinceTurn.start();
        turns.start(1);
        std::thread reader([&] {
            // As the reader hands them over: the lines of each read together.
            const QByteArray& bytes = output();
            QByteArray buffer;
            for (qsizetype at = 0; at < bytes.size(); at += 65536)
                RunnerOutputReader::handOver(runner, buffer, bytes.mid(at, 65536), std::nullopt);
            runner.flushOutputNow();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        reader.join();
        longest = std::max(longest, sinceTurn.elapsed());
        cpu += processCpuSeconds() - cpuStart;
        longestGapMs = std::max(longestGapMs, longest);
    }
    state.counters["cpu_us_per_line"] = cpu * 1e6 / double(state.iterations() * Lines);
    state.counters["longest_gap_ms"] = double(longestGapMs);
    state.SetItemsProcessed(state.iterations() * Lines);
}

} // namespace

BENCHMARK(BM_SplitDecodeParseFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstThroughRunner)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareLineSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProtocolIntake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogQueueEchoAndRunLog)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Settings, logs and stores go to a private folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
