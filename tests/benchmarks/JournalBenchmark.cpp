// Loading and appending to a rollback journal with a long history: 100,000
// overflow lines over 20,000 tracks, plus a full main file. Appends are timed
// side by side with their floor: writing and syncing the very bytes the
// append wrote, and nothing else, on the same disk in the same iteration.
// Reads report the memory they take against the JSON size of what they
// return.
#include "Common/FileIO.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/AllocatorSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <unistd.h>

using namespace sorvi;

namespace {

constexpr int HistoryEntries = 100000;
constexpr int Tracks = 20000;

RollbackMetadataSnapshot snapshot(int track, int version)
{
    RollbackMetadataSnapshot s;
    const QString n = QString::number(track);
    // A library's texts come in many scripts.
    static const QString titles[] = {QStringLiteral("Title of track"), QStringLiteral("トラックの題名"),
        QStringLiteral("트랙 제목"), QStringLiteral("ชื่อเพลง")};
    static const QString artists[]
        = {QStringLiteral("Artist"), QStringLiteral("歌手"), QStringLiteral("가수"), QStringLiteral("ศิลปิน")};
    s.title = QStringLiteral("%1 %2 (take %3)").arg(titles[track % 4], n).arg(version);
    s.artist = QStringLiteral("%1 %2").arg(artists[track % 700 % 4]).arg(track % 700);
    s.album = QStringLiteral("Album %1").arg(track / 12);
    s.albumArtist = s.artist;
    s.composer = QStringLiteral("Composer %1").arg(track % 300);
    s.genre = QStringLiteral("Pop");
    s.sortName = s.title;
    s.sortArtist = s.artist;
    s.sortAlbum = s.album;
    s.sortAlbumArtist = s.albumArtist;
    s.trackNumber = QString::number(track % 12 + 1);
    s.trackCount = QStringLiteral("12");
    s.discNumber = QStringLiteral("1");
    s.discCount = QStringLiteral("1");
    s.year = QStringLiteral("1998");
    s.storeURL = QStringLiteral("https://music.example.invalid/album/%1?i=%2").arg(track / 12).arg(track);
    s.duration = 180.5 + track % 120;
    s.capturedFields = QSet<QString>{"title", "artist", "album", "album_artist", "composer", "genre", "sort_name",
        "sort_artist", "sort_album", "sort_album_artist", "track_number", "year"};
    return s;
}

WriteRollbackJournalEntry entry(int track, int version, double ts)
{
    WriteRollbackJournalEntry e;
    e.persistentID = QStringLiteral("%1").arg(0x1000000000000000LL + track, 16, 16, QLatin1Char('0')).toUpper();
    e.timestamp = ts;
    e.targetCode = QStringLiteral("jp");
    e.before = snapshot(track, version);
    e.after = snapshot(track, version + 1);
    e.rootBefore = snapshot(track, 0);
    e.discoverySource = snapshot(track, 0);
    e.operationID = QStringLiteral("gui_run_apply:run-%1").arg(int(ts) / 50);
    e.action = QStringLiteral("gui_run_apply");
    e.state = QStringLiteral("applied");
    e.transactionID = QStringLiteral("tx-%1-%2").arg(track).arg(version);
    e.rootTransactionID = QStringLiteral("tx-%1-0").arg(track);
    e.libraryID = QStringLiteral("source:ABCDEF0123456789");
    e.inputLineage = QStringLiteral("continuous");
    e.producerVersion = currentProducerVersion();
    e.producerBuild = currentBuildNumber();
    return e;
}

// Built once; every benchmark reads a copy so appends do not pile up.
class Journal
{
public:
    static Journal& instance()
    {
        static Journal journal;
        return journal;
    }

    QString freshCopy()
    {
        auto dir = std::make_unique<QTemporaryDir>();
        for (const QString& name :
            {QStringLiteral("write_rollback_journal.json"), QStringLiteral("write_rollback_journal_overflow.jsonl")})
            QFile::copy(m_source.path() + QLatin1Char('/') + name, dir->path() + QLatin1Char('/') + name);
        m_copies.push_back(std::move(dir));
        return m_copies.back()->path();
    }

