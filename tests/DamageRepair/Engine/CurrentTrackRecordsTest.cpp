#include "DamageRepair/Engine/CurrentTrackRecords.h"

#include "DamageRepair/Engine/HistoryCandidates.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "platform/ScriptTool.h"

#include "RecordedMusicRuns.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <future>

using namespace sorvi;
using sorvi::test::RecordedMusicRuns;

namespace {

DamageTrackRecord record(const QString& pid)
{
    DamageTrackRecord r;
    r.pid = pid;
    r.name = QStringLiteral("Song ") + pid;
    return r;
}

QString pidAt(int i) { return QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toUpper(); }

// The error text of a failed read, or empty.
template <typename F> QString failureOf(F&& read)
{
    try {
        read();
    } catch (const DirtyTrackToolError& error) {
        return error.message();
    }
    return {};
}

TEST(FetchCurrentTrackRecords, ReadsInRunsOf500WithTheFingerprintsInTheFirstOnly)
{
    QStringList ids;
    for (int i = 1200; i > 0; --i)
        ids.append(i % 2 ? pidAt(i).toLower() + " " : pidAt(i));
    ids.append({pidAt(7), QStringLiteral("  "), QString()});
    const QStringList fingerprints{"b", "a", "", "c", "a"};

    RecordedMusicRuns music;
    // Every run finds its first and last ID; the first run also finds the
    // last ID of the second run by its fingerprint.
    music.answer = [](const RecordedMusicRuns::Run& run) {
        QList<DamageTrackRecord> found{record(run.pids.first()), record(run.pids.last())};
        if (!run.fingerprints.isEmpty())
            found.append(record(pidAt(1000)));
        return found;
    };
    const QList<DamageTrackRecord> records = fetchCurrentTrackRecords(ids, fingerprints, music.run());

    ASSERT_EQ(music.runs.size(), 3);
    const QList<qsizetype> sizes{music.runs[0].pids.size(), music.runs[1].pids.size(), music.runs[2].pids.size()};
    EXPECT_EQ(sizes, (QList<qsizetype>{500, 500, 200}));
    EXPECT_EQ(music.runs[0].pids.first(), pidAt(1));
    EXPECT_EQ(music.runs[1].pids.first(), pidAt(501));
    EXPECT_EQ(music.runs[2].pids.last(), pidAt(1200));
    EXPECT_EQ(music.runs[0].fingerprints, (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(music.runs[1].fingerprints.isEmpty());
    EXPECT_TRUE(music.runs[2].fingerprints.isEmpty());
    EXPECT_EQ(music.runs[0].timeLimit, 30 + 0.2 * 503);
    EXPECT_EQ(music.runs[2].timeLimit, 70);

    QStringList pids;
    for (const DamageTrackRecord& r : records)
        pids.append(r.pid);
    EXPECT_EQ(pids, (QStringList{pidAt(1), pidAt(500), pidAt(1000), pidAt(501), pidAt(1001), pidAt(1200)}));
}

TEST(FetchCurrentTrackRecords, RunsNoScriptWithNothingToLookFor)
{
    RecordedMusicRuns music;
    EXPECT_TRUE(fetchCurrentTrackRecords({QStringLiteral(" "), QString()}, {QString()}, music.run()).isEmpty());
    EXPECT_TRUE(music.runs.isEmpty());
}

TEST(FetchCurrentTrackRecords, TimeLimitGrowsWithTheRequestWithinBounds)
{
    const QList<std::pair<qsizetype, double>> cases{{1, 45}, {75, 45}, {100, 50}, {600, 150}, {750, 180}, {5000, 180}};
    for (const auto& [count, limit] : cases)
        EXPECT_EQ(CurrentTrackRecords::timeLimitSeconds(count), limit) << count;
}

TEST(FetchCurrentTrackRecords, AnyRunsFailureFailsTheWholeRead)
{
    QStringList ids;
    for (int i = 1; i <= 501; ++i)
        ids.append(pidAt(i));
    int runs = 0;
    const MusicScriptRun failingSecond = [&](const QString&, double) -> QString {
        if (++runs == 2)
            throw DirtyTrackToolError::timeout(QStringLiteral("JXA execution timed out after 45s."));
        return QStringLiteral("[]");
    };
    EXPECT_EQ(failureOf([&] { fetchCurrentTrackRecords(ids, {}, failingSecond); }),
        QStringLiteral("JXA execution timed out after 45s."));
}

TEST(FetchCurrentTrackRecords, UnreadableAnswersFailWithTheirReason)
{
    const QString prefix = QStringLiteral("Could not read the modification history scan's answer: ");
    const QList<std::pair<QString, QString>> cases{
        {QString(QChar(0xD800)) + "[]", QStringLiteral("Missing UTF-8 output from modification history scan.")},
        {QStringLiteral("execution finished"), prefix + QStringLiteral("illegal value")},
        {QStringLiteral("{}"), prefix + QStringLiteral("expected a list of tracks")},
        {QStringLiteral("[1]"), prefix + QStringLiteral("[0]: expected an object")},
        {QStringLiteral("[{\"pid\": \"A\"}]"), prefix + QStringLiteral("[0].name: ")},
    };
    for (const auto& [output, message] : cases) {
        SCOPED_TRACE(output.toStdString());
        const MusicScriptRun answer = [output = output](const QString&, double) { return output; };
        const QString failure = failureOf([&] { fetchCurrentTrackRecords({QStringLiteral("A")}, {}, answer); });
        EXPECT_TRUE(failure.startsWith(message)) << failure.toStdString();
    }
}

// An answer that names a track twice (within one run, or with a second run
// of the same request) gives one record, so the history shows one candidate
// per track and never two with one ID.
TEST(FetchCurrentTrackRecords, ATrackNamedTwiceInAnAnswerGivesOneCandidate)
{
    const QString first = pidAt(1);
    const QString second = pidAt(2);
    RecordedMusicRuns music;
    music.answer = [&](const RecordedMusicRuns::Run&) {
        DamageTrackRecord again = record(first);
        again.name = QStringLiteral("Renamed meanwhile");
        return QList<DamageTrackRecord>{record(first), record(second), again};
    };
    const QList<DamageTrackRecord> records = fetchCurrentTrackRecords({first, second}, {}, music.run());
    ASSERT_EQ(music.runs.size(), 1);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0], record(first)) << "the first record of a track is kept";
    EXPECT_EQ(records[1].pid, second);

    JournalEntriesByID entries;
    for (const QString& pid : {first, second}) {
        WriteRollbackJournalEntry entry;
        entry.persistentID = pid;
        entry.timestamp = 100;
        entry.before.title = QStringLiteral("Original");
        entries.insert(pid, entry);
    }
    QStringList ids;
    for (const DamageRepairCandidate& candidate : buildHistoryCandidates(records, entries, {}, true))
        ids.append(candidate.persistentID);
    ids.sort();
    EXPECT_EQ(ids, (QStringList{first, second}));
}

// Against the Music app simulator: the real script, run by the script tool.
class CurrentTrackRecordsMusicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_library = m_folder.filePath(QStringLiteral("library.json"));
        qputenv("MUSICSIM_LIBRARY", m_library.toUtf8());
        platform::setScriptToolPath(test::supportPath(QStringLiteral("musicsim/osascript")));
    }
    void TearDown() override
    {
        platform::setScriptToolPath(std::nullopt);
        qunsetenv("MUSICSIM_LIBRARY");
    }

    void writeLibrary(const QJsonObject& root)
    {
        QFile file(m_library);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(root).toJson());
    }

    // Scripts never run on the GUI thread.
    template <typename F> static auto onWorker(F&& work) { return std::async(std::launch::async, work).get(); }

    QTemporaryDir m_folder;
    QString m_library;
};

