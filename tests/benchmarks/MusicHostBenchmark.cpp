// The music host's costs that grow with the library, each beside what it
// cannot beat, taken in turns so the machine's load falls on both alike:
//
//   indexing 5,000 new files  vs  a bare TagLib read of the same files
//   the bulk read of one column of 50,000 indexed tracks through a script
//                             vs  a bare SQLite select of that column
//   the application's library-count script over 50,000 tracks
//                             vs  the same script over 5,000 (linear: 10)
//
//   bench_music_host [ROUNDS]     prints the medians and their ratios
#include "DamageRepair/Engine/LibraryDamageScan.h"
#include "MusicHost/MusicLibraryIndex.h"
#include "MusicHost/ScriptHost.h"
#include "support/AudioFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace sorvi;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Copies of the fixtures, the formats in turn, each with its own title.
QStringList makeFiles(const QString& folder, int count)
{
    QStringList paths;
    const QList<test::AudioFormat> formats = test::allAudioFormats();
    for (int i = 0; i < count; ++i) {
        const test::AudioFormat format = formats.at(i % formats.size());
        const QString path
            = QStringLiteral("%1/%2/%3.%4").arg(folder).arg(i / 500).arg(i).arg(test::audioFormatSuffix(format));
        test::makeAudioFile(path, format);
        test::writeFileTags(path,
            {{QStringLiteral("TITLE"), {QStringLiteral("Track %1").arg(i)}},
                {QStringLiteral("ALBUM"), {QStringLiteral("Album %1").arg(i / 12)}}});
        paths.append(path);
    }
    return paths;
}

double timed(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

void report(const char* what, const std::vector<double>& measured, const std::vector<double>& baseline,
    const char* baselineName = "baseline")
{
    const double m = median(measured);
    const double b = median(baseline);
    std::printf("%-44s %9.1f ms   %s %9.1f ms   ratio %.2f\n", what, m, baselineName, b, m / b);
}

// A folder of `count` links to one small file, indexed once.
void makeLinkedLibrary(const QString& folder, const QString& source, const QString& indexPath, int count)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        const QByteArray link = QFile::encodeName(QStringLiteral("%1/%2.mp3").arg(folder).arg(i));
        if (::link(QFile::encodeName(source).constData(), link.constData()) != 0)
            std::abort();
    }
    musichost::MusicLibraryIndex index(indexPath, {folder});
    index.open();
    index.scan();
}

// One run of the script as the host program runs it: a fresh host (the
// tracks are read from the index anew) over an open index.
double timedScript(const QString& indexPath, const QString& folder, const QString& script, const QString& expected)
{
    musichost::MusicLibraryIndex index(indexPath, {folder});
    index.open();
    musichost::ScriptHost host([&]() -> musichost::MusicLibraryIndex& { return index; });
    return timed([&] {
        if (host.run(script).printed != expected)
            std::abort();
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir root;

    // Indexing: a fresh index of the folder each round.
    const QString music = root.filePath(QStringLiteral("music"));
    const QStringList files = makeFiles(music, 5000);
    std::vector<double> indexing;
    std::vector<double> bareReads;
    for (int round = 0; round < rounds; ++round) {
        bareReads.push_back(timed([&] {
            for (const QString& path : files) {
                TagLib::FileRef file(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Fast);
                if (file.isNull() || file.file()->properties().isEmpty())
                    std::abort();
            }
        }));
        const QString indexPath = root.filePath(QStringLiteral("index-%1.db").arg(round));
        indexing.push_back(timed([&] {
            musichost::MusicLibraryIndex index(indexPath, {music});
            index.open();
            if (index.scan().added != files.size())
                std::abort();
        }));
    }

    // The column read: 50,000 tracks (links to one small file), indexed once.
    const QString large = root.filePath(QStringLiteral("large"));
    const QString source = root.filePath(QStringLiteral("large-source.mp3"));
    test::makeAudioFile(source, test::AudioFormat::Mp3);
    const QString largeIndexPath = root.filePath(QStringLiteral("large.db"));
    makeLinkedLibrary(large, source, largeIndexPath, 50000);
    musichost::MusicLibraryIndex index(largeIndexPath, {large});
    index.open();
    musichost::ScriptHost host([&]() -> musichost::MusicLibraryIndex& { return index; });
    QSqlDatabase bare = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
    bare.setDatabaseName(largeIndexPath);
    bare.open();
    std::vector<double> columnReads;
    std::vector<double> bareSelects;
    for (int round = 0; round < rounds; ++round) {
        bareSelects.push_back(timed([&] {
            QSqlQuery query(bare);
            query.setForwardOnly(true);
            query.exec(QStringLiteral("SELECT name FROM tracks ORDER BY id"));
            QStringList names;
            while (query.next())
                names.append(query.value(0).toString());
            if (names.size() != 50000)
                std::abort();
        }));
        columnReads.push_back(timed([&] {
            if (host.run(QStringLiteral("Application('Music').libraryPlaylists[0].tracks.name().length")).printed
                != QLatin1String("50000"))
                std::abort();
        }));
    }

    // The library-count script the application runs, over a tenth of the
    // library and over all of it.
    const QString small = root.filePath(QStringLiteral("small"));
    const QString smallIndexPath = root.filePath(QStringLiteral("small.db"));
    makeLinkedLibrary(small, source, smallIndexPath, 5000);
    const QString count = LibraryDamageScan::countScript();
    std::vector<double> smallCounts;
    std::vector<double> largeCounts;
    for (int round = 0; round < rounds; ++round) {
        smallCounts.push_back(timedScript(smallIndexPath, small, count, QStringLiteral("5000")));
        largeCounts.push_back(timedScript(largeIndexPath, large, count, QStringLiteral("50000")));
    }

    report("index 5,000 new files", indexing, bareReads);
    report("bulk column read, 50,000 tracks", columnReads, bareSelects);
    std::printf("%-44s %9.1f ms\n", "library-count script, 5,000 tracks", median(smallCounts));
    report("library-count script, 50,000 tracks", largeCounts, smallCounts, "5,000:");
    std::printf("%-44s (10.00 when linear in the library's size)\n", "");
    return 0;
}
