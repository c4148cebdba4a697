// The application's reader of the album map on this platform follows the
// index the music host keeps in the data folder.
#include "MusicHost/MusicLibraryIndex.h"
#include "platform/MusicLibraryDatabase.h"
#include "platform/MusicLibraryLocations.h"
#include "support/AudioFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

TEST(LibraryIndexWatch, TheAlbumMapFollowsTheHostsIndex)
{
    QTemporaryDir music;
    ASSERT_TRUE(music.isValid());
    QFile::remove(platform::musicLibraryIndexPath());
    EXPECT_THROW(platform::musicLibraryDatabase().albumMap(), platform::MusicLibraryDatabaseError)
        << "nothing indexed yet";

    test::makeAudioFile(music.filePath(QStringLiteral("a.mp3")), test::AudioFormat::Mp3);
    {
        musichost::MusicLibraryIndex index(platform::musicLibraryIndexPath(), {music.path()});
        index.open();
        index.scan();
    }
    const QHash<QString, QString> albums = platform::musicLibraryDatabase().albumMap();
    ASSERT_EQ(albums.size(), 1);
    EXPECT_EQ(albums.begin().key().size(), 16);
    EXPECT_EQ(albums.begin().value().size(), 16);

    // A rescan that finds a new file files it too.
    test::makeAudioFile(music.filePath(QStringLiteral("b.flac")), test::AudioFormat::Flac);
    {
        musichost::MusicLibraryIndex index(platform::musicLibraryIndexPath(), {music.path()});
        index.open();
        EXPECT_EQ(index.scan().added, 1);
    }
    EXPECT_EQ(platform::musicLibraryDatabase().albumMap().size(), 2);
}

} // namespace
} // namespace sorvi
