// The host program as the application starts it: the script tool's command
// line, result printing, error lines and exit statuses, over the music
// folder named in the user's settings and an index in the data folder.
#include "platform/MusicLibraryLocations.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

namespace sorvi {
namespace {

struct HostRun
{
    QString out;
    QString err;
    int status = -1;
};

class HostProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        platform::UserDefaults settings(QString::fromLatin1(platform::UserDefaults::StandardDomain),
            m_home.filePath(QStringLiteral("config/Sorvi")), false);
        settings.set(QString::fromLatin1(platform::MusicLibraryFoldersKey), QStringList{musicFolder()});
    }

    QString musicFolder() const { return m_home.filePath(QStringLiteral("Songs")); }

    HostRun run(const QStringList& arguments, const QByteArray& input = {})
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral(SORVI_MUSIC_HOST_PATH), arguments);
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60000));
        return {QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()),
            process.exitCode()};
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
};

const QStringList javaScript{QStringLiteral("-l"), QStringLiteral("JavaScript")};

TEST_F(HostProgram, SpeaksTheScriptToolsCommandLine)
{
    QTemporaryDir folder;
    const QString programFile = folder.filePath(QStringLiteral("program.js"));
    QFile program(programFile);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("function run(argv) { return argv.join('+'); }");
    program.close();

    struct Case
    {
        const char* what;
        QStringList arguments;
        QByteArray input;
        HostRun expected;
    };
    const QList<Case> cases{
        {"text as it is", javaScript, "'a' + 'b'", {QStringLiteral("ab\n"), {}, 0}},
        {"other values in source form", javaScript, "[1, 'a', {b: 2, c: null}, true]",
            {QStringLiteral("[1, \"a\", {b:2, c:null}, true]\n"), {}, 0}},
        {"nothing for undefined", javaScript, "undefined", {{}, {}, 0}},
        {"-e lines",
            javaScript
                + QStringList{QStringLiteral("-e"), QStringLiteral("const x = 2;"), QStringLiteral("-e"),
                    QStringLiteral("x * 21")},
            {}, {QStringLiteral("42\n"), {}, 0}},
        {"a file with arguments for run",
            javaScript + QStringList{programFile, QStringLiteral("a"), QStringLiteral("b")}, {},
            {QStringLiteral("a+b\n"), {}, 0}},
        {"a thrown error", javaScript, "throw new Error('broken')",
            {{}, QStringLiteral("execution error: Error: broken (-2700)\n"), 1}},
        {"a missing object", javaScript, "Application('Music').libraryPlaylists[0].tracks[5].name()",
            {{}, QStringLiteral("execution error: Error: Can't get object. (-1728)\n"), 1}},
        {"exit(3) keeps what was written", javaScript,
            "ObjC.import('Foundation'); ObjC.import('stdlib');"
            "$.NSFileHandle.fileHandleWithStandardOutput.writeData($('early\\n').dataUsingEncoding($."
            "NSUTF8StringEncoding));"
            "$.exit(3); 'late'",
            {QStringLiteral("early\n"), {}, 3}},
        {"base64 payloads", javaScript,
            "ObjC.import('Foundation'); const d = "
            "$.NSData.alloc.initWithBase64EncodedStringOptions('eyJhIjoi4pyTIn0=', 0);"
            "JSON.parse($.NSString.alloc.initWithDataEncoding(d, $.NSUTF8StringEncoding).js).a",
            {QStringLiteral("✓\n"), {}, 0}},
    };
    for (const Case& c : cases) {
        const HostRun got = run(c.arguments, c.input);
        EXPECT_EQ(got.out, c.expected.out) << c.what;
        EXPECT_EQ(got.err, c.expected.err) << c.what;
        EXPECT_EQ(got.status, c.expected.status) << c.what;
    }

    const HostRun syntax = run(javaScript, "function (");
    EXPECT_EQ(syntax.status, 1);
    EXPECT_TRUE(syntax.err.startsWith(QStringLiteral("execution error: SyntaxError: "))) << syntax.err.toStdString();
    EXPECT_EQ(run({QStringLiteral("-e"), QStringLiteral("1")}).status, 1) << "AppleScript is not spoken";
}

