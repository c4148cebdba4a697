// Exporting the poster as a PNG file: reuse while unchanged, pruning of old
// files, every failure on the status line, and the private folder.
#include "Sharing/PosterExport.h"
#include "Common/FileIO.h"
#include "PosterTestSupport.h"
#include "Sharing/ShareTexts.h"
#include "platform/Locations.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace sorvi {
namespace {

const QDateTime kNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

QString uiText(const QString& key) { return localizedShareString(key, std::nullopt); }

class PosterExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        folder = temp.filePath(QStringLiteral("Sorvi-Share"));
        environment.folder = [this](QString* error) {
            return platform::privateSubdirectory(temp.path(), QStringLiteral("Sorvi-Share"), error);
        };
        environment.now = [] { return kNow; };
        environment.render = [this](const RunSharePoster& p) {
            ++renders;
            rendered = p;
            return renderRunSharePoster(p, 2);
        };
        poster.report = test::posterReport(12, {test::posterExample(QStringLiteral("E1"), "a", "b")});
    }
    void TearDown() override { setAtomicWriteFault({}); }

    std::optional<QString> exportNow(bool ready = true, bool historyError = false)
    {
        return exportPoster(poster, ready, historyError, state, environment);
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
    void age(const QString& name, int days)
    {
        QFile file(QDir(folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(kNow.addDays(-days), QFileDevice::FileModificationTime));
    }

    QTemporaryDir temp;
    QString folder;
    PosterExportEnvironment environment;
    RunSharePoster poster;
    RunSharePoster rendered;
    PosterExportState state;
    int renders = 0;
};

// The file is the poster at twice its size, its QR code readable, and it is
// handed out again until it is gone or the sheet forgets it.
TEST_F(PosterExportTest, WritesOnceAndReusesTheFile)
{
    poster.loadingArtworkIDs.insert(QStringLiteral("E1"));
    state.exportError = true;
    const auto first = exportNow();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(state.exportError);
    EXPECT_TRUE(rendered.loadingArtworkIDs.isEmpty());
    EXPECT_TRUE(QFileInfo(*first).fileName().contains(
        QRegularExpression(QStringLiteral("^Sorvi-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.png$"))));
    EXPECT_EQ(QFileInfo(*first).absolutePath(), folder);
    const QImage image(*first, "PNG");
    ASSERT_EQ(image.size(), QSize(1080, 1440));
    EXPECT_EQ(test::decodeQRCode(image), productWebAddress().toString());

    EXPECT_EQ(exportNow(), first);
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(files().size(), 1);

    // A changed poster: the sheet forgets the file, the next export writes a
    // second one beside the first.
    state.exportedPath.reset();
    poster.language = QStringLiteral("ja");
    const auto second = exportNow();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second, first);
    EXPECT_EQ(files().size(), 2);

    // Deleted by someone else: rendered again under a new name.
    ASSERT_TRUE(QFile::remove(*second));
    const auto third = exportNow();
    ASSERT_TRUE(third.has_value());
    EXPECT_NE(third, second);
    EXPECT_EQ(renders, 3);
}

TEST_F(PosterExportTest, NotReadyTellsWhyAndKeepsTheErrorFlag)
{
    state.exportError = true;
    EXPECT_EQ(exportNow(false), std::nullopt);
    EXPECT_EQ(state.status, uiText(QStringLiteral("preparing")));
    EXPECT_TRUE(state.exportError);
    EXPECT_EQ(exportNow(false, true), std::nullopt);
    EXPECT_EQ(state.status, uiText(QStringLiteral("history_error")));
    EXPECT_EQ(renders, 0);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Only lower-case .png entries older than seven days go, before the new file
// is written; a rendering that fails prunes nothing.
TEST_F(PosterExportTest, RemovesOnlyStalePngFiles)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    age(QStringLiteral("Sorvi-old.png"), 8);
    age(QStringLiteral("Sorvi-OLD.PNG"), 30);
    age(QStringLiteral("notes.txt"), 30);
    age(QStringLiteral("Sorvi-recent.png"), 6);

    environment.render = [](const RunSharePoster&) { return QImage(); };
    EXPECT_EQ(exportNow(), std::nullopt);
    EXPECT_TRUE(files().contains(QStringLiteral("Sorvi-old.png")));

    environment.render = [](const RunSharePoster& p) { return renderRunSharePoster(p, 2); };
    const auto path = exportNow();
    ASSERT_TRUE(path.has_value());
    QStringList expected{QStringLiteral("Sorvi-OLD.PNG"), QStringLiteral("notes.txt"),
        QStringLiteral("Sorvi-recent.png"), QFileInfo(*path).fileName()};
    QStringList actual = files();
    expected.sort();
    actual.sort();
    EXPECT_EQ(actual, expected);
}

