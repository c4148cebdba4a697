// The review tool run against the stand-in tool: real child processes, real
// files, the app log, and a short injected time limit for the hang.
#include "AIReview/AIReviewTool.h"

#include "AIReview/ReviewToolFixture.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "Stores/PersistentStoreVersion.h"
#include "support/LogWatch.h"
#include "support/ProcessProbe.h"

#include <QElapsedTimer>

namespace sorvi::test {
namespace {

QJsonObject validatedProposal()
{
    return {{"id", "p1"}, {"persistent_id", "AAAA000000000001"}, {"status", "validated"},
        {"validation", QJsonObject{{"status", "ready"}, {"token", "tok-p1"}}}};
}

DomainError runExpectingError(const QStringList& arguments, const AIReviewToolEnvironment& environment)
{
    try {
        onWorkerThread([&] { return runAIReviewTool(arguments, environment); });
    } catch (const DomainError& error) {
        return error;
    }
    ADD_FAILURE() << "the run succeeded";
    return DomainError({}, 0, {});
}

TEST(AIReviewTool, EachVerbGetsItsArgumentsFolderAndEnvironment)
{
    struct Case
    {
        QStringList arguments;
        std::optional<QString> token;
    };
    const QList<Case> cases{
        {AIReviewTool::listArguments(), std::nullopt},
        {AIReviewTool::proposalArguments(QStringLiteral("validate"), QStringLiteral("p1")), std::nullopt},
        {AIReviewTool::proposalArguments(QStringLiteral("reject"), QStringLiteral("p1")),
            QStringLiteral("tok-dev-1234567")},
        {AIReviewTool::approveArguments(QStringLiteral("p1"), QStringLiteral("tok-p1")),
            QStringLiteral("tok-dev-1234567")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        ReviewToolFixture tool;
        tool.writeFixture({{"proposals", QJsonArray{validatedProposal()}}});
        tool.prerequisites.credential = AppleDeveloperLaunchCredential::launch(c.token, std::nullopt);
        // The application's own variables reach the tool, the review's own
        // replace inherited ones, and an inherited token never passes.
        tool.baseEnvironment.insert(QStringLiteral("SORVI_INHERITED_MARK"), QStringLiteral("kept"));
        tool.baseEnvironment.insert(QStringLiteral("SORVIM_RUN_ID"), QStringLiteral("stale"));
        tool.baseEnvironment.insert(QStringLiteral("SORVIM_ROLLBACK_ACTION"), QStringLiteral("stale"));
        tool.baseEnvironment.insert(QStringLiteral("SORVIM_APPLE_DEVELOPER_TOKEN"), QStringLiteral("inherited"));

        onWorkerThread([&] { return runAIReviewTool(c.arguments, tool.environment()); });

        const QList<QJsonObject> dump = tool.dump();
        ASSERT_EQ(dump.size(), 1);
        EXPECT_EQ(dump[0].value("argv").toVariant().toStringList(), c.arguments);
        EXPECT_EQ(dump[0].value("cwd").toString(), tool.toolFolder());
        const QJsonObject env = dump[0].value("env").toObject();
        const QString runID = env.value("SORVIM_RUN_ID").toString();
        EXPECT_TRUE(runID.startsWith(QStringLiteral("ai_review:"))) << runID.toStdString();
        EXPECT_EQ(runID.size(), 10 + 36);
        EXPECT_EQ(runID, runID.toLower());
        EXPECT_EQ(env.value("SORVIM_ROLLBACK_OPERATION_ID").toString(), runID);
        EXPECT_EQ(env.value("SORVIM_ROLLBACK_ACTION").toString(), QStringLiteral("ai_review_apply"));
        EXPECT_EQ(env.value("SORVIM_ISRC_BACKEND_URL").toString(), QStringLiteral("https://service.test"));
        EXPECT_EQ(env.value("PYTHONIOENCODING").toString(), QStringLiteral("utf-8"));
        EXPECT_EQ(env.value("PYTHONDONTWRITEBYTECODE").toString(), QStringLiteral("1"));
        EXPECT_EQ(env.value("SORVIM_PRODUCER_VERSION").toString(), currentProducerVersion());
        EXPECT_EQ(env.value("SORVIM_PRODUCER_BUILD").toString(), QString::number(currentBuildNumber()));
        EXPECT_EQ(env.value("SORVI_INHERITED_MARK").toString(), QStringLiteral("kept"));
        EXPECT_EQ(env.contains("SORVIM_APPLE_DEVELOPER_TOKEN"), c.token.has_value());
        if (c.token) {
            EXPECT_EQ(env.value("SORVIM_APPLE_DEVELOPER_TOKEN").toString(), *c.token);
        }
        // The tool's child is in a group of its own.
        EXPECT_EQ(dump[0].value("pid").toInteger(), dump[0].value("pgid").toInteger());
        EXPECT_TRUE(QDir(tool.temporaryFolder()).isEmpty());
    }
}

TEST(AIReviewTool, EveryRunHasANewRunID)
{
    ReviewToolFixture tool;
    onWorkerThread([&] { return runAIReviewTool(AIReviewTool::listArguments(), tool.environment()); });
    onWorkerThread([&] { return runAIReviewTool(AIReviewTool::listArguments(), tool.environment()); });
    const QList<QJsonObject> dump = tool.dump();
    ASSERT_EQ(dump.size(), 2);
    EXPECT_NE(dump[0]["env"]["SORVIM_RUN_ID"], dump[1]["env"]["SORVIM_RUN_ID"]);
}

TEST(AIReviewTool, FailedRunsAndUnreadableAnswersAreErrors)
{
    const QString failed = localizedString(QStringLiteral("ai_review_failed"));
    const QString unreadable = localizedString(QStringLiteral("ai_review_invalid_output"));
    ASSERT_NE(failed, QStringLiteral("ai_review_failed"));
    ASSERT_NE(unreadable, QStringLiteral("ai_review_invalid_output"));
    struct Case
    {
        const char* name;
        QJsonObject fault;
        qint64 code;
        QString description;
    };
    const QList<Case> cases{
        {"error text", {{"answer", QJsonObject{{"error", "proposal is gone"}}}}, 0, QStringLiteral("proposal is gone")},
        {"error number", {{"answer", QJsonObject{{"error", 7}}}}, 0, failed},
        {"exit status, no output", {{"output", ""}, {"exit", 3}}, 3, failed},
        {"exit status with an answer", {{"answer", QJsonObject{{"proposals", QJsonArray()}}}, {"exit", 4}}, 4, failed},
        {"malformed output", {{"output", "Traceback (most recent call last):"}}, 0, unreadable},
        {"no output", {{"output", ""}}, 0, unreadable},
        {"an array", {{"output", "[1, 2]"}}, 0, unreadable},
        {"crash", {{"crash", "SIGSEGV"}}, 128 + SIGSEGV, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewToolFixture tool;
        tool.writeFixture({{"faults", QJsonObject{{"list", c.fault}}}});
        const DomainError error = runExpectingError(AIReviewTool::listArguments(), tool.environment());
        EXPECT_EQ(error.domain(), QStringLiteral("Sorvi.AIReview"));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.description(), c.description);
        EXPECT_TRUE(QDir(tool.temporaryFolder()).isEmpty());
    }
}

TEST(AIReviewTool, AHangingToolIsStoppedWithItsWholeGroup)
{
    ReviewToolFixture tool;
    const QString pidfile = tool.path(QStringLiteral("pids.json"));
    tool.writeFixture({{"faults", QJsonObject{{"list", QJsonObject{{"hang", 60}, {"pidfile", pidfile}}}}}});
    AIReviewToolEnvironment environment = tool.environment();
    environment.timeLimitMs = 700;
    const LogWatch log;

    QElapsedTimer clock;
    clock.start();
    const DomainError error = runExpectingError(AIReviewTool::listArguments(), environment);
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(error.description(), "The AI review tool did not answer within 1 second and was stopped.");

    QFile file(pidfile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject pids = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_TRUE(processIsGone(pids.value("pid").toInteger()));
    EXPECT_TRUE(processIsGone(pids.value("helper").toInteger()));
    // Nothing of the group is left running once the error is back.
    EXPECT_TRUE(processGroupIsGone(pids.value("pgid").toInteger()));
    EXPECT_TRUE(QDir(tool.temporaryFolder()).isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("[AI Review] Stopped after 0.7 s")), 1);
}

TEST(AIReviewTool, StandardErrorReachesTheLogLineByLineWithoutTheToken)
{
    const QString token = QStringLiteral("eyJhbGciOiJFUzI1NiJ9.planted-token-value");
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed run" : "successful run");
        ReviewToolFixture tool;
        QJsonObject fixture{{"stderr", QJsonArray{"first diagnostic", "", "using $TOKEN for the catalogue"}}};
        if (fails)
            fixture.insert("faults", QJsonObject{{"list", QJsonObject{{"output", ""}, {"exit", 2}}}});
        tool.writeFixture(fixture);
        tool.prerequisites.credential
            = AppleDeveloperLaunchCredential::launch(token, QStringLiteral("a note naming ") + token);
        const LogWatch log;

        try {
            onWorkerThread([&] { return runAIReviewTool(AIReviewTool::listArguments(), tool.environment()); });
            EXPECT_FALSE(fails);
        } catch (const DomainError&) {
            EXPECT_TRUE(fails);
        }

        const QString text = log.text();
        EXPECT_FALSE(text.contains(token)) << text.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("[AI Review] first diagnostic")), 1);
        EXPECT_EQ(log.count(QStringLiteral("[AI Review] using <redacted> for the catalogue")), 1);
        EXPECT_EQ(log.count(QStringLiteral("[AI Review] ")), 2);
        EXPECT_EQ(log.count(QStringLiteral("[AIReview] a note naming <redacted>")), 1);
        EXPECT_TRUE(QDir(tool.temporaryFolder()).isEmpty());
    }
}

