// The repair window's presentation cache over 20,000 candidates, timed
// beside its floor: sorting the same candidates by collation keys computed
// beforehand, which any ordered rebuild has to do at least. Run through the
// sheet and the window's list model as the window drives them: a full
// rebuild after the list changed, a filter change, and one lookup batch of
// 48 answers while a lookup runs.
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairListModel.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace sorvi;

namespace {

constexpr int Candidates = 20000;
constexpr int Batch = 48;

const char* const Words[] = {"Blue", "Night", "夜", "Sakura", "Été", "Łódź", "Rain", "Öl", "사랑", "Stone", "Ángel",
    "moon", "city", "ß", "Garden", "風", "Zero", "alpha"};

QString words(int seed, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts.append(QString::fromUtf8(Words[(seed * 7 + i * 13) % std::size(Words)]));
    return parts.join(QLatin1Char(' '));
}

QList<DamageRepairCandidate> library()
{
    QList<DamageRepairCandidate> list;
    list.reserve(Candidates);
    for (int i = 0; i < Candidates; ++i) {
        DamageRepairCandidate c;
        c.persistentID
            = QStringLiteral("%1").arg(0xA000000000000000ULL + quint64(i) * 7919, 16, 16, QLatin1Char('0')).toUpper();
        const int album = i / 11;
        c.currentAlbum = words(album, 2) + QStringLiteral(" %1").arg(album);
        c.sortAlbum = album % 3 ? c.currentAlbum : QString();
        c.currentAlbumArtist = c.currentArtist = words(album + 5, 1) + QStringLiteral(" Band");
        c.currentName = words(i, 3) + QStringLiteral(" %1").arg(i % 11 + 1);
        c.runtimeIssueCount = i % 4 == 0 ? 1 : 0;
        c.sortAlbumMismatch = i % 5 == 0;
        c.runtimeIssueCategory = i % 9 == 0 ? std::optional<QString>(QStringLiteral("not_found")) : std::nullopt;
        switch (i % 6) {
        case 0:
            c.lookupStatus = DamageLookupStatus::found();
            c.correctName = c.currentName + QStringLiteral(" (Remastered)");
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

// The same list after another lookup: every status moved on.
QList<DamageRepairCandidate> relookedUp(QList<DamageRepairCandidate> list)
{
    for (DamageRepairCandidate& c : list)
        c.lookupStatus = c.lookupStatus.is(DamageLookupStatus::Kind::pending) ? DamageLookupStatus::searching()
                                                                              : DamageLookupStatus::pending();
    return list;
}

// One batch of 48 answers, spread over the list.
QList<DamageRepairCandidate> answered(QList<DamageRepairCandidate> list)
{
    for (int i = 0; i < Batch; ++i) {
        DamageRepairCandidate& c = list[(i * 409 + 3) % Candidates];
        c.lookupStatus = DamageLookupStatus::found();
        c.correctArtist = c.currentArtist + QStringLiteral(" (JP)");
    }
    return list;
}

struct Window
{
    Window()
    {
        DamageRepairWindowSession::Request request;
        request.key = QStringLiteral("bench");
        session = std::make_unique<DamageRepairWindowSession>(request);
        DamageRepairSheetServices services;
        services.runInBackground = [](std::function<void()>) {};
        sheet = std::make_unique<DamageRepairSheet>(*session, services, QLocale(QLocale::English));
        // The window's list follows every rebuild.
        model = std::make_unique<DamageRepairListModel>(*sheet);
    }
    void show(const QList<DamageRepairCandidate>& list)
    {
        session->setCandidates(list);
        benchmark::DoNotOptimize(sheet->presentation().filtered.size());
    }
    std::unique_ptr<DamageRepairWindowSession> session;
    std::unique_ptr<DamageRepairSheet> sheet;
    std::unique_ptr<DamageRepairListModel> model;
};

const QList<DamageRepairCandidate>& base()
{
    static const QList<DamageRepairCandidate> list = library();
    return list;
}

void BM_SortFloor(benchmark::State& state)
{
    const QList<DamageRepairCandidate>& list = base();
    const QCollator collator = caseInsensitiveCollator(QLocale(QLocale::English));
    std::vector<QCollatorSortKey> keys;
    struct Entry
    {
        int album;
        int name;
        int index;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < list.size(); ++i) {
        keys.push_back(collator.sortKey(list[i].sortAlbum.isEmpty() ? list[i].currentAlbum : list[i].sortAlbum));
        keys.push_back(collator.sortKey(list[i].currentName));
        entries.push_back({2 * i, 2 * i + 1, i});
    }
    const std::vector<Entry> unsorted = entries;
    for (auto _ : state) {
        entries = unsorted;
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            if (const int order = keys[size_t(a.album)].compare(keys[size_t(b.album)]))
                return order < 0;
            if (const int order = keys[size_t(a.name)].compare(keys[size_t(b.name)]))
                return order < 0;
            return compareCodePoints(list[a.index].persistentID, list[b.index].persistentID) < 0;
        });
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * Candidates);
}

void BM_ColdBuild(benchmark::State& state)
{
    for (auto _ : state) {
        PresentationBuilder builder{QLocale(QLocale::English)};
        benchmark::DoNotOptimize(builder.build(base(), CandidateFilter::all, DamageRepairMode::repair, true));
    }
    state.SetItemsProcessed(state.iterations() * Candidates);
}

void BM_FullRebuild(benchmark::State& state)
{
    Window window;
    const QList<DamageRepairCandidate> lists[] = {base(), relookedUp(base())};
    window.show(lists[1]);
    int turn = 0;
    for (auto _ : state)
        window.show(lists[turn++ % 2]);
    state.SetItemsProcessed(state.iterations() * Candidates);
}

void BM_FilterChange(benchmark::State& state)
{
    Window window;
    window.show(base());
    const CandidateFilter filters[] = {CandidateFilter::runtimeIssue, CandidateFilter::all};
    int turn = 0;
    for (auto _ : state) {
        window.sheet->setActiveFilter(filters[turn++ % 2]);
        benchmark::DoNotOptimize(window.sheet->presentation().filtered.size());
    }
    state.SetItemsProcessed(state.iterations() * Candidates);
}

void BM_LookupBatchUpdate(benchmark::State& state)
{
    Window window;
    window.sheet->setLookupInProgress(true);
    const QList<DamageRepairCandidate> lists[] = {base(), answered(base())};
    window.show(lists[0]);
    window.sheet->setSelection(true, window.sheet->presentation().selectableIDs());
    int turn = 1;
    for (auto _ : state)
        window.show(lists[turn++ % 2]);
    state.SetItemsProcessed(state.iterations() * Batch);
}

} // namespace

BENCHMARK(BM_SortFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupBatchUpdate)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
