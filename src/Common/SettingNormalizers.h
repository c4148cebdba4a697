#pragma once

#include "Common/ScheduleTypes.h"

#include <QString>

#include <optional>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// True when the text names persistent-ID discovery: "persistent_id" or the
// legacy "date_added", in any case, surrounding blanks allowed.
bool isPersistentIDDiscoveryValue(const std::optional<QString>& text);

// The stored schedule mode read leniently (trimmed, lower-cased); anything
// else, absent included, is incremental discovery.
ScheduleMode lenientScheduleMode(const platform::UserDefaults& store);

// Keeps "incrementalDiscoveryMode" in step with "ignoreCache" and the
// schedule, parking the user's choice in
// "incrementalDiscoveryModeBeforeIgnoreCache" while the cache is bypassed.
void syncIncrementalDiscoveryWithIgnoreCache(platform::UserDefaults& store);

// Honours a pending "experimentalAllLanguages" request: nine switches on,
// then the request cleared.
void enableAllTargetLanguagesIfRequested(platform::UserDefaults& store);

} // namespace sorvi
