#include "Stores/SortMetadataSettings.h"

#include "platform/UserDefaults.h"

#include <array>

namespace sorvi {
namespace {

using Field = QString RollbackMetadataSnapshot::*;

struct SortField
{
    const char* key;
    Field sort;
    Field primary;
};

constexpr std::array<SortField, 5> sortFields{{
    {"sort_name", &RollbackMetadataSnapshot::sortName, &RollbackMetadataSnapshot::title},
    {"sort_artist", &RollbackMetadataSnapshot::sortArtist, &RollbackMetadataSnapshot::artist},
    {"sort_album", &RollbackMetadataSnapshot::sortAlbum, &RollbackMetadataSnapshot::album},
    {"sort_album_artist", &RollbackMetadataSnapshot::sortAlbumArtist, &RollbackMetadataSnapshot::albumArtist},
    {"sort_composer", &RollbackMetadataSnapshot::sortComposer, &RollbackMetadataSnapshot::composer},
}};

} // namespace

void migrateOriginalLanguageSortDefaults(platform::UserDefaults& store)
{
    if (store.boolValue(QLatin1String(SortMetadataKeys::MigrationV1)))
        return;
    platform::UserDefaults::Batch batch(store);
    store.set(QLatin1String(SortMetadataKeys::Mode), QStringLiteral("original_language"));
    store.set(QLatin1String(SortMetadataKeys::MigrationV1), true);
}

SortMetadataSettings resolveSortMetadataSettings(platform::UserDefaults& store)
{
    migrateOriginalLanguageSortDefaults(store);
    SortMetadataSettings settings;
    const QVariant mode = store.object(QLatin1String(SortMetadataKeys::Mode));
    if (mode.metaType().id() == QMetaType::QString) {
        QString normalized = mode.toString().trimmed().toLower();
        normalized.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (normalized == u"preserve_original")
            settings.mode = SortMetadataMode::PreserveOriginal;
    }
    const QVariant fill = store.object(QLatin1String(SortMetadataKeys::FillMissing));
    settings.fillMissingSortFields = fill.metaType().id() == QMetaType::Bool && fill.toBool();
    return settings;
}

RollbackMetadataSnapshot expectedSortSnapshot(
    const RollbackMetadataSnapshot& source, const RollbackMetadataSnapshot& basis, const SortMetadataSettings& settings)
{
    RollbackMetadataSnapshot expected = source;
    const bool fill = settings.fillMissingSortFields;
    for (const auto& field : sortFields) {
        const QString& primary = basis.*field.primary;
        expected.*field.sort = settings.mode == SortMetadataMode::OriginalLanguage
            ? trimmedSnapshotField(primary, primary, fill)
            : trimmedSnapshotField(basis.*field.sort, primary, fill);
    }
    return expected;
}

QStringList mismatchedSortFields(const RollbackMetadataSnapshot& current, const RollbackMetadataSnapshot& reference,
    const SortMetadataSettings& settings)
{
    RollbackMetadataSnapshot basis = current;
    for (const auto& field : sortFields)
        basis.*field.sort = reference.*field.sort;
    const RollbackMetadataSnapshot expected = expectedSortSnapshot(current, basis, settings);

    QStringList drifted;
    for (const auto& field : sortFields) {
        const QString actual = (current.*field.sort).trimmed();
        if (actual == (expected.*field.sort).trimmed() || actual == (reference.*field.sort).trimmed())
            continue;
        drifted.append(QLatin1String(field.key));
    }
    return drifted;
}

} // namespace sorvi
