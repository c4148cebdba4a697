#include "AIReview/AIReviewTool.h"

#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "Common/ScriptLocator.h"
#include "Prerequisites/PythonRuntime.h"
#include "Runner/RunnerServices.h"
#include "Stores/PersistentStoreVersion.h"
#include "platform/Locations.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sorvi {
namespace {

// Once the group has been sent SIGKILL, how long to wait for the reap.
constexpr int ReapWaitMs = 10000;

[[noreturn]] void fail(qint64 code, const QString& description)
{
    throw DomainError(QString::fromLatin1(AIReviewTool::ErrorDomain), code, description);
}

bool isGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString masked(QString text, const std::optional<QString>& secret)
{
    if (secret && !secret->isEmpty())
        text.replace(*secret, QString::fromLatin1(AppLog::RedactionMark));
    return text;
}

// The diagnostic file, created empty and private before the launch and
// removed however the run ends; a name that exists (a planted link) is
// refused.
class DiagnosticFile
{
public:
    explicit DiagnosticFile(const QString& folder)
        : m_path(QDir(folder).filePath(QStringLiteral("sorvi-ai-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".log")))
    {
        const QByteArray native = QFile::encodeName(m_path);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        ::close(fd);
        m_created = true;
    }
    ~DiagnosticFile()
    {
        if (m_created)
            QFile::remove(m_path);
    }
    DiagnosticFile(const DiagnosticFile&) = delete;
    DiagnosticFile& operator=(const DiagnosticFile&) = delete;

    bool created() const { return m_created; }
    const QString& path() const { return m_path; }
    const QString& error() const { return m_error; }

    // Every non-empty line into the app log, in order, after the run.
    void copyToLog(const std::optional<QString>& token) const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            AppLog::write(QString::fromLatin1(AIReviewTool::LogPrefix) + masked(line, token));
    }

private:
    QString m_path;
    QString m_error;
    bool m_created = false;
};

} // namespace

AIReviewToolEnvironment AIReviewToolEnvironment::live()
{
    AIReviewToolEnvironment environment;
    environment.interpreter = [] { return resolvePythonExecutablePath(); };
    environment.scriptPath = [] { return platform::resourcePath(QStringLiteral("ai_review"), QStringLiteral("py")); };
    environment.prerequisites = []() -> RunnerPrerequisites& { return RunnerPrerequisites::shared(); };
    environment.serviceBaseURL = [] {
        return platform::UserDefaults::standard()
            .stringValue(QString::fromLatin1(ServiceBaseURLSettingKey))
            .value_or(QString::fromLatin1(DefaultServiceBaseURL));
    };
    environment.baseEnvironment = [] { return QProcessEnvironment::systemEnvironment(); };
    environment.temporaryFolder = [] { return platform::temporaryDirectory(); };
    // Interrupt, then terminate; a tool that ignores both is killed.
    environment.stopSteps = {{SIGINT, 500}, {SIGTERM, 500}};
    return environment;
}

namespace AIReviewTool {

QString newRunID()
{
    return QStringLiteral("ai_review:") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QStringList listArguments() { return {QStringLiteral("list")}; }

QStringList proposalArguments(const QString& verb, const QString& proposalID)
{
    return {verb, QStringLiteral("--proposal"), proposalID};
}

QStringList approveArguments(const QString& proposalID, const QString& token)
{
    return {QStringLiteral("approve"), QStringLiteral("--proposal"), proposalID, QStringLiteral("--token"), token};
}

QProcessEnvironment toolEnvironment(const QProcessEnvironment& base, const QString& serviceBaseURL,
    const QString& runID, const std::optional<QString>& token)
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("SORVIM_ISRC_BACKEND_URL"), serviceBaseURL);
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    env.insert(QStringLiteral("SORVIM_PRODUCER_VERSION"), currentProducerVersion());
    env.insert(QStringLiteral("SORVIM_PRODUCER_BUILD"), QString::number(currentBuildNumber()));
    env.insert(QStringLiteral("SORVIM_RUN_ID"), runID);
    env.insert(QStringLiteral("SORVIM_ROLLBACK_OPERATION_ID"), runID);
    env.insert(QStringLiteral("SORVIM_ROLLBACK_ACTION"), QString::fromLatin1(RollbackAction));
    env.remove(QStringLiteral("SORVIM_APPLE_DEVELOPER_TOKEN"));
    if (token)
        env.insert(QStringLiteral("SORVIM_APPLE_DEVELOPER_TOKEN"), *token);
    return env;
}

QJsonObject readAnswer(const QByteArray& standardOutput, int exitStatus)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(standardOutput, &parseError);
    const bool isObject = parseError.error == QJsonParseError::NoError && document.isObject();
    const QJsonObject answer = isObject ? document.object() : QJsonObject();
    if (exitStatus != 0 || answer.contains(QStringLiteral("error"))) {
        const QJsonValue error = answer.value(QStringLiteral("error"));
        fail(exitStatus, error.isString() ? error.toString() : localizedString(QStringLiteral("ai_review_failed")));
    }
    // Anything but one JSON object is a tool that went wrong, not an empty
    // answer: an empty list would hide every proposal without a word.
    if (!isObject)
        fail(exitStatus, localizedString(QStringLiteral("ai_review_invalid_output")));
    return answer;
}

} // namespace AIReviewTool

