/*
 * Implements the prerequisites interface by forwarding alone, with no state of its own: checks go
 * to free functions, installs to the shared EnvironmentSetup, and the credential to
 * AppleDeveloperToken.
 */
#include "Prerequisites/SystemRunnerPrerequisites.h"

#include "Prerequisites/AppleDeveloperLaunch.h"
#include "Prerequisites/EnvironmentSetup.h"
#include "Prerequisites/PythonPackages.h"
#include "Prerequisites/PythonRuntime.h"

namespace sorvi {

// The sorvi:: qualifier is essential: an unqualified name would find this member and recurse
// without end. The two check functions below need it for the same reason.
PythonRuntimeStatus SystemRunnerPrerequisites::pythonRuntimeStatus() { return sorvi::pythonRuntimeStatus(); }

QString SystemRunnerPrerequisites::ensurePythonRuntime()
{
    return EnvironmentSetup::shared().ensurePythonRuntime().path;
}

bool SystemRunnerPrerequisites::checkPyJWT() { return sorvi::checkPyJWT(); }

std::pair<bool, QString> SystemRunnerPrerequisites::installPyJWT() { return EnvironmentSetup::shared().installPyJWT(); }

bool SystemRunnerPrerequisites::checkLanguageDetector() { return sorvi::checkLanguageDetector(); }

std::pair<bool, QString> SystemRunnerPrerequisites::installLanguageDetector()
{
    return EnvironmentSetup::shared().installLanguageDetector();
}

AppleDeveloperLaunchCredential SystemRunnerPrerequisites::launchCredential(bool interactive)
{
    return AppleDeveloperToken::launchCredential(interactive);
}

} // namespace sorvi
