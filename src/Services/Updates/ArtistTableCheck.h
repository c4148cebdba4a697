#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

struct ArtistTableCheckEnvironment
{
    std::function<QString()> runnerScript; // empty when missing
    std::function<std::optional<QString>()> pythonExecutable;
    QProcessEnvironment baseEnvironment = QProcessEnvironment::systemEnvironment();
    // A hung runner would hold every later check back; past this it is
    // stopped with its whole group and the check counts as failed.
    int timeLimitMs = 30 * 60 * 1000;
};

// The live script locator and interpreter resolution.
ArtistTableCheckEnvironment liveArtistTableCheckEnvironment();

// Runs the runner's artist-table update mode to its end and logs a failure
// to the system log. Blocks: call it on a worker thread.
void runArtistTableCheck(bool force, const ArtistTableCheckEnvironment& environment);

} // namespace sorvi
