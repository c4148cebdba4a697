/*
 * Holds the setup state shown to the views and brings the Python environment into a usable
 * condition. The setters all go through assignAndNotify, while the operations start from
 * ensurePythonRuntime, which finds or installs an interpreter under a mutex. That lock is released
 * before any package is installed, so auditAndRepair can call installPyJWT, which asks for the
 * runtime again, without waiting on itself. Failures of the runtime step arrive as DomainError and
 * are turned into a (false, text) pair.
 */
#include "Prerequisites/EnvironmentSetup.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Common/DomainError.h"
#include "Prerequisites/ManagedPythonRuntime.h"
#include "Prerequisites/PrerequisiteEndpoints.h"
#include "Prerequisites/PythonPackages.h"
#include "Prerequisites/PythonRuntime.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace sorvi {
namespace {

// Stores a property's new value and announces it; nothing when unchanged.
template <typename T, typename Signal>
void assignAndNotify(EnvironmentSetup* setup, T& member, const T& value, Signal changed)
{
    // Stopping here on an equal value also keeps two properties bound to each other from notifying
    // in a circle.
    if (member == value)
        return;
    // Assigned before the signal, so a slot that reads the property back sees the new value.
    member = value;
    emit(setup->*changed)(value);
}

} // namespace

// The stored flag is read once, here. setSetupComplete changes the member and announces it, but
// does not write the store.
EnvironmentSetup::EnvironmentSetup()
    : m_isSetupComplete(platform::UserDefaults::standard().boolValue(QString::fromLatin1(UserDefaultsKey)))
{ }

