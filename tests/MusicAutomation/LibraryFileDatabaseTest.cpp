#include "platform/MusicLibraryDatabase.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace sorvi;

namespace {

QString write(const QTemporaryDir& folder, const QByteArray& text)
{
    const QString path = folder.filePath(QStringLiteral("library.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    return path;
}

TEST(LibraryFileDatabase, ReadsTheAlbumOfEveryTrack)
{
    QTemporaryDir folder;
    platform::LibraryFileDatabase database(write(folder,
        R"({"tracks":[{"persistentID":"00000000000000a1","albumPID":" ab00000000000001 "},
                      {"persistentID":"00000000000000A2"},
                      {"persistentID":"00000000000000A1","albumPID":"AB00000000000002"}]})"));
    // A later entry for the same track replaces an earlier one; a track the
    // database files under no album is left out.
    EXPECT_EQ(database.albumMap(), (QHash<QString, QString>{{"00000000000000A1", "AB00000000000002"}}));
}

TEST(LibraryFileDatabase, ShowsAMoveAfterTheRequestedReads)
{
    QTemporaryDir folder;
    platform::LibraryFileDatabase database(write(folder,
        R"({"tracks":[{"persistentID":"00000000000000A1","albumPID":"AB00000000000001",
                       "pendingAlbumPID":"AB00000000000002","pendingReads":2}]})"));
    QStringList seen;
    for (int read = 0; read < 4; ++read)
        seen.append(database.albumMap().value(QStringLiteral("00000000000000A1")));
    EXPECT_EQ(seen, (QStringList{"AB00000000000001", "AB00000000000001", "AB00000000000002", "AB00000000000002"}));
}

TEST(LibraryFileDatabase, MissingOrDamagedFileCannotBeOpened)
{
    QTemporaryDir folder;
    EXPECT_THROW(platform::LibraryFileDatabase(folder.filePath(QStringLiteral("none.json"))).albumMap(),
        platform::MusicLibraryDatabaseError);
    EXPECT_THROW(platform::LibraryFileDatabase(write(folder, "[1, 2")).albumMap(), platform::MusicLibraryDatabaseError);
}

} // namespace