TEST(AIReviewTool, NothingStartsWithoutRuntimeOrCredential)
{
    ReviewToolFixture tool;
    AIReviewToolEnvironment noInterpreter = tool.environment();
    noInterpreter.interpreter = [] { return std::optional<QString>(); };
    AIReviewToolEnvironment noScript = tool.environment();
    noScript.scriptPath = [] { return QString(); };
    for (const AIReviewToolEnvironment& environment : {noInterpreter, noScript}) {
        const DomainError error = runExpectingError(AIReviewTool::listArguments(), environment);
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.description(), localizedString(QStringLiteral("ai_review_runtime_missing")));
    }

    tool.prerequisites.credential = AppleDeveloperLaunchCredential::stop(QStringLiteral("credential refused"));
    const DomainError error = runExpectingError(AIReviewTool::listArguments(), tool.environment());
    EXPECT_EQ(error.domain(), QStringLiteral("Sorvi.AppleDeveloperToken"));
    EXPECT_EQ(error.description(), QStringLiteral("credential refused"));
    EXPECT_TRUE(tool.dump().isEmpty());
}

TEST(AIReviewTool, RefusesTheGuiThread)
{
    ReviewToolFixture tool;
    EXPECT_THROW(runAIReviewTool(AIReviewTool::listArguments(), tool.environment()), std::logic_error);
    EXPECT_TRUE(tool.dump().isEmpty());
}

TEST(FakeReviewTool, SelfTests)
{
    platform::ChildProcess child;
    platform::ChildProcessSpec spec;
    spec.program = systemPython();
    spec.arguments = {QStringLiteral("-m"), QStringLiteral("unittest"), QStringLiteral("test_ai_review")};
    spec.workingDirectory = supportPath(QStringLiteral("fakerunner"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    spec.environment = env;
    spec.mergeChannels = true;
    int status = -1;
    QObject::connect(&child, &platform::ChildProcess::finished, [&](int code, bool, int) { status = code; });
    ASSERT_TRUE(child.start(spec));
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(status, 0) << child.readAllStandardOutput().toStdString();
}

} // namespace
} // namespace sorvi::test
