// The closed-lid setting against the power helper this project builds, in
// its test mode on a socket of its own: the registration's install step
// brings the helper up, and the mode chosen in the settings reaches the
// library watcher's session in the helper.
#include "Settings/ClosedLidSleepSettingsController.h"

#include "Automation/ClosedLidFakes.h"
#include "Automation/ClosedLidSleepNetworkGate.h"
#include "Automation/LibraryWatcherClosedLidSleep.h"
#include "Automation/PowerHelperRegistrar.h"
#include "Automation/SorviPowerHelperClient.h"
#include "platform/ChildProcess.h"
#include "platform/Locations.h"
#include "support/TestModePowerHelper.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ClosedLidSleepWithPowerHelper : public ::testing::Test
{
public:
    ClosedLidSleepWithPowerHelper()
    {
        SorviPowerHelperClient::setSocketPathOverride(socketPath());
        QDir().mkpath(unitFolder());
        // Stands in for pkexec: records its arguments, then waits until the
        // test has brought the helper up, as the real install step would.
        QFile script(pkexecPath());
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \""
            + QFile::encodeName(argumentsPath())
            + "\"\n"
              "i=0\n"
              "while [ ! -e \""
            + QFile::encodeName(goPath())
            + "\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
              "exit 0\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~ClosedLidSleepWithPowerHelper() override
    {
        watcher.reset();
        calls.drain();
        if (daemon) {
            daemon->killGroup();
            daemon->waitForFinished(5000);
        }
        SorviPowerHelperClient::setSocketPathOverride(std::nullopt);
    }

    bool launchHelper()
    {
        // The marker lives in the data folder: its parent stands for the home.
        daemon = test::launchTestModePowerHelper(
            socketPath(), QFileInfo(platform::dataHomeDirectory()).path(), statePath(), 50);
        return daemon != nullptr;
    }

    void makeWatcher()
    {
        LibraryWatcherClosedLidSleep::Environment env;
        env.loadSchedule = [] {
            ScheduleConfiguration schedule;
            schedule.enabled = true;
            schedule.mode = ScheduleMode::incrementalDiscovery;
            schedule.incrementalDiscoveryMode = IncrementalDiscoveryMode::persistentId;
            return schedule;
        };
        env.defaults = &store.defaults();
        env.gate = &gate;
        env.power = &power;
        env.helper = &calls;
        env.log = [this](const QString& line) { log.append(line); };
        watcher = std::make_unique<LibraryWatcherClosedLidSleep>(env);
    }

    QString socketPath() const { return folder.path() + QStringLiteral("/helper.sock"); }
    QString statePath() const { return folder.path() + QStringLiteral("/sleep-state"); }
    QString unitFolder() const { return folder.path() + QStringLiteral("/units"); }
    QString pkexecPath() const { return folder.path() + QStringLiteral("/pkexec"); }
    QString argumentsPath() const { return folder.path() + QStringLiteral("/pkexec-arguments"); }
    QString goPath() const { return folder.path() + QStringLiteral("/go"); }

    QTemporaryDir folder;
    test::ScopedUserDefaults store;
    test::FakePowerStatus power;
    ClosedLidSleepNetworkGate gate{[] { return std::make_unique<test::FakeNetworkPathMonitor>(); }, 200};
    PowerHelperCalls calls; // over the real client
    std::unique_ptr<platform::ChildProcess> daemon;
    std::unique_ptr<LibraryWatcherClosedLidSleep> watcher;
    QStringList log;
};

TEST_F(ClosedLidSleepWithPowerHelper, RegistrationEnablesTheHelperAndTheModeReachesTheWatchersSession)
{
    auto registrar = std::make_shared<SystemPowerHelperRegistrar>(SystemPowerHelperRegistrar::Config{
        socketPath(), {unitFolder()}, pkexecPath(), QStringLiteral("alice"), 20000, {}});
    EXPECT_EQ(registrar->status(), PowerHelperServiceStatus::notFound);
    QFile unit(unitFolder() + QStringLiteral("/ink.talvo.sorvimusic.powerhelper.socket"));
    ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    unit.close();
    EXPECT_EQ(registrar->status(), PowerHelperServiceStatus::notRegistered);

    ClosedLidSleepSettingsController::Hooks hooks;
    hooks.registrar = registrar;
    hooks.isPortableMachine = [] { return true; };
    hooks.log = [this](const QString& line) { log.append(line); };
    ClosedLidSleepSettingsController settings(store.defaults(), hooks);

    makeWatcher();
    watcher->watcherStartedWatching();
    test::processEvents(100);
    EXPECT_FALSE(watcher->sessionID().has_value()) << "the mode is off";

    settings.setClosedLidSleepMode(ClosedLidSleepPreventionMode::always);
    ASSERT_TRUE(settings.showClosedLidSleepConfirm());
    settings.confirmClosedLidSleep();

    // The install step runs through the prompt with the account as its own
    // argument; the helper comes up while it runs.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(argumentsPath()); }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return readFile(argumentsPath()).endsWith("alice\n"); }, 5000));
    const QList<QByteArray> arguments = readFile(argumentsPath()).split('\n');
    EXPECT_EQ(arguments.value(0), QByteArray("/bin/sh"));
    EXPECT_EQ(arguments.value(1), QByteArray("-c"));
    ASSERT_TRUE(launchHelper());
    QFile(goPath()).open(QIODevice::WriteOnly);

    ASSERT_TRUE(test::waitUntil([&] { return !settings.registrationInProgress(); }, 15000));
    EXPECT_EQ(registrar->status(), PowerHelperServiceStatus::enabled);
    EXPECT_FALSE(settings.showHelperInstallError()) << settings.helperInstallError().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[PowerHelper] Closed-lid sleep helper installed/enabled.")));
    EXPECT_EQ(store->stringValue(QStringLiteral("preventClosedLidSleepMode")), QStringLiteral("always"));

    // The applied mode reaches the watcher's session in the helper.
    ASSERT_TRUE(test::waitUntil([&] { return readFile(statePath()) == "held"; }, 10000))
        << log.join('\n').toStdString();
    ASSERT_TRUE(watcher->sessionID().has_value());
    EXPECT_EQ(SorviPowerHelperClient::readMarkerSessionID(), watcher->sessionID());

    settings.setClosedLidSleepMode(ClosedLidSleepPreventionMode::off);
    EXPECT_FALSE(watcher->sessionID().has_value());
    EXPECT_TRUE(test::waitUntil([&] { return readFile(statePath()) == "released"; }, 10000));
    EXPECT_TRUE(test::waitUntil([] { return !SorviPowerHelperClient::readMarkerSessionID(); }, 5000));
}

} // namespace
} // namespace sorvi
