// A dry run in the application as a user runs it: its own program on the
// display (run under xvfb-run with a window manager), Ctrl+Return in the home
// window, the fake runner playing a generated output of distinct tracks, until
// the run has ended and its review window stands filled and still. Loaded into
// the application, the probe (AppRunProbe.cpp) times the GUI thread's turns.
//
// Per size and program it reports, medians over the rounds:
//   gui_gap_ms       the longest GUI-thread turn from the runner's start to
//                    the settled review
//   idle_gap_ms      the same for the idle application over 2 s (baseline)
//   turns_over_50ms  how many turns took longer than 50 ms
//   peak_over_idle   the highest resident memory during the run, and
//   after_over_idle  the resident memory once it has settled, over the idle
//                    application's (idle_MiB)
//   review_rows      the rows the review's list shows
//   heap_after_MiB, heap_free_after_MiB
//                    what the allocator has handed out and holds free then
//   trimmed_over_idle
//                    the resident memory over the idle application's once the
//                    allocator has handed back what it holds free
// Its time is the run's, from the runner's start to the settled review.
//
//   bench_app_run [gbench flags] [--rounds=N] [PROGRAM...]
// Without programs the application built beside this benchmark is run; given
// several (an older build and a newer one), each round runs every one of them
// in turn, so they meet the same load. SORVI_APP_RUN_SIZES picks sizes by name
// (paced20k,burst20k,burst40k,burst2M; all by default); SORVI_APP_RUN_CHANGED
// the share of tracks with a proposed change (percent, 25 by default).
#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct Size
{
    const char* name;
    int tracks;
    int linesPerSecond; // 0: as fast as the pipe takes them
};

// Five lines a track (writeOutput): 2,000,000 lines are 400,000 distinct
// tracks.
constexpr Size Sizes[] = {
    {"paced20k", 20000, 5000},
    {"burst20k", 20000, 0},
    {"burst40k", 40000, 0},
    {"burst2M", 400000, 0},
};

QString persistentID(int track)
{
    return QStringLiteral("%1").arg(0x2000000000000000LL + track, 16, 16, QLatin1Char('0')).toUpper();
}

QByteArray eventLine(const char* prefix, const QJsonObject& payload)
{
    return QByteArray(prefix) + QJsonDocument(payload).toJson(QJsonDocument::Compact).toBase64();
}

// The share of tracks a dry run proposes changes for, in percent
// (SORVI_APP_RUN_CHANGED; a quarter by default).
int changedPercent()
{
    bool ok = false;
    const int percent = qEnvironmentVariableIntValue("SORVI_APP_RUN_CHANGED", &ok);
    return ok ? std::clamp(percent, 0, 100) : 25;
}

// A library's run, five lines a track: its progress, a batch line, the
// artwork of its album, a search line, and a proposed change for the share
// changedPercent() of the tracks, else an issue for review for every
// twentieth track, else a status line. Albums of twelve tracks by 300 artists.
void writeOutput(const QString& path, int tracks)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    const int changed = changedPercent();
    QByteArray out;
    for (int i = 0; i < tracks; ++i) {
        const QString pid = persistentID(i);
        const QString title = QStringLiteral("東京の夜 %1").arg(i);
        const QString artist = QStringLiteral("アーティスト %1").arg(i % 300);
        const QString album = QStringLiteral("アルバム %1").arg(i / 12);
        out += QStringLiteral("[Sorvi] [%1/%2] Processing %3 — %4\n")
                   .arg(i + 1)
                   .arg(tracks)
                   .arg(title, artist)
                   .toUtf8();
        out += QStringLiteral("BATCH_PROGRESS|batch-%1|catalog|%2|50|%3.5\n")
                   .arg(i / 50)
                   .arg(i % 50)
                   .arg(i % 60)
                   .toUtf8();
        out += QStringLiteral("ARTWORK|http://127.0.0.1:9/art/%1.jpg|%2|%3|%4\n")
                   .arg(i / 12)
                   .arg(title, artist, album)
                   .toUtf8();
        out += QStringLiteral("INFO: Backend search matched %1 in catalog jp\n").arg(pid).toUtf8();
        if (i % 100 < changed) {
            out += eventLine("DRYRESOLVE|",
                {{"pid", pid}, {"title", title}, {"artist", artist}, {"album", album}, {"album_artist", artist},
                    {"sort_album", album}, {"sort_artist", artist}, {"sort_album_artist", artist}, {"genre", "J-Pop"},
                    {"duration", 180.5 + i % 120}, {"status", "found"}, {"target_code", "jp"},
                    {"correction", QJsonObject{{"title", QStringLiteral("Tokyo no Yoru %1").arg(i)}}}});
        } else if (i % 20 == 1) {
            out += eventLine("ISSUE|",
                {{"pid", pid}, {"title", title}, {"artist", artist}, {"album", album},
                    {"reason", "Storefront IDs disagree"}, {"category", "cross_storefront_id_mismatch"},
                    {"target_code", "jp"}, {"ts", 1700000000 + i}});
        } else {
            out += "STATE|resolving_catalog_batch";
        }
        out += '\n';
        if (out.size() > (1 << 22)) {
            file.write(out);
            out.clear();
        }
    }
    file.write(out);
}

