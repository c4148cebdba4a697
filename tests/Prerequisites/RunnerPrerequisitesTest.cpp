#include "Prerequisites/RunnerPrerequisites.h"

#include <gtest/gtest.h>

using namespace sorvi;

TEST(RunnerPrerequisites, MissingTokenModuleOutputIsRecognised)
{
    struct Case
    {
        const char* output;
        bool missing;
    };
    const Case cases[] = {
        {"ModuleNotFoundError: No module named 'jwt'", true},
        {"ImportError: no module named jwt", true},
        {"No module named \"cryptography\"", true},
        {"Traceback...\nModuleNotFoundError: No module named 'cryptography'\n", true},
        {"ModuleNotFoundError: No module named 'requests'", false},
        {"jwt failed: no such module", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isMissingJWTModuleOutput(QString::fromUtf8(c.output)), c.missing) << c.output;
}

TEST(RunnerPrerequisites, RuntimeDescriptionAndOrdering)
{
    const PythonRuntimeResolution runtime{QStringLiteral("/usr/bin/python3"), {3, 9, 6}, PythonRuntimeSource::System};
    EXPECT_EQ(runtime.description(), QStringLiteral("/usr/bin/python3 [system, Python 3.9.6]"));
    EXPECT_LT((PythonRuntimeVersion{3, 8, 18}), (PythonRuntimeVersion{3, 9, 0}));
    EXPECT_GT((PythonRuntimeVersion{4, 0, 0}), (PythonRuntimeVersion{3, 12, 1}));

    PythonRuntimeStatus status;
    EXPECT_FALSE(status.usable());
    status.managed
        = PythonRuntimeResolution{QStringLiteral("/m/bin/python3"), {3, 10, 20}, PythonRuntimeSource::Managed};
    EXPECT_EQ(status.usable(), status.managed);
    status.compatibleSystem = runtime;
    EXPECT_EQ(status.usable(), runtime);
}
