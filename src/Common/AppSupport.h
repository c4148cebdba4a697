#pragma once

#include <QString>
#include <QStringList>

namespace sorvi {

// The application's own folder ($XDG_DATA_HOME/Sorvi), created on demand.
QString appSupportDirectory();

// The runner's former hidden folder in the home folder.
QString legacyRunnerDirectory();

// The runner's cache and state files kept in the folder, in their fixed order.
const QStringList& runnerStateFileNames();

// Every location of the runner state files: the names (then their ".tmp"
// twins) in the Application Support folder, then the same in the legacy
// folder. Existence is not checked.
QStringList persistentStoreFileURLs(bool includeLegacy, bool includeTemporary);

namespace StorageMigration {
// Copies the runner state files that the Application Support folder lacks
// from the legacy folder; returns the names copied.
QStringList copyLegacyCacheFiles();
} // namespace StorageMigration

} // namespace sorvi
