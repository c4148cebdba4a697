#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace sorvi {

// A Python package index that pip can install from.
struct PythonPackageSource
{
    QString name; // the index host, used in log lines and messages
    std::optional<QString> indexURL; // none: pip's default index
    QString probeURL;
    bool isChinaMirror = false;

    bool operator==(const PythonPackageSource&) const = default;
};

// The web addresses the prerequisites talk to and the digests a downloaded
// runtime must have. The application uses the built-in values; tests point
// them at a loopback server.
struct PrerequisiteEndpoints
{
    QString vendorRuntimeSourceName;
    QString vendorRuntimeBaseURL;
    QString githubRuntimeBaseURL;
    // Archive file name -> lower-case SHA-256 hex. An archive without an
    // entry is never installed.
    QMap<QString, QString> runtimeArchiveDigests;
    QList<PythonPackageSource> packageSources;
    QString appleMusicAPIBaseURL;
    QString developerAccountBaseURL;

    static PrerequisiteEndpoints builtIn();
};

// The built-in endpoints, with digests added from the user default
// "managedPythonArchiveDigests" (a dictionary of file name to hex digest),
// unless a test installed its own.
PrerequisiteEndpoints prerequisiteEndpoints();
void setPrerequisiteEndpointsOverride(std::optional<PrerequisiteEndpoints> endpoints);

} // namespace sorvi
