#include "Prerequisites/PythonRuntime.h"
#include "Prerequisites/PrerequisiteTestSupport.h"
#include "support/FakeProcessLauncher.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::test;

namespace {

TEST(PythonRuntime, ParsesVersionsAsTheProbePrintsThem)
{
    struct Case
    {
        const char* output;
        std::optional<PythonRuntimeVersion> version;
    };
    const Case cases[] = {
        {"3.12", PythonRuntimeVersion{3, 12, 0}},
        {"3.13.0rc1\n", PythonRuntimeVersion{3, 13, 0}},
        {" 3.9.6 \n", PythonRuntimeVersion{3, 9, 6}},
        {"3..10", PythonRuntimeVersion{3, 10, 0}},
        {"4.0.0.final", PythonRuntimeVersion{4, 0, 0}},
        {"3", std::nullopt},
        {"Python 3.11.4", std::nullopt},
        {"3.x.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsePythonVersion(QString::fromLatin1(c.output)), c.version) << c.output;

    const std::pair<PythonRuntimeVersion, bool> minimum[]
        = {{{3, 9, 0}, true}, {{4, 0, 0}, true}, {{3, 8, 18}, false}, {{2, 7, 18}, false}};
    for (const auto& [version, supported] : minimum)
        EXPECT_EQ(isSupportedPythonVersion(version), supported) << version.text().toStdString();
}

// Candidates named a..d in order, each one of: a fake with a version, an old
// interpreter without f-strings, or nothing there.
struct ResolutionCase
{
    const char* name;
    QList<const char*> candidates; // version text, "old", "missing", "folder", "noexec"
    int compatible; // index or -1
    int incompatible; // index or -1
    QList<int> neverProbed;
};

TEST(PythonRuntime, WalksTheCandidatesInOrder)
{
    const ResolutionCase cases[] = {
        {"older first, newer later", {"3.8.18", "3.11.4"}, 1, 0, {}},
        {"newer first stops the walk", {"3.11.4", "3.8.18"}, 0, -1, {1}},
        {"earliest old one wins", {"3.7.1", "3.8.2", "missing"}, -1, 0, {}},
        {"pre-3.6 is neither", {"old", "3.9.0"}, 1, -1, {}},
        {"unusable entries are skipped", {"missing", "folder", "noexec", "3.10.1"}, 3, -1, {}},
        {"nothing answers", {"missing", "old"}, -1, -1, {}},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrerequisitesSandbox sandbox;
        QStringList paths;
        QList<std::shared_ptr<FakePython>> fakes;
        for (int i = 0; i < c.candidates.size(); ++i) {
            const QString kind = QLatin1String(c.candidates[i]);
            const QString path = sandbox.path(QStringLiteral("c%1/bin/python3").arg(i));
            paths.append(path);
            fakes.append(nullptr);
            if (kind == QLatin1String("missing"))
                continue;
            if (kind == QLatin1String("folder")) {
                QDir().mkpath(path);
                continue;
            }
            fakes.last() = std::make_shared<FakePython>(path,
                kind == QLatin1String("old") ? QStringLiteral("FAKE_OLD=1") : QStringLiteral("FAKE_VERSION=") + kind);
            if (kind == QLatin1String("noexec"))
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        }
        sandbox.setCandidates(paths);

        const auto [compatible, incompatible] = resolvePythonRuntime();
        EXPECT_EQ(compatible ? paths.indexOf(compatible->path) : -1, c.compatible);
        EXPECT_EQ(incompatible ? paths.indexOf(incompatible->path) : -1, c.incompatible);
        if (compatible) {
            EXPECT_EQ(compatible->source, PythonRuntimeSource::System);
        }
        for (int index : c.neverProbed)
            EXPECT_EQ(fakes[index]->versionProbes(), 0) << "candidate " << index;
        if (c.candidates.contains("noexec")) {
            const int noexec = c.candidates.indexOf("noexec");
            EXPECT_EQ(fakes[noexec]->versionProbes(), 0) << "a file that is not executable is never started";
        }
    }
}

TEST(PythonRuntime, SearchPathAnswerIsProbedOnceAndLast)
{
    PrerequisitesSandbox sandbox;
    const FakePython fixed(sandbox.path(QStringLiteral("usr/bin/python3")), QStringLiteral("FAKE_VERSION=3.8.10"));
    const FakePython onPath(sandbox.path(QStringLiteral("path/python3")), QStringLiteral("FAKE_VERSION=3.12.1"));
    sandbox.setCandidates({QStringLiteral("~/nowhere/python3"), fixed.path()});

    sandbox.setWhichAnswer(fixed.path());
    EXPECT_EQ(pythonCandidatePaths().count(fixed.path()), 2);
    auto [compatible, incompatible] = resolvePythonRuntime();
    EXPECT_FALSE(compatible);
    EXPECT_EQ(fixed.versionProbes(), 1) << "a repeated path is probed once";

    sandbox.setWhichAnswer(onPath.path());
    std::tie(compatible, incompatible) = resolvePythonRuntime();
    ASSERT_TRUE(compatible);
    EXPECT_EQ(compatible->path, onPath.path());
    ASSERT_TRUE(incompatible);
    EXPECT_EQ(incompatible->path, fixed.path());

    EXPECT_EQ(pythonCandidatePaths().first(), sandbox.path(QStringLiteral("home/nowhere/python3")))
        << "~ is the home folder";
}

TEST(PythonRuntime, ManagedRuntimeIsUsedOnlyWithoutACompatibleSystemOne)
{
    PrerequisitesSandbox sandbox;
    FakePython system(sandbox.path(QStringLiteral("sys/python3")), QStringLiteral("FAKE_VERSION=3.8.1"));
    sandbox.setCandidates({system.path()});
    EXPECT_FALSE(resolvePythonExecutablePath());

    const QString managedPath
        = managedPythonRoot() + QStringLiteral("/cpython-3.10.20+20260408-x86_64-unknown-linux-gnu/bin/python3");
    FakePython managed(managedPath, QStringLiteral("FAKE_VERSION=3.10.20"));
    PythonRuntimeStatus status = pythonRuntimeStatus();
    ASSERT_TRUE(status.managed);
    EXPECT_EQ(status.managed->source, PythonRuntimeSource::Managed);
    EXPECT_EQ(status.usable(), status.managed);
    EXPECT_EQ(resolvePythonExecutablePath(), managedPath);

    managed.setEnvironment(QStringLiteral("FAKE_VERSION=3.8.0"));
    EXPECT_FALSE(pythonRuntimeStatus().managed) << "a managed runtime below 3.9 does not count";

    managed.setEnvironment(QStringLiteral("FAKE_VERSION=3.10.20"));
    system.setEnvironment(QStringLiteral("FAKE_VERSION=3.11.2"));
    EXPECT_EQ(resolvePythonExecutablePath(), system.path());

    sandbox.setMachine(QStringLiteral("i386"));
    EXPECT_FALSE(pythonRuntimeStatus().managed) << "an unsupported processor has no managed runtime";
}

TEST(PythonRuntime, ProcessorNamesSelectLinuxTriples)
{
    const std::pair<const char*, const char*> cases[]
        = {{"x86_64", "x86_64-unknown-linux-gnu"}, {"aarch64", "aarch64-unknown-linux-gnu"},
            {"arm64", "aarch64-unknown-linux-gnu"}, {"i386", nullptr}, {"unknown", nullptr}};
    for (const auto& [machine, triple] : cases) {
        const auto answer = managedRuntimeTriple(QLatin1String(machine));
        EXPECT_EQ(answer, triple ? std::optional<QString>(QLatin1String(triple)) : std::nullopt) << machine;
    }

    PrerequisitesSandbox sandbox;
    sandbox.setMachine(QStringLiteral("aarch64"));
    EXPECT_EQ(machineArchitecture(), QStringLiteral("aarch64"));
    EXPECT_EQ(managedRuntimeIdentifier(), QStringLiteral("cpython-3.10.20+20260408-aarch64-unknown-linux-gnu"));
}

TEST(PythonRuntime, EveryQueryRunsWithATimeLimitAndTheApplicationEnvironment)
{
    PrerequisitesSandbox sandbox;
    const FakePython system(sandbox.path(QStringLiteral("sys/python3")), QStringLiteral("FAKE_VERSION=3.11.1"));
    sandbox.setCandidates({system.path()});
    FakeProcessLauncher launcher;
    launcher.setHandler([](const platform::ProcessRequest& request) {
        if (request.program.endsWith(QLatin1String("python3")))
            return FakeProcessLauncher::exited(0, "3.11.1\n");
        return FakeProcessLauncher::exited(1);
    });
    EXPECT_EQ(resolvePythonExecutablePath(), system.path());
    const QList<platform::ProcessRequest> requests = launcher.requests();
    ASSERT_GE(requests.size(), 3); // which, the probe, uname for the managed runtime
    for (const platform::ProcessRequest& request : requests) {
        EXPECT_GT(request.timeoutMs, 0) << request.program.toStdString();
        EXPECT_LE(request.timeoutMs, PythonProbeTimeoutMs) << request.program.toStdString();
    }
    const auto probe = std::find_if(requests.cbegin(), requests.cend(),
        [&](const platform::ProcessRequest& request) { return request.program == system.path(); });
    ASSERT_NE(probe, requests.cend());
    ASSERT_TRUE(probe->environment);
    EXPECT_EQ(probe->environment->value(QStringLiteral("HOME")), qEnvironmentVariable("HOME"));
}

} // namespace