TEST_F(PosterExportTest, FailuresSetTheErrorAndStatus)
{
    const QString prefix = uiText(QStringLiteral("export_error")) + QLatin1Char(' ');

    // Nothing rendered: the generic write failure.
    environment.render = [](const RunSharePoster&) { return QImage(); };
    EXPECT_EQ(exportNow(), std::nullopt);
    EXPECT_TRUE(state.exportError);
    EXPECT_EQ(state.status, prefix + uiText(QStringLiteral("file_write_failed")));
    environment.render = [](const RunSharePoster& p) { return renderRunSharePoster(p, 2); };

    // A successful export leaves the status line alone.
    const auto good = exportNow();
    ASSERT_TRUE(good.has_value());
    EXPECT_FALSE(state.exportError);
    EXPECT_EQ(state.status, prefix + uiText(QStringLiteral("file_write_failed")));

    // The write fails: the earlier file stays the exported one.
    state.status.clear();
    state.exportedPath = QStringLiteral("/nonexistent/earlier.png");
    setAtomicWriteFault([](const QString&) { return QStringLiteral("No space left on device"); });
    EXPECT_EQ(exportNow(), std::nullopt);
    EXPECT_TRUE(state.exportError);
    EXPECT_TRUE(state.status.startsWith(prefix));
    EXPECT_TRUE(state.status.contains(QStringLiteral("No space left on device")));
    EXPECT_EQ(state.exportedPath, QStringLiteral("/nonexistent/earlier.png"));
    setAtomicWriteFault({});

    // A file where the folder belongs: every export fails and says so.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (int attempt = 0; attempt < 2; ++attempt) {
        state = {};
        EXPECT_EQ(exportNow(), std::nullopt);
        EXPECT_TRUE(state.exportError);
        EXPECT_GT(state.status.size(), prefix.size());
        EXPECT_TRUE(state.status.startsWith(prefix));
    }
}

// The files go to a folder of the user's own under the temporary directory:
// made 0700, tightened when found open, and refused when it is a link or a
// file that anyone could have put there.
TEST(PosterExportFolder, IsPrivateToTheUser)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    platform::Locations locations = platform::currentLocations();
    locations.temp = temp.path();
    platform::setLocationsOverride(locations);
    const QString base = temp.filePath(QStringLiteral("sorvi-%1").arg(::getuid()));
    auto mode = [](const QString& path) {
        struct stat info
        {
        };
        ::lstat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    };

    QString error;
    const QString folder = posterExportFolder(&error);
    EXPECT_EQ(folder, base + QStringLiteral("/Sorvi-Share")) << error.toStdString();
    EXPECT_EQ(mode(base), 0700u);
    EXPECT_EQ(mode(folder), 0700u);

    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0777), 0);
    EXPECT_EQ(posterExportFolder(), folder);
    EXPECT_EQ(mode(base), 0700u);

    ASSERT_TRUE(QDir(base).removeRecursively());
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, base));
    error.clear();
    EXPECT_EQ(posterExportFolder(&error), QString());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/Sorvi-Share")));

    ASSERT_TRUE(QFile::remove(base));
    QFile file(base);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(posterExportFolder(), QString());

    // Another user's folder of that name is not ours to use.
    ASSERT_TRUE(QFile::remove(base));
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_EQ(::chown(QFile::encodeName(base).constData(), 65534, 65534), 0);
    EXPECT_EQ(posterExportFolder(), QString());
    platform::setLocationsOverride(std::nullopt);
}

} // namespace
} // namespace sorvi
