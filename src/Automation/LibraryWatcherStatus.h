#pragma once

namespace sorvi {

// What the library watcher is doing, as the schedule views show it.
enum class LibraryWatcherStatus {
    inactive,
    watching,
    unavailable,
    accessDenied,
};

} // namespace sorvi
