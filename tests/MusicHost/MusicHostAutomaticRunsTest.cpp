// The automatic runs over the music folder, with the host program as the
// script tool: the check for new tracks and the repair window's cleanup
// read the library through the shipped script, and the library watcher sees
// files copied into the music folder.
#include "Automation/LibraryChangeMonitor.h"
#include "Automation/PIDIncrementalPreflight.h"
#include "Automation/Scheduler.h"
#include "Common/DomainError.h"
#include "Common/ScriptLocator.h"
#include "Stores/PIDIncrementalState.h"
#include "platform/MediaLibraryAuthorization.h"
#include "platform/MusicLibraryLocations.h"
#include "platform/ScriptTool.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::AudioFormat;

class RecordingRunHost final : public AutomaticRunHost
{
public:
    bool isRunning() const override { return false; }
    bool lastRunWasCancelled() const override { return false; }
    bool isMusicAppRunning() const override { return true; }
    void runScheduled() override { ++scheduledRuns; }
    int scheduledRuns = 0;
};

class AuthorizedLibrary final : public platform::MediaLibraryAuthorization
{
public:
    Status status() override { return Status::authorized; }
    void requestAuthorization(std::function<void(Status)> answer) override { answer(Status::authorized); }
};

// A private home whose settings name the music folder, a resources folder
// holding the supervisor and the shipped library script, and the host
// program as the script tool; the host children see the same folders.
class MusicHostAutomaticRuns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid() && m_resources.isValid());
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "SORVI_RESOURCES_DIR"})
            m_savedEnvironment.append({name, qgetenv(name)});
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("SORVI_RESOURCES_DIR", m_resources.path().toUtf8());

        ASSERT_TRUE(QDir().mkpath(m_resources.filePath(QStringLiteral("scripts"))));
        ASSERT_TRUE(QFile::copy(test::supportPath(QStringLiteral("supervisor/runner_lifecycle.py")),
            m_resources.filePath(QStringLiteral("runner_lifecycle.py"))));
        ASSERT_TRUE(QFile::copy(QStringLiteral(SORVI_TEST_RESOURCES_DIR "/scripts/get_library_tracks.js"),
            m_resources.filePath(QStringLiteral("scripts/get_library_tracks.js"))));
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        ASSERT_FALSE(python.isEmpty());
        ScriptLocator::setPythonResolver([python] { return std::optional<QString>(python); });
        platform::setScriptToolPath(QStringLiteral(SORVI_MUSIC_HOST_PATH));

        m_settings
            = std::make_unique<platform::UserDefaults>(QString::fromLatin1(platform::UserDefaults::StandardDomain),
                m_home.filePath(QStringLiteral("config/Sorvi")));
        platform::UserDefaults::setSharedOverride(
            QString::fromLatin1(platform::UserDefaults::StandardDomain), m_settings.get());
        m_settings->set(QString::fromLatin1(platform::MusicLibraryFoldersKey), QStringList{musicFolder()});
        ASSERT_TRUE(QDir().mkpath(musicFolder()));
    }

    void TearDown() override
    {
        platform::UserDefaults::setSharedOverride(QString::fromLatin1(platform::UserDefaults::StandardDomain), nullptr);
        platform::setScriptToolPath(std::nullopt);
        ScriptLocator::setPythonResolver({});
        for (const auto& [name, value] : m_savedEnvironment) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    QString musicFolder() const { return m_home.filePath(QStringLiteral("Songs")); }
    QString stateFile() const { return m_home.filePath(QStringLiteral("pid-state.json")); }

    PIDIncrementalWatcherDecision preflight()
    {
        PIDIncrementalPreflightInputs inputs;
        inputs.isMusicAppRunning = [] { return true; };
        inputs.readLibrary = [] { return ScriptLocator::countLibraryTracks(false); };
        inputs.stateFile = stateFile();
        inputs.now = QDateTime::currentDateTimeUtc();
        return pidIncrementalPreflight(inputs);
    }

    QTemporaryDir m_home;
    QTemporaryDir m_resources;
    QList<std::pair<const char*, QByteArray>> m_savedEnvironment;
    std::unique_ptr<platform::UserDefaults> m_settings;
};

TEST_F(MusicHostAutomaticRuns, PreflightOverTheMusicFolderRunsForNewFilesAndCleanupReadsEveryTrack)
{
    test::makeAudioFile(musicFolder() + QStringLiteral("/a.flac"), AudioFormat::Flac);
    test::makeAudioFile(musicFolder() + QStringLiteral("/b.mp3"), AudioFormat::Mp3);

    // The first check keeps the library as its baseline; nothing new after it.
    EXPECT_EQ(preflight().message,
        QStringLiteral("[LibraryChangeMonitor] Initialized the PID baseline without starting an auto run."));
    const auto baseline = PIDIncrementalState::decodePayload(stateFile());
    ASSERT_TRUE(baseline);
    ASSERT_EQ(baseline->knownPIDs.size(), 2);
    for (const QString& id : baseline->knownPIDs)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(preflight().message,
        QStringLiteral("[LibraryChangeMonitor] Skipping incremental auto run because the PID diff contains no new "
                       "tracks; retained 0 pending track(s)."));

    // A file copied into the folder is a new track: the run starts.
    test::makeAudioFile(musicFolder() + QStringLiteral("/New Album/c.ogg"), AudioFormat::Ogg);
    EXPECT_EQ(preflight(), PIDIncrementalWatcherDecision::run());

    // The repair window's cleanup needs a snapshot complete enough to prune by.
    const LibraryTrackCount snapshot = ScriptLocator::countLibraryTracks(true);
    EXPECT_EQ(snapshot.count, 3);
    EXPECT_EQ(snapshot.persistentIDs.size(), 3);
    for (const QString& id : baseline->knownPIDs)
        EXPECT_TRUE(snapshot.persistentIDs.contains(id)) << id.toStdString();
}

TEST_F(MusicHostAutomaticRuns, SchedulerWatchesTheMusicFolderAndRunsForCopiedFiles)
{
    test::makeAudioFile(musicFolder() + QStringLiteral("/Artist/a.flac"), AudioFormat::Flac);
    m_settings->set(QStringLiteral("scheduleEnabled"), true);
    RecordingRunHost host;
    SchedulerEnvironment environment;
    environment.defaults = m_settings.get();
    environment.authorization = std::make_shared<AuthorizedLibrary>();
    environment.makeMonitor
        = [] { return std::make_unique<LibraryChangeMonitor>(QString(), platform::FileEventSourceFactory{}, 300); };
    Scheduler scheduler(&host, environment);
    scheduler.reschedule();

    // The backlog check of a new watcher writes the baseline and starts nothing.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return scheduler.libraryWatcherStatus() == LibraryWatcherStatus::watching
                && !scheduler.incrementalPreflightInFlight() && QFile::exists(pidIncrementalStateFileURL(false));
        },
        60000));
    test::processEvents(1000);
    EXPECT_EQ(host.scheduledRuns, 0);

    // An album folder copied in starts the run the user turned on.
    test::makeAudioFile(musicFolder() + QStringLiteral("/Artist/New Album/b.mp3"), AudioFormat::Mp3);
    test::makeAudioFile(musicFolder() + QStringLiteral("/Artist/New Album/c.opus"), AudioFormat::Opus);
    EXPECT_TRUE(test::waitUntil([&] { return host.scheduledRuns >= 1; }, 60000));
}

} // namespace
} // namespace sorvi
