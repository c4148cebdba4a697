#include "MusicAutomation/MusicSelectionCollector.h"

#include "Common/Localization.h"
#include "MusicSimFixture.h"

#include <QJsonArray>
#include <QSemaphore>

#include <atomic>

using namespace sorvi;
using sorvi::test::waitUntil;
using Playlist = MusicSelectionCollector::Playlist;

namespace {

QString pid(int n) { return QStringLiteral("%1").arg(0xA0 + n, 16, 16, QChar(u'0')).toUpper(); }
QString outside(int n) { return QStringLiteral("%1").arg(0xF00 + n, 16, 16, QChar(u'0')).toUpper(); }

QJsonObject playlist(const QString& id, const QString& name, const QStringList& tracks, const QJsonObject& extra = {})
{
    QJsonObject object{{QStringLiteral("persistentID"), id}, {QStringLiteral("name"), name},
        {QStringLiteral("tracks"), QJsonArray::fromStringList(tracks)}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

} // namespace

class PlaylistReadsTest : public sorvi::test::MusicSimTest
{
};

TEST_F(PlaylistReadsTest, ListsAndReadsPlaylistsFromMusic)
{
    QJsonArray tracks;
    for (int n = 1; n <= 7; ++n)
        tracks.append(sorvi::test::simTrack(n, pid(n), QStringLiteral("Album"), QStringLiteral("AL00000000000001")));
    QJsonArray outsideTracks;
    for (int n = 1; n <= 3; ++n)
        outsideTracks.append(QJsonObject{{QStringLiteral("persistentID"), outside(n)}});
    const QString quotedID = QStringLiteral("ab\"c\\d0000000001");
    writeLibrary(tracks,
        {{QStringLiteral("outsideTracks"), outsideTracks},
            {QStringLiteral("playlists"),
                QJsonArray{playlist(QStringLiteral("LIBRARY000000001"), QStringLiteral("Library"), {},
                               {{QStringLiteral("class"), QStringLiteral("libraryPlaylist")},
                                   {QStringLiteral("specialKind"), QStringLiteral("Library")}}),
                    playlist(QStringLiteral("first00000000001"), QStringLiteral("First"), {pid(1), pid(2), pid(3)}),
                    playlist(quotedID, QStringLiteral("Say \"hi\" \\ bye"),
                        {pid(1), outside(1), pid(2), pid(3), pid(4), outside(2), pid(5), pid(6), outside(3), pid(7)}),
                    playlist(
                        QStringLiteral("SMART00000000001"), QString(), {outside(1)}, {{QStringLiteral("smart"), true}}),
                    playlist(QStringLiteral("FOLDER0000000001"), QStringLiteral("Folder"), {},
                        {{QStringLiteral("class"), QStringLiteral("folderPlaylist")},
                            {QStringLiteral("specialKind"), QStringLiteral("folder")}})}}});

    MusicSelectionCollector collector;
    collector.loadPlaylists();
    EXPECT_TRUE(collector.isReadingPlaylists());
    ASSERT_TRUE(waitUntil([&] { return !collector.isReadingPlaylists(); }, 30000));
    const QList<Playlist> expected{{QStringLiteral("FIRST00000000001"), QStringLiteral("First")},
        {QStringLiteral("AB\"C\\D0000000001"), QStringLiteral("Say \"hi\" \\ bye")},
        {QStringLiteral("SMART00000000001"), QString()}};
    ASSERT_EQ(collector.playlists(), expected);
    EXPECT_EQ(collector.playlistMessage(), std::nullopt);

    const auto read = [&](const Playlist& list) {
        collector.readPlaylist(list);
        EXPECT_EQ(collector.addingPlaylistID(), list.id);
        return waitUntil([&] { return !collector.addingPlaylistID().has_value(); }, 30000);
    };
    ASSERT_TRUE(read(expected.at(0)));
    EXPECT_EQ(collector.basket().allPersistentIDs(), (QStringList{pid(1), pid(2), pid(3)}));

    // Ten tracks, seven in the library, three of those collected already.
    ASSERT_TRUE(read(expected.at(1)));
    const auto& group = collector.basket().groups().last();
    EXPECT_EQ(group.title, QStringLiteral("Say \"hi\" \\ bye"));
    EXPECT_EQ(group.persistentIDs, (QStringList{pid(4), pid(5), pid(6), pid(7)}));
    EXPECT_EQ(group.playlistID, QStringLiteral("AB\"C\\D0000000001"));
    EXPECT_EQ(
        group.subtitle, QStringLiteral("4 tracks \u00B7 ") + text("collect_playlist_outside_library_format").arg(3));
    EXPECT_EQ(collector.playlistMessage(), std::nullopt);
    EXPECT_TRUE(
        appLogText().contains(QStringLiteral("[Collect] Playlist added 4 of 10 track(s); 3 outside the library")));

    // Again: nothing new.
    ASSERT_TRUE(read(expected.at(1)));
    EXPECT_EQ(collector.playlistMessage(), text("collect_playlist_already_collected"));
    // Only tracks outside the library; the empty read name falls back to the
    // listed one.
    ASSERT_TRUE(read(expected.at(2)));
    EXPECT_EQ(collector.playlistMessage(), text("collect_playlist_no_library_tracks"));
    // Deleted in Music after the list was read.
    ASSERT_TRUE(read(Playlist{QStringLiteral("GONE000000000001"), QStringLiteral("Gone")}));
    EXPECT_EQ(collector.playlistMessage(), text("collect_playlist_read_failed"));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("[Collect] Could not read playlist: ")));
    EXPECT_TRUE(appLogText().contains(QStringLiteral("The playlist no longer exists")));
    EXPECT_EQ(collector.basket().groups().size(), 2);
}

