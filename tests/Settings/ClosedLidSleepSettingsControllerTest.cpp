#include "Settings/ClosedLidSleepSettingsController.h"
#include "FakePowerHelperRegistrar.h"

#include "Common/Localization.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using Mode = ClosedLidSleepPreventionMode;
using Status = PowerHelperServiceStatus;

const QString ModeKey = QStringLiteral("preventClosedLidSleepMode");
const QString LegacyKey = QStringLiteral("preventClosedLidSleepWhileRunning");

class ClosedLidSleepSettingsControllerTest : public ::testing::Test
{
public:
    void make(QList<Status> statuses, std::optional<PowerHelperRegistrationError> outcome = std::nullopt)
    {
        registrar = std::make_shared<test::FakePowerHelperRegistrar>(statuses, outcome);
        ClosedLidSleepSettingsController::Hooks hooks;
        hooks.registrar = registrar;
        hooks.isPortableMachine = [this] { return portable; };
        hooks.log = [this](const QString& line) { log.append(line); };
        controller = std::make_unique<ClosedLidSleepSettingsController>(store.defaults(), hooks);
        alerts = 0;
        QObject::connect(controller.get(), &ClosedLidSleepSettingsController::alertsChanged, [this] { ++alerts; });
    }

    void confirmAndWait()
    {
        controller->confirmClosedLidSleep();
        ASSERT_TRUE(test::waitUntil([&] { return !controller->registrationInProgress(); }, 5000));
    }

    std::optional<QString> stored(const QString& key) { return store->stringValue(key); }

    test::ScopedUserDefaults store;
    std::shared_ptr<test::FakePowerHelperRegistrar> registrar;
    std::unique_ptr<ClosedLidSleepSettingsController> controller;
    bool portable = true;
    QStringList log;
    int alerts = 0;
};

TEST_F(ClosedLidSleepSettingsControllerTest, ChoicesThatNeedNoQuestionApplyAtOnce)
{
    struct Case
    {
        std::optional<const char*> stored;
        Mode chosen;
        std::optional<const char*> expected; // nullopt: nothing written
    };
    const Case cases[] = {
        {"off", Mode::off, std::nullopt},
        {std::nullopt, Mode::off, std::nullopt},
        {"bogus", Mode::off, std::nullopt}, // reads as off already
        {"always", Mode::always, std::nullopt},
        {"always", Mode::off, "off"},
        {"always", Mode::followLowPowerMode, "followLowPowerMode"},
        {"powerAdapterOnly", Mode::always, "always"},
    };
    for (const Case& c : cases) {
        store->removePersistentDomain();
        if (c.stored)
            store->set(ModeKey, QString::fromLatin1(*c.stored));
        make({Status::enabled});
        log.clear();
        controller->setClosedLidSleepMode(c.chosen);
        const QString label = QStringLiteral("%1 -> %2").arg(c.stored.value_or("absent"), rawValue(c.chosen));
        EXPECT_FALSE(controller->showClosedLidSleepConfirm()) << label.toStdString();
        EXPECT_EQ(registrar->threads.size(), 0) << "never registers again " << label.toStdString();
        if (!c.expected) {
            EXPECT_EQ(stored(ModeKey), c.stored ? std::optional<QString>(QString::fromLatin1(*c.stored)) : std::nullopt)
                << label.toStdString();
            EXPECT_FALSE(store->storedBool(LegacyKey).has_value()) << label.toStdString();
            EXPECT_TRUE(log.isEmpty()) << label.toStdString();
            continue;
        }
        EXPECT_EQ(stored(ModeKey), QString::fromLatin1(*c.expected)) << label.toStdString();
        EXPECT_EQ(store->storedBool(LegacyKey), QString::fromLatin1(*c.expected) != QLatin1String("off"))
            << label.toStdString();
        EXPECT_EQ(log,
            QStringList{QStringLiteral("[PowerHelper] Closed-lid sleep mode changed to %1.")
                            .arg(QString::fromLatin1(*c.expected))});
    }
}

