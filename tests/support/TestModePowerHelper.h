#pragma once

#include "platform/ChildProcess.h"
#include "support/TestSupport.h"

#include <QStringList>

#include <memory>

namespace sorvi::test {

// The power helper program this project builds, in its test mode: its own
// socket, only this user served with the given home folder, a sleep block
// that only records "held" or "released" in the state file. Null when it
// did not come up.
inline std::unique_ptr<platform::ChildProcess> launchTestModePowerHelper(
    const QString& socket, const QString& home, const QString& stateFile, int pollMs, const QStringList& extra = {})
{
    auto daemon = std::make_unique<platform::ChildProcess>();
    platform::ChildProcessSpec spec;
    spec.program = qEnvironmentVariable("SORVI_BINARY_DIR") + QStringLiteral("/src/PowerHelper/SorviPowerHelper");
    spec.arguments
        = QStringList{QStringLiteral("--test-mode"), QStringLiteral("--socket"), socket, QStringLiteral("--home"), home,
              QStringLiteral("--sleep-state-file"), stateFile, QStringLiteral("--poll-ms"), QString::number(pollMs)}
        + extra;
    if (!daemon->start(spec))
        return nullptr;
    QByteArray output;
    const bool ready = waitUntil(
        [&] {
            output += daemon->readAllStandardOutput();
            return output.contains("ready\n");
        },
        10000);
    return ready ? std::move(daemon) : nullptr;
}

} // namespace sorvi::test
