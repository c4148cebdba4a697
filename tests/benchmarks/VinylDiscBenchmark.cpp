// One frame of the spinning record at the largest texture size, and building
// the textures, each beside a plain fill of the same size as the baseline.
#include "Home/Visuals/AmbientWash.h"
#include "Home/Visuals/VinylTexture.h"
#include "Home/Widgets/Visuals/VinylDiscPainter.h"

#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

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
    frame.artwork = artwork;
    QImage target(largest, largest, QImage::Format_ARGB32_Premultiplied);
    double angle = 0;
    for (auto _ : state) {
        target.fill(Qt::transparent);
        QPainter painter(&target);
        frame.angle = angle;
        sorvi::paintVinylDisc(painter, QRectF(target.rect()), frame);
        angle -= 0.0065; // one 60 Hz step of a 16 s turn
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_SpinningDiscFrame768)->Unit(benchmark::kMicrosecond);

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

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
