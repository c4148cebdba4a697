#include "Automation/LibraryChangeMonitor.h"
#include "platform/MusicLibraryLocations.h"
#include "platform/UserDefaults.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

using namespace sorvi;

namespace {

constexpr int quietMs = 150;

void writeFile(const QString& path, const QByteArray& data = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(data);
}

// A music folder with one library bundle holding its two database files.
struct MusicFolder
{
    QTemporaryDir root;
    QString bundle = root.filePath(QStringLiteral("Music/Music Library.musiclibrary"));
    QString library = bundle + QStringLiteral("/Library.musicdb");

    MusicFolder()
    {
        QDir().mkpath(bundle);
        writeFile(library);
        writeFile(bundle + QStringLiteral("/Application.musicdb"));
    }
};

struct Reports
{
    QList<LibraryWatcherStatus> statuses;
    QStringList changes;
};

void startMonitor(LibraryChangeMonitor& monitor, Reports& reports)
{
    monitor.start([&reports](LibraryWatcherStatus status) { reports.statuses.append(status); },
        [&reports](const QString& path) { reports.changes.append(path); });
}

// Refuses every watch as if the files could not be read.
class RefusingSource final : public platform::FileEventSource
{
public:
    int addWatch(const QString&) override { return -EACCES; }
    void removeWatch(int) override { }
};

} // namespace

TEST(LibraryChangeMonitor, FindsBundlesWithoutFollowingLinksOrEnteringBundles)
{
    MusicFolder music;
    const QString other = music.root.filePath(QStringLiteral("Archive/Old.musiclibrary"));
    QDir().mkpath(other + QStringLiteral("/Inner.musiclibrary"));
    QDir().mkpath(music.root.filePath(QStringLiteral(".hidden/Secret.musiclibrary")));
    QTemporaryDir outside;
    QDir().mkpath(outside.filePath(QStringLiteral("Linked.musiclibrary")));
    QFile::link(outside.path(), music.root.filePath(QStringLiteral("Link")));

    EXPECT_EQ(musicLibraryBundleURLs(music.root.path()), (QStringList{music.bundle, other}));
    EXPECT_EQ(musicLibraryDatabaseURLs(music.root.path()),
        (QStringList{music.library, music.bundle + QStringLiteral("/Application.musicdb"), music.bundle, other}));
}

TEST(LibraryChangeMonitor, ABurstOfWritesIsReportedOnceAfterTheQuietPeriod)
{
    MusicFolder music;
    Reports reports;
    LibraryChangeMonitor monitor(music.root.path(), {}, quietMs);
    startMonitor(monitor, reports);
    ASSERT_TRUE(test::waitUntil([&] { return !reports.statuses.isEmpty(); }));
    EXPECT_EQ(reports.statuses.first(), LibraryWatcherStatus::watching);

    for (int i = 0; i < 5; ++i) {
        writeFile(music.library);
        test::processEvents(30);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !reports.changes.isEmpty(); }));
    test::processEvents(3 * quietMs);
    EXPECT_EQ(reports.changes, QStringList{music.library});
}

TEST(LibraryChangeMonitor, AReplacedDatabaseIsWatchedAgain)
{
    MusicFolder music;
    Reports reports;
    LibraryChangeMonitor monitor(music.root.path(), {}, quietMs);
    startMonitor(monitor, reports);
    ASSERT_TRUE(test::waitUntil([&] { return reports.statuses.size() == 1; }));

    // Saved the way databases are: a new file renamed over the old one.
    const QString replacement = music.bundle + QStringLiteral("/Library.musicdb.new");
    writeFile(replacement, "new");
    ASSERT_TRUE(QFile::remove(music.library));
    ASSERT_TRUE(QFile::rename(replacement, music.library));
    ASSERT_TRUE(test::waitUntil([&] { return !reports.changes.isEmpty(); }));
    EXPECT_EQ(reports.statuses.size(), 2) << "re-attached and reported again";

    reports.changes.clear();
    writeFile(music.library);
    ASSERT_TRUE(test::waitUntil([&] { return !reports.changes.isEmpty(); }));
    EXPECT_EQ(reports.changes.first(), music.library);
}

