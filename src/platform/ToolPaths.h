#pragma once

#include <QString>

#include <optional>

namespace sorvi::platform {

// Paths of the system tools the application runs. Each name maps to its
// usual location; tests point a name at a stand-in script.
QString toolPath(const QString& name);
void setToolPathOverride(const QString& name, std::optional<QString> path);

} // namespace sorvi::platform
