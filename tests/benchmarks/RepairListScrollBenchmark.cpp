// Scrolling the repair window's candidate list over 20,000 candidates
// offscreen, beside a plain list view with the default delegate over the
// same rows in the same run. A frame is one scroll step and a synchronous
// repaint of the viewport; each run walks the whole list top to bottom in
// the same number of steps and reports its worst and median frame, and the
// list's worst frame as a multiple of the plain list's. The first layout
// (model set, every row measured, first paint) of both is timed too, and
// the layout after a rebuild that drops every row (a filter change back to
// all candidates).
#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"
#include "DamageRepair/Window/Widgets/DamageRepairCandidateList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace sorvi;

namespace {

constexpr int Candidates = 20000;
constexpr int FrameCount = 1500;
const QSize WindowSize(960, 640);

QList<DamageRepairCandidate> library()
{
    QList<DamageRepairCandidate> list;
    list.reserve(Candidates);
    for (int i = 0; i < Candidates; ++i) {
        DamageRepairCandidate c;
        c.persistentID = QStringLiteral("%1").arg(0xB000000000000000ULL + quint64(i) * 7919, 16, 16, QLatin1Char('0'));
        const int album = i / 10;
        c.currentAlbum = QStringLiteral("Album of the long summer nights %1").arg(album);
        c.sortAlbum = c.currentAlbum;
        c.currentArtist = c.currentAlbumArtist = QStringLiteral("Band %1").arg(album % 97);
        c.currentName = QStringLiteral("A song with a fairly long title, part %1").arg(i);
        c.duration = 120 + i % 300;
        if (i % 5 == 0) {
            c.runtimeIssueCount = 1 + i % 3;
            c.runtimeIssueReason = QStringLiteral("script timeout");
        }
        if (i % 7 == 0)
            c.lookupSkipReason = QStringLiteral("Matched by album title only");
        if (i % 11 == 0)
            c.rollbackOriginalCapturedAt = 1'780'000'000 + i;
        switch (i % 4) {
        case 0:
            c.lookupStatus = DamageLookupStatus::found();
            c.correctName = c.currentName + QStringLiteral(" (Remastered)");
            if (i % 8 == 0) {
                c.work = QStringLiteral("Symphony No. %1").arg(i % 9 + 1);
                c.correctWork = *c.work + QStringLiteral(" in C minor");
                c.correctComposer = QStringLiteral("Composer %1").arg(i % 13);
            }
            break;
        case 1:
            c.lookupStatus = DamageLookupStatus::noChange();
            break;
        case 2:
            c.lookupStatus = DamageLookupStatus::notFound();
            break;
        default:
            c.lookupStatus = DamageLookupStatus::pending();
        }
        list.append(c);
    }
    return list;
}

struct Window
{
    Window()
    {
        DamageRepairWindowSession::Request request;
        request.key = QStringLiteral("bench");
        request.candidates = library();
        session = std::make_unique<DamageRepairWindowSession>(request);
        DamageRepairSheetServices services;
        services.runInBackground = [](std::function<void()>) {};
        sheet = std::make_unique<DamageRepairSheet>(*session, services, QLocale(QLocale::English));
        sheet->presentation();
    }
    std::unique_ptr<DamageRepairWindowSession> session;
    std::unique_ptr<DamageRepairSheet> sheet;
};

struct Frames
{
    double worst = 0;
    double median = 0;
};

// Walks the view from top to bottom; each frame is one step and a repaint.
Frames scrollThrough(QAbstractItemView& view)
{
    view.resize(WindowSize);
    view.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    view.viewport()->repaint();
    const int range = bar->maximum();
    std::vector<double> times;
    times.reserve(FrameCount);
    QElapsedTimer timer;
    for (int frame = 1; frame <= FrameCount; ++frame) {
        timer.start();
        bar->setValue(int(qint64(range) * frame / FrameCount));
        view.viewport()->repaint();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times.back(), times[times.size() / 2]};
}

Frames g_plain;

double g_plainLayout = 0;
double g_plainRebuild = 0;

// Shows the view and lays out and paints it at once.
void firstLayout(QAbstractItemView& view)
{
    view.resize(WindowSize);
    view.show();
    view.doItemsLayout();
    view.viewport()->repaint();
}

// Filters the list down and back to every candidate; the way back is timed.
double rebuildLayout(DamageRepairSheet& sheet, QAbstractItemView& view)
{
    // The sheet rebuilds when next asked; it is asked at once here.
    sheet.setActiveFilter(CandidateFilter::runtimeIssue);
    sheet.presentation();
    view.doItemsLayout();
    view.viewport()->repaint();
    if (view.model()->rowCount() >= Candidates)
        qFatal("the filter did not apply");
    QElapsedTimer timer;
    timer.start();
    sheet.setActiveFilter(CandidateFilter::all);
    sheet.presentation();
    view.doItemsLayout();
    view.viewport()->repaint();
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_PlainListScroll(benchmark::State& state)
{
    Window window;
    QElapsedTimer layout;
    layout.start();
    DamageRepairListModel model(*window.sheet);
    QListView view;
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setModel(&model);
    firstLayout(view);
    g_plainLayout = double(layout.nsecsElapsed()) / 1e6;
    for (auto _ : state)
        g_plain = scrollThrough(view);
    g_plainRebuild = rebuildLayout(*window.sheet, view);
    state.counters["rows"] = model.rowCount();
    state.counters["first_layout_ms"] = g_plainLayout;
    state.counters["rebuild_layout_ms"] = g_plainRebuild;
    state.counters["worst_ms"] = g_plain.worst;
    state.counters["median_ms"] = g_plain.median;
}
BENCHMARK(BM_PlainListScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RepairListScroll(benchmark::State& state)
{
    Window window;
    // The first layout measures every row once; it is timed apart.
    QElapsedTimer layout;
    layout.start();
    DamageRepairCandidateList view(*window.sheet);
    firstLayout(view);
    const double layoutMs = double(layout.nsecsElapsed()) / 1e6;
    Frames frames;
    for (auto _ : state)
        frames = scrollThrough(view);
    const double rebuildMs = rebuildLayout(*window.sheet, view);
    state.counters["rows"] = view.model()->rowCount();
    state.counters["first_layout_ms"] = layoutMs;
    state.counters["rebuild_layout_ms"] = rebuildMs;
    state.counters["worst_ms"] = frames.worst;
    state.counters["median_ms"] = frames.median;
    if (g_plainLayout > 0)
        state.counters["first_layout_vs_plain"] = layoutMs / g_plainLayout;
    if (g_plainRebuild > 0)
        state.counters["rebuild_layout_vs_plain"] = rebuildMs / g_plainRebuild;
    if (g_plain.worst > 0) {
        state.counters["worst_vs_plain"] = frames.worst / g_plain.worst;
        state.counters["median_vs_plain"] = frames.median / g_plain.median;
    }
}
BENCHMARK(BM_RepairListScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
