// The library the host keeps over the music folder: IDs, rescans, moves,
// vanished files, album filing, and writes that must not hurt the file.
#include "MusicHostTestSupport.h"
#include "platform/MusicLibraryDatabase.h"
#include "support/AudioFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::AudioFormat;

void makeTrack(const QString& path, AudioFormat format, const QMap<QString, QStringList>& tags)
{
    test::makeAudioFile(path, format);
    test::writeFileTags(path, tags);
}

QMap<QString, QStringList> tagsOf(const QString& title, const QString& album = QStringLiteral("Album"),
    const QString& artist = QStringLiteral("Artist"), bool compilation = false)
{
    QMap<QString, QStringList> tags{
        {QStringLiteral("TITLE"), {title}}, {QStringLiteral("ALBUM"), {album}}, {QStringLiteral("ARTIST"), {artist}}};
    if (compilation)
        tags.insert(QStringLiteral("COMPILATION"), {QStringLiteral("1")});
    return tags;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// name -> [persistentID, id] through a script.
QMap<QString, QStringList> identities(test::HostedLibrary& library)
{
    const auto outcome = library.run(QStringLiteral("const t = Application('Music').libraryPlaylists[0].tracks;"
                                                    "JSON.stringify([t.name(), t.persistentID(), t.databaseID()])"));
    EXPECT_EQ(outcome.error, QString());
    const QJsonArray columns = QJsonDocument::fromJson(outcome.printed.toUtf8()).array();
    QMap<QString, QStringList> map;
    for (qsizetype i = 0; i < columns.at(0).toArray().size(); ++i)
        map.insert(
            columns.at(0)[i].toString(), {columns.at(1)[i].toString(), QString::number(columns.at(2)[i].toInteger())});
    return map;
}

TEST(MusicLibraryIndex, KeepsIDsAcrossRescansAndMovesAndDropsVanishedFiles)
{
    test::HostedLibrary library;
    makeTrack(library.file(QStringLiteral("a.mp3")), AudioFormat::Mp3, tagsOf(QStringLiteral("One")));
    makeTrack(library.file(QStringLiteral("b.flac")), AudioFormat::Flac, tagsOf(QStringLiteral("Two")));
    makeTrack(library.file(QStringLiteral("sub/c.ogg")), AudioFormat::Ogg, tagsOf(QStringLiteral("Three")));
    // Hidden files (a write's leftover copy, say) are not music.
    makeTrack(library.file(QStringLiteral(".a.mp3.sorvi-1.tmp.mp3")), AudioFormat::Mp3, tagsOf(QStringLiteral("Copy")));

    const QMap<QString, QStringList> first = identities(library);
    ASSERT_EQ(first.keys(), (QStringList{QStringLiteral("One"), QStringLiteral("Three"), QStringLiteral("Two")}));
    for (const QStringList& ids : first)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(ids.at(0)).hasMatch())
            << ids.at(0).toStdString();

    // The first index built the album group index after its rows.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("group-index"));
        db.setDatabaseName(library.indexPath());
        ASSERT_TRUE(db.open());
        QSqlQuery groupIndex(db);
        ASSERT_TRUE(groupIndex.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                                   "tbl_name = 'tracks' AND sql LIKE '%group_key%'")));
        ASSERT_TRUE(groupIndex.next());
        EXPECT_EQ(groupIndex.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("group-index"));

    // Nothing changed: nothing is read again.
    musichost::MusicLibraryIndex& index = library.index();
    const auto unchanged = index.scan();
    EXPECT_EQ(unchanged.unchanged, 3);
    EXPECT_EQ(unchanged.added + unchanged.updated + unchanged.moved + unchanged.removed, 0);

    // A move keeps the track; a retag outside is read again; a removal drops it.
    ASSERT_TRUE(QDir().mkpath(library.file(QStringLiteral("moved"))));
    ASSERT_TRUE(QFile::rename(library.file(QStringLiteral("a.mp3")), library.file(QStringLiteral("moved/a.mp3"))));
    test::writeFileTags(library.file(QStringLiteral("b.flac")), tagsOf(QStringLiteral("Two, retitled")));
    ASSERT_TRUE(QFile::remove(library.file(QStringLiteral("sub/c.ogg"))));
    const auto report = index.scan();
    EXPECT_EQ(report.moved, 1);
    EXPECT_EQ(report.updated, 1);
    EXPECT_EQ(report.removed, 1);
    EXPECT_EQ(report.added, 0);

    const QMap<QString, QStringList> after = identities(library);
    EXPECT_EQ(after.keys(), (QStringList{QStringLiteral("One"), QStringLiteral("Two, retitled")}));
    EXPECT_EQ(after.value(QStringLiteral("One")), first.value(QStringLiteral("One")));
    EXPECT_EQ(after.value(QStringLiteral("Two, retitled")), first.value(QStringLiteral("Two")));

    // A new file gets new IDs, never a vanished track's.
    makeTrack(library.file(QStringLiteral("d.opus")), AudioFormat::Opus, tagsOf(QStringLiteral("Four")));
    const QMap<QString, QStringList> grown = identities(library);
    EXPECT_NE(grown.value(QStringLiteral("Four")).at(0), first.value(QStringLiteral("Three")).at(0));
    EXPECT_GT(grown.value(QStringLiteral("Four")).at(1).toInt(), first.value(QStringLiteral("Three")).at(1).toInt());
}