QJsonObject simTrack(int id, const QString& pid, const QString& name, const QJsonObject& extra = {})
{
    QJsonObject t{{"id", id}, {"persistentID", pid}, {"name", name}, {"artist", "Artist"}, {"album", "Blue"},
        {"albumArtist", "Artist"}, {"compilation", false}, {"trackNumber", id}, {"discNumber", 1}, {"duration", 200.5}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        t.insert(it.key(), it.value());
    return t;
}

RollbackMetadataSnapshot shownAs(const QString& title, double duration = 200.5)
{
    RollbackMetadataSnapshot s;
    s.title = title;
    s.artist = QStringLiteral("Artist");
    s.album = QStringLiteral("Blue");
    s.albumArtist = QStringLiteral("Artist");
    s.trackNumber = QStringLiteral("2");
    s.discNumber = QStringLiteral("1");
    s.duration = duration;
    return s;
}

TEST_F(CurrentTrackRecordsMusicTest, FindsWrittenTracksByTheirOwnIDOrByWhatWasWrittenToThem)
{
    const QString decomposed = QStringLiteral("Cafe\u0301 Song");
    writeLibrary({{"tracks",
        QJsonArray{
            simTrack(1, "AAAA000000000001", "Written Title",
                {{"sortAlbum", "Blue, The"}, {"work", "Symphony"}, {"movementNumber", 2}, {"class", "fileTrack"},
                    {"storeURL", "https://example.invalid/1"}, {"discCount", 2}}),
            // The Music app gave this track a new ID after the write.
            simTrack(2, "BBBB000000000002", decomposed, {{"album", "Blue "}, {"duration", 201.5}}),
            simTrack(3, "CCCC000000000003", "Untouched"),
            // Same written metadata, other artist: found, never relinked.
            simTrack(2, "DDDD000000000004", decomposed, {{"artist", "Somebody"}}),
        }}});

    WriteRollbackJournalEntry own;
    own.persistentID = QStringLiteral("aaaa000000000001");
    own.timestamp = 100;
    own.before = shownAs(QStringLiteral("Original Title"));
    own.after = shownAs(QStringLiteral("Written Title"));
    WriteRollbackJournalEntry moved;
    moved.persistentID = QStringLiteral("0LD0000000000002");
    moved.timestamp = 200;
    moved.before = shownAs(QStringLiteral("Old Song"));
    moved.after = shownAs(QStringLiteral("Caf\u00e9 Song"));
    const JournalEntriesByID entries{
        {QStringLiteral("AAAA000000000001"), own}, {QStringLiteral("0LD0000000000002"), moved}};

    const auto [found, relinked, candidates] = onWorker([&] {
        const QList<DamageTrackRecord> byID = fetchCurrentTrackRecords(entries.keys(), {});
        const auto [again, relinkMap] = relinkMissingHistoryTracks(entries, byID);
        return std::make_tuple(byID, again, buildHistoryCandidates(byID + again, entries, relinkMap, true));
    });

    ASSERT_EQ(found.size(), 1);
    DamageTrackRecord expected;
    expected.pid = QStringLiteral("AAAA000000000001");
    expected.name = QStringLiteral("Written Title");
    expected.artist = expected.albumArtist = QStringLiteral("Artist");
    expected.album = QStringLiteral("Blue");
    expected.sortAlbum = QStringLiteral("Blue, The");
    expected.trackNumber = QStringLiteral("1");
    expected.discNumber = QStringLiteral("1");
    expected.trackCount = QString();
    expected.discCount = QStringLiteral("2");
    expected.storeURL = QStringLiteral("https://example.invalid/1");
    expected.duration = 200.5;
    expected.cloudStatus = QString();
    expected.trackClass = QStringLiteral("fileTrack");
    expected.work = QStringLiteral("Symphony");
    expected.movementNumber = QStringLiteral("2");
    EXPECT_EQ(found[0], expected);

    ASSERT_EQ(relinked.size(), 1);
    EXPECT_EQ(relinked[0].pid, QStringLiteral("BBBB000000000002"));
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(candidates[0].persistentID, QStringLiteral("BBBB000000000002"));
    EXPECT_EQ(candidates[0].rollbackSourcePersistentID, QStringLiteral("0LD0000000000002"));
    EXPECT_EQ(candidates[1].persistentID, QStringLiteral("AAAA000000000001"));
    EXPECT_EQ(candidates[1].rollbackSourcePersistentID, std::nullopt);
}

TEST_F(CurrentTrackRecordsMusicTest, FailedColumnsAreReadTrackByTrackExceptTheClassicalOnes)
{
    writeLibrary({{"tracks",
                      QJsonArray{simTrack(1, "AAAA000000000001", "One", {{"work", "Mass"}}),
                          simTrack(2, "BBBB000000000002", "Two", {{"work", "Mass"}})}},
        {"faults",
            QJsonObject{{"columns", QJsonObject{{"name", "short"}, {"persistentID", "fail"}, {"work", "fail"}}}}}});
    const QList<DamageTrackRecord> records
        = onWorker([] { return fetchCurrentTrackRecords({QStringLiteral("bbbb000000000002")}, {}); });
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].pid, QStringLiteral("BBBB000000000002"));
    EXPECT_EQ(records[0].name, QStringLiteral("Two"));
    EXPECT_EQ(records[0].work, std::nullopt);
}

