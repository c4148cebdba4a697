#include "Prerequisites/PythonRuntime.h"
#include "support/FakeProcessLauncher.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::test;

namespace {

TEST(PythonRuntime, VersionProbeNeedsAtLeastThreeNine)
{
    const std::pair<const char*, bool> cases[] = {{"3.9\n", true}, {"3.12", true}, {"4.0", true}, {"3.8", false},
        {"2.7", false}, {"", false}, {"3", false}, {"x.y", false}};
    for (const auto& [output, usable] : cases)
        EXPECT_EQ(isUsablePythonVersion(QString::fromLatin1(output)), usable) << output;
}

TEST(PythonRuntime, TakesTheFirstCandidateThatRunsAndIsRecentEnough)
{
    QTemporaryDir folder;
    QStringList candidates;
    for (const char* name : {"old", "broken", "good", "later"}) {
        const QString path = folder.filePath(QLatin1String(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        candidates.append(path);
    }
    candidates.prepend(folder.filePath(QStringLiteral("missing")));

    FakeProcessLauncher launcher;
    launcher.setHandler([](const platform::ProcessRequest& request) {
        if (request.program.endsWith(u"/old"))
            return FakeProcessLauncher::exited(0, "3.8\n");
        if (request.program.endsWith(u"/broken"))
            return FakeProcessLauncher::exited(1);
        return FakeProcessLauncher::exited(0, "3.11\n");
    });
    EXPECT_EQ(resolvePythonExecutablePath(candidates), candidates[3]);
    ASSERT_EQ(launcher.requests().size(), 3) << "the missing file is never run";
    EXPECT_GT(launcher.requests().first().timeoutMs, 0);

    launcher.setHandler([](const platform::ProcessRequest&) { return FakeProcessLauncher::exited(0, "3.6\n"); });
    EXPECT_FALSE(resolvePythonExecutablePath(candidates));
}

} // namespace