TEST_F(HostProgram, IndexesTheNamedFolderInTheDataFolder)
{
    test::makeAudioFile(musicFolder() + QStringLiteral("/b.flac"), test::AudioFormat::Flac);
    test::writeFileTags(
        musicFolder() + QStringLiteral("/b.flac"), {{QStringLiteral("TITLE"), {QStringLiteral("Bee")}}});
    test::makeAudioFile(musicFolder() + QStringLiteral("/a.mp3"), test::AudioFormat::Mp3);
    test::writeFileTags(musicFolder() + QStringLiteral("/a.mp3"), {{QStringLiteral("TITLE"), {QStringLiteral("Ay")}}});

    const HostRun got = run(javaScript,
        "const m = Application('Music'); const l = m.libraryPlaylists[0];"
        "[m.running(), l.tracks.length, l.tracks.name(), l.tracks.class(), m.selection().length,"
        " l.tracks.whose({databaseID: l.tracks.id()[1]})()[0].location()]");
    EXPECT_EQ(got.err, QString());
    EXPECT_EQ(got.out,
        QStringLiteral("[true, 2, [\"Ay\", \"Bee\"], [\"fileTrack\", \"fileTrack\"], 0, \"%1/b.flac\"]\n")
            .arg(musicFolder()));
    EXPECT_TRUE(QFileInfo::exists(
        m_home.filePath(QStringLiteral("data/Sorvi/MusicLibrary/Music/Music Library.musiclibrary/Library.musicdb"))));
}

// The scripts' atomic writes (the write engine's recovery intents) follow a
// link only to a regular file, and never create a dangling link's target
// outside the data folder.
TEST_F(HostProgram, StoreLinkWritesOfScriptsReplaceOnlyRegularFiles)
{
    QTemporaryDir outside;
    const QString intents = m_home.filePath(QStringLiteral("data/Sorvi/metadata_restore_intents"));
    ASSERT_TRUE(QDir().mkpath(intents));
    const QString pipe = outside.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString own = outside.filePath(QStringLiteral("own.json"));
    QFile ownFile(own);
    ASSERT_TRUE(ownFile.open(QIODevice::WriteOnly));
    ownFile.close();
    const QString missing = outside.filePath(QStringLiteral("missing.json"));
    const QStringList targets{pipe, missing, own};
    QStringList paths;
    for (int i = 0; i < targets.size(); ++i) {
        paths.append(intents + QStringLiteral("/%1.json").arg(i));
        ASSERT_TRUE(QFile::link(targets[i], paths.last()));
    }

    const HostRun got = run(javaScript,
        QStringLiteral("ObjC.import('Foundation'); %1.map(p => $('new').writeToFileAtomicallyEncodingError(p, true, "
                       "$.NSUTF8StringEncoding, null)).join(',')")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact)))
            .toUtf8());
    EXPECT_EQ(got.out, QStringLiteral("false,false,true\n")) << got.err.toStdString();
    EXPECT_EQ(got.err.count(QStringLiteral("Nothing written: ")), 2) << got.err.toStdString();
    for (int i = 0; i < targets.size(); ++i)
        EXPECT_EQ(QFile::symLinkTarget(paths[i]), targets[i]);
    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(QFileInfo::exists(missing));
    ASSERT_TRUE(ownFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(ownFile.readAll(), QByteArray("new"));
}

using MusicHostProgram = HostProgram;

// Whether the process has ended (a zombie nobody reaps counts as ended).
bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// A host whose parent is killed ends with it, before its next write: an
// orphan would go on writing tracks without the application's lock.
TEST_F(MusicHostProgram, EndsWithItsParentBeforeItsNextWrite)
{
    const QString path = musicFolder() + QStringLiteral("/a.flac");
    test::makeAudioFile(path, test::AudioFormat::Flac);
    test::writeFileTags(path, {{QStringLiteral("TITLE"), {QStringLiteral("Before")}}});

    QProcess parent;
    parent.setProcessEnvironment(m_environment);
    parent.start(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("\"$0\" -l JavaScript -e \"$1\" & echo $!; wait"),
            QStringLiteral(SORVI_MUSIC_HOST_PATH),
            QStringLiteral("const t = Application('Music').libraryPlaylists[0].tracks[0]; console.log('ready');"
                           "delay(4); t.name = 'After'")});
    ASSERT_TRUE(parent.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return parent.canReadLine(); }, 30000));
    const qint64 host = parent.readLine().trimmed().toLongLong();
    ASSERT_GT(host, 0);
    QByteArray errors;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            errors += parent.readAllStandardError();
            return errors.contains("ready");
        },
        30000));

    ::kill(pid_t(parent.processId()), SIGKILL);
    EXPECT_TRUE(test::waitUntil([&] { return hasEnded(host); }, 2000));
    if (!hasEnded(host)) {
        // Let the orphan show what it does, then stop it.
        test::waitUntil([&] { return hasEnded(host); }, 10000);
        ::kill(pid_t(host), SIGKILL);
    }
    parent.waitForFinished();
    EXPECT_EQ(test::readFileTags(path).value(QStringLiteral("TITLE")), QStringList{QStringLiteral("Before")});
}

} // namespace
} // namespace sorvi
