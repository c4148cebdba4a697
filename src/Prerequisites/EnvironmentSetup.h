#pragma once

#include "Prerequisites/RunnerPrerequisites.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <utility>

namespace sorvi {

// The one owner of the runner's Python environment: whether first-run setup
// was completed, a little state for the views, and the operations that make
// the environment usable. The operations block (probes, downloads, pip):
// call them from worker threads. The properties belong to the GUI thread.
class EnvironmentSetup : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetupComplete READ isSetupComplete WRITE setSetupComplete NOTIFY isSetupCompleteChanged)
    Q_PROPERTY(QString setupMessage READ setupMessage WRITE setSetupMessage NOTIFY setupMessageChanged)
    Q_PROPERTY(bool isSettingUp READ isSettingUp WRITE setSettingUp NOTIFY isSettingUpChanged)
    Q_PROPERTY(bool showModeSelection READ showModeSelection WRITE setShowModeSelection NOTIFY showModeSelectionChanged)
    Q_PROPERTY(SetupMode selectedMode READ selectedMode WRITE setSelectedMode NOTIFY selectedModeChanged)

public:
    enum class SetupMode { pending, traditional, enhanced };
    Q_ENUM(SetupMode)

    static constexpr auto UserDefaultsKey = "sorvi_environment_setup_complete";

    static EnvironmentSetup& shared();

    bool isSetupComplete() const { return m_isSetupComplete; }
    void setSetupComplete(bool complete);
    QString setupMessage() const { return m_setupMessage; }
    void setSetupMessage(const QString& message);
    bool isSettingUp() const { return m_isSettingUp; }
    void setSettingUp(bool settingUp);
    bool showModeSelection() const { return m_showModeSelection; }
    void setShowModeSelection(bool show);
    SetupMode selectedMode() const { return m_selectedMode; }
    void setSelectedMode(SetupMode mode);

    // A compatible runtime, installing the managed one when there is none.
    // Serialised: two callers never install at once. Throws DomainError.
    PythonRuntimeResolution ensurePythonRuntime();
    // (success, report); never throws.
    std::pair<bool, QString> auditAndRepair();
    std::pair<bool, QString> installPyJWT();
    std::pair<bool, QString> installLanguageDetector();
    // True when the token packages import.
    bool checkEnvironment();

    // The runner's former configuration file in its old hidden folder.
    static bool legacyAPIConfigExists();

signals:
    void isSetupCompleteChanged(bool complete);
    void setupMessageChanged(const QString& message);
    void isSettingUpChanged(bool settingUp);
    void showModeSelectionChanged(bool show);
    void selectedModeChanged(sorvi::EnvironmentSetup::SetupMode mode);

private:
    EnvironmentSetup();
    std::pair<bool, QString> installPackages(const QStringList& packages, const QString& label);

    bool m_isSetupComplete = false;
    QString m_setupMessage;
    bool m_isSettingUp = false;
    bool m_showModeSelection = false;
    SetupMode m_selectedMode = SetupMode::pending;
    QMutex m_pythonRuntimeInstallLock;
};

} // namespace sorvi
