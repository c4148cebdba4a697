/*
 * Downloads a standalone Python build, checks its SHA-256 digest and puts it in a folder named
 * after its version and platform. installManagedPythonRuntime drives the rest: it works out the
 * archive name, gets candidate URLs with the reachable sources first, downloads and unpacks in a
 * staging folder, then renames the result into place. Failures travel as DomainError; within the
 * download loop one only moves on to the next source. The install takes no lock of its own, and
 * two at once would delete each other's folder, so callers must serialise it as
 * EnvironmentSetup::ensurePythonRuntime does.
 */
#include "Prerequisites/ManagedPythonRuntime.h"

#include "Common/AppLog.h"
#include "Prerequisites/BlockingHttp.h"
#include "Prerequisites/OverrideSlot.h"
#include "Prerequisites/PrerequisiteEndpoints.h"
#include "Prerequisites/PrerequisiteTool.h"
#include "Prerequisites/PythonRuntime.h"
#include "platform/ToolPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace sorvi {
namespace {

// While this is empty, managedPythonTimeouts falls back to the defaults of the struct.
OverrideSlot<ManagedPythonTimeouts> timeoutsOverride;

// Extraction of a large archive takes a while, but never this long.
constexpr int installToolTimeoutMs = 10 * 60 * 1000;

QString probeField(const std::optional<QString>& value) { return value.value_or(QStringLiteral("-")); }

// Reads through the device, so a large archive is not held in memory as a whole. The result is
// lower-case hex and is compared as text, so configured digests must be lower case too. Nothing is
// returned if the file cannot be opened or read.
std::optional<QString> sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

QUrl parsedURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // QUrl accepts relative text such as "host/path" as valid, so scheme and host are checked
    // separately. The empty QUrl returned otherwise is itself invalid, which is what callers test.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    return url;
}

// The staging folder goes whatever the outcome.
struct StagingFolder
{
    QString path;
    ~StagingFolder() { QDir(path).removeRecursively(); }
};

} // namespace

DomainError managedPythonRuntimeFailure(const QString& description)
{
    return DomainError(QString::fromLatin1(ManagedPythonErrorDomain), 1, description);
}

ManagedPythonTimeouts managedPythonTimeouts() { return timeoutsOverride.get().value_or(ManagedPythonTimeouts{}); }

void setManagedPythonTimeoutsOverride(std::optional<ManagedPythonTimeouts> timeouts) { timeoutsOverride.set(timeouts); }

// Returns the runtime's identifier and its archive file name. The identifier has the form
// cpython-VERSION+TAG-TRIPLE and names the install folder, so a new version or release tag gets a
// folder of its own. The file name adds the archive suffix and is also the key under which the
// expected digest is looked up.
std::pair<QString, QString> managedPythonArchive()
{
    const QString architecture = machineArchitecture();
    const auto triple = managedRuntimeTriple(architecture);
    if (!triple) {
        throw managedPythonRuntimeFailure(QStringLiteral("Unsupported machine architecture '%1'. Sorvi managed Python "
                                                         "currently supports aarch64 and x86_64.")
                                              .arg(architecture));
    }
    const QString identifier
        = QStringLiteral("cpython-%1+%2-%3")
              .arg(QLatin1String(ManagedPythonVersionText), QLatin1String(ManagedPythonReleaseTag), *triple);
    return {identifier, identifier + QStringLiteral("-install_only_stripped.tar.gz")};
}

// The order matters: it is the order of preference among sources that answer the probe equally
// well.
QList<ManagedPythonDownloadSource> managedPythonDownloadSources()
{
    const PrerequisiteEndpoints endpoints = prerequisiteEndpoints();
    return {{endpoints.vendorRuntimeSourceName, endpoints.vendorRuntimeBaseURL},
        {QStringLiteral("github"), endpoints.githubRuntimeBaseURL}};
}

// Sends a HEAD request to the base URL, not to the archive, so a good answer shows that the server
// responds but not that the file is there. Statuses 200 to 399 count as reachable. Blocks for up
// to the probe's wait limit.
ManagedPythonSourceProbeResult probeManagedPythonSource(const QString& baseURL)
{
    const QUrl url = parsedURL(baseURL);
    if (!url.isValid())
        return {false, std::nullopt, QStringLiteral("invalid URL")};
    const ManagedPythonTimeouts timeouts = managedPythonTimeouts();
    BlockingHttpRequest request;
    request.url = url;
    request.verb = "HEAD";
    request.headers = {{"User-Agent", "Sorvi"}};
    request.requestTimeoutMs = timeouts.probeRequestMs;
    request.waitLimitMs = timeouts.probeWaitMs;
    const BlockingHttpResult result = performBlockingHttp(request);
    // Tested first because a timeout leaves the status unset and would otherwise be reported as a
    // missing response.
    if (result.timedOut)
        return {false, std::nullopt, QStringLiteral("probe timeout")};
    if (result.statusCode) {
        const int status = *result.statusCode;
        if (status >= 200 && status <= 399)
            return {true, status, std::nullopt};
        return {false, status, QStringLiteral("HTTP %1").arg(status)};
    }
    return {false, std::nullopt,
        result.errorDescription.isEmpty() ? QStringLiteral("no HTTP response") : result.errorDescription};
}

