// Detection over a library of 50,000 tracks, read from a recorded answer of
// the library batch read (as the script prints it), timed beside its floor:
// parsing the same answer's JSON and nothing else. The library carries the
// journal of 2,000 earlier writes (400 of them since drifted) and 1,000
// runtime issues.
#include "DamageRepair/Engine/DamageCandidates.h"
#include "DamageRepair/Engine/LibraryDamageScan.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace sorvi;

namespace {

constexpr int Tracks = 50000;
constexpr int Journalled = 2000;
constexpr int Issues = 1000;

QString pidAt(int i) { return QStringLiteral("%1").arg(0xB000000000000000ULL + i, 16, 16, QLatin1Char('0')).toUpper(); }

DamageTrackRecord libraryTrack(int i)
{
    DamageTrackRecord t;
    t.pid = pidAt(i);
    t.name = t.sortName = QStringLiteral("Title of track %1").arg(i);
    t.artist = t.sortArtist = QStringLiteral("Artist %1").arg(i % 900);
    t.albumArtist = t.sortAlbumArtist = t.artist;
    t.album = t.sortAlbum = QStringLiteral("Album %1").arg(i / 11);
    t.composer = QStringLiteral("Composer %1").arg(i % 300);
    t.sortComposer = t.composer;
    t.trackNumber = QString::number(i % 11 + 1);
    t.trackCount = QStringLiteral("11");
    t.discNumber = QStringLiteral("1");
    t.discCount = QStringLiteral("1");
    t.storeURL = QStringLiteral("https://music.example.invalid/album/%1?i=%2").arg(i / 11).arg(i);
    t.genre = QStringLiteral("Pop");
    t.duration = 180.5 + i % 120;
    t.cloudStatus = i % 3 ? QStringLiteral("subscription") : QStringLiteral("uploaded");
    t.trackClass = i % 3 ? QStringLiteral("sharedTrack") : QStringLiteral("fileTrack");
    if (i % 50 == 0) {
        t.work = QStringLiteral("Work %1").arg(i);
        t.movementNumber = QStringLiteral("2");
    }
    return t;
}

struct Recorded
{
    QString answer;
    RuntimeIssuesByID hints;
    JournalEntriesByID journal;
};

const Recorded& recorded()
{
    static const Recorded data = [] {
        Recorded r;
        QJsonArray array;
        for (int i = 0; i < Tracks; ++i) {
            DamageTrackRecord t = libraryTrack(i);
            if (i < Journalled) {
                WriteRollbackJournalEntry e;
                e.persistentID = t.pid;
                e.timestamp = 1700000000 + i;
                e.before = currentMetadataSnapshot(t);
                e.after = e.before;
                r.journal.insert(t.pid, e);
                if (i % 5 == 0)
                    t.sortAlbum = QStringLiteral("Romanised %1").arg(i);
            }
            QJsonObject object = t.toJson();
            // The script writes the classical fields as null when absent.
            for (const char* key : {"work", "movement", "movementNumber", "movementCount"}) {
                if (!object.contains(QLatin1String(key)))
                    object.insert(QLatin1String(key), QJsonValue::Null);
            }
            array.append(object);
        }
        for (int i = 0; i < Issues; ++i) {
            RuntimeIssueRecord h;
            h.persistentID = pidAt(i * 47 % Tracks);
            h.category = i % 4 ? QStringLiteral("title_mismatch") : QStringLiteral("language_drift");
            h.reason = QStringLiteral("Lookup failed");
            h.count = i % 3 + 1;
            h.lastSeen = 1700000000 + i;
            r.hints.insert(h.persistentID, h);
        }
        r.answer = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
        return r;
    }();
    return data;
}

void BM_ParseAnswerFloor(benchmark::State& state)
{
    const QString& answer = recorded().answer;
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8());
        benchmark::DoNotOptimize(document.array().size());
    }
    state.SetItemsProcessed(state.iterations() * Tracks);
}

void BM_DecodeAndDetect(benchmark::State& state)
{
    const Recorded& data = recorded();
    const SortMetadataSettings settings;
    qsizetype found = 0;
    for (auto _ : state) {
        const QList<DamageTrackRecord> tracks = LibraryDamageScan::decodeTrackBatch(data.answer);
        const QList<DamageRepairCandidate> candidates
            = buildDamageCandidates(tracks, data.hints, data.journal, settings);
        found = candidates.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["candidates"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * Tracks);
}

} // namespace

BENCHMARK(BM_ParseAnswerFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndDetect)->Unit(benchmark::kMillisecond);

// Pure computation: nothing touches settings, logs or the home folder.
BENCHMARK_MAIN();