EnvironmentSetup& EnvironmentSetup::shared()
{
    // Lives for the whole process, like the windows that hold it.
    static EnvironmentSetup* instance = [] {
        auto* created = new EnvironmentSetup();
        // The first caller may be a worker thread. The object is moved to the application's thread
        // so that queued calls to it are delivered there. This has to happen in the creating
        // thread, since a QObject can only be pushed away from its current thread. The static
        // initialiser runs once even if several threads arrive together.
        if (QCoreApplication* application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return *instance;
}

void EnvironmentSetup::setSetupComplete(bool complete)
{
    assignAndNotify(this, m_isSetupComplete, complete, &EnvironmentSetup::isSetupCompleteChanged);
}

void EnvironmentSetup::setSetupMessage(const QString& message)
{
    assignAndNotify(this, m_setupMessage, message, &EnvironmentSetup::setupMessageChanged);
}

void EnvironmentSetup::setSettingUp(bool settingUp)
{
    assignAndNotify(this, m_isSettingUp, settingUp, &EnvironmentSetup::isSettingUpChanged);
}

void EnvironmentSetup::setShowModeSelection(bool show)
{
    assignAndNotify(this, m_showModeSelection, show, &EnvironmentSetup::showModeSelectionChanged);
}

void EnvironmentSetup::setSelectedMode(SetupMode mode)
{
    assignAndNotify(this, m_selectedMode, mode, &EnvironmentSetup::selectedModeChanged);
}

PythonRuntimeResolution EnvironmentSetup::ensurePythonRuntime()
{
    // Held for the whole install. A second caller waits here, then finds the new runtime in the
    // check below and returns it. The mutex is not recursive, so nothing called from this method
    // may call it again.
    QMutexLocker locker(&m_pythonRuntimeInstallLock);
    if (const auto usable = pythonRuntimeStatus().usable())
        return *usable;
    const QString minimum = QStringLiteral("%1.%2").arg(MinimumPythonVersion.major).arg(MinimumPythonVersion.minor);
    // Only the log depends on this answer. An incompatible system Python is left alone and the
    // managed one is installed in either case.
    if (const auto incompatible = pythonRuntimeStatus().incompatibleSystem) {
        AppLog::write(QStringLiteral("EnvironmentSetup Python runtime: detected incompatible system runtime %1; "
                                     "minimum is Python %2")
                          .arg(incompatible->description(), minimum));
    } else {
        AppLog::write(
            QStringLiteral("EnvironmentSetup Python runtime: no compatible system runtime found; minimum is Python ")
            + minimum);
    }
    return installManagedPythonRuntime();
}

std::pair<bool, QString> EnvironmentSetup::installPackages(const QStringList& packages, const QString& label)
{
    PythonRuntimeResolution runtime;
    try {
        runtime = ensurePythonRuntime();
    } catch (const DomainError& error) {
        return {false, error.description()};
    }
    // The sources are put in order again for each install, so the order can follow the endpoints
    // in force at that moment.
    const QList<PythonPackageSource> sources = orderPythonPackageSources(prerequisiteEndpoints().packageSources);
    return installPythonPackages(runtime, packages, label, sources);
}

std::pair<bool, QString> EnvironmentSetup::installPyJWT()
{
    return installPackages(tokenPackages, QStringLiteral("PyJWT"));
}

std::pair<bool, QString> EnvironmentSetup::installLanguageDetector()
{
    return installPackages(languageDetectorPackages, QStringLiteral("langdetect"));
}

// Checks in order of need: runtime, pip, token packages, language detector. A failure in the first
// three ends the audit with false; the detector is optional and its failure is only noted. With
// the token packages missing and then installed, the report reads "Dependencies checked and
// repaired (Runtime: ..., PyJWT/cryptography: missing, PyJWT/cryptography: installed, langdetect:
// OK, ...)".
std::pair<bool, QString> EnvironmentSetup::auditAndRepair()
{
    PythonRuntimeResolution runtime;
    try {
        runtime = ensurePythonRuntime();
    } catch (const DomainError& error) {
        return {false, QStringLiteral("Runtime dependency check failed: ") + error.description()};
    }
    const auto [pipStatus, pipOutput]
        = runPythonCommand(runtime.path, {QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("--version")},
            pythonPackageTimeouts().importCheckMs);
    if (pipStatus != 0) {
        // Output made only of white space counts as empty, so the message never ends in empty
        // brackets.
        const QString detail = pipOutput.trimmed().isEmpty() ? QStringLiteral("unknown error") : pipOutput.trimmed();
        return {false, QStringLiteral("Runtime dependency check failed: pip unavailable (%1)").arg(detail)};
    }

    QStringList report{QStringLiteral("Runtime: %1 Python %2").arg(rawValue(runtime.source), runtime.version.text())};
    bool repaired = false;

    if (checkPyJWT()) {
        report.append(QStringLiteral("PyJWT/cryptography: OK"));
    } else {
        report.append(QStringLiteral("PyJWT/cryptography: missing"));
        // Asked again just before installing. If the packages have turned up since the first
        // check, pip is not run, but the report still says installed and repaired.
        if (!checkPyJWT()) {
            const auto [installed, message] = installPyJWT();
            if (!installed)
                return {false, QStringLiteral("Dependency auto-install failed: ") + message};
        }
        report.append(QStringLiteral("PyJWT/cryptography: installed"));
        repaired = true;
    }

    if (checkLanguageDetector()) {
        report.append(QStringLiteral("langdetect: OK"));
    } else {
        report.append(QStringLiteral("langdetect: missing"));
        // Same second look as for the token packages; here the result also decides whether
        // "installed" is reported.
        bool installed = checkLanguageDetector();
        if (!installed) {
            const auto [ok, message] = installLanguageDetector();
            installed = ok;
            if (!ok) {
                // The method still returns true after this, and repaired keeps the value it had
                // from the token packages.
                report.append(QStringLiteral("langdetect: install failed (non-critical)"));
                AppLog::write(
                    QStringLiteral("EnvironmentSetup auditAndRepair langdetect install failed (non-critical): ")
                    + message);
            }
        }
        if (installed) {
            report.append(QStringLiteral("langdetect: installed"));
            repaired = true;
        }
    }

    // A fixed entry: the audit does not look for the old configuration file.
    report.append(QStringLiteral("API config: skipped (legacy local key bootstrap not required)"));
    const QString lead = repaired ? QStringLiteral("Dependencies checked and repaired (")
                                  : QStringLiteral("Dependencies already satisfied (");
    return {true, lead + report.join(QStringLiteral(", ")) + QLatin1Char(')')};
}

bool EnvironmentSetup::checkEnvironment()
{
    // Both questions are asked before they are combined, so the log shows each answer even when
    // the first is false.
    const bool pyjwt = checkPyJWT();
    const bool config = legacyAPIConfigExists();
    AppLog::write(QStringLiteral("EnvironmentSetup check: pyjwt=%1 config=%2")
                      .arg(pyjwt ? QStringLiteral("true") : QStringLiteral("false"),
                          config ? QStringLiteral("true") : QStringLiteral("false")));
    // Asked only while setup is incomplete: answering true on the packages
    // alone would keep a new user whose Python has them out of the setup
    // that completes it.
    return pyjwt && config;
}

bool EnvironmentSetup::legacyAPIConfigExists()
{
    // Only the file's presence counts; its contents are not read.
    return QFileInfo::exists(legacyRunnerDirectory() + QStringLiteral("/apple_music_config.json"));
}

} // namespace sorvi
