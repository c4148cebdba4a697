#pragma once

namespace sorvi {

// How a run was started.
enum class RunTrigger {
    manual,
    scheduled,
};

} // namespace sorvi
