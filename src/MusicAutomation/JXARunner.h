#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

// Runs JavaScript-for-Automation programs against the Music app with the
// script tool: the program goes in on standard input, the output (standard
// output and error together, trimmed) comes back. One program at a time in
// the process. Blocks the calling thread for up to the time limit plus a few
// seconds, so it refuses to run on the GUI thread.
//
// Throws RegroupError (the pending-regroup guard, a missing supervisor or
// interpreter), DomainError (the tool could not be started),
// DirtyTrackToolError (non-zero exit, time-out), std::logic_error (GUI
// thread), or what the check operation threw.
class JXARunner
{
public:
    using Check = std::function<void()>;

    static QString run(const QString& script, bool supervised, double timeLimitSeconds);
    // Calls check before the start and after every 0.1 s slice of waiting; a
    // throw from it stops the tool and is passed on.
    static QString runCancellable(const QString& script, bool supervised, const Check& check, double timeLimitSeconds);

    // The supervisor script; by default the "runner_lifecycle.py" resource.
    static void setSupervisorScriptOverride(std::optional<QString> path);
    static QString supervisorScript();
};

} // namespace sorvi