QJsonObject runAIReviewTool(
    const QStringList& arguments, const AIReviewToolEnvironment& environment, const std::optional<QString>& runID)
{
    if (isGuiThread())
        throw std::logic_error("The review tool blocks its thread; run it on a worker thread.");

    const std::optional<QString> interpreter = environment.interpreter();
    const QString script = environment.scriptPath();
    if (!interpreter || interpreter->isEmpty() || script.isEmpty())
        fail(1, localizedString(QStringLiteral("ai_review_runtime_missing")));

    const QString id = runID.value_or(AIReviewTool::newRunID());
    const AppleDeveloperLaunchCredential credential = environment.prerequisites().launchCredential(true);
    if (credential.kind == AppleDeveloperLaunchCredential::Kind::Stop)
        throw DomainError(QString::fromLatin1(AIReviewTool::CredentialErrorDomain), 1, credential.message);
    std::optional<QString> token = credential.token;
    if (token && token->isEmpty())
        token.reset();
    if (token) {
        // The tool may print it back; no log line keeps it.
        AppLog::addSecret(*token);
    }
    if (credential.note)
        AppLog::write(QString::fromLatin1(AIReviewTool::NoteLogPrefix) + masked(*credential.note, token));

    DiagnosticFile diagnostics(environment.temporaryFolder());
    if (!diagnostics.created())
        fail(1, diagnostics.error());

    platform::ChildProcessSpec spec;
    spec.program = *interpreter;
    spec.arguments = QStringList{QFileInfo(script).absoluteFilePath()} + arguments;
    spec.environment
        = AIReviewTool::toolEnvironment(environment.baseEnvironment(), environment.serviceBaseURL(), id, token);
    spec.workingDirectory = QFileInfo(script).absolutePath();
    spec.nullStandardInput = true;
    spec.standardErrorFile = diagnostics.path();

    platform::ChildProcess child;
    int status = 0;
    QObject::connect(&child, &platform::ChildProcess::finished,
        [&](int exitCode, bool crashed, int signal) { status = crashed ? 128 + signal : exitCode; });
    if (!child.start(spec))
        fail(1, child.errorString());

    // Standard output is drained while waiting, so the tool never blocks on
    // a full pipe.
    if (!child.waitForFinished(environment.timeLimitMs)) {
        for (const platform::StopStep& step : environment.stopSteps) {
            child.signalGroup(step.signal);
            if (child.waitForFinished(std::max(0, step.delayMs)))
                break;
        }
        child.killGroup();
        child.waitForFinished(ReapWaitMs);
        diagnostics.copyToLog(token);
        AppLog::write(QString::fromLatin1(AIReviewTool::LogPrefix) + QStringLiteral("Stopped after ")
            + QString::number(environment.timeLimitMs / 1000.0) + QStringLiteral(" s without an answer."));
        fail(-1, localizedPlural(QStringLiteral("ai_review_timed_out"), std::max(1, environment.timeLimitMs / 1000)));
    }
    const QByteArray output = child.readAllStandardOutput();
    diagnostics.copyToLog(token);
    return AIReviewTool::readAnswer(output, status);
}

} // namespace sorvi