TEST(PlaylistReads, OneReadOfEachKindAtATime)
{
    QSemaphore release;
    std::atomic<int> calls{0};
    MusicSelectionCollector collector;
    collector.setScriptRunner([&](const QString&, double limit) -> QString {
        ++calls;
        release.acquire();
        if (limit == MusicSelectionCollector::PlaylistListTimeLimit)
            return QStringLiteral("[{\"id\":\"P1\",\"name\":\"Rock Mix\"}]");
        return QStringLiteral("{\"id\":\"P1\",\"name\":\"\",\"pids\":[\"00000000000000A1\"],\"total\":1}");
    });
    collector.loadPlaylists();
    collector.loadPlaylists();
    collector.readPlaylist(Playlist{QStringLiteral("P1"), QStringLiteral("Rock Mix")});
    collector.readPlaylist(Playlist{QStringLiteral("P2"), QStringLiteral("Other")});
    EXPECT_EQ(collector.addingPlaylistID(), QStringLiteral("P1"));
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
    release.release(2);
    ASSERT_TRUE(waitUntil([&] { return !collector.isReadingPlaylists() && !collector.addingPlaylistID(); }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(collector.playlists(), (QList<Playlist>{{QStringLiteral("P1"), QStringLiteral("Rock Mix")}}));
    ASSERT_EQ(collector.basket().groups().size(), 1);
    EXPECT_EQ(collector.basket().groups().first().title, QStringLiteral("Rock Mix"));
}

TEST(PlaylistReads, FailedAndMalformedAnswers)
{
    using Result = MusicSelectionCollector::ScriptResult;
    MusicSelectionCollector collector;
    collector.applyPlaylistList(Result{QStringLiteral("[{\"id\":\"P1\",\"name\":\"One\"}]"), {}});
    const QList<Playlist> kept{{QStringLiteral("P1"), QStringLiteral("One")}};
    for (const Result& result : {Result{std::nullopt, QStringLiteral("Music is not running")},
             Result{QStringLiteral("{}"), {}}, Result{QStringLiteral("[{\"id\":\"P2\"}]"), {}},
             Result{QStringLiteral("[{\"id\":2,\"name\":\"x\"}]"), {}}, Result{QStringLiteral("nonsense"), {}}}) {
        collector.applyPlaylistList(result);
        EXPECT_EQ(collector.playlists(), kept);
        EXPECT_EQ(collector.playlistMessage(), text("collect_playlists_failed"));
    }
    for (const Result& result : {Result{std::nullopt, QStringLiteral("timed out")},
             Result{QStringLiteral("{\"id\":\"P1\",\"name\":\"x\",\"pids\":[]}"), {}},
             Result{QStringLiteral("{\"id\":\"P1\",\"name\":\"x\",\"pids\":[1],\"total\":1}"), {}},
             Result{QStringLiteral("{\"id\":\"P1\",\"name\":\"x\",\"pids\":[],\"total\":1.5}"), {}}}) {
        collector.applyPlaylistRead(result, QStringLiteral("x"));
        EXPECT_EQ(collector.playlistMessage(), text("collect_playlist_read_failed"));
        EXPECT_TRUE(collector.basket().groups().isEmpty());
    }
    EXPECT_EQ(
        MusicSelectionCollector::jsonStringLiteral(QStringLiteral("a\"b\\c\n")), QStringLiteral("\"a\\\"b\\\\c\\n\""));
    EXPECT_TRUE(MusicSelectionCollector::playlistReadScript(QStringLiteral("X\"Y"))
                    .contains(QStringLiteral("const target = \"X\\\"Y\";")));
}
