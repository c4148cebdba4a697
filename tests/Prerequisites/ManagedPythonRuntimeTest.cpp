#include "Prerequisites/ManagedPythonRuntime.h"
#include "Common/DomainError.h"
#include "Prerequisites/EnvironmentSetup.h"
#include "Prerequisites/PrerequisiteTestSupport.h"
#include "Prerequisites/PythonRuntime.h"
#include "platform/ProcessLauncher.h"
#include "support/LoopbackHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <future>

using namespace sorvi;
using namespace sorvi::test;

namespace {

const QString archiveName
    = QStringLiteral("cpython-3.10.20+20260408-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz");

// A gzip tar holding payloadFolder/bin/python3 (the fake interpreter answering
// version), made with the system's tar.
QByteArray makeRuntimeArchive(const QString& workFolder, const QString& payloadFolder, const QString& version)
{
    const QString staging = workFolder + QStringLiteral("/archive-src");
    QDir(staging).removeRecursively();
    FakePython fake(staging + QLatin1Char('/') + payloadFolder + QStringLiteral("/bin/python3"),
        QStringLiteral("FAKE_VERSION=") + version);
    const QString archive = workFolder + QStringLiteral("/runtime.tar.gz");
    platform::ProcessRequest request;
    request.program = QStringLiteral("tar");
    request.arguments = {QStringLiteral("-czf"), archive, QStringLiteral("-C"), staging, payloadFolder};
    request.timeoutMs = 30000;
    EXPECT_TRUE(platform::processLauncher().run(request).succeeded());
    QFile file(archive);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class ManagedPythonRuntimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        archive = makeRuntimeArchive(
            sandbox.path(QStringLiteral("work")), QStringLiteral("python"), QStringLiteral("3.10.20"));
        sandbox.endpoints().vendorRuntimeBaseURL = server.url(QStringLiteral("/vendor/runtime"));
        sandbox.endpoints().githubRuntimeBaseURL = server.url(QStringLiteral("/github/download"));
        sandbox.endpoints().runtimeArchiveDigests.insert(archiveName, sha256(archive));
        sandbox.applyEndpoints();
    }

    QString vendorFile() const { return QStringLiteral("/vendor/runtime/") + archiveName; }
    QString githubFile() const { return QStringLiteral("/github/download/") + archiveName; }
    QString runtimeFolder() const
    {
        return managedPythonRoot() + QStringLiteral("/cpython-3.10.20+20260408-x86_64-unknown-linux-gnu");
    }
    QStringList leftoverStagingFolders() const
    {
        return QDir(managedPythonRoot()).entryList({QStringLiteral(".install-*")}, QDir::Dirs | QDir::Hidden);
    }
    int downloads() const
    {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.method == "GET" ? 1 : 0;
        return count;
    }

    PrerequisitesSandbox sandbox;
    LoopbackHttpServer server;
    QByteArray archive;
};

TEST_F(ManagedPythonRuntimeTest, ProbesHeadWithAgentAndJudgesStatuses)
{
    struct Case
    {
        int status;
        int delayMs;
        bool reachable;
        const char* error;
    };
    const Case cases[] = {
        {200, 0, true, nullptr},
        {302, 0, true, nullptr},
        {404, 0, false, "HTTP 404"},
        {503, 0, false, "HTTP 503"},
        {200, 5000, false, "probe timeout"},
    };
    ManagedPythonTimeouts quick;
    quick.probeRequestMs = 1000;
    quick.probeWaitMs = 1000;
    setManagedPythonTimeoutsOverride(quick);
    for (const Case& c : cases) {
        server.route(QStringLiteral("/probe"), c.status, {}, c.delayMs);
        const ManagedPythonSourceProbeResult probe = probeManagedPythonSource(server.url(QStringLiteral("/probe")));
        EXPECT_EQ(probe.reachable, c.reachable) << c.status;
        EXPECT_EQ(probe.statusCode.has_value(), c.delayMs == 0) << c.status;
        EXPECT_EQ(probe.errorDescription, c.error ? std::optional<QString>(QLatin1String(c.error)) : std::nullopt);
    }
    const auto request = server.requestsFor(QStringLiteral("/probe")).first();
    EXPECT_EQ(request.method, QByteArray("HEAD"));
    EXPECT_EQ(request.headers.value("user-agent"), QList<QByteArray>{"Sorvi"});

    EXPECT_EQ(probeManagedPythonSource(QStringLiteral("not a url")).errorDescription, QStringLiteral("invalid URL"));
    const auto refused = probeManagedPythonSource(refusedURL());
    EXPECT_FALSE(refused.reachable);
    EXPECT_FALSE(refused.statusCode);
    EXPECT_TRUE(refused.errorDescription && !refused.errorDescription->isEmpty());
}

