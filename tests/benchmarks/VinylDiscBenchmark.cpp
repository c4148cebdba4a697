// One frame of the spinning record at the largest texture size (turned, and
// the classic one from its frames), and building the textures, each beside a
// plain fill of the same size as the baseline; and the home window showing a
// run at 1600x975 for a second, beside a bare widget of that size repainting
// at 60 Hz: the share of a core each takes and how often each paints.
#include "FakeHomeRunEngine.h"
#include "Home/Visuals/AmbientWash.h"
#include "Home/Visuals/ClassicVinylFrames.h"
#include "Home/Visuals/VinylTexture.h"
#include "Home/Widgets/ContentView.h"
#include "Home/Widgets/Visuals/VinylDiscPainter.h"
#include "support/RecordingReviewWindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

constexpr int largest = 768;

void BM_PlainFill768(benchmark::State& state)
{
    QImage target(largest, largest, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.fillRect(target.rect(), QColor(30, 30, 30));
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_PlainFill768)->Unit(benchmark::kMicrosecond);

void BM_SpinningDiscFrame768(benchmark::State& state)
{
    QImage artwork(600, 600, QImage::Format_ARGB32_Premultiplied);
    artwork.fill(QColor(180, 60, 40));
    sorvi::VinylDiscFrame frame;
    frame.texture = sorvi::renderColorfulVinylTexture(largest, sorvi::vinylAccentColor(artwork));
    frame.labelVisible = true;
    sorvi::VinylLabelCache label;
    QImage target(largest, largest, QImage::Format_ARGB32_Premultiplied);
    double angle = 0;
    for (auto _ : state) {
        target.fill(Qt::transparent);
        QPainter painter(&target);
        frame.angle = angle;
        frame.label = label.image(largest, 1, artwork);
        sorvi::paintVinylDisc(painter, QRectF(target.rect()), frame);
        angle -= 0.0065; // one 60 Hz step of a 16 s turn
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_SpinningDiscFrame768)->Unit(benchmark::kMicrosecond);

// The classic record's frame as the view draws it: its highlights looked up
// at the turned angle, then laid on the target untransformed.
void BM_ClassicVinylFrame768(benchmark::State& state)
{
    sorvi::ClassicVinylFrames frames(largest);
    QImage target(largest, largest, QImage::Format_ARGB32_Premultiplied);
    double angle = 0;
    for (auto _ : state) {
        target.fill(Qt::transparent);
        QPainter painter(&target);
        painter.drawImage(QPoint(0, 0), frames.frame(angle));
        angle -= 0.0065; // one 60 Hz step of a 16 s turn
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_ClassicVinylFrame768)->Unit(benchmark::kMicrosecond);

void BM_BuildClassicTexture768(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvi::renderClassicVinylTexture(largest));
}
BENCHMARK(BM_BuildClassicTexture768)->Unit(benchmark::kMicrosecond);

void BM_BuildColorfulTexture768(benchmark::State& state)
{
    QImage artwork(600, 600, QImage::Format_ARGB32_Premultiplied);
    artwork.fill(QColor(40, 90, 200));
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvi::renderColorfulVinylTexture(largest, sorvi::vinylAccentColor(artwork)));
}
BENCHMARK(BM_BuildColorfulTexture768)->Unit(benchmark::kMicrosecond);

void BM_AmbientWash(benchmark::State& state)
{
    QImage artwork(600, 600, QImage::Format_ARGB32_Premultiplied);
    artwork.fill(QColor(40, 90, 200));
    sorvi::AmbientWashRenderer renderer;
    int n = 0;
    for (auto _ : state) {
        // A new URL each time, so every round blurs.
        benchmark::DoNotOptimize(renderer.makeAmbientWashImage(QUrl(QStringLiteral("https://a/%1").arg(n++)), artwork));
    }
}
BENCHMARK(BM_AmbientWash)->Unit(benchmark::kMicrosecond);

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Counts the frames a window paints.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Each update request of the window is one painted frame.
        if (event->type() == QEvent::UpdateRequest)
            ++paints;
        return false;
    }
};

