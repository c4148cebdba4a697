/*
 * Reads and writes the update and logging settings in the user defaults and opens the log folder
 * through a callback given at construction. The two update setters do nothing when updates are not
 * configured, while the logging setters work either way.
 */
#include "Settings/UpdatesSettingsController.h"

#include "Common/AppSupport.h"
#include "Common/SettingDefaults.h"
#include "Services/Updates/UpdateManager.h"

#include <QDir>

namespace sorvi {
namespace {
namespace K = SettingKey;
}

UpdatesSettingsController::UpdatesSettingsController(platform::UserDefaults& defaults, bool updatesConfigured,
    std::function<void(const QString& folder)> openFolder, QObject* parent)
    : SettingsSectionController(
        defaults, settingKeySet({K::autoCheckForUpdates, K::updateChannel, K::enableLogging, K::verbose}), parent)
    , m_updatesConfigured(updatesConfigured)
    , m_openFolder(std::move(openFolder))
{ }

bool UpdatesSettingsController::autoCheckForUpdates() const { return boolSetting(K::autoCheckForUpdates); }

void UpdatesSettingsController::setAutoCheckForUpdates(bool on)
{
    // Only writing is blocked without configured updates; the getter still answers with the stored
    // value.
    if (m_updatesConfigured && on != autoCheckForUpdates())
        writeSetting(K::autoCheckForUpdates, on);
}

QString UpdatesSettingsController::updateChannel() const { return stringSetting(K::updateChannel); }

void UpdatesSettingsController::setUpdateChannel(const QString& channel)
{
    if (m_updatesConfigured && channel != updateChannel())
        writeSetting(K::updateChannel, channel);
}

QString UpdatesSettingsController::versionText()
{
    // A short version "1.4" with build "210" reads "1.4 (210)".
    return appShortVersion() + QStringLiteral(" (") + appBuildVersion() + QLatin1Char(')');
}

bool UpdatesSettingsController::enableLogging() const { return boolSetting(K::enableLogging); }

void UpdatesSettingsController::setEnableLogging(bool on)
{
    if (on != enableLogging())
        writeSetting(K::enableLogging, on);
}

bool UpdatesSettingsController::verbose() const { return boolSetting(K::verbose); }

void UpdatesSettingsController::setVerbose(bool on)
{
    if (on != verbose())
        writeSetting(K::verbose, on);
}

QString UpdatesSettingsController::logsFolder() { return appSupportDirectory() + QStringLiteral("/Logs"); }

void UpdatesSettingsController::openLogsFolder()
{
    const QString folder = logsFolder();
    // The folder may not exist before anything has been logged. mkpath also creates missing
    // parents and accepts a folder that is already there.
    QDir().mkpath(folder);
    // With no callback set, the folder is still created but nothing opens.
    if (m_openFolder)
        m_openFolder(folder);
}

} // namespace sorvi
