// Atomic writes through links: only a regular file is ever replaced, and a
// dangling link's target is created only inside the data folder.
#include "Common/FileIO.h"
#include "Common/AppSupport.h"
#include "platform/FileSafety.h"
#include "support/LogWatch.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace sorvi {
namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

struct Node
{
    bool exists = false;
    unsigned type = 0;
    ino_t inode = 0;
};

Node node(const QString& path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, unsigned(info.st_mode & S_IFMT), info.st_ino};
}

TEST(StoreLink, AWriteThroughALinkReplacesOnlyARegularFileAndCreatesNothingOutsideTheDataFolder)
{
    // The store's folder inside the data folder; the link targets outside it.
    QTemporaryDir store(appSupportDirectory() + QStringLiteral("/StoreLink-XXXXXX"));
    QTemporaryDir outside;
    ASSERT_TRUE(store.isValid() && outside.isValid());

    // A device node cannot always be made, even as root: a regular file the
    // check sees as one stands in for it.
    const QString device = outside.filePath(QStringLiteral("device"));
    writeBytes(device, "device contents");
    const QString deviceReal = QFileInfo(device).canonicalFilePath();
    platform::setFileTypeOverride([deviceReal](const QString& path) -> std::optional<unsigned> {
        if (QFileInfo(path).canonicalFilePath() == deviceReal)
            return S_IFCHR;
        return std::nullopt;
    });
    const auto restore = qScopeGuard([] { platform::setFileTypeOverride({}); });

    const QString pipe = outside.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString own = outside.filePath(QStringLiteral("own.json"));
    writeBytes(own, "the user's");
    ASSERT_TRUE(QDir().mkpath(store.filePath(QStringLiteral("kept"))));

    struct Case
    {
        const char* what;
        QString linkTo; // empty: a named pipe at the path itself
        QString target; // where the link ends
        bool written;
    };
    const QString pipeLink = outside.filePath(QStringLiteral("to-pipe"));
    ASSERT_TRUE(QFile::link(pipe, pipeLink));
    const QList<Case> cases{
        {"a named pipe", pipe, pipe, false},
        {"a chain of links to a named pipe", pipeLink, pipe, false},
        {"a device node", device, device, false},
        {"a missing file outside the data folder", outside.filePath(QStringLiteral("missing.json")),
            outside.filePath(QStringLiteral("missing.json")), false},
        {"a named pipe at the path itself", {}, {}, false},
        {"a regular file of the user's", own, own, true},
        {"a missing file inside the data folder", QStringLiteral("kept/made.json"),
            store.filePath(QStringLiteral("kept/made.json")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = store.filePath(QStringLiteral("store.json"));
        QFile::remove(path);
        if (c.linkTo.isEmpty()) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink(QFile::encodeName(c.linkTo).constData(), QFile::encodeName(path).constData()), 0);
        }
        const Node before = node(c.target.isEmpty() ? path : c.target);

        const test::LogWatch log;
        QString error;
        EXPECT_EQ(writeFileAtomically(path, "new contents", &error), c.written) << error.toStdString();

        if (c.linkTo.isEmpty()) {
            EXPECT_EQ(node(path).type, unsigned(S_IFIFO));
        } else {
            // The link stays a link to what it named.
            EXPECT_EQ(QFile::symLinkTarget(path), QFileInfo(store.path(), c.linkTo).absoluteFilePath());
        }
        if (c.written) {
            EXPECT_EQ(contents(c.target), QByteArray("new contents"));
            EXPECT_TRUE(error.isEmpty());
            EXPECT_EQ(log.count(QStringLiteral("Nothing written")), 0);
        } else {
            const Node after = node(c.target.isEmpty() ? path : c.target);
            EXPECT_EQ(after.exists, before.exists);
            EXPECT_EQ(after.type, before.type);
            EXPECT_EQ(after.inode, before.inode);
            EXPECT_FALSE(error.isEmpty());
            EXPECT_EQ(log.count(QStringLiteral("[Files] Nothing written: ") + path), 1) << log.text().toStdString();
        }
        // No temporary file is left beside the path or its target.
        EXPECT_EQ(
            QDir(store.path()).entryList({QStringLiteral("*.??????")}, QDir::Files | QDir::System), QStringList());
    }
    EXPECT_EQ(contents(device), QByteArray("device contents"));
    EXPECT_FALSE(QFileInfo::exists(outside.filePath(QStringLiteral("missing.json"))));
}

TEST(AtomicWrite, StreamedContentsTakeTheFilesPlaceOnlyWhenAllOfThemWereWritten)
{
    QTemporaryDir store(appSupportDirectory() + QStringLiteral("/Streamed-XXXXXX"));
    ASSERT_TRUE(store.isValid());
    const QString path = store.filePath(QStringLiteral("store.json"));
    const QByteArray piece(300 * 1024, 'x');
    struct Case
    {
        const char* what;
        int pieces; // written before the writer answers
        bool writerSucceeds;
        std::optional<QString> fault;
    };
    const Case cases[] = {
        {"all pieces", 4, true, std::nullopt},
        {"no piece at all", 0, true, std::nullopt},
        {"a piece that could not be written", 2, false, std::nullopt},
        {"a full disk before the rename", 4, true, QStringLiteral("No space left on device")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, "old contents");
        setAtomicWriteFault([&c](const QString&) { return c.fault; });
        const auto restore = qScopeGuard([] { setAtomicWriteFault({}); });
        QString error;
        const bool written = writeFileAtomically(
            path,
            [&](QIODevice& file) {
                for (int i = 0; i < c.pieces; ++i) {
                    if (file.write(piece) != piece.size())
                        return false;
                }
                return c.writerSucceeds;
            },
            &error);
        const bool whole = c.writerSucceeds && !c.fault;
        EXPECT_EQ(written, whole);
        EXPECT_EQ(contents(path), whole ? piece.repeated(c.pieces) : QByteArray("old contents"));
        if (c.fault) {
            EXPECT_EQ(error, *c.fault);
        }
        EXPECT_EQ(QDir(store.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList{QStringLiteral("store.json")});
    }
}

} // namespace
} // namespace sorvi
