#pragma once

#include "Prerequisites/RunnerPrerequisites.h"

namespace sorvi {

// The runner prerequisites of this machine: the interpreter search, the
// environment setup's installs and the keyring credential. The application
// installs it at start-up.
class SystemRunnerPrerequisites final : public RunnerPrerequisites
{
public:
    PythonRuntimeStatus pythonRuntimeStatus() override;
    QString ensurePythonRuntime() override;
    bool checkPyJWT() override;
    std::pair<bool, QString> installPyJWT() override;
    AppleDeveloperLaunchCredential launchCredential(bool interactive) override;
    bool checkLanguageDetector() override;
    std::pair<bool, QString> installLanguageDetector() override;
};

} // namespace sorvi
