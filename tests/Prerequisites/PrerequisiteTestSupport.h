#pragma once

#include "Prerequisites/PrerequisiteEndpoints.h"
#include "platform/SecretStore.h"
#include "support/TestSupport.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace sorvi::test {

// A copy of tests/support/python/fake_python at path, behaving as env says
// (the lines of its fake_python.env).
class FakePython
{
public:
    FakePython(const QString& path, const QString& env);
    QString path() const { return m_path; }
    QString folder() const;
    void setEnvironment(const QString& env);
    QStringList calls() const; // argument lines of every run
    QStringList pipInstalls() const; // argument lines of every pip install
    int versionProbes() const;

private:
    QString m_path;
};

// Copies a stand-in tool (fake_which, fake_uname) to path with its env file.
QString installFakeTool(const QString& fake, const QString& path, const QString& env);

// Private folders, defaults, secret store, tools and endpoints for one test;
// everything is restored when it goes.
class PrerequisitesSandbox
{
public:
    PrerequisitesSandbox();
    ~PrerequisitesSandbox();

    QString root() const { return m_root.path(); }
    QString path(const QString& relative) const { return m_root.filePath(relative); }
    platform::UserDefaults& defaults() { return m_defaults.defaults(); }
    platform::InMemorySecretStore& secrets() { return m_secrets; }

    void setCandidates(const QStringList& paths);
    void setWhichAnswer(const QString& answer);
    void setMachine(const QString& machine);
    // Both runtime sources and every package index point at a closed port
    // until a test sets them; no digest is configured.
    PrerequisiteEndpoints& endpoints() { return m_endpoints; }
    void applyEndpoints();

    // The app log from the moment of the call.
    void markLog();
    QString logSinceMark() const;

private:
    QTemporaryDir m_root;
    ScopedUserDefaults m_defaults;
    platform::InMemorySecretStore m_secrets;
    PrerequisiteEndpoints m_endpoints;
    qint64 m_logMark = 0;
};

// A URL on a port where nothing listens: connections are refused at once.
QString refusedURL(const QString& path = {});

} // namespace sorvi::test