TEST_F(ClosedLidSleepSettingsControllerTest, LeavingOffAsksFirstAndCancelWritesNothing)
{
    for (const std::optional<QString>& before : {std::optional<QString>(), std::optional(QStringLiteral("bogus"))}) {
        store->removePersistentDomain();
        if (before)
            store->set(ModeKey, *before);
        make({Status::enabled});
        controller->setClosedLidSleepMode(Mode::followLowPowerMode);
        EXPECT_TRUE(controller->showClosedLidSleepConfirm());
        EXPECT_EQ(controller->pendingClosedLidSleepMode(), Mode::followLowPowerMode);
        EXPECT_EQ(alerts, 1);
        EXPECT_EQ(stored(ModeKey), before);

        controller->cancelClosedLidSleep();
        EXPECT_FALSE(controller->showClosedLidSleepConfirm());
        EXPECT_EQ(controller->closedLidSleepModeSelection(), Mode::off);
        EXPECT_EQ(stored(ModeKey), before);
        EXPECT_TRUE(registrar->threads.isEmpty());
        // The pending mode stays until the next questioned choice.
        EXPECT_EQ(controller->pendingClosedLidSleepMode(), Mode::followLowPowerMode);
    }
}

struct RegistrationCase
{
    const char* name;
    QList<Status> statuses;
    std::optional<PowerHelperRegistrationError> outcome;
    const char* storedMode;
    std::optional<const char*> alertTitle; // nullopt: no alert
    bool canOpenSettings;
    QStringList logTail;
};

class ClosedLidRegistration : public ClosedLidSleepSettingsControllerTest,
                              public ::testing::WithParamInterface<RegistrationCase>
{
};

TEST_P(ClosedLidRegistration, ConfirmingRegistersOffTheGuiThreadThenApplies)
{
    const RegistrationCase& c = GetParam();
    make(c.statuses, c.outcome);
    controller->setClosedLidSleepMode(Mode::always);
    controller->confirmClosedLidSleep();
    EXPECT_TRUE(controller->registrationInProgress());
    EXPECT_FALSE(controller->pickerEnabled());
    // Another choice while registering is ignored.
    controller->setClosedLidSleepMode(Mode::powerAdapterOnly);
    ASSERT_TRUE(test::waitUntil([&] { return !controller->registrationInProgress(); }, 5000));

    ASSERT_FALSE(registrar->threads.isEmpty());
    for (QThread* thread : registrar->threads)
        EXPECT_NE(thread, QThread::currentThread());
    EXPECT_EQ(stored(ModeKey), QString::fromLatin1(c.storedMode));
    EXPECT_EQ(store->storedBool(LegacyKey), QLatin1String(c.storedMode) != QLatin1String("off"));
    EXPECT_EQ(log.value(0), QStringLiteral("[PowerHelper] Closed-lid sleep mode changed to %1.").arg(c.storedMode));
    EXPECT_EQ(log.mid(1), c.logTail);
    EXPECT_EQ(controller->showHelperInstallError(), c.alertTitle.has_value());
    if (c.alertTitle) {
        EXPECT_EQ(controller->helperInstallTitleKey(), QString::fromLatin1(*c.alertTitle));
        EXPECT_FALSE(controller->helperInstallTitle().isEmpty());
        EXPECT_EQ(controller->helperCanOpenSettings(), c.canOpenSettings);
        EXPECT_EQ(alerts, 2);
        controller->dismissHelperInstallError();
        EXPECT_FALSE(controller->showHelperInstallError());
    }
}

const QString Failed = QStringLiteral("[PowerHelper] Failed to install helper: ");