struct Output
{
    QString file;
    QJsonArray snapshotIDs;
};

const Output& output(const Size& size, const QString& folder)
{
    static QMap<QString, Output> made;
    auto it = made.find(QLatin1String(size.name));
    if (it == made.end()) {
        Output o;
        o.file = folder + QStringLiteral("/output-") + QLatin1String(size.name) + QStringLiteral(".txt");
        writeOutput(o.file, size.tracks);
        for (int i = 0; i < size.tracks; ++i)
            o.snapshotIDs.append(persistentID(i));
        it = made.insert(QLatin1String(size.name), o);
    }
    return *it;
}

// Spins the event loop for ms.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls until done() holds or ms pass.
bool waitUntil(const std::function<bool()>& done, int ms, int stepMs = 20)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        wait(stepMs);
    }
    return true;
}

qint64 statusKilobytes(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The process's CPU time in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The application on the display with the probe in it.
class Application
{
public:
    Application(const QString& program, const QString& home, const QString& resources, const QString& probe)
    {
        m_server.listen(home + QStringLiteral("/probe.socket"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(QLatin1String(name), home + QLatin1Char('/') + QLatin1String(name));
        environment.insert(QStringLiteral("SORVI_RESOURCES_DIR"), resources);
        environment.insert(QStringLiteral("SORVI_WINDOW_FRAME"), QStringLiteral("plain"));
        // Nothing it starts by itself reaches the network or a desktop bus.
        environment.insert(QStringLiteral("SORVI_SERVICE_ORIGIN"), QStringLiteral("http://127.0.0.1:9"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
        environment.insert(QStringLiteral("PATH"),
            QStringLiteral(SORVI_SOURCE_DIR "/tests/support/musicsim:") + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("MUSICSIM_LIBRARY"), home + QStringLiteral("/library.json"));
        environment.insert(QStringLiteral("LD_PRELOAD"), probe);
        environment.insert(QStringLiteral("SORVI_PROBE_SOCKET"), m_server.fullServerName());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program, {});
        if (m_process.waitForStarted(10000)
            && waitUntil([this] { return m_server.hasPendingConnections(); }, 60000, 50))
            m_probe = m_server.nextPendingConnection();
    }
    ~Application()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(10000);
            }
        }
    }

    bool connected() const { return m_probe != nullptr; }
    qint64 pid() const { return m_process.processId(); }

    // The probe's answer; empty when none came within ms.
    QString ask(const QString& question, int ms = 600000)
    {
        if (!m_probe || m_process.state() != QProcess::Running)
            return {};
        m_probe->write(question.toUtf8() + '\n');
        m_probe->flush();
        if (!waitUntil([this] { return m_probe->canReadLine() || m_process.state() != QProcess::Running; }, ms, 5))
            return {};
        return QString::fromUtf8(m_probe->readLine()).trimmed();
    }

    QStringList windows()
    {
        const QString answer = ask(QStringLiteral("windows"));
        return answer.startsWith(QLatin1String("windows ")) ? answer.mid(8).split(QLatin1Char('\t')) : QStringList();
    }

    // The first shown window besides the home window; empty while none is.
    QString otherWindow()
    {
        for (const QString& title : windows()) {
            if (title != QLatin1String("Sorvi"))
                return title;
        }
        return {};
    }

    qint64 rows(const QString& window) { return ask(QStringLiteral("rows ") + window).mid(5).toLongLong(); }

    // Waits until the process has used under a tenth of a core for a whole
    // second (the heartbeat costs a little).
    bool settle(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        double before = cpuSeconds(pid());
        while (timer.elapsed() < ms) {
            wait(1000);
            const double now = cpuSeconds(pid());
            if (now - before < 0.1)
                return true;
            before = now;
        }
        return false;
    }

private:
    QLocalServer m_server;
    QLocalSocket* m_probe = nullptr;
    QProcess m_process;
};

struct Round
{
    double guiGapMs = 0, idleGapMs = 0, turnsOver50 = 0;
    double idleMiB = 0, peakOverIdle = 0, afterOverIdle = 0;
    double reviewRows = 0, runSeconds = 0;
    double heapAfterMiB = 0, heapFreeAfterMiB = 0, trimmedOverIdle = 0;
    bool ok = false;
};

// One launch of the program through one run.
Round runOnce(const QString& program, const Size& size, const QString& probe, const QString& work)
{
    Round round;
    QTemporaryDir home(work + QStringLiteral("/home-XXXXXX"));
    QTemporaryDir resources(work + QStringLiteral("/resources-XXXXXX"));
    const QString source = QStringLiteral(SORVI_SOURCE_DIR);
    for (const char* path : {"tests/support/fakerunner/sorvim.py", "tests/support/fakerunner/payloads.py",
             "tests/support/supervisor/runner_lifecycle.py"})
        QFile::copy(source + QLatin1Char('/') + QLatin1String(path),
            resources.filePath(QFileInfo(QLatin1String(path)).fileName()));
    QFile::link(source + QStringLiteral("/resources/lproj"), resources.filePath(QStringLiteral("lproj")));
    const Output& generated = output(size, work);
    const QString dump = home.filePath(QStringLiteral("runner-started.json"));
    QJsonObject play{{"play", generated.file}};
    if (size.linesPerSecond)
        play.insert(QStringLiteral("lines_per_second"), size.linesPerSecond);
    const QJsonArray steps{QJsonObject{{"line", "[Sorvi] STATE|preparing"}}, play,
        QJsonObject{{"snapshot", QJsonObject{{"count", size.tracks}, {"ids", generated.snapshotIDs}}}}};
    QFile scenario(resources.filePath(QStringLiteral("scenario.json")));
    scenario.open(QIODevice::WriteOnly);
    scenario.write(
        QJsonDocument(QJsonObject{{"dump", dump}, {"steps", steps}, {"exit", 0}}).toJson(QJsonDocument::Compact));
    scenario.close();
    QFile library(home.filePath(QStringLiteral("library.json")));
    library.open(QIODevice::WriteOnly);
    library.write(R"({"library": {"persistentID": "11112222333344AA"}, "tracks": [], "selection": []})");
    library.close();
    {
        // A user past set-up starting a dry run over the whole library.
        sorvi::platform::UserDefaults settings(QString::fromLatin1(sorvi::platform::UserDefaults::StandardDomain),
            home.filePath(QStringLiteral("XDG_CONFIG_HOME/Sorvi")), false);
        settings.set(QLatin1String(sorvi::SettingKey::environmentSetupComplete), true);
        settings.set(QLatin1String(sorvi::SettingKey::applyChanges), false);
        settings.set(QLatin1String(sorvi::SettingKey::allLibrary), true);
        settings.set(QStringLiteral("autoRunOnboardingPromptCompleted"), true);
        settings.set(QStringLiteral("autoCheckForUpdates"), false);
        settings.set(QStringLiteral("notificationPermissionRequested"), true);
    }

    Application app(program, home.path(), resources.path(), probe);
    if (!app.connected() || !waitUntil([&] { return app.windows().contains(QStringLiteral("Sorvi")); }, 180000, 200)) {
        std::fprintf(stderr, "%s: no home window\n", qPrintable(program));
        return round;
    }
    wait(1500);
    app.settle(20000);
    qint64 idle = 0;
    for (int i = 0; i < 5; ++i) {
        idle += statusKilobytes(app.pid(), "VmRSS:");
        wait(200);
    }
    idle /= 5;
    app.ask(QStringLiteral("mark"));
    wait(2000);
    round.idleGapMs = app.ask(QStringLiteral("gap")).section(QLatin1Char(' '), 1, 1).toDouble();
    // From here the kernel keeps the peak anew.
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(app.pid()));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();

    // SORVI_APP_RUN_PERF=<file>: the GUI thread's profile of the run.
    QProcess perf;
    if (const QString file = qEnvironmentVariable("SORVI_APP_RUN_PERF"); !file.isEmpty()) {
        // SORVI_APP_RUN_PERF_EVENT=sched:sched_switch: where it waits instead.
        const QString event = qEnvironmentVariable("SORVI_APP_RUN_PERF_EVENT", QStringLiteral("cpu-clock"));
        perf.start(QStringLiteral("perf"),
            {QStringLiteral("record"), QStringLiteral("-e"), event,
                event == QLatin1String("cpu-clock") ? QStringLiteral("-F") : QStringLiteral("-c"),
                event == QLatin1String("cpu-clock") ? QStringLiteral("499") : QStringLiteral("1"),
                QStringLiteral("--call-graph"), QStringLiteral("dwarf,32768"), QStringLiteral("-k"),
                QStringLiteral("CLOCK_MONOTONIC"), QStringLiteral("-t"), QString::number(app.pid()),
                QStringLiteral("-o"),
                QStringLiteral("%1.%2.%3").arg(file, QLatin1String(size.name), QFileInfo(program).dir().dirName())});
        perf.waitForStarted();
        // Attached before the run starts, so its first turns are in the profile too.
        wait(1500);
    }

    // Ctrl+Return in the home window; repeated while the window was not yet
    // taking keys.
    const QString window = run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^Sorvi$")})
                               .section(QLatin1Char('\n'), 0, 0);
    for (int attempt = 0; attempt < 5 && !QFileInfo::exists(dump); ++attempt) {
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        run(QStringLiteral("xdotool"),
            {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Return")});
        waitUntil([&] { return QFileInfo::exists(dump); }, 8000, 2);
    }
    if (!QFileInfo::exists(dump)) {
        std::fprintf(stderr, "%s: the run did not start\n", qPrintable(program));
        return round;
    }
    app.ask(QStringLiteral("mark"));
    QElapsedTimer runTime;
    runTime.start();
    qint64 runnerPid = 0;
    waitUntil(
        [&] {
            QFile f(dump);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            runnerPid = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("pid")).toInteger();
            return runnerPid > 0;
        },
        10000);
    // The runner ends, the review window comes up and fills, and all settles.
    const int limit = 900000;
    waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(runnerPid)); }, limit, 50);
    // The window's pickers have rows of their own before its list arrives
    // (built off the GUI thread): the list has a row for each proposed change.
    qint64 proposed = 0;
    for (int i = 0; i < size.tracks; ++i)
        proposed += i % 100 < changedPercent() ? 1 : 0;
    QString review;
    waitUntil(
        [&] { return !(review = app.otherWindow()).isEmpty() && app.rows(review) >= std::max<qint64>(1, proposed); },
        limit, 200);
    qint64 rows = -1;
    waitUntil(
        [&] {
            const qint64 now = app.rows(review);
            const bool still = now == rows;
            rows = now;
            return still && app.settle(30000);
        },
        limit, 200);
    round.runSeconds = double(runTime.elapsed()) / 1000.0;
    if (perf.state() == QProcess::Running) {
        ::kill(pid_t(perf.processId()), SIGINT);
        perf.waitForFinished(60000);
        // Beside the profile: when the long turns ended, to read their samples.
        QFile gaps(perf.arguments().last() + QStringLiteral(".gaps"));
        if (gaps.open(QIODevice::WriteOnly))
            gaps.write(app.ask(QStringLiteral("gaps")).toUtf8() + '\n');
    }
    const QString gap = app.ask(QStringLiteral("gap"));
    round.guiGapMs = gap.section(QLatin1Char(' '), 1, 1).toDouble();
    round.turnsOver50 = gap.section(QLatin1Char(' '), 2, 2).toDouble();
    round.reviewRows = double(rows);
    round.idleMiB = double(idle) / 1024;
    round.peakOverIdle = double(statusKilobytes(app.pid(), "VmHWM:")) / double(idle);
    round.afterOverIdle = double(statusKilobytes(app.pid(), "VmRSS:")) / double(idle);
    const QString heap = app.ask(QStringLiteral("heap"));
    round.heapAfterMiB = heap.section(QLatin1Char(' '), 1, 1).toDouble() / 1048576;
    round.heapFreeAfterMiB = heap.section(QLatin1Char(' '), 2, 2).toDouble() / 1048576;
    // Once the allocator has handed back what it holds free, what is left is
    // what the application keeps.
    app.ask(QStringLiteral("trim"));
    round.trimmedOverIdle = double(statusKilobytes(app.pid(), "VmRSS:")) / double(idle);
    round.ok = !gap.isEmpty();
    return round;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Setup
{
    QStringList programs;
    int rounds = 1;
    QString probe;
    QTemporaryDir work;
    // Per size, the rounds of each program.
    QMap<QString, std::vector<std::vector<Round>>> results;
};

