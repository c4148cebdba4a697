#pragma once

#include "Common/DomainError.h"
#include "Prerequisites/RunnerPrerequisites.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace sorvi {

inline constexpr auto ManagedPythonErrorDomain = "Sorvi.ManagedPythonRuntime";

// The install's errors; the description is the user's text.
DomainError managedPythonRuntimeFailure(const QString& description);

struct ManagedPythonDownloadSource
{
    QString name;
    QString baseURL;
};

struct ManagedPythonSourceProbeResult
{
    bool reachable = false;
    std::optional<int> statusCode;
    std::optional<QString> errorDescription;
};

struct ManagedPythonArchive
{
    QString runtimeID;
    QString fileName;
    QString sourceName;
    QUrl downloadURL;
};

// Time limits of one source: the probe and the whole download.
struct ManagedPythonTimeouts
{
    int probeRequestMs = 4000;
    int probeWaitMs = 5000;
    int downloadRequestMs = 180000;
    int downloadWaitMs = 300000;
};
ManagedPythonTimeouts managedPythonTimeouts();
void setManagedPythonTimeoutsOverride(std::optional<ManagedPythonTimeouts> timeouts);

// (runtime identifier, archive file name); throws for an unsupported processor.
std::pair<QString, QString> managedPythonArchive();
QList<ManagedPythonDownloadSource> managedPythonDownloadSources();
ManagedPythonSourceProbeResult probeManagedPythonSource(const QString& baseURL);
QList<ManagedPythonDownloadSource> orderedManagedPythonSources();
QList<ManagedPythonArchive> managedPythonArchiveCandidates();
// Downloads to destination and checks the configured SHA-256 digest of
// fileName; throws DomainError (a missing digest refuses the archive).
void downloadManagedPythonArchive(
    const QUrl& url, const QString& sourceName, const QString& fileName, const QString& destination);
void downloadManagedPythonArchiveFromSources(const QList<ManagedPythonArchive>& candidates, const QString& destination);
// (exit status, output); -1 and the error when the tool cannot start.
std::pair<int, QString> runInstallTool(const QString& executable, const QStringList& arguments);
// Callers hold the environment setup's install lock. Throws DomainError.
PythonRuntimeResolution installManagedPythonRuntime();

} // namespace sorvi