    qint64 overflowBytes() const
    {
        return QFileInfo(m_source.path() + QStringLiteral("/write_rollback_journal_overflow.jsonl")).size();
    }

private:
    Journal()
    {
        QByteArray overflow;
        QList<WriteRollbackJournalEntry> newest;
        for (int i = 0; i < HistoryEntries; ++i) {
            const int track = i % Tracks;
            const auto e = entry(track, i / Tracks, 1'700'000'000.0 + i);
            overflow += QJsonDocument(e.toJson()).toJson(QJsonDocument::Compact);
            overflow += '\n';
            if (i >= HistoryEntries - WriteRollbackJournalStore::MaxMainJournalEntries)
                newest.prepend(e);
        }
        writeFileAtomically(m_source.path() + QStringLiteral("/write_rollback_journal_overflow.jsonl"), overflow);
        WriteRollbackJournalPayload payload;
        payload.version = 2;
        payload.producerVersion = currentProducerVersion();
        payload.producerBuild = currentBuildNumber();
        payload.items = newest;
        writeFileAtomically(m_source.path() + QStringLiteral("/write_rollback_journal.json"),
            QJsonDocument(payload.toJson()).toJson(QJsonDocument::Compact));
    }

    QTemporaryDir m_source;
    std::vector<std::unique_ptr<QTemporaryDir>> m_copies;
};

void setCounters(benchmark::State& state)
{
    state.counters["overflow_MB"] = double(Journal::instance().overflowBytes()) / 1e6;
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bytes of the heap in use, all arenas and mapped blocks.
double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

qint64 statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Resets the peak resident size the kernel keeps for the process.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double jsonBytes(const QHash<QString, WriteRollbackJournalEntry>& entries)
{
    double total = 0;
    for (const auto& e : entries)
        total += double(QJsonDocument(e.toJson()).toJson(QJsonDocument::Compact).size());
    return total;
}

// What an append writes, written again with nothing else: the main file
// replaced atomically (synced) and the overflow's new lines appended and
// synced.
class Floor
{
public:
    explicit Floor(const QString& folder)
        : m_store(folder)
        , m_main(folder + QStringLiteral("/floor_main.json"))
        , m_overflow(folder + QStringLiteral("/floor_overflow.jsonl"))
    {
        m_seen = QFileInfo(m_store.overflowURL()).size();
    }

    // The bytes the last append wrote; not timed.
    void takeLastAppend()
    {
        m_mainBytes = readWholeFile(m_store.journalURL()).value_or(QByteArray());
        QFile overflow(m_store.overflowURL());
        if (overflow.open(QIODevice::ReadOnly) && overflow.seek(m_seen))
            m_tail = overflow.readAll();
        m_seen += m_tail.size();
    }

    double write()
    {
        const auto start = Clock::now();
        writeFileAtomically(m_main, m_mainBytes);
        QFile overflow(m_overflow);
        if (overflow.open(QIODevice::WriteOnly | QIODevice::Append)) {
            overflow.write(m_tail);
            overflow.flush();
            ::fsync(overflow.handle());
        }
        return millisecondsSince(start);
    }

    qint64 mainBytes() const { return m_mainBytes.size(); }

private:
    // Used only for its file names.
    WriteRollbackJournalStore m_store;
    QString m_main;
    QString m_overflow;
    qint64 m_seen = 0;
    QByteArray m_mainBytes;
    QByteArray m_tail;
};

void setAppendCounters(benchmark::State& state, const char* name, double appendMs, double floorMs, int count)
{
    state.counters[std::string(name) + "_ms"] = appendMs / count;
    state.counters["floor_ms"] = floorMs / count;
    state.counters[std::string(name) + "_per_floor"] = appendMs / floorMs;
    setCounters(state);
}

WriteRollbackJournalEntry repair(int i)
{
    auto e = entry(i % Tracks, 99, 1'800'000'000.0 + i);
    e.state.reset();
    e.inputLineage.reset();
    e.discoverySource.reset();
    e.rootBefore.reset();
    return e;
}

// A process's first read: the whole history is parsed once. Reports the
// heap the result holds on its own (the store gone), the store's heap with
// it, and the peak resident growth, each against the JSON size of the
// entries returned.
void BM_FirstRead(benchmark::State& state)
{
    const QString folder = Journal::instance().freshCopy();
    double resultHeap = 0, storeHeap = 0, peak = 0, json = 0, ms = 0;
    int count = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const double heapBefore = heapBytes();
        const qint64 residentBefore = statusKilobytes("VmRSS:");
        resetPeakResident();
        const auto start = Clock::now();
        auto store = std::make_unique<WriteRollbackJournalStore>(folder);
        const auto result = store->latestEntriesByTrack();
        ms += millisecondsSince(start);
        storeHeap += heapBytes() - heapBefore;
        peak += double(statusKilobytes("VmHWM:") - residentBefore) * 1024;
        store.reset();
        malloc_trim(0);
        resultHeap += heapBytes() - heapBefore;
        json += jsonBytes(result);
        ++count;
    }
    state.counters["read_ms"] = ms / count;
    state.counters["json_MB"] = json / count / 1e6;
    state.counters["result_MB"] = resultHeap / count / 1e6;
    state.counters["store_MB"] = storeHeap / count / 1e6;
    state.counters["peak_MB"] = peak / count / 1e6;
    state.counters["result_per_json"] = resultHeap / json;
    state.counters["peak_per_json"] = peak / json;
    setCounters(state);
}

// Later reads: only what the overflow gained is parsed.
void BM_LatestEntriesByTrack(benchmark::State& state)
{
    WriteRollbackJournalStore store(Journal::instance().freshCopy());
    store.latestEntriesByTrack();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.latestEntriesByTrack());
    setCounters(state);
}

void BM_LastWriteEntries(benchmark::State& state)
{
    WriteRollbackJournalStore store(Journal::instance().freshCopy());
    store.lastWriteEntries();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.lastWriteEntries());
    setCounters(state);
}

// One repair of one track (a track with history) per iteration, each
// followed by its floor.
void BM_Append(benchmark::State& state)
{
    const QString folder = Journal::instance().freshCopy();
    WriteRollbackJournalStore store(folder);
    store.latestEntriesByTrack();
    // The first append of a store is the case below; this one is repeated.
    store.append({repair(Tracks - 1)}, QStringLiteral("bench"), QStringLiteral("damage_repair_apply"));
    Floor floor(folder);
    double appendMs = 0, floorMs = 0;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!store.append({repair(i)}, QStringLiteral("bench"), QStringLiteral("damage_repair_apply")))
            state.SkipWithError("append failed");
        appendMs += millisecondsSince(start);
        floor.takeLastAppend();
        floorMs += floor.write();
        ++i;
    }
    setAppendCounters(state, "append", appendMs, floorMs, i);
    state.counters["main_MB"] = double(floor.mainBytes()) / 1e6;
}

