// One poster export (render at scale 2 plus PNG encoding) beside Qt alone
// filling and encoding an image of the same size.
#include "Sharing/PosterExport.h"
#include "Sharing/RunSharePoster.h"

#include <QBuffer>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace {

sorvi::RunSharePoster threeCardPoster()
{
    sorvi::RunSharePoster poster;
    poster.report.completedAt = QDateTime::currentDateTimeUtc();
    poster.report.changedTrackCount = 1'234;
    poster.report.applied = true;
    const QStringList values{
        QStringLiteral("夜に駆ける"), QStringLiteral("강남스타일"), QStringLiteral("Bohemian Rhapsody")};
    for (int i = 0; i < 3; ++i) {
        sorvi::ShareRestorationExample example;
        example.id = QStringLiteral("ID%1").arg(i);
        example.field = QStringLiteral("title");
        example.before = QStringLiteral("Old title %1").arg(i);
        example.after = values[i];
        example.album = QStringLiteral("Album %1").arg(i);
        poster.report.examples.append(example);
        QImage artwork(300, 300, QImage::Format_RGB32);
        artwork.fill(QColor::fromHsv(i * 100, 160, 200));
        poster.artwork.insert(example.id, artwork);
    }
    return poster;
}

void BM_QtFillAndEncode1080x1440(benchmark::State& state)
{
    for (auto _ : state) {
        QImage image(1080, 1440, QImage::Format_RGB32);
        image.fill(sorvi::posterPaperColor());
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        benchmark::DoNotOptimize(png.data());
    }
}
BENCHMARK(BM_QtFillAndEncode1080x1440)->Unit(benchmark::kMillisecond);

void BM_PosterExport1080x1440(benchmark::State& state)
{
    const sorvi::RunSharePoster poster = threeCardPoster();
    for (auto _ : state) {
        const QByteArray png = sorvi::encodePosterPNG(sorvi::renderRunSharePoster(poster, 2));
        benchmark::DoNotOptimize(png.data());
    }
}
BENCHMARK(BM_PosterExport1080x1440)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
