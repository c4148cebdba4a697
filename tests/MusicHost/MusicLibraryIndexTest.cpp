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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
        int number;
    };
    // A bad value is a parameter error, as the repair window's diagnosis of
    // refused writes expects.
    const QList<Case> cases{
        {"a read-only property", QStringLiteral("t.duration = 3"), std::nullopt, "Can't set duration.", -10006},
        {"a value of the wrong type", QStringLiteral("t.trackNumber = 'three'"), std::nullopt,
            "Can't set trackNumber. Parameter error: the value has the wrong type.", -50},
        {"a file the format library cannot save", QStringLiteral("t.name = 'After'"),
            musichost::MusicLibraryIndex::WriteStage::Saved, "Can't set name. The file could not be saved.", -10006},
        {"a write interrupted before the copy replaces the file", QStringLiteral("t.name = 'After'"),
            musichost::MusicLibraryIndex::WriteStage::Replacing, "Can't set name. The write was interrupted.", -10006},
    };
    for (const Case& c : cases) {
        library.setWriteFault([&](musichost::MusicLibraryIndex::WriteStage stage, const QString&) {
            return c.fault && stage == *c.fault;
        });
        const auto outcome = library.run(
            QStringLiteral("const t = Application('Music').libraryPlaylists[0].tracks[0]; %1").arg(c.assignment));
        EXPECT_EQ(outcome.status, 1) << c.what;
        EXPECT_EQ(outcome.error,
            QStringLiteral("execution error: Error: %1 (%2)").arg(QLatin1String(c.message)).arg(c.number))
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

const QString writeName
    = QStringLiteral("const t = Application('Music').libraryPlaylists[0].tracks[0]; t.name = 'After'; t.name()");

QStringList folderEntries(const QString& folder)
{
    QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    entries.sort();
    return entries;
}

// Whether a file may be written is asked at the write: a file made writable
// after a refusal takes the next write though its size and time did not
// change; a refusal for the file's permission is the error the repair
// window's diagnosis looks for.
TEST(MusicHostWrites, AFileIsWrittenOnceItMayBeAndAPermissionRefusalSaysSo)
{
    test::HostedLibrary library;
    const QString path = library.file(QStringLiteral("a.flac"));
    makeTrack(path, AudioFormat::Flac, tagsOf(QStringLiteral("Before")));
    const QByteArray before = bytesOf(path);
    platform::LocalFileState state{true, false, false, {}};
    library.setFileState([&](const QString& asked) {
        EXPECT_EQ(asked, path);
        return state;
    });

    struct Case
    {
        const char* what;
        bool writable;
        bool locked;
        const char* refusal;
    };
    const QList<Case> refusals{
        {"read-only", false, false, "File permission error: the file is read-only."},
        {"locked (immutable)", true, true, "File permission error: the file is locked."},
    };
    for (const Case& c : refusals) {
        state.writable = c.writable;
        state.locked = c.locked;
        EXPECT_EQ(library.run(writeName).error,
            QStringLiteral("execution error: Error: Can't set name. %1 (-54)").arg(QLatin1String(c.refusal)))
            << c.what;
        EXPECT_EQ(bytesOf(path), before) << c.what;
    }

    state.writable = true;
    state.locked = false;
    const auto written = library.run(writeName);
    EXPECT_EQ(written.error, QString());
    EXPECT_EQ(written.printed, QStringLiteral("After"));
    EXPECT_EQ(test::readFileTags(path).value(QStringLiteral("TITLE")), QStringList{QStringLiteral("After")});
}

// The work copy's name fits the folder's limit however long the file's is:
// 75 CJK characters and ".flac" are 230 bytes of the 255 a name may have.
TEST(MusicHostWrites, AFileWhoseNameNearlyFillsTheLimitIsWritten)
{
    test::HostedLibrary library;
    QString name;
    for (int i = 0; i < 75; ++i)
        name += QChar(0x4e00 + i);
    name += QStringLiteral(".flac");
    ASSERT_EQ(QFile::encodeName(name).size(), 230);
    const QString path = library.file(name);
    makeTrack(path, AudioFormat::Flac, tagsOf(QStringLiteral("Before")));

    const auto outcome = library.run(writeName);
    EXPECT_EQ(outcome.error, QString());
    EXPECT_EQ(test::readFileTags(path).value(QStringLiteral("TITLE")), QStringList{QStringLiteral("After")});
    EXPECT_EQ(folderEntries(library.musicFolder()), QStringList{name});
}

// A file with more than one link is written in place, so every name sees
// the change; its old bytes are back at once when the write is cut off.
TEST(MusicHostWrites, AFileWithMoreThanOneLinkIsWrittenInPlace)
{
    test::HostedLibrary library;
    QTemporaryDir elsewhere;
    const QString path = library.file(QStringLiteral("a.mp3"));
    const QString link = elsewhere.filePath(QStringLiteral("a.mp3"));
    makeTrack(path, AudioFormat::Mp3, tagsOf(QStringLiteral("Before")));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    const auto linkCount = [&] {
        struct stat status = {};
        ::stat(QFile::encodeName(path).constData(), &status);
        return status.st_nlink;
    };

    EXPECT_EQ(library.run(writeName).error, QString());
    EXPECT_EQ(linkCount(), 2u);
    EXPECT_EQ(test::readFileTags(link).value(QStringLiteral("TITLE")), QStringList{QStringLiteral("After")});
    EXPECT_EQ(folderEntries(library.musicFolder()), QStringList{QStringLiteral("a.mp3")});

    const QByteArray written = bytesOf(path);
    library.setWriteFault([&](musichost::MusicLibraryIndex::WriteStage stage, const QString&) {
        if (stage != musichost::MusicLibraryIndex::WriteStage::Overwriting)
            return false;
        QFile cut(path);
        EXPECT_TRUE(cut.open(QIODevice::WriteOnly)); // truncated, as a write cut off would leave it
        return true;
    });
    EXPECT_EQ(library.run(writeName).error,
        QStringLiteral("execution error: Error: Can't set name. The write was interrupted. (-10006)"));
    EXPECT_EQ(bytesOf(path), written);
    EXPECT_EQ(linkCount(), 2u);
    EXPECT_EQ(folderEntries(library.musicFolder()), QStringList{QStringLiteral("a.mp3")});
}

struct Killed : std::runtime_error
{
    Killed()
        : std::runtime_error("killed")
    { }
};

// What a killed write leaves is cleared by the next scan: a copy nobody
// holds is removed, and a file cut off while written in place gets its old
// bytes back. A copy a live write still holds is left to it.
TEST(MusicHostLibrary, AScanClearsWhatKilledWritesLeft)
{
    test::HostedLibrary library;
    const QString linked = library.file(QStringLiteral("linked.mp3"));
    makeTrack(linked, AudioFormat::Mp3, tagsOf(QStringLiteral("Linked")));
    QTemporaryDir elsewhere;
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(),
                  QFile::encodeName(elsewhere.filePath(QStringLiteral("linked.mp3"))).constData()),
        0);
    const QString single = library.file(QStringLiteral("single.flac"));
    makeTrack(single, AudioFormat::Flac, tagsOf(QStringLiteral("Single")));
    const QByteArray linkedBefore = bytesOf(linked);
    const QByteArray singleBefore = bytesOf(single);

    // Each write dies (the process is killed) before its copy is put in place.
    musichost::MusicLibraryIndex& index = library.index();
    index.setWriteFault([&](musichost::MusicLibraryIndex::WriteStage stage, const QString&) -> bool {
        if (stage == musichost::MusicLibraryIndex::WriteStage::Overwriting) {
            QFile cut(linked);
            EXPECT_TRUE(cut.open(QIODevice::WriteOnly));
            cut.write("half");
        }
        if (stage != musichost::MusicLibraryIndex::WriteStage::Saved)
            throw Killed();
        return false;
    });
    const QVariantList ids = index.column(QStringLiteral("id"));
    ASSERT_EQ(ids.size(), 2);
    for (const QVariant& id : ids)
        EXPECT_THROW(index.setTrackProperty(id.toLongLong(), QStringLiteral("name"), QStringLiteral("After")), Killed);
    EXPECT_EQ(bytesOf(linked), QByteArray("half"));
    EXPECT_EQ(folderEntries(library.musicFolder()).size(), 5) << "two copies and the old bytes left beside the files";

    // A copy of a write still under way, and hidden files of others.
    const QString held = library.file(QStringLiteral(".single.flac.sorvi-00000000000000AB.tmp"));
    ASSERT_TRUE(QFile::copy(single, held));
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const QStringList others{QStringLiteral(".notes.tmp"), QStringLiteral(".a.mp3.sorvi-1.tmp")};
    for (const QString& other : others)
        ASSERT_TRUE(QFile::copy(single, library.file(other)));

    EXPECT_EQ(library.run(QStringLiteral("Application('Music').libraryPlaylists[0].tracks.name()")).printed,
        QStringLiteral("[\"Linked\", \"Single\"]"));
    EXPECT_EQ(bytesOf(linked), linkedBefore);
    EXPECT_EQ(bytesOf(single), singleBefore);
    EXPECT_EQ(folderEntries(library.musicFolder()),
        (QStringList{others.at(1), others.at(0), QStringLiteral(".single.flac.sorvi-00000000000000AB.tmp"),
            QStringLiteral("linked.mp3"), QStringLiteral("single.flac")}));
    ::close(holder);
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