TEST(LibraryChangeMonitor, ReportsAccessDeniedUnavailableAndInactive)
{
    MusicFolder music;
    Reports denied;
    LibraryChangeMonitor refused(
        music.root.path(), [] { return std::make_unique<RefusingSource>(); }, quietMs);
    startMonitor(refused, denied);
    ASSERT_TRUE(test::waitUntil([&] { return !denied.statuses.isEmpty(); }));
    EXPECT_EQ(denied.statuses, QList<LibraryWatcherStatus>{LibraryWatcherStatus::accessDenied});

    QTemporaryDir empty;
    Reports none;
    LibraryChangeMonitor nothing(empty.path(), {}, quietMs);
    startMonitor(nothing, none);
    ASSERT_TRUE(test::waitUntil([&] { return !none.statuses.isEmpty(); }));
    EXPECT_EQ(none.statuses.first(), LibraryWatcherStatus::unavailable);

    nothing.stop();
    ASSERT_TRUE(test::waitUntil([&] { return none.statuses.size() == 2; }));
    EXPECT_EQ(none.statuses.last(), LibraryWatcherStatus::inactive);
}

TEST(LibraryChangeMonitor, NothingIsReportedAfterStop)
{
    MusicFolder music;
    Reports reports;
    LibraryChangeMonitor monitor(music.root.path(), {}, quietMs);
    startMonitor(monitor, reports);
    ASSERT_TRUE(test::waitUntil([&] { return !reports.statuses.isEmpty(); }));
    writeFile(music.library);
    monitor.stop();
    test::processEvents(3 * quietMs);
    EXPECT_TRUE(reports.changes.isEmpty());
}

// The music host's library is its music folders: files copied anywhere
// below them are a change, new folders are watched as they come, and a
// burst of copies is reported once.
TEST(LibraryChangeMonitor, LibraryFolderWatchSeesFilesCopiedIntoNewFolders)
{
    QTemporaryDir first;
    QTemporaryDir second;
    QDir().mkpath(first.filePath(QStringLiteral("Artist/Album")));
    QDir().mkpath(first.filePath(QStringLiteral(".hidden")));
    test::ScopedUserDefaults defaults;
    defaults->set(QString::fromLatin1(platform::MusicLibraryFoldersKey), QStringList{first.path(), second.path()});
    EXPECT_EQ(musicFolderWatchURLs({first.path(), second.path()}),
        (QStringList{first.path(), first.filePath(QStringLiteral("Artist")),
            first.filePath(QStringLiteral("Artist/Album")), second.path()}));

    Reports reports;
    LibraryChangeMonitor monitor(QString(), {}, quietMs);
    startMonitor(monitor, reports);
    ASSERT_TRUE(test::waitUntil([&] { return !reports.statuses.isEmpty(); }));
    EXPECT_EQ(reports.statuses.first(), LibraryWatcherStatus::watching);

    // A new album folder, then its files one after another, each within
    // the quiet period of the one before.
    const QString album = second.filePath(QStringLiteral("New Artist/New Album"));
    ASSERT_TRUE(QDir().mkpath(album));
    for (int i = 0; i < 4; ++i) {
        test::processEvents(quietMs / 2);
        writeFile(album + QStringLiteral("/%1.flac").arg(i));
    }
    ASSERT_TRUE(test::waitUntil([&] { return !reports.changes.isEmpty(); }));
    test::processEvents(3 * quietMs);
    EXPECT_EQ(reports.changes, QStringList{album}) << "the last file's folder, once";

    reports.changes.clear();
    writeFile(first.filePath(QStringLiteral("Artist/Album/track.mp3")));
    ASSERT_TRUE(test::waitUntil([&] { return !reports.changes.isEmpty(); }));
    EXPECT_EQ(reports.changes, QStringList{first.filePath(QStringLiteral("Artist/Album"))});
}