TEST(MusicLibraryIndex, FilesASplitAlbumTogetherOnceItsTracksAreWritten)
{
    test::HostedLibrary library;
    makeTrack(library.file(QStringLiteral("1.mp3")), AudioFormat::Mp3, tagsOf(QStringLiteral("One")));
    makeTrack(library.file(QStringLiteral("2.mp3")), AudioFormat::Mp3, tagsOf(QStringLiteral("Two")));
    // The same album, but flagged a compilation: filed as an album of its own.
    makeTrack(library.file(QStringLiteral("3.mp3")), AudioFormat::Mp3,
        tagsOf(QStringLiteral("Three"), QStringLiteral("Album"), QStringLiteral("Artist"), true));
    makeTrack(library.file(QStringLiteral("4.mp3")), AudioFormat::Mp3,
        tagsOf(QStringLiteral("Else"), QStringLiteral("Other")));
    const QMap<QString, QStringList> ids = identities(library);
    const auto pid = [&](const char* name) { return ids.value(QLatin1String(name)).at(0); };

    platform::LibraryIndexDatabase database(library.indexPath());
    QHash<QString, QString> albums = database.albumMap();
    EXPECT_EQ(albums.value(pid("One")), albums.value(pid("Two")));
    EXPECT_NE(albums.value(pid("Three")), albums.value(pid("One")));
    EXPECT_NE(albums.value(pid("Else")), albums.value(pid("One")));

    // The compilation nudge: toggled and restored; the tags end as they were.
    const auto outcome = library.run(
        QStringLiteral("const t = Application('Music').libraryPlaylists[0].tracks.whose({persistentID: '%1'})()[0];"
                       "t.compilation = false; t.compilation = true; t.compilation()")
            .arg(pid("Three")));
    EXPECT_EQ(outcome.error, QString());
    EXPECT_EQ(outcome.printed, QStringLiteral("true"));
    albums = database.albumMap();
    EXPECT_EQ(albums.value(pid("Three")), albums.value(pid("One")));
    EXPECT_NE(albums.value(pid("Else")), albums.value(pid("One")));
    EXPECT_EQ(test::readFileTags(library.file(QStringLiteral("3.mp3"))).value(QStringLiteral("COMPILATION")),
        QStringList{QStringLiteral("1")});
}

TEST(MusicLibraryIndex, RefusedAndInterruptedWritesLeaveTheFileAndTheLibraryAsTheyWere)
{
    test::HostedLibrary library;
    const QString path = library.file(QStringLiteral("a.m4a"));
    makeTrack(path, AudioFormat::Mp4, tagsOf(QStringLiteral("Before")));
    const QByteArray before = bytesOf(path);
    ASSERT_FALSE(before.isEmpty());

    struct Case
    {
        const char* what;
        QString assignment;
        std::optional<musichost::MusicLibraryIndex::WriteStage> fault;
        const char* message;
    };
    const QList<Case> cases{
        {"a read-only property", QStringLiteral("t.duration = 3"), std::nullopt, "Can't set duration."},
        {"a value of the wrong type", QStringLiteral("t.trackNumber = 'three'"), std::nullopt,
            "Can't set trackNumber. The value has the wrong type."},
        {"a file the format library cannot save", QStringLiteral("t.name = 'After'"),
            musichost::MusicLibraryIndex::WriteStage::Saved, "Can't set name. The file could not be saved."},
        {"a write interrupted before the copy replaces the file", QStringLiteral("t.name = 'After'"),
            musichost::MusicLibraryIndex::WriteStage::Replacing, "Can't set name. The write was interrupted."},
    };
    for (const Case& c : cases) {
        library.setWriteFault([&](musichost::MusicLibraryIndex::WriteStage stage, const QString&) {
            return c.fault && stage == *c.fault;
        });
        const auto outcome = library.run(
            QStringLiteral("const t = Application('Music').libraryPlaylists[0].tracks[0]; %1").arg(c.assignment));
        EXPECT_EQ(outcome.status, 1) << c.what;
        EXPECT_EQ(outcome.error, QStringLiteral("execution error: Error: %1 (-10006)").arg(QLatin1String(c.message)))
            << c.what;
        EXPECT_EQ(bytesOf(path), before) << c.what;
        EXPECT_EQ(
            QDir(library.musicFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.m4a")})
            << c.what;
        library.setWriteFault({});
        EXPECT_EQ(library.run(QStringLiteral("Application('Music').libraryPlaylists[0].tracks[0].name()")).printed,
            QStringLiteral("Before"))
            << c.what;
    }
}

// The backup playlist of a repair: made by the first script run, found by
// name and added to by the next.
TEST(MusicLibraryIndex, MakesPlaylistsAndAddsTracksToThemByName)
{
    test::HostedLibrary library;
    makeTrack(library.file(QStringLiteral("a.mp3")), AudioFormat::Mp3, tagsOf(QStringLiteral("One")));
    makeTrack(library.file(QStringLiteral("b.mp3")), AudioFormat::Mp3, tagsOf(QStringLiteral("Two")));
    const auto made = library.run(QStringLiteral(
        "const m = Application('Music'); const t = m.libraryPlaylists[0].tracks;"
        "const p = m.make({new: 'playlist', withProperties: {name: 'Backup'}}); m.duplicate(t[1], {to: p}); p.name()"));
    EXPECT_EQ(made.error, QString());
    EXPECT_EQ(made.printed, QStringLiteral("Backup"));
    const auto added = library.run(
        QStringLiteral("const m = Application('Music'); const t = m.libraryPlaylists[0].tracks;"
                       "m.duplicate(t[0], {to: m.playlists.byName('Backup')});"
                       "JSON.stringify([m.playlists.length, m.playlists.byName('Backup').tracks.name()])"));
    EXPECT_EQ(added.error, QString());
    EXPECT_EQ(added.printed, QStringLiteral(R"([1,["Two","One"]])"));
    EXPECT_FALSE(library.run(QStringLiteral("Application('Music').playlists.byName('None').name()")).error.isEmpty());
}

} // namespace
} // namespace sorvi