INSTANTIATE_TEST_SUITE_P(ClosedLidSleepSettings, ClosedLidRegistration,
    ::testing::Values(RegistrationCase{"AlreadyEnabled", {Status::enabled}, std::nullopt, "always", std::nullopt, false,
                          {QStringLiteral("[PowerHelper] Closed-lid sleep helper installed/enabled.")}},
        RegistrationCase{"InstalledNow", {Status::notRegistered, Status::enabled}, std::nullopt, "always", std::nullopt,
            false, {QStringLiteral("[PowerHelper] Closed-lid sleep helper installed/enabled.")}},
        RegistrationCase{"NeedsApproval", {Status::requiresApproval}, std::nullopt, "always",
            "alert_power_helper_approval_required_title", true,
            {QStringLiteral(
                "[PowerHelper] Closed-lid sleep helper registered and awaiting the administrator's approval.")}},
        RegistrationCase{"PromptDismissed", {Status::notRegistered},
            PowerHelperRegistrationError{true, QStringLiteral("dismissed")}, "always",
            "alert_power_helper_approval_required_title", true,
            {QStringLiteral(
                "[PowerHelper] Closed-lid sleep helper registered and awaiting the administrator's approval.")}},
        RegistrationCase{"InstallError", {Status::notRegistered},
            PowerHelperRegistrationError{false, QStringLiteral("usermod: group missing")}, "off",
            "alert_power_helper_setup_failed_title", false,
            {Failed + QStringLiteral("Power helper installation failed: usermod: group missing")}},
        RegistrationCase{"StillNotEnabledAfterInstall", {Status::notRegistered, Status::notRegistered}, std::nullopt,
            "off", "alert_power_helper_setup_failed_title", false,
            {Failed + QStringLiteral("Power helper installation failed: registered service is not enabled")}}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

TEST_F(ClosedLidSleepSettingsControllerTest, TheAlertsTextsComeFromTheRegistration)
{
    make({Status::notRegistered}, PowerHelperRegistrationError{false, QStringLiteral("no polkit agent")});
    controller->setClosedLidSleepMode(Mode::always);
    confirmAndWait();
    EXPECT_TRUE(controller->helperInstallError().contains(QStringLiteral("no polkit agent")));
    EXPECT_EQ(controller->helperInstallTitle(),
        localizedStringWithDefault(QStringLiteral("alert_power_helper_setup_failed_title"), std::nullopt,
            QStringLiteral("Power Helper Setup Failed")));

    make({Status::requiresApproval});
    controller->setClosedLidSleepMode(Mode::always);
    confirmAndWait();
    EXPECT_EQ(
        controller->helperInstallError(), localizedString(QStringLiteral("power_helper_approval_required_message")));
    EXPECT_EQ(controller->installInstructions(), QStringLiteral("sudo install-the-helper"));
}

// Run from the build folder the helper is not installed: choosing a mode
// keeps it off and says so in this platform's words, with the installation
// before the administrator's steps.
TEST_F(ClosedLidSleepSettingsControllerTest, SettingsMendsAHelperThatIsNotInstalledKeepsTheModeOff)
{
    QTemporaryDir folder;
    const QString buildFolder = QStringLiteral("/home/alice/sorvi/build");
    const auto system = std::make_shared<SystemPowerHelperRegistrar>(SystemPowerHelperRegistrar::Config{
        folder.filePath(QStringLiteral("helper.sock")), {folder.filePath(QStringLiteral("units"))},
        folder.filePath(QStringLiteral("pkexec")), QStringLiteral("alice"), 5000, buildFolder});
    ClosedLidSleepSettingsController::Hooks hooks;
    hooks.registrar = system;
    hooks.isPortableMachine = [] { return true; };
    hooks.log = [this](const QString& line) { log.append(line); };
    controller = std::make_unique<ClosedLidSleepSettingsController>(store.defaults(), hooks);

    controller->setClosedLidSleepMode(Mode::always);
    confirmAndWait();
    EXPECT_EQ(controller->closedLidSleepModeSelection(), Mode::off);
    EXPECT_EQ(store->storedBool(LegacyKey), false);
    ASSERT_TRUE(controller->showHelperInstallError());
    EXPECT_EQ(controller->helperInstallTitle(), QStringLiteral("Power Helper Not Installed"));
    EXPECT_EQ(controller->helperInstallError(), localizedString(QStringLiteral("power_helper_not_installed_message")));
    EXPECT_TRUE(controller->helperInstallError().contains(QStringLiteral("cmake --install")));
    EXPECT_TRUE(controller->helperCanOpenSettings()) << "the steps are offered";
    EXPECT_EQ(controller->installInstructions().split(QLatin1Char('\n')),
        QStringList{QStringLiteral("sudo cmake --install ") + buildFolder}
            + system->installInstructions(false).split(QLatin1Char('\n')));
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(QStringLiteral("System Settings")) || line.contains(QStringLiteral("awaiting")))
            << line.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[PowerHelper] Closed-lid sleep mode changed to off.")));
}

TEST_F(ClosedLidSleepSettingsControllerTest, TheRowShowsOnlyOnAPortableMachine)
{
    for (bool machine : {true, false}) {
        portable = machine;
        make({Status::enabled});
        EXPECT_FALSE(controller->rowShown()) << "unknown until asked";
        controller->detectPortableMachine();
        if (machine) {
            EXPECT_TRUE(test::waitUntil([&] { return controller->rowShown(); }, 3000));
        }
        test::processEvents(50);
        EXPECT_EQ(controller->rowShown(), machine);
    }
}

} // namespace
} // namespace sorvi
