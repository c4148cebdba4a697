#include "Settings/ClosedLidSleepSettingsController.h"

#include "Automation/ClosedLidSleepPolicy.h"
#include "Automation/PowerHelperRegistrar.h"
#include "Automation/SorviPowerHelperClient.h"
#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "Prerequisites/OffGuiThread.h"

namespace sorvi {

namespace {
namespace K = SettingKey;
const QString ApprovalTitleKey = QStringLiteral("alert_power_helper_approval_required_title");
const QString FailureTitleKey = QStringLiteral("alert_power_helper_setup_failed_title");
const QString NotInstalledTitleKey = QStringLiteral("alert_power_helper_not_installed_title");
} // namespace

struct ClosedLidSleepSettingsController::Registration
{
    bool approvalRequired = false;
    bool notInstalled = false;
    std::optional<QString> error;
};

ClosedLidSleepSettingsController::ClosedLidSleepSettingsController(
    platform::UserDefaults& defaults, Hooks hooks, QObject* parent)
    : SettingsSectionController(defaults, settingKeySet({K::preventClosedLidSleepMode}), parent)
    , m_hooks(std::move(hooks))
{
    if (!m_hooks.registrar)
        m_hooks.registrar = std::make_shared<SystemPowerHelperRegistrar>();
    if (!m_hooks.isPortableMachine)
        m_hooks.isPortableMachine = [] { return sorvi::isPortableMachine(); };
}

void ClosedLidSleepSettingsController::detectPortableMachine()
{
    runOffGuiThread<bool>(this, m_hooks.isPortableMachine, [this](bool portable) {
        if (portable == m_portable)
            return;
        m_portable = portable;
        emit changed();
    });
}

ClosedLidSleepPreventionMode ClosedLidSleepSettingsController::closedLidSleepModeSelection() const
{
    return storedClosedLidSleepMode(defaults());
}

void ClosedLidSleepSettingsController::setClosedLidSleepMode(ClosedLidSleepPreventionMode mode)
{
    const ClosedLidSleepPreventionMode stored = closedLidSleepModeSelection();
    if (m_registering || mode == stored)
        return;
    if (mode == ClosedLidSleepPreventionMode::off) {
        applyClosedLidSleepMode(mode);
        return;
    }
    if (stored == ClosedLidSleepPreventionMode::off) {
        // Leaving off registers a privileged helper: ask first.
        m_pendingMode = mode;
        m_showConfirm = true;
        emit alertsChanged();
        return;
    }
    // Between two modes that are not off: the helper is registered already.
    applyClosedLidSleepMode(mode);
}

void ClosedLidSleepSettingsController::confirmClosedLidSleep()
{
    if (!m_showConfirm)
        return;
    m_showConfirm = false;
    enableClosedLidSleepPrevention(m_pendingMode);
}

void ClosedLidSleepSettingsController::cancelClosedLidSleep()
{
    if (!m_showConfirm)
        return;
    m_showConfirm = false;
    // The picker shows the stored mode again.
    emit changed();
}

void ClosedLidSleepSettingsController::enableClosedLidSleepPrevention(ClosedLidSleepPreventionMode mode)
{
    if (m_registering)
        return;
    m_registering = true;
    emit changed();
    // A polkit prompt may wait for the administrator's password.
    runOffGuiThread<Registration>(
        this,
        [registrar = m_hooks.registrar] {
            Registration result;
            try {
                result.approvalRequired = registerPowerHelper(*registrar);
            } catch (const SorviPowerHelperClient::HelperError& error) {
                result.notInstalled = error.kind() == SorviPowerHelperClient::HelperError::Kind::notInstalled;
                result.error = error.localizedDescription();
            }
            return result;
        },
        [this, mode](Registration result) { finishRegistration(mode, result); });
}

void ClosedLidSleepSettingsController::finishRegistration(ClosedLidSleepPreventionMode mode, const Registration& result)
{
    m_registering = false;
    m_helperNotInstalled = result.notInstalled;
    if (result.notInstalled) {
        // Nothing can keep the lid open yet: the mode stays off, and the
        // alert says how to install the helper.
        applyClosedLidSleepMode(ClosedLidSleepPreventionMode::off);
        m_helperTitleKey = NotInstalledTitleKey;
        m_helperCanOpenSettings = true;
        m_helperMessage = localizedString(QStringLiteral("power_helper_not_installed_message"));
        m_showHelperAlert = true;
        log(QStringLiteral("[PowerHelper] The power helper is not installed; closed-lid sleep prevention stays off."));
    } else if (result.error) {
        applyClosedLidSleepMode(ClosedLidSleepPreventionMode::off);
        m_helperTitleKey = FailureTitleKey;
        m_helperCanOpenSettings = false;
        m_helperMessage = *result.error;
        m_showHelperAlert = true;
        log(QStringLiteral("[PowerHelper] Failed to install helper: ") + *result.error);
    } else {
        applyClosedLidSleepMode(mode);
        if (result.approvalRequired) {
            m_helperTitleKey = ApprovalTitleKey;
            m_helperCanOpenSettings = true;
            m_helperMessage = localizedStringWithDefault(QStringLiteral("power_helper_approval_required_message"),
                std::nullopt,
                QStringLiteral("The power helper is not set up for your account yet. An administrator has to add you "
                               "to the sorvi-power group; after that, log out and back in. Until then, Sorvi "
                               "continues its work without closed-lid sleep prevention."));
            m_showHelperAlert = true;
            log(QStringLiteral(
                "[PowerHelper] Closed-lid sleep helper registered and awaiting the administrator's approval."));
        } else {
            log(QStringLiteral("[PowerHelper] Closed-lid sleep helper installed/enabled."));
        }
    }
    emit changed();
    if (m_showHelperAlert)
        emit alertsChanged();
}

void ClosedLidSleepSettingsController::applyClosedLidSleepMode(ClosedLidSleepPreventionMode mode)
{
    // The run's and the watcher's sessions watch the stored mode.
    writeSetting(K::preventClosedLidSleepMode, rawValue(mode));
    writeSetting(K::preventClosedLidSleepWhileRunning, mode != ClosedLidSleepPreventionMode::off);
    log(QStringLiteral("[PowerHelper] Closed-lid sleep mode changed to %1.").arg(rawValue(mode)));
}

QString ClosedLidSleepSettingsController::helperInstallTitle() const
{
    if (m_helperTitleKey == ApprovalTitleKey)
        return localizedStringWithDefault(
            m_helperTitleKey, std::nullopt, QStringLiteral("Power Helper Needs Approval"));
    if (m_helperTitleKey == FailureTitleKey)
        return localizedStringWithDefault(m_helperTitleKey, std::nullopt, QStringLiteral("Power Helper Setup Failed"));
    if (m_helperTitleKey == NotInstalledTitleKey)
        return localizedStringWithDefault(m_helperTitleKey, std::nullopt, QStringLiteral("Power Helper Not Installed"));
    return localizedString(m_helperTitleKey);
}

void ClosedLidSleepSettingsController::dismissHelperInstallError()
{
    if (!m_showHelperAlert)
        return;
    m_showHelperAlert = false;
    emit changed();
}

QString ClosedLidSleepSettingsController::installInstructions() const
{
    return m_hooks.registrar->installInstructions(m_helperNotInstalled);
}

void ClosedLidSleepSettingsController::log(const QString& line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
    else
        AppLog::write(line);
}

} // namespace sorvi
