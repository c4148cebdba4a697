#include "Settings/DeveloperSettingsController.h"

#include "Common/AppLog.h"
#include "Common/SettingDefaults.h"
#include "Prerequisites/OffGuiThread.h"

namespace sorvi {
namespace {
namespace K = SettingKey;
using AuditResult = std::pair<bool, QString>;
} // namespace

DeveloperSettingsController::DeveloperSettingsController(
    platform::UserDefaults& defaults, DependencyAudit audit, QObject* parent)
    : SettingsSectionController(defaults, settingKeySet({K::allowLegacyHistoryInputOnce}), parent)
    , m_audit(std::move(audit))
{ }

bool DeveloperSettingsController::allowLegacyHistoryInputOnce() const
{
    return boolSetting(K::allowLegacyHistoryInputOnce);
}

void DeveloperSettingsController::setAllowLegacyHistoryInputOnce(bool on)
{
    if (on != allowLegacyHistoryInputOnce())
        writeSetting(K::allowLegacyHistoryInputOnce, on);
}

void DeveloperSettingsController::startRuntimeDependencyCheck()
{
    if (m_checkInProgress || !m_audit)
        return;
    m_checkInProgress = true;
    m_summary.clear();
    emit changed();
    AppLog::write(QStringLiteral("[DependencyCheck] Started from Settings"));
    runOffGuiThread<AuditResult>(
        this,
        [audit = m_audit] {
            const AuditResult result = audit();
            AppLog::write(QStringLiteral("[DependencyCheck] Result: ok=%1 message=%2")
                              .arg(result.first ? QStringLiteral("true") : QStringLiteral("false"), result.second));
            return result;
        },
        [this](AuditResult result) {
            m_summary = result.second;
            m_checkInProgress = false;
            emit changed();
        });
}

void DeveloperSettingsController::setRunnerRunning(bool running)
{
    if (running == m_runnerIsRunning)
        return;
    m_runnerIsRunning = running;
    emit changed();
}

} // namespace sorvi