// Moves reachable sources to the front and keeps the given order within each group. If the vendor
// answers 404 and github 200, the result is github, then vendor. Unreachable sources stay in the
// list, because a base URL may refuse the probe and still serve the archive. The probes run one
// after another, so their waits add up.
QList<ManagedPythonDownloadSource> orderedManagedPythonSources()
{
    QList<ManagedPythonDownloadSource> reachable;
    QList<ManagedPythonDownloadSource> others;
    for (const ManagedPythonDownloadSource& source : managedPythonDownloadSources()) {
        const ManagedPythonSourceProbeResult probe = probeManagedPythonSource(source.baseURL);
        AppLog::write(QStringLiteral("EnvironmentSetup managed runtime source probe: source=%1 reachable=%2 status=%3 "
                                     "error=%4")
                          .arg(source.name, probe.reachable ? QStringLiteral("true") : QStringLiteral("false"),
                              probe.statusCode ? QString::number(*probe.statusCode) : QStringLiteral("-"),
                              probeField(probe.errorDescription)));
        (probe.reachable ? reachable : others).append(source);
    }
    const QList<ManagedPythonDownloadSource> ordered = reachable + others;
    QStringList labels;
    for (const ManagedPythonDownloadSource& source : ordered)
        labels.append(source.name);
    AppLog::write(
        QStringLiteral("EnvironmentSetup managed runtime source order: ") + labels.join(QStringLiteral(" -> ")));
    return ordered;
}

QList<ManagedPythonArchive> managedPythonArchiveCandidates()
{
    const auto [runtimeID, fileName] = managedPythonArchive();
    QList<ManagedPythonArchive> candidates;
    for (const ManagedPythonDownloadSource& source : orderedManagedPythonSources()) {
        QString base = source.baseURL;
        if (!parsedURL(base).isValid())
            continue;
        // Without the slash the file name would run into the last part of the base path.
        if (!base.endsWith(QLatin1Char('/')))
            base.append(QLatin1Char('/'));
        candidates.append({runtimeID, fileName, source.name, QUrl(base + fileName)});
    }
    // Source URLs that do not parse are skipped above, so this happens only when none of them is
    // usable. The download loop can therefore count on at least one candidate.
    if (candidates.isEmpty())
        throw managedPythonRuntimeFailure(QStringLiteral("Managed Python download URLs could not be built."));
    return candidates;
}

// Leaves a file at destination only when the whole body was written and its digest matches. The
// data goes to a ".part" file first, and once the request has been made a failure removes what was
// written, so the next source starts afresh.
void downloadManagedPythonArchive(
    const QUrl& url, const QString& sourceName, const QString& fileName, const QString& destination)
{
    // No digest, no install: an archive we cannot check is never unpacked.
    const QString expected = prerequisiteEndpoints().runtimeArchiveDigests.value(fileName);
    if (expected.isEmpty()) {
        throw managedPythonRuntimeFailure(
            QStringLiteral("No SHA-256 digest is configured for %1; the download was not attempted.").arg(fileName));
    }
    // QFile::rename does not overwrite, so a leftover file here would make the final move fail.
    QFile::remove(destination);
    const QString partial = destination + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw managedPythonRuntimeFailure(
            QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(partial), file.errorString()));

    const ManagedPythonTimeouts timeouts = managedPythonTimeouts();
    BlockingHttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "Sorvi"}};
    request.requestTimeoutMs = timeouts.downloadRequestMs;
    request.waitLimitMs = timeouts.downloadWaitMs;
    request.sink = &file;
    const BlockingHttpResult result = performBlockingHttp(request);
    // QFile buffers its writes, so a full disk may show up only now. The result is kept and tested
    // below with sinkFailed.
    const bool flushed = file.flush();
    file.close();
    // This always throws, so the code after each check may rely on it: statusCode can be
    // dereferenced once the second check has passed.
    const auto fail = [&](const QString& text) {
        QFile::remove(partial);
        throw managedPythonRuntimeFailure(text);
    };
    if (result.timedOut)
        fail(QStringLiteral("Timed out while downloading the Sorvi managed Python runtime from %1.").arg(sourceName));
    if (!result.statusCode) {
        fail(QStringLiteral("Failed to download the Sorvi managed Python runtime from %1: %2")
                 .arg(sourceName, result.errorDescription));
    }
    if (*result.statusCode < 200 || *result.statusCode > 299) {
        fail(QStringLiteral("Managed Python download from %1 failed with HTTP %2.")
                 .arg(sourceName)
                 .arg(*result.statusCode));
    }
    if (result.sinkFailed || !flushed)
        fail(QStringLiteral("Could not write the managed Python download from %1 to disk.").arg(sourceName));
    if (!QFile::rename(partial, destination))
        fail(QStringLiteral("Could not move the managed Python download into place."));
    // Computed from the file on disk, so it covers both transfer and writing. It also catches a
    // body that was cut short, which can still come with status 200.
    const auto digest = sha256Of(destination);
    if (!digest || *digest != expected) {
        QFile::remove(destination);
        throw managedPythonRuntimeFailure(
            QStringLiteral("Managed Python download from %1 does not match its expected SHA-256 digest.")
                .arg(sourceName));
    }
}