// The first append of a process, with its floor: with what an earlier
// process that appended saved beside the journal (the overflow's index, a
// few lines behind after the appends of earlier iterations, as after the
// runner's appends), or with nothing saved.
void firstAppend(benchmark::State& state, bool saved)
{
    const QString folder = Journal::instance().freshCopy();
    if (saved)
        WriteRollbackJournalStore(folder).append(
            {repair(Tracks - 1)}, QStringLiteral("bench"), QStringLiteral("earlier"));
    Floor floor(folder);
    double appendMs = 0, floorMs = 0;
    int i = 0;
    for (auto _ : state) {
        if (!saved) {
            for (const QString& name : QDir(folder).entryList({QStringLiteral("*.index")}, QDir::Files))
                QFile::remove(folder + QLatin1Char('/') + name);
        }
        const auto start = Clock::now();
        {
            WriteRollbackJournalStore store(folder);
            if (!store.append({entry(i % Tracks, 99, 1'800'000'000.0 + i)}, QStringLiteral("bench"),
                    QStringLiteral("damage_repair_apply")))
                state.SkipWithError("append failed");
        }
        appendMs += millisecondsSince(start);
        floor.takeLastAppend();
        floorMs += floor.write();
        ++i;
    }
    setAppendCounters(state, "first_append", appendMs, floorMs, i);
}

void BM_FirstAppend(benchmark::State& state) { firstAppend(state, true); }
void BM_FirstAppendWithNothingSaved(benchmark::State& state) { firstAppend(state, false); }

} // namespace

BENCHMARK(BM_FirstRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LatestEntriesByTrack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LastWriteEntries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_FirstAppend)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FirstAppendWithNothingSaved)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    // The application's allocator settings, so appends are timed as they run there.
    platform::configureAllocator();
    // Keep the log and any support files out of the real home folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Journal::instance();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
