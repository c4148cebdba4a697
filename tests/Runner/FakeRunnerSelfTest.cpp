// The fake runner's own tests, run under CTest with the runner tests.
#include "Runner/RunnerTestSupport.h"
#include "platform/ProcessLauncher.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// Runs the Python unittest module in a child process, so any failing Python test shows up as a
// failure of this single test, with the child's output as the message.
TEST(FakeRunner, SelfTests)
{
    platform::QProcessLauncher launcher;
    platform::ProcessRequest request;
    request.program = test::pythonExecutable();
    request.arguments
        = {QStringLiteral("-m"), QStringLiteral("unittest"), QStringLiteral("-v"), QStringLiteral("test_fakerunner")};
    // With -m, Python also looks for modules in the working directory, which is how
    // test_fakerunner is found by name.
    request.workingDirectory = test::supportPath(QStringLiteral("fakerunner"));
    request.timeoutMs = 120000;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Added to the inherited environment; it keeps Python from leaving .pyc files beside the
    // sources.
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    request.environment = env;
    const auto result = launcher.run(request);
    EXPECT_TRUE(result.succeeded()) << result.standardError.toStdString() << result.standardOutput.toStdString();
}

} // namespace
} // namespace sorvi
