// The built application asked to end by the session (a logout, a shutdown,
// a service manager stop) while a run is going: no question is asked of
// anybody, the run stops as Stop stops it, and nothing of it stays behind.
#include "App/DisplayedApplication.h"
#include "Common/AppSupport.h"
#include "Common/SettingDefaults.h"
#include "Runner/RunLog.h"
#include "platform/Locations.h"
#include "platform/MusicLibraryLocations.h"
#include "platform/UserDefaults.h"
#include "support/ProcessProbe.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace sorvi {
namespace {

using test::DisplayedApplication;

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Without a tray, closing the home window during a run asks "Stop the Run and
// Quit?"; a termination signal must not wait for that answer.
TEST(Termination, ASignalMidRunWithoutATrayStopsTheRunWithItsOutcomeAndLeavesNothing)
{
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under a virtual display (xvfb-run)";
    QTemporaryDir resources, music;
    ASSERT_TRUE(resources.isValid() && music.isValid());
    test::emptyFolderKeepingLogs(appSupportDirectory());
    const QDir logFolder(RunLog::folder());
    const QStringList earlierLogs = logFolder.entryList({QStringLiteral("sorvi_*.log")}, QDir::Files);

    platform::UserDefaults settings(QString::fromLatin1(platform::UserDefaults::StandardDomain),
        platform::configHomeDirectory() + QStringLiteral("/Sorvi"), false);
    settings.set(QString::fromLatin1(platform::MusicLibraryFoldersKey), QStringList{music.path()});
    settings.set(QString::fromLatin1(SettingKey::environmentSetupComplete), true);
    settings.set(QStringLiteral("allLibrary"), true);
    settings.set(QStringLiteral("applyChanges"), false);
    settings.set(QStringLiteral("enableLogging"), true);
    settings.set(QStringLiteral("runSharePromptPolicy"), QStringLiteral("never"));
    settings.set(QStringLiteral("autoRunOnboardingPromptCompleted"), true);
    settings.set(QStringLiteral("serviceBaseURL"), QStringLiteral("http://127.0.0.1:9"));

    // The fake runner: stops on SIGINT as the real one does, leaves a helper
    // that starts a session of its own, and runs for a minute.
    for (const char* path : {"fakerunner/sorvim.py", "supervisor/runner_lifecycle.py", "fakerunner/payloads.py"})
        ASSERT_TRUE(QFile::copy(
            test::supportPath(QLatin1String(path)), resources.filePath(QFileInfo(QLatin1String(path)).fileName())));
    ASSERT_TRUE(
        QFile::link(QStringLiteral(SORVI_TEST_RESOURCES_DIR "/lproj"), resources.filePath(QStringLiteral("lproj"))));
    const QString dump = resources.filePath(QStringLiteral("invocation.json"));
    const QString helperFile = resources.filePath(QStringLiteral("helper.pid"));
    const QJsonArray steps{
        QJsonObject{{"signals", QJsonObject{{"SIGINT", "exit:130"}}}},
        QJsonObject{{"grandchild", QJsonObject{{"new_session", true}, {"seconds", 60}, {"pidfile", helperFile}}}},
        QJsonObject{{"line", "[Sorvi] STATE|preparing"}},
        QJsonObject{{"line", "[1/2] first"}},
        QJsonObject{{"sleep", 60}},
    };
    QFile scenario(resources.filePath(QStringLiteral("scenario.json")));
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    scenario.write(QJsonDocument(QJsonObject{{"dump", dump}, {"steps", steps}, {"exit", 0}}).toJson());
    scenario.close();

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("SORVI_WINDOW_FRAME"), QStringLiteral("plain"));
    environment.insert(QStringLiteral("SORVI_RESOURCES_DIR"), resources.path());
    DisplayedApplication app(environment);
    ASSERT_TRUE(app.started());
    ASSERT_FALSE(test::waitForHomeWindow(app).isNull()) << "no home window with its Run button on screen";
    const QString home = app.windowId(QStringLiteral("Sorvi"));
    ASSERT_FALSE(home.isEmpty());

    // Ctrl+Return runs.
    for (int attempt = 0; attempt < 4 && !QFile::exists(helperFile); ++attempt) {
        ASSERT_EQ(app.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), home}).exitCode, 0);
        test::processEvents(300);
        app.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Return")});
        test::waitUntil([&] { return QFile::exists(helperFile) && !contents(helperFile).isEmpty(); }, 20000);
    }
    ASSERT_TRUE(QFile::exists(helperFile)) << "the run did not start";
    const qint64 group = QJsonDocument::fromJson(contents(dump)).object().value(QStringLiteral("pgid")).toInteger();
    const qint64 helper = contents(helperFile).toLongLong();
    ASSERT_GT(group, 1);
    ASSERT_GT(helper, 1);
    ASSERT_TRUE(QFile::exists(appSupportDirectory() + QStringLiteral("/runner_group.json")));

    ::kill(pid_t(app.pid()), SIGTERM);
    const bool ended = test::waitUntil([&] { return !app.isRunning(); }, 15000);
    const bool groupGone = test::waitForProcessGroupGone(group, 5000);
    const bool helperGone = test::waitForProcessGone(helper, 5000);
    ::kill(pid_t(-group), SIGKILL);
    ::kill(pid_t(helper), SIGKILL);
    // What the run's stop leaves shows it came within the grace: when the
    // grace runs out first, the signal's default effect ends the
    // application with the run still going. (The end itself may still come
    // after the grace on a loaded machine: the application waits for its
    // worker threads, a notice download among them.)
    ASSERT_TRUE(ended);
    EXPECT_TRUE(groupGone) << "the runner's group outlived the application";
    EXPECT_TRUE(helperGone) << "the runner's helper outlived the application";
    EXPECT_FALSE(QFile::exists(appSupportDirectory() + QStringLiteral("/runner_group.json")));

    // The run's log has its outcome and its footer.
    QStringList logs = logFolder.entryList({QStringLiteral("sorvi_*.log")}, QDir::Files);
    for (const QString& earlier : earlierLogs)
        logs.removeAll(earlier);
    ASSERT_EQ(logs.size(), 1) << logs.join(QLatin1Char(' ')).toStdString();
    const QString log = QString::fromUtf8(contents(logFolder.filePath(logs.first())));
    EXPECT_EQ(log.count(QStringLiteral("INFO: Runner outcome=cancelled")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("=== Sorvi Log Ended"))) << log.toStdString();
}

} // namespace
} // namespace sorvi
