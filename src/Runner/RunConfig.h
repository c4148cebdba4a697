#pragma once

#include "Common/RunOptionValues.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// Everything one runner child needs to know: what to process, whether to
// write, and every tuning option of its command line. A plain value; the
// members documented as fixed are never changed after a builder made it.
struct RunConfig
{
    bool applyChanges = false; // fixed
    bool allLibrary = false;
    bool verbose = false; // fixed
    bool ignoreCache = false;
    bool clearCache = false;
    bool resetProgress = false;
    QString storeURL;
    QStringList inputPersistentIDs;
    QStringList inputTrackIDs;
    QStringList inputStoreURLs;
    bool inputNativeAlbumDrop = false;
    QStringList inputExcludedPIDs;
    std::optional<int> nativeDropGeneration;
    double minDelay = 0.1; // fixed
    double maxDelay = 0.4; // fixed
    bool noDelay = false; // fixed
    int threads = 0; // fixed; 0 or less: the runner decides
    QString langDetectMode = QStringLiteral("auto"); // fixed
    bool hanFallbackScriptConversion = true; // fixed
    bool strictIdMatch = true; // fixed
    bool skipLocalUploadedTracks = true; // fixed
    std::optional<QString> forceTargetRegionCode; // fixed, raw as stored
    QString hanFamilyMode; // fixed
    int searchLimit = 6; // fixed
    int searchExpandLimit = 4; // fixed
    QStringList languages; // fixed, in the builder's order
    bool enhancedMode = false; // fixed
    bool albumProtectionEnabled = true; // fixed
    bool relaxTrackNumber = false; // fixed
    bool relaxDiscNumber = false; // fixed
    QString sortMetadataMode = QStringLiteral("original_language"); // fixed
    bool fillMissingSortFields = false; // fixed
    IncrementalDiscoveryMode incrementalDiscoveryMode = IncrementalDiscoveryMode::off;
    std::optional<QString> cacheClearFullRescanToken;
    bool allowLegacyHistoryInput = false;

    friend bool operator==(const RunConfig&, const RunConfig&) = default;
};

// What a run processes when it is not the stored "whole library" choice: the
// collected selection or a drop.
struct RunConfigInputs
{
    QString storeURL;
    QStringList inputPersistentIDs;
    QStringList inputTrackIDs;
    QStringList inputStoreURLs;
    bool inputNativeAlbumDrop = false;
};

// Who builds the configuration decides the two choices that differ between
// the home window, the menu-bar popover and the scheduler.
struct RunConfigRequest
{
    // The scheduler writes by its own switch; the windows by "applyChanges".
    bool scheduled = false;
    // nullopt: the stored "allLibrary" setting.
    std::optional<bool> allLibrary;
    RunConfigInputs inputs;
};

// The one builder of a run configuration from the stored settings, shared by
// the home window, the menu-bar popover and the scheduler.
RunConfig makeRunConfig(const platform::UserDefaults& defaults, const RunConfigRequest& request = {});
RunConfig makeRunConfig(const RunConfigRequest& request = {});

// "preserve_original" (however it is spelled: case, blanks, "-" for "_"),
// else "original_language".
QString normalizedSortMetadataMode(const QString& stored);

// One code per enabled target-language switch, in the runner's order; ["jp"]
// when none is on.
QStringList configuredRunLanguages(const platform::UserDefaults& defaults);

} // namespace sorvi
