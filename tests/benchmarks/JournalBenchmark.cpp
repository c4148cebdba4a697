// Loading and appending to a rollback journal with a long history: 100,000
// overflow lines over 20,000 tracks, plus a full main file.
#include "Common/FileIO.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/WriteRollbackJournalStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace sorvi;

namespace {

constexpr int HistoryEntries = 100000;
constexpr int Tracks = 20000;

RollbackMetadataSnapshot snapshot(int track, int version)
{
    RollbackMetadataSnapshot s;
    const QString n = QString::number(track);
    s.title = QStringLiteral("Title of track %1 (take %2)").arg(n).arg(version);
    s.artist = QStringLiteral("Artist %1").arg(track % 700);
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

// A process's first read: the whole history is parsed once.
void BM_FirstRead(benchmark::State& state)
{
    const QString folder = Journal::instance().freshCopy();
    for (auto _ : state) {
        WriteRollbackJournalStore store(folder);
        benchmark::DoNotOptimize(store.latestEntriesByTrack());
    }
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

// One repair of one track (a track with history) per iteration.
void BM_Append(benchmark::State& state)
{
    WriteRollbackJournalStore store(Journal::instance().freshCopy());
    store.latestEntriesByTrack();
    int i = 0;
    for (auto _ : state) {
        auto e = entry(i % Tracks, 99, 1'800'000'000.0 + i);
        e.state.reset();
        e.inputLineage.reset();
        e.discoverySource.reset();
        e.rootBefore.reset();
        if (!store.append({e}, QStringLiteral("bench"), QStringLiteral("damage_repair_apply")))
            state.SkipWithError("append failed");
        ++i;
    }
    setCounters(state);
}

// The first append of a process, index not built yet.
void BM_FirstAppend(benchmark::State& state)
{
    const QString folder = Journal::instance().freshCopy();
    int i = 0;
    for (auto _ : state) {
        WriteRollbackJournalStore store(folder);
        auto e = entry(i % Tracks, 99, 1'800'000'000.0 + i);
        if (!store.append({e}, QStringLiteral("bench"), QStringLiteral("damage_repair_apply")))
            state.SkipWithError("append failed");
        ++i;
    }
    setCounters(state);
}

} // namespace

BENCHMARK(BM_FirstRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LatestEntriesByTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastWriteEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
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