// One second of the event loop per round; reports the share of a core and
// the window paints per second.
template <typename Setup> void runDisplayed(benchmark::State& state, QWidget& window, Setup&& tick)
{
    PaintCounter counter;
    window.installEventFilter(&counter);
    window.resize(1600, 975);
    window.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTimer publisher;
    QObject::connect(&publisher, &QTimer::timeout, &window, tick);
    publisher.start(60);
    double cpu = 0, wall = 0;
    int paints = 0;
    for (auto _ : state) {
        counter.paints = 0;
        const double cpuStart = processCpuSeconds();
        QElapsedTimer round;
        round.start();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += processCpuSeconds() - cpuStart;
        wall += double(round.nsecsElapsed()) / 1e9;
        paints += counter.paints;
    }
    state.counters["core_share"] = cpu / wall;
    state.counters["paints_per_s"] = paints / wall;
    window.hide();
    window.removeEventFilter(&counter);
}

void BM_BareWidget60Hz1600x975(benchmark::State& state)
{
    QWidget window;
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, &window, [&window] { window.update(); });
    frames.start(16);
    runDisplayed(state, window, [] {});
}
BENCHMARK(BM_BareWidget60Hz1600x975)->Unit(benchmark::kMillisecond)->Iterations(3);

// The home window with a run going: the record turns and the count is
// published every 60 ms, as the runner does.
void BM_DisplayedRun1600x975(benchmark::State& state)
{
    sorvi::test::FakeHomeRunEngine engine;
    sorvi::test::RecordingReviewWindows windows;
    sorvi::test::FakeSelection selection;
    sorvi::ContentView view(engine, nullptr, windows, selection, sorvi::HomeServices{});
    engine.totalCount = 20000;
    engine.setStatus({sorvi::RunnerStatus::Kind::running});
    engine.setRunning(true);
    runDisplayed(state, view, [&engine] {
        engine.currentCount = (engine.currentCount + 1) % engine.totalCount;
        engine.shownCurrent = engine.currentCount;
        engine.remaining = QString::number(engine.totalCount - engine.currentCount);
        emit engine.stateChanged();
    });
}
BENCHMARK(BM_DisplayedRun1600x975)->Unit(benchmark::kMillisecond)->Iterations(3);

// Resident memory in kilobytes, from the kernel's account of this process.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// The home window through a 20,000-track run, each track published as the
// runner does: the highest resident memory against the idle window's.
void BM_RunMemory20000Tracks(benchmark::State& state)
{
    for (auto _ : state) {
        sorvi::test::FakeHomeRunEngine engine;
        sorvi::test::RecordingReviewWindows windows;
        sorvi::test::FakeSelection selection;
        sorvi::ContentView view(engine, nullptr, windows, selection, sorvi::HomeServices{});
        view.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        const long idle = residentKilobytes();
        long peak = idle;
        engine.totalCount = 20000;
        engine.setStatus({sorvi::RunnerStatus::Kind::running});
        engine.setRunning(true);
        for (int track = 1; track <= engine.totalCount; ++track) {
            engine.currentCount = track;
            engine.shownCurrent = track;
            engine.remaining = QString::number(engine.totalCount - track);
            emit engine.stateChanged();
            if (track % 10 == 0)
                QApplication::processEvents();
            if (track % 500 == 0)
                peak = std::max(peak, residentKilobytes());
        }
        engine.finish(0);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.counters["idle_MiB"] = double(idle) / 1024;
        state.counters["peak_MiB"] = double(peak) / 1024;
        state.counters["peak_over_idle"] = double(peak) / double(idle);
    }
}
BENCHMARK(BM_RunMemory20000Tracks)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Without a display the frames are drawn off screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The home window's settings go to a private folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