TEST_F(ManagedPythonRuntimeTest, InstallsFromTheReachableSourceWithAMatchingDigest)
{
    server.route(QStringLiteral("/vendor/runtime"), 503);
    server.route(QStringLiteral("/github/download"), 200);
    server.route(githubFile(), 200, archive);
    sandbox.markLog();

    const PythonRuntimeResolution runtime = EnvironmentSetup::shared().ensurePythonRuntime();
    EXPECT_EQ(runtime.path, runtimeFolder() + QStringLiteral("/bin/python3"));
    EXPECT_EQ(runtime.source, PythonRuntimeSource::Managed);
    EXPECT_EQ(runtime.version, (PythonRuntimeVersion{3, 10, 20}));
    EXPECT_TRUE(leftoverStagingFolders().isEmpty());
    EXPECT_TRUE(server.requestsFor(vendorFile()).isEmpty()) << "the reachable source is tried first";

    const QString log = sandbox.logSinceMark();
    EXPECT_TRUE(log.contains(QLatin1String("no compatible system runtime found; minimum is Python 3.9")));
    EXPECT_TRUE(log.contains(QLatin1String("managed runtime source order: github -> vendor")));
    EXPECT_TRUE(log.contains(QLatin1String("managed runtime install complete: ") + runtime.description()));

    // Found again without a download.
    sandbox.markLog();
    EXPECT_EQ(EnvironmentSetup::shared().ensurePythonRuntime(), runtime);
    EXPECT_EQ(downloads(), 1);
    EXPECT_FALSE(sandbox.logSinceMark().contains(QLatin1String("no compatible system runtime")));

    // The install itself still probes, then keeps what is there.
    server.clearRequests();
    EXPECT_EQ(installManagedPythonRuntime(), runtime);
    EXPECT_EQ(downloads(), 0);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(ManagedPythonRuntimeTest, AWrongDigestIsThatSourcesFailureAndIsNeverUnpacked)
{
    // The vendor server answers first, with other bytes than configured.
    const QByteArray tampered = makeRuntimeArchive(sandbox.path(QStringLiteral("tampered")), QStringLiteral("python"),
                                    QStringLiteral("3.10.20"))
        + QByteArray("x");
    server.route(QStringLiteral("/vendor/runtime"), 200);
    server.route(QStringLiteral("/github/download"), 200);
    server.route(vendorFile(), 200, tampered);
    server.route(githubFile(), 200, archive);
    sandbox.markLog();

    const PythonRuntimeResolution runtime = installManagedPythonRuntime();
    EXPECT_EQ(runtime.source, PythonRuntimeSource::Managed);
    EXPECT_EQ(server.requestsFor(vendorFile()).size(), 1);
    EXPECT_EQ(server.requestsFor(githubFile()).size(), 1);
    EXPECT_TRUE(sandbox.logSinceMark().contains(
        QLatin1String("download failed: source=vendor error=Managed Python download from vendor does not match its "
                      "expected SHA-256 digest.")));

    // Only a bad archive anywhere: nothing is installed.
    QDir(runtimeFolder()).removeRecursively();
    server.route(githubFile(), 200, tampered);
    try {
        installManagedPythonRuntime();
        FAIL() << "a mismatching archive was installed";
    } catch (const DomainError& error) {
        EXPECT_TRUE(error.description().startsWith(QLatin1String(
            "Failed to download the Sorvi managed Python runtime from all configured sources (vendor: ")));
    }
    EXPECT_FALSE(QFile::exists(runtimeFolder()));
    EXPECT_TRUE(leftoverStagingFolders().isEmpty());
}

TEST_F(ManagedPythonRuntimeTest, FailuresNameEverySourceAndLeaveNothingBehind)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        QString expected;
    };
    const QList<Case> cases = {
        {"404 on both",
            [&] {
                server.route(vendorFile(), 404);
                server.route(githubFile(), 404);
            },
            QStringLiteral(
                "Failed to download the Sorvi managed Python runtime from all configured sources (vendor: "
                "Managed Python download from vendor failed with HTTP 404. | github: Managed Python download "
                "from github failed with HTTP 404.).")},
        {"stalled transfers",
            [&] {
                ManagedPythonTimeouts quick;
                quick.downloadRequestMs = 400;
                quick.downloadWaitMs = 5000;
                setManagedPythonTimeoutsOverride(quick);
                server.route(vendorFile(), 200, archive, 3000);
                server.route(githubFile(), 200, archive, 3000);
            },
            QStringLiteral("Failed to download the Sorvi managed Python runtime from all configured sources (vendor: "
                           "Failed to download the Sorvi managed Python runtime from vendor: The request timed out. | "
                           "github: Failed to download the Sorvi managed Python runtime from github: The request timed "
                           "out.).")},
        {"slow replies",
            [&] {
                ManagedPythonTimeouts quick;
                quick.downloadRequestMs = 5000;
                quick.downloadWaitMs = 600;
                setManagedPythonTimeoutsOverride(quick);
                server.route(vendorFile(), 200, archive, 3000);
                server.route(githubFile(), 200, archive, 3000);
            },
            QStringLiteral("Failed to download the Sorvi managed Python runtime from all configured sources (vendor: "
                           "Timed out while downloading the Sorvi managed Python runtime from vendor. | github: Timed "
                           "out while downloading the Sorvi managed Python runtime from github.).")},
        {"no digest configured",
            [&] {
                server.route(vendorFile(), 200, archive);
                server.route(githubFile(), 200, archive);
                sandbox.endpoints().runtimeArchiveDigests.clear();
                sandbox.applyEndpoints();
            },
            QStringLiteral(
                "Failed to download the Sorvi managed Python runtime from all configured sources (vendor: No "
                "SHA-256 digest is configured for %1; the download was not attempted. | github: No SHA-256 "
                "digest is configured for %1; the download was not attempted.).")
                .arg(archiveName)},
        {"payload folder missing",
            [&] {
                const QByteArray wrong = makeRuntimeArchive(
                    sandbox.path(QStringLiteral("wrong")), QStringLiteral("cpython"), QStringLiteral("3.10.20"));
                server.route(vendorFile(), 200, wrong);
                sandbox.endpoints().runtimeArchiveDigests.insert(archiveName, sha256(wrong));
                sandbox.applyEndpoints();
            },
            QStringLiteral("Managed Python archive extracted, but the runtime payload was missing.")},
        {"payload too old",
            [&] {
                const QByteArray old = makeRuntimeArchive(
                    sandbox.path(QStringLiteral("old")), QStringLiteral("python"), QStringLiteral("3.8.20"));
                server.route(vendorFile(), 200, old);
                sandbox.endpoints().runtimeArchiveDigests.insert(archiveName, sha256(old));
                sandbox.applyEndpoints();
            },
            QStringLiteral("Sorvi managed Python runtime was installed, but version validation failed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        c.arrange();
        try {
            EnvironmentSetup::shared().ensurePythonRuntime();
            ADD_FAILURE() << "installed";
        } catch (const DomainError& error) {
            EXPECT_EQ(error.description(), c.expected);
        }
        EXPECT_TRUE(leftoverStagingFolders().isEmpty());
        EXPECT_FALSE(managedPythonExecutable());
    }
}

TEST_F(ManagedPythonRuntimeTest, NoDigestMeansNoDownloadRequest)
{
    server.route(vendorFile(), 200, archive);
    server.route(githubFile(), 200, archive);
    sandbox.endpoints().runtimeArchiveDigests.clear();
    sandbox.applyEndpoints();
    EXPECT_THROW(installManagedPythonRuntime(), DomainError);
    EXPECT_EQ(downloads(), 0);
}

TEST_F(ManagedPythonRuntimeTest, ConcurrentCallersShareOneInstall)
{
    server.route(QStringLiteral("/vendor/runtime"), 200);
    server.route(vendorFile(), LoopbackHttpServer::Response{200, archive, {}, 300});
    auto first = std::async(std::launch::async, [] { return EnvironmentSetup::shared().ensurePythonRuntime(); });
    auto second = std::async(std::launch::async, [] { return EnvironmentSetup::shared().ensurePythonRuntime(); });
    const PythonRuntimeResolution one = first.get();
    EXPECT_EQ(one, second.get());
    EXPECT_EQ(one.source, PythonRuntimeSource::Managed);
    EXPECT_EQ(downloads(), 1);
}

TEST_F(ManagedPythonRuntimeTest, UnsupportedProcessorIsRefusedBeforeAnyRequest)
{
    sandbox.setMachine(QStringLiteral("i386"));
    try {
        installManagedPythonRuntime();
        FAIL() << "installed";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.description(),
            QStringLiteral("Unsupported machine architecture 'i386'. Sorvi managed Python "
                           "currently supports aarch64 and x86_64."));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
