#pragma once

#include "Settings/SettingsSectionController.h"

#include <QString>

#include <functional>

namespace sorvi {

// The updates section (automatic checks, channel, running version) and the
// logging section (run logs, verbose output, the logs folder). Lives as long
// as the settings window. Main thread.
class UpdatesSettingsController : public SettingsSectionController
{
    Q_OBJECT

public:
    // openFolder: shows a folder in the file manager.
    UpdatesSettingsController(platform::UserDefaults& defaults, bool updatesConfigured,
        std::function<void(const QString& folder)> openFolder, QObject* parent = nullptr);

    // Nothing of the updates section can change while updates are not configured.
    bool updatesConfigured() const { return m_updatesConfigured; }
    bool autoCheckForUpdates() const;
    void setAutoCheckForUpdates(bool on);
    // "stable" or "beta" as stored.
    QString updateChannel() const;
    void setUpdateChannel(const QString& channel);
    // "1.2.0 (57)"
    static QString versionText();

    bool enableLogging() const;
    void setEnableLogging(bool on);
    bool verbose() const;
    void setVerbose(bool on);

    // The folder of the app log and the run logs.
    static QString logsFolder();
    // Creates the folder (a failure is ignored) and shows it.
    void openLogsFolder();

private:
    bool m_updatesConfigured;
    std::function<void(const QString&)> m_openFolder;
};

} // namespace sorvi
