#pragma once

#include "platform/ProcessGroupIdentity.h"

#include <QString>

#include <optional>

namespace sorvi::RunnerGroupRecord {

// The process group of the running runner child, kept in the Application
// Support folder from its launch to its exit, so that the next start can
// end what a killed application left behind.
struct Entry
{
    platform::ProcessGroupIdentity group;
    // The application that launched it, and when that one started.
    qint64 applicationPid = 0;
    quint64 applicationStartTicks = 0;
};

QString fileURL();
// The group of a child this application has just launched.
Entry entryOfThisApplication(const platform::ProcessGroupIdentity& group);
void save(const Entry& entry);
void clear();
std::optional<Entry> load();

// Stops what the recorded group still has running, unless the application
// that launched it is still alive (another instance). Blocks for at most
// about graceMs: worker threads only. True when a group was stopped.
bool stopLeftover(const std::optional<Entry>& recorded, int graceMs = 1000);

} // namespace sorvi::RunnerGroupRecord
