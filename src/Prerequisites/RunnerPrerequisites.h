#pragma once

#include <QString>

#include <compare>
#include <optional>
#include <utility>

namespace sorvi {

struct PythonRuntimeVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    // "3.11.4"
    QString text() const;
    auto operator<=>(const PythonRuntimeVersion&) const = default;
};

enum class PythonRuntimeSource { System, Managed };

// "system" or "managed".
QString rawValue(PythonRuntimeSource source);

// One probed interpreter.
struct PythonRuntimeResolution
{
    QString path;
    PythonRuntimeVersion version;
    PythonRuntimeSource source = PythonRuntimeSource::System;

    // "/usr/bin/python3 [system, Python 3.9.6]", as log lines show it.
    QString description() const;
    bool operator==(const PythonRuntimeResolution&) const = default;
};

struct PythonRuntimeStatus
{
    std::optional<PythonRuntimeResolution> compatibleSystem;
    std::optional<PythonRuntimeResolution> incompatibleSystem;
    std::optional<PythonRuntimeResolution> managed;

    // The compatible system runtime, else the managed one.
    std::optional<PythonRuntimeResolution> usable() const;
};

// What a starter of a catalogue-talking child is told: launch (with the
// token to pass and a note for its log, each optional) or stop with a
// message for the user.
struct AppleDeveloperLaunchCredential
{
    enum class Kind { Launch, Stop };

    Kind kind = Kind::Launch;
    std::optional<QString> token;
    std::optional<QString> note;
    QString message;

    static AppleDeveloperLaunchCredential launch(std::optional<QString> token, std::optional<QString> note);
    static AppleDeveloperLaunchCredential stop(QString message);
    bool operator==(const AppleDeveloperLaunchCredential&) const = default;
};

// True when a child's output says the token packages (jwt, cryptography)
// could not be imported.
bool isMissingJWTModuleOutput(const QString& output);

// What starters of Python children (the runner, the tool resolver) need of
// the runner prerequisites. The application installs the real one at
// start-up; tests install fakes. Every member may block (probes, installs,
// the keychain, an alert on the GUI thread): call them from worker threads.
class RunnerPrerequisites
{
public:
    virtual ~RunnerPrerequisites() = default;

    // The system candidates and the managed runtime, probed afresh.
    virtual PythonRuntimeStatus pythonRuntimeStatus() = 0;
    // The interpreter of a compatible runtime, installing the managed one
    // when there is none; throws DomainError when it cannot.
    virtual QString ensurePythonRuntime() = 0;
    virtual bool checkPyJWT() = 0;
    // Success and, on failure, the message.
    virtual std::pair<bool, QString> installPyJWT() = 0;
    virtual AppleDeveloperLaunchCredential launchCredential(bool interactive) = 0;
    // The optional language detector; without one nothing is installable.
    virtual bool checkLanguageDetector() { return false; }
    virtual std::pair<bool, QString> installLanguageDetector() { return {false, QString()}; }

    static RunnerPrerequisites& shared();
    static void setShared(RunnerPrerequisites* prerequisites);
};

} // namespace sorvi
