#pragma once

// The review tool stand-in (tests/support/fakerunner/ai_review.py) copied into
// a private folder with its fixture, and an environment that starts it with
// the system's Python, a chosen credential and a private temporary folder.
#include "AIReview/AIReviewTool.h"
#include "Prerequisites/RunnerPrerequisites.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <future>

namespace sorvi::test {

class CredentialPrerequisites final : public RunnerPrerequisites
{
public:
    AppleDeveloperLaunchCredential credential = AppleDeveloperLaunchCredential::launch(std::nullopt, std::nullopt);

    PythonRuntimeStatus pythonRuntimeStatus() override { return {}; }
    QString ensurePythonRuntime() override { return {}; }
    bool checkPyJWT() override { return true; }
    std::pair<bool, QString> installPyJWT() override { return {true, {}}; }
    AppleDeveloperLaunchCredential launchCredential(bool interactive) override
    {
        EXPECT_TRUE(interactive);
        return credential;
    }
};

inline QString systemPython()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFileInfo(system).isExecutable() ? system : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Tool runs never happen on the GUI thread.
template <typename F> auto onWorkerThread(F&& work)
{
    return std::async(std::launch::async, std::forward<F>(work)).get();
}

class ReviewToolFixture
{
public:
    ReviewToolFixture()
    {
        EXPECT_TRUE(m_folder.isValid());
        QDir().mkpath(toolFolder());
        QDir().mkpath(temporaryFolder());
        EXPECT_TRUE(QFile::copy(
            supportPath(QStringLiteral("fakerunner/ai_review.py")), toolFolder() + QStringLiteral("/ai_review.py")));
        writeFixture({});
    }

    QString toolFolder() const { return m_folder.filePath(QStringLiteral("resources")); }
    QString temporaryFolder() const { return m_folder.filePath(QStringLiteral("tmp")); }
    QString dumpPath() const { return m_folder.filePath(QStringLiteral("dump.jsonl")); }
    QString path(const QString& name) const { return m_folder.filePath(name); }

    // The fixture, with the dump always on.
    void writeFixture(QJsonObject fixture)
    {
        fixture.insert(QStringLiteral("dump"), dumpPath());
        QFile file(toolFolder() + QStringLiteral("/fixture.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(fixture).toJson());
    }

    QList<QJsonObject> dump() const
    {
        QFile file(dumpPath());
        QList<QJsonObject> records;
        if (!file.open(QIODevice::ReadOnly))
            return records;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                records.append(QJsonDocument::fromJson(line).object());
        }
        return records;
    }

    AIReviewToolEnvironment environment()
    {
        AIReviewToolEnvironment environment;
        environment.interpreter = [] { return std::optional<QString>(systemPython()); };
        environment.scriptPath = [this] { return toolFolder() + QStringLiteral("/ai_review.py"); };
        environment.prerequisites = [this]() -> RunnerPrerequisites& { return prerequisites; };
        environment.serviceBaseURL = [] { return QStringLiteral("https://service.test"); };
        environment.baseEnvironment = [this] { return baseEnvironment; };
        environment.temporaryFolder = [this] { return temporaryFolder(); };
        environment.timeLimitMs = 20000;
        environment.stopSteps = {{SIGINT, 100}, {SIGTERM, 100}};
        return environment;
    }

    CredentialPrerequisites prerequisites;
    QProcessEnvironment baseEnvironment = QProcessEnvironment::systemEnvironment();

private:
    QTemporaryDir m_folder;
};

} // namespace sorvi::test
