#pragma once

#include <QString>

namespace sorvi::platform {

// The application's bundled resources: runner scripts, the scripts folder,
// the per-language string tables (<code>.lproj), help pages and images.
// SORVI_RESOURCES_DIR wins; then the installed share folder; then the source
// tree (a developer build run in place).
QString resourcesDirectory();

// Path of "<name>.<type>" (type may be empty) in the resources, optionally in
// a sub-folder; empty when it does not exist.
QString resourcePath(const QString& name, const QString& type, const QString& subdirectory = {});

} // namespace sorvi::platform