TEST_F(CurrentTrackRecordsMusicTest, UsesTheFirstPlaylistWithoutALibraryPlaylistAndFailsWithoutEither)
{
    const QJsonObject noLibrary{{"persistentID", "LIB0000000000001"}, {"present", false}};
    const QJsonArray tracks{simTrack(1, "AAAA000000000001", "One")};
    writeLibrary({{"library", noLibrary}, {"tracks", tracks},
        {"playlists",
            QJsonArray{
                QJsonObject{{"persistentID", "PL00000000000001"}, {"tracks", QJsonArray{"AAAA000000000001"}}}}}});
    const auto read = [] { return fetchCurrentTrackRecords({QStringLiteral("AAAA000000000001")}, {}); };
    const QList<DamageTrackRecord> records = onWorker(read);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].name, QStringLiteral("One"));

    writeLibrary({{"library", noLibrary}, {"tracks", tracks}});
    EXPECT_EQ(onWorker([&] { return failureOf(read); }),
        QStringLiteral("execution error: Error: Could not access Library playlist. (-2700)"));

    writeLibrary({{"application", QJsonObject{{"running", false}}}, {"tracks", tracks}});
    EXPECT_EQ(onWorker([&] { return failureOf(read); }),
        QStringLiteral("execution error: Error: Application isn't running. (-600)"));
}

} // namespace
