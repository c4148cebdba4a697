// The application's readers of the library on this platform, the library
// watcher and the album map, follow the index the music host keeps in the
// data folder.
#include "Automation/LibraryChangeMonitor.h"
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

TEST(LibraryIndexWatch, TheDefaultWatcherAndAlbumMapFollowTheHostsIndex)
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

    QList<LibraryWatcherStatus> statuses;
    QStringList changes;
    LibraryChangeMonitor monitor({}, {}, 100);
    monitor.start([&](LibraryWatcherStatus status) { statuses.append(status); },
        [&](const QString& path) { changes.append(path); });
    ASSERT_TRUE(test::waitUntil([&] { return !statuses.isEmpty(); }));
    EXPECT_EQ(statuses.last(), LibraryWatcherStatus::watching);

    // A rescan that finds a new file changes the index: one change report.
    test::makeAudioFile(music.filePath(QStringLiteral("b.flac")), test::AudioFormat::Flac);
    {
        musichost::MusicLibraryIndex index(platform::musicLibraryIndexPath(), {music.path()});
        index.open();
        EXPECT_EQ(index.scan().added, 1);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !changes.isEmpty(); }, 5000));
    EXPECT_TRUE(changes.first().startsWith(platform::musicLibraryHome())) << changes.first().toStdString();
    monitor.stop();
}

} // namespace
} // namespace sorvi
