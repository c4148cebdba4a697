#pragma once

#include "Stores/RollbackMetadataSnapshot.h"

#include <QStringList>

namespace sorvi {

namespace platform {
class UserDefaults;
}

enum class SortMetadataMode {
    PreserveOriginal, // keep the sort forms the library has
    OriginalLanguage, // derive them from the names
};

struct SortMetadataSettings
{
    SortMetadataMode mode = SortMetadataMode::OriginalLanguage;
    bool fillMissingSortFields = false;

    friend bool operator==(const SortMetadataSettings&, const SortMetadataSettings&) = default;
};

namespace SortMetadataKeys {
inline constexpr auto Mode = "sortMetadataMode";
inline constexpr auto FillMissing = "fillMissingSortFields";
inline constexpr auto MigrationV1 = "originalLanguageSortMigrationV1";
} // namespace SortMetadataKeys

// Moves every installation to the original-language mode once.
void migrateOriginalLanguageSortDefaults(platform::UserDefaults& store);
// Runs the migration, then reads the two settings.
SortMetadataSettings resolveSortMetadataSettings(platform::UserDefaults& store);

// source with its five sort fields replaced by what the settings expect of basis.
RollbackMetadataSnapshot expectedSortSnapshot(const RollbackMetadataSnapshot& source,
    const RollbackMetadataSnapshot& basis, const SortMetadataSettings& settings);
// Keys of the sort fields of current that match neither the expected value
// nor the reference's, in the fixed order sort_name … sort_composer.
QStringList mismatchedSortFields(const RollbackMetadataSnapshot& current, const RollbackMetadataSnapshot& reference,
    const SortMetadataSettings& settings);

} // namespace sorvi
