#include "Prerequisites/RunnerPrerequisites.h"

#include "Common/DomainError.h"

#include <atomic>

namespace sorvi {
namespace {

// Until the application installs the real prerequisites nothing is usable.
class UnavailableRunnerPrerequisites final : public RunnerPrerequisites
{
public:
    PythonRuntimeStatus pythonRuntimeStatus() override { return {}; }
    QString ensurePythonRuntime() override
    {
        throw DomainError(
            QStringLiteral("Sorvi.EnvironmentSetup"), 1, QStringLiteral("The Python runtime setup is not available."));
    }
    bool checkPyJWT() override { return false; }
    std::pair<bool, QString> installPyJWT() override
    {
        return {false, QStringLiteral("The Python runtime setup is not available.")};
    }
    AppleDeveloperLaunchCredential launchCredential(bool) override
    {
        return AppleDeveloperLaunchCredential::launch(std::nullopt, std::nullopt);
    }
};

// Not owned: nothing here deletes the object, so it must outlive every use of the reference
// shared() returns. Storing null brings the fallback back.
std::atomic<RunnerPrerequisites*> installed{nullptr};

} // namespace

QString PythonRuntimeVersion::text() const { return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch); }

QString rawValue(PythonRuntimeSource source)
{
    return source == PythonRuntimeSource::Managed ? QStringLiteral("managed") : QStringLiteral("system");
}

QString PythonRuntimeResolution::description() const
{
    return path + QStringLiteral(" [") + rawValue(source) + QStringLiteral(", Python ") + version.text()
        + QLatin1Char(']');
}

std::optional<PythonRuntimeResolution> PythonRuntimeStatus::usable() const
{
    // An interpreter that is too old is never returned, even when it is the only one found.
    return compatibleSystem ? compatibleSystem : managed;
}

AppleDeveloperLaunchCredential AppleDeveloperLaunchCredential::launch(
    std::optional<QString> token, std::optional<QString> note)
{
    AppleDeveloperLaunchCredential credential;
    credential.kind = Kind::Launch;
    credential.token = std::move(token);
    credential.note = std::move(note);
    return credential;
}

AppleDeveloperLaunchCredential AppleDeveloperLaunchCredential::stop(QString message)
{
    AppleDeveloperLaunchCredential credential;
    credential.kind = Kind::Stop;
    credential.message = std::move(message);
    return credential;
}

bool isMissingJWTModuleOutput(const QString& output)
{
    // Lower-cased once, so all patterns below must be written in lower case.
    const QString text = output.toLower();
    if (!text.contains(QLatin1String("modulenotfounderror")) && !text.contains(QLatin1String("no module named")))
        return false;
    for (const QLatin1String module : {QLatin1String("jwt"), QLatin1String("cryptography")}) {
        // Python usually quotes the name, as in "No module named 'jwt'". An error about another
        // module, such as 'requests', passes the first test but matches nothing here and gives
        // false.
        for (const QLatin1String quote : {QLatin1String(""), QLatin1String("'"), QLatin1String("\"")}) {
            if (text.contains(QLatin1String("no module named ") + quote + module + quote))
                return true;
        }
    }
    return false;
}

RunnerPrerequisites& RunnerPrerequisites::shared()
{
    // Built on the first call; C++ makes this initialisation thread-safe, which matters because
    // worker threads call in.
    static UnavailableRunnerPrerequisites unavailable;
    RunnerPrerequisites* current = installed.load();
    return current ? *current : unavailable;
}

void RunnerPrerequisites::setShared(RunnerPrerequisites* prerequisites) { installed.store(prerequisites); }

} // namespace sorvi
