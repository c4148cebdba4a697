#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace sorvi::platform {

// What tells a process group apart from a later one that got the same
// number: the boot, and the start time of the process that led it.
struct ProcessGroupIdentity
{
    qint64 groupID = 0;
    quint64 leaderStartTicks = 0; // since boot, as /proc/<pid>/stat gives it
    QString bootID;
    // An entry ("NAME=value") of the leader's environment that is unique to
    // it and that its descendants inherit: it finds those that left the
    // group with a session of their own. Empty: the group alone.
    QString environmentTag;
    bool operator==(const ProcessGroupIdentity&) const = default;
};

// Live processes of the user's own (never this one) whose environment holds
// exactly this entry.
QList<qint64> processesWithEnvironmentEntry(const QString& entry);
// SIGKILL to each of them; nothing for an empty entry.
void killProcessesWithEnvironmentEntry(const QString& entry);

// When this live process of the user's started (ticks since boot); none
// when there is no such process.
std::optional<quint64> processStartTicks(qint64 pid);

// The identity of the group that this live process leads; none when it is
// gone or leads no group.
std::optional<ProcessGroupIdentity> processGroupIdentity(qint64 leaderPid);

// Whether a live process of the user's own still belongs to that very group
// (the same boot, and a leader that, when still alive, is the same process)
// or carries its environment tag.
bool processGroupStillExists(const ProcessGroupIdentity& identity);

// Ends what is left of that group and the processes carrying its tag:
// SIGTERM, then SIGKILL after graceMs to whatever ignored it. The group is
// left alone when it is not that one any more. Blocks; worker threads only.
// True when anything was signalled.
bool stopLeftoverProcessGroup(const ProcessGroupIdentity& identity, int graceMs);

} // namespace sorvi::platform