// Tries the candidates in order and returns at the first success. Each DomainError is logged and
// collected, and if none succeeds the exception lists them all, as in "first: reason | second:
// reason". Other exceptions pass straight through.
void downloadManagedPythonArchiveFromSources(const QList<ManagedPythonArchive>& candidates, const QString& destination)
{
    QStringList failures;
    for (const ManagedPythonArchive& candidate : candidates) {
        AppLog::write(QStringLiteral("EnvironmentSetup managed runtime download start: source=%1 url=%2")
                          .arg(candidate.sourceName, candidate.downloadURL.toString()));
        try {
            downloadManagedPythonArchive(candidate.downloadURL, candidate.sourceName, candidate.fileName, destination);
            return;
        } catch (const DomainError& error) {
            AppLog::write(QStringLiteral("EnvironmentSetup managed runtime download failed: source=%1 error=%2")
                              .arg(candidate.sourceName, error.description()));
            failures.append(candidate.sourceName + QStringLiteral(": ") + error.description());
        }
    }
    throw managedPythonRuntimeFailure(
        QStringLiteral("Failed to download the Sorvi managed Python runtime from all configured sources (%1).")
            .arg(failures.join(QStringLiteral(" | "))));
}

std::pair<int, QString> runInstallTool(const QString& executable, const QStringList& arguments)
{
    return runPrerequisiteTool(executable, arguments, installToolTimeoutMs, QStringLiteral("timed out: "));
}

PythonRuntimeResolution installManagedPythonRuntime()
{
    const auto [runtimeID, fileName] = managedPythonArchive();
    // This and the line above can throw, and both come before anything on disk is changed.
    const QList<ManagedPythonArchive> candidates = managedPythonArchiveCandidates();
    const QString root = managedPythonRoot();
    const QString runtimeFolder = root + QLatin1Char('/') + runtimeID;
    const QString interpreter = runtimeFolder + QStringLiteral("/bin/python3");

    // An interpreter that runs and has a supported version ends the install here, so repeated
    // calls do not download again.
    if (const auto existing = probePythonRuntime(interpreter, PythonRuntimeSource::Managed);
        existing && isSupportedPythonVersion(existing->version)) {
        AppLog::write(QStringLiteral("EnvironmentSetup managed runtime already installed: ") + existing->description());
        return *existing;
    }
    if (!QDir().mkpath(root))
        throw managedPythonRuntimeFailure(QStringLiteral("Could not create %1.").arg(root));
    // Whatever is in this folder has just failed the probe. It has to go, since the rename further
    // down needs the name to be free.
    if (QFileInfo::exists(runtimeFolder))
        QDir(runtimeFolder).removeRecursively();

    // Lies inside root so that the later rename stays within one directory tree and need not copy.
    // The random name keeps it apart from leftovers of an interrupted run. It is declared before
    // the folder is made, so each throw from here on also cleans up.
    StagingFolder staging{
        root + QStringLiteral("/.install-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()};
    const QString extractFolder = staging.path + QStringLiteral("/extract");
    if (!QDir().mkpath(extractFolder))
        throw managedPythonRuntimeFailure(QStringLiteral("Could not create %1.").arg(extractFolder));

    const QString archivePath = staging.path + QLatin1Char('/') + fileName;
    downloadManagedPythonArchiveFromSources(candidates, archivePath);

    // By now the archive has matched its digest; the download would have thrown otherwise.
    const auto [status, output] = runInstallTool(platform::toolPath(QStringLiteral("tar")),
        {QStringLiteral("-xzf"), archivePath, QStringLiteral("-C"), extractFolder});
    if (status != 0)
        throw managedPythonRuntimeFailure(
            QStringLiteral("Failed to extract Sorvi managed Python runtime: ") + output.trimmed());
    // The archive is expected to hold a single top folder named "python"; its contents become the
    // runtime folder.
    const QString payload = extractFolder + QStringLiteral("/python");
    if (!QFileInfo(payload).isDir())
        throw managedPythonRuntimeFailure(
            QStringLiteral("Managed Python archive extracted, but the runtime payload was missing."));
    // Until this step the runtime folder does not exist, so an interrupted extraction never leaves
    // a half-filled one under the final name.
    if (!QDir().rename(payload, runtimeFolder))
        throw managedPythonRuntimeFailure(QStringLiteral("Could not move the managed Python runtime into place."));

    // Probes the interpreter at its final path. If this fails the folder stays, but the next call
    // finds it unusable and removes it before installing again.
    const auto installed = probePythonRuntime(interpreter, PythonRuntimeSource::Managed);
    if (!installed || !isSupportedPythonVersion(installed->version))
        throw managedPythonRuntimeFailure(
            QStringLiteral("Sorvi managed Python runtime was installed, but version validation failed."));
    AppLog::write(QStringLiteral("EnvironmentSetup managed runtime install complete: ") + installed->description());
    return *installed;
}

} // namespace sorvi