Setup& setup()
{
    static Setup s;
    return s;
}

// Every program's rounds of the size, taken in turns; run by the first of
// the size's benchmarks.
const std::vector<Round>& rounds(const Size& size, int program)
{
    Setup& s = setup();
    auto it = s.results.find(QLatin1String(size.name));
    if (it == s.results.end()) {
        std::vector<std::vector<Round>> all(size_t(s.programs.size()));
        for (int r = 0; r < s.rounds; ++r) {
            for (int p = 0; p < s.programs.size(); ++p)
                all[size_t(p)].push_back(runOnce(s.programs[p], size, s.probe, s.work.path()));
        }
        it = s.results.insert(QLatin1String(size.name), all);
    }
    return (*it)[size_t(program)];
}

void appRun(benchmark::State& state, const Size& size, int program)
{
    const std::vector<Round>& taken = rounds(size, program);
    std::vector<Round> good;
    std::copy_if(taken.begin(), taken.end(), std::back_inserter(good), [](const Round& r) { return r.ok; });
    if (good.empty()) {
        state.SkipWithError("no round finished");
        return;
    }
    size_t next = 0;
    for (auto _ : state)
        state.SetIterationTime(good[next++ % good.size()].runSeconds);
    const auto column = [&good](double Round::*field) {
        std::vector<double> values;
        for (const Round& r : good)
            values.push_back(r.*field);
        return median(values);
    };
    state.counters["gui_gap_ms"] = column(&Round::guiGapMs);
    state.counters["idle_gap_ms"] = column(&Round::idleGapMs);
    state.counters["turns_over_50ms"] = column(&Round::turnsOver50);
    state.counters["idle_MiB"] = column(&Round::idleMiB);
    state.counters["peak_over_idle"] = column(&Round::peakOverIdle);
    state.counters["after_over_idle"] = column(&Round::afterOverIdle);
    state.counters["review_rows"] = column(&Round::reviewRows);
    state.counters["heap_after_MiB"] = column(&Round::heapAfterMiB);
    state.counters["heap_free_after_MiB"] = column(&Round::heapFreeAfterMiB);
    state.counters["trimmed_over_idle"] = column(&Round::trimmedOverIdle);
    std::vector<double> gaps;
    for (const Round& r : good)
        gaps.push_back(r.guiGapMs);
    state.counters["gui_gap_ms_max"] = *std::max_element(gaps.begin(), gaps.end());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup& s = setup();
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("--rounds=")))
            s.rounds = std::max(1, argument.mid(9).toInt());
        else
            s.programs.append(argument);
    }
    if (s.programs.isEmpty())
        s.programs.append(QStringLiteral(SORVI_APP_PATH));
    s.probe = QStringLiteral(SORVI_PROBE_PATH);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "run under a display with a window manager (xvfb-run -a, openbox)\n");
        return 1;
    }
    // A window manager for the display, unless one runs already (openbox
    // then leaves at once).
    QProcess windowManager;
    windowManager.setStandardOutputFile(QProcess::nullDevice());
    windowManager.setStandardErrorFile(QProcess::nullDevice());
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    wait(1000);
    const QStringList chosen = qEnvironmentVariable("SORVI_APP_RUN_SIZES").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const Size& size : Sizes) {
        if (!chosen.isEmpty() && !chosen.contains(QLatin1String(size.name)))
            continue;
        for (int p = 0; p < s.programs.size(); ++p) {
            const QString name = QStringLiteral("AppRun/%1/%2")
                                     .arg(QLatin1String(size.name),
                                         s.programs.size() > 1 ? QString::number(p) + QLatin1Char(':') + s.programs[p]
                                                               : QStringLiteral("sorvi"));
            benchmark::RegisterBenchmark(qPrintable(name), appRun, size, p)
                ->Unit(benchmark::kSecond)
                ->UseManualTime()
                ->Iterations(1);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    windowManager.terminate();
    windowManager.waitForFinished(5000);
    return 0;
}
