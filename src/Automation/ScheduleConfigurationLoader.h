#pragma once

#include "Common/ScheduleTypes.h"

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// The stored "scheduleMode" read leniently: trimmed, lower-cased, anything
// unknown meaning incremental discovery.
ScheduleMode storedScheduleMode(const platform::UserDefaults& store);

// The schedule settings as the scheduler reads them, afresh on every call.
ScheduleConfiguration loadScheduleConfiguration(const platform::UserDefaults& store);

// Enabled, incremental discovery, by persistent ID: the one schedule that
// runs the library watcher and the retry queue.
bool asksForPersistentIDDiscovery(const ScheduleConfiguration& configuration);

} // namespace sorvi
