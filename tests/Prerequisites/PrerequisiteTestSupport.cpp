/*
 * Gives a prerequisite test surroundings of its own: temporary folders, fake command line tools
 * and addresses that refuse connections, put in place through the app's override functions. A fake
 * is an executable copied next to an env file that sets its behaviour, and the test reads back the
 * logs kept in the same folder. PrerequisitesSandbox sets the overrides when it is built and
 * clears them when it goes, so it has to outlive the fakes and the calls that depend on it.
 */
#include "Prerequisites/PrerequisiteTestSupport.h"

#include "Common/AppLog.h"
#include "Prerequisites/AppleDeveloperCredentials.h"
#include "Prerequisites/ManagedPythonRuntime.h"
#include "Prerequisites/PythonPackages.h"
#include "Prerequisites/PythonRuntime.h"
#include "platform/Locations.h"
#include "platform/ToolPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

namespace sorvi::test {
namespace {

void writeText(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
}

// A file that cannot be opened reads as an empty list, so a log that does not exist yet counts as
// zero entries.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void copyExecutable(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy does not overwrite, and the same tool can be installed twice, as a second
    // setWhichAnswer() does, so the old copy goes first.
    QFile::remove(to);
    QFile::copy(from, to);
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

FakePython::FakePython(const QString& path, const QString& env)
    : m_path(path)
{
    copyExecutable(supportPath(QStringLiteral("python/fake_python")), path);
    setEnvironment(env);
}

QString FakePython::folder() const { return QFileInfo(m_path).absolutePath(); }

// Replaces the whole env file, so a call must repeat settings such as FAKE_VERSION that should
// stay. The modules file goes with the old settings, while calls.log and pip.log are kept across
// the change.
void FakePython::setEnvironment(const QString& env)
{
    writeText(folder() + QStringLiteral("/fake_python.env"), env + QLatin1Char('\n'));
    QFile::remove(folder() + QStringLiteral("/modules"));
}

QStringList FakePython::calls() const { return readLines(folder() + QStringLiteral("/calls.log")); }
QStringList FakePython::pipInstalls() const { return readLines(folder() + QStringLiteral("/pip.log")); }

int FakePython::versionProbes() const
{
    int count = 0;
    for (const QString& line : calls())
        count += line.contains(QLatin1String("version_info")) ? 1 : 0;
    return count;
}

// The env file is named after the fake, not after path: fake_which copied to tools/which gets
// tools/fake_which.env. That lets fake_which and fake_uname share one folder.
QString installFakeTool(const QString& fake, const QString& path, const QString& env)
{
    copyExecutable(supportPath(QStringLiteral("python/") + fake), path);
    writeText(
        QFileInfo(path).absolutePath() + QLatin1Char('/') + fake + QStringLiteral(".env"), env + QLatin1Char('\n'));
    return path;
}

QString refusedURL(const QString& path)
{
    // Bind and close a port: nothing listens there afterwards.
    QTcpServer server;
    // Port 0 lets the system pick a free port; it has to be read before close(), since
    // serverPort() gives 0 once the server stops listening.
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

PrerequisitesSandbox::PrerequisitesSandbox()
{
    // Fix the log's place before the folders move into the sandbox.
    AppLog::logFileURL();
    platform::Locations locations;
    locations.home = m_root.filePath(QStringLiteral("home"));
    locations.dataHome = m_root.filePath(QStringLiteral("data"));
    locations.configHome = m_root.filePath(QStringLiteral("config"));
    locations.temp = m_root.filePath(QStringLiteral("tmp"));
    for (const QString& folder : {locations.home, locations.dataHome, locations.configHome, locations.temp})
        QDir().mkpath(folder);
    platform::setLocationsOverride(locations);
    platform::setSecretStore(&m_secrets);
    OfficialFallbackApproval::shared().setApproved(false);
    // An empty list is still an override, unlike the std::nullopt in the destructor: it offers no
    // interpreter until the test names one.
    setCandidates({});
    setWhichAnswer({});
    setMachine(QStringLiteral("x86_64"));
    const QString refused = refusedURL();
    m_endpoints.vendorRuntimeSourceName = QStringLiteral("vendor");
    m_endpoints.vendorRuntimeBaseURL = refused + QStringLiteral("/vendor");
    m_endpoints.githubRuntimeBaseURL = refused + QStringLiteral("/github");
    m_endpoints.packageSources
        = {{QStringLiteral("pypi.test"), std::nullopt, refused + QStringLiteral("/pypi/simple/pip/"), false}};
    m_endpoints.appleMusicAPIBaseURL = refused;
    applyEndpoints();
    ManagedPythonTimeouts quick;
    quick.probeRequestMs = 2000;
    quick.probeWaitMs = 3000;
    quick.downloadRequestMs = 5000;
    quick.downloadWaitMs = 10000;
    setManagedPythonTimeoutsOverride(quick);
    PythonPackageTimeouts packageLimits;
    packageLimits.probeRequestMs = 2000;
    packageLimits.probeWaitMs = 3000;
    packageLimits.pipMs = 20000;
    packageLimits.importCheckMs = 20000;
    setPythonPackageTimeoutsOverride(packageLimits);
}

// Clears each override instead of putting back an earlier value, so two sandboxes must not
// overlap. The body runs before the members are destroyed, so the secret store pointer is dropped
// while m_secrets still exists.
PrerequisitesSandbox::~PrerequisitesSandbox()
{
    setPythonPackageTimeoutsOverride(std::nullopt);
    setManagedPythonTimeoutsOverride(std::nullopt);
    setPrerequisiteEndpointsOverride(std::nullopt);
    platform::setToolPathOverride(QStringLiteral("which"), std::nullopt);
    platform::setToolPathOverride(QStringLiteral("uname"), std::nullopt);
    setPythonCandidatePathsOverride(std::nullopt);
    OfficialFallbackApproval::shared().setApproved(false);
    platform::setSecretStore(nullptr);
    platform::setLocationsOverride(std::nullopt);
}

void PrerequisitesSandbox::setCandidates(const QStringList& paths) { setPythonCandidatePathsOverride(paths); }

void PrerequisitesSandbox::setWhichAnswer(const QString& answer)
{
    platform::setToolPathOverride(QStringLiteral("which"),
        installFakeTool(QStringLiteral("fake_which"), path(QStringLiteral("tools/which")),
            QStringLiteral("FAKE_WHICH_ANSWER='%1'").arg(answer)));
}

void PrerequisitesSandbox::setMachine(const QString& machine)
{
    platform::setToolPathOverride(QStringLiteral("uname"),
        installFakeTool(QStringLiteral("fake_uname"), path(QStringLiteral("tools/uname")),
            QStringLiteral("FAKE_MACHINE='%1'").arg(machine)));
}

// Call this after editing endpoints(), as the edits alone only change the sandbox's own member.
void PrerequisitesSandbox::applyEndpoints() { setPrerequisiteEndpointsOverride(m_endpoints); }

void PrerequisitesSandbox::markLog()
{
    // Pending lines have to reach the file first, or they would land behind the mark and pass for
    // new ones.
    AppLog::flush();
    m_logMark = QFileInfo(AppLog::logFileURL()).size();
}

QString PrerequisitesSandbox::logSinceMark() const
{
    AppLog::flush();
    QFile file(AppLog::logFileURL());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(m_logMark);
    return QString::fromUtf8(file.readAll());
}

} // namespace sorvi::test
