// The one-time split of the formerly shared repair queue into the repair and
// dry-run queues.
#include "Common/FileIO.h"
#include "Stores/DamageRepairReviewFiles.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/StoreFile.h"

#include <QFileInfo>

namespace sorvi {
namespace {

using namespace reviewfiles;

// The two labels go with the checks and reports on the marker and on the shared queue; they are
// kept apart from the labels guardLabel() gives the queue files.
const QString markerLabel = QStringLiteral("damage review migration marker");
const QString sharedLabel = QStringLiteral("damage review store migration");

QString inFolder(const char* name)
{
    return DamageRepairReviewStore::directory() + QLatin1Char('/') + QLatin1String(name);
}

// The file exists, reads, and the guard refuses it.
bool refusedByGuard(const QString& path, const QString& label)
{
    // A missing or unreadable file answers false, so the callers go on and write the marker in
    // both cases.
    if (!QFileInfo::exists(path))
        return false;
    const auto bytes = readWholeFile(path);
    return bytes && !PersistentStoreVersion::check(*bytes, label, path);
}

} // namespace

// The marker's presence is what ends the migration, so each exit that settles it calls this. A
// marker the guard refuses stays as it is.
void DamageRepairReviewStore::writeMigrationMarker()
{
    const QString marker = inFolder(MigrationMarkerFileName);
    if (refusedByGuard(marker, markerLabel))
        return;
    QJsonObject object{{QStringLiteral("status"), QStringLiteral("ok")}};
    StoreFile::stamp(object, 1);
    StoreFile::writeObject(marker, object, logTag);
}

void DamageRepairReviewStore::migrateScopesIfNeeded()
{
    const QString marker = inFolder(MigrationMarkerFileName);
    // With a marker there the queues are not split again, whatever the marker holds; one that
    // cannot be parsed is only rewritten.
    if (QFileInfo::exists(marker)) {
        const auto bytes = readWholeFile(marker);
        const auto object = bytes ? StoreFile::parseObject(*bytes) : std::nullopt;
        if (!object) {
            writeMigrationMarker();
            return;
        }
        const QJsonValue versionValue = object->value(QString::fromLatin1(StoreFile::ProducerVersionKey));
        std::optional<QString> version;
        if (versionValue.isString() && !versionValue.toString().trimmed().isEmpty())
            version = versionValue.toString().trimmed();
        // The build field comes first; the version text is asked for a build number only when that
        // field gives none.
        auto build = buildNumberFromJSONValue(object->value(QString::fromLatin1(StoreFile::ProducerBuildKey)));
        if (!build)
            build = buildNumberFromProducerVersion(version);
        const qint64 current = currentBuildNumber();
        // With marker build 120, a running build 100 is reported and 120 is not. An unknown
        // current build (0 or less) reports nothing.
        if (build && current > 0 && current < *build)
            PersistentStoreVersionMonitor::report(newerBuildMessage(marker, markerLabel, version, *build),
                marker + QStringLiteral("|build:") + QString::number(*build));
        return;
    }

    const QString shared = pendingFileURL(DamageRepairReviewScope::repairWorkflow);
    if (!QFileInfo::exists(shared)) {
        writeMigrationMarker();
        return;
    }
    const auto file = StoreFile::load(shared, sharedLabel);
    if (file.status != StoreFile::LoadStatus::Loaded) {
        // A shared file from a newer build is left alone and the migration
        // is tried again at the next operation.
        if (!refusedByGuard(shared, sharedLabel))
            writeMigrationMarker();
        return;
    }
    const auto object = StoreFile::parseObject(file.data);
    const auto payload = object ? DamageRepairReviewStorePayload::fromJson(*object) : std::nullopt;
    // The shared file stays in place here, for loadPayload() to judge when the repair queue is
    // next read.
    if (!payload) {
        writeMigrationMarker();
        return;
    }

    const QString backup = inFolder(LegacyBackupFileName);
    // An existing backup is never replaced: after a split that was cut short, the shared file may
    // already hold the repair records alone.
    if (!QFileInfo::exists(backup))
        writeFileAtomically(backup, file.data);

    QList<DamageRepairReviewRecord> repair;
    QList<DamageRepairReviewRecord> dryRun;
    for (const DamageRepairReviewRecord& record : payload->items) {
        // Without a candidate there is nothing to sort the record by, so it goes to neither queue.
        if (!record.candidate)
            continue;
        (isDryRunShaped(*record.candidate) ? dryRun : repair).append(record);
    }
    // The shared file is also the repair queue's own file, so this rewrite takes the dry-run
    // records out of it.
    writePayload(latestRecordPerTrack(repair), shared,
        guardLabel(pendingFileName(DamageRepairReviewScope::repairWorkflow)), GuardedStoreWrite::Previous::Usable);

    const QString dryRunPath = pendingFileURL(DamageRepairReviewScope::dryRunReview);
    const QString dryRunLabel = guardLabel(pendingFileName(DamageRepairReviewScope::dryRunReview));
    if (QFileInfo::exists(dryRunPath)) {
        const LoadedPayload existing = loadPayload(dryRunPath, dryRunLabel);
        // The migrated records come second, so at equal times they win: 50 against 50 takes the
        // migrated one, 60 against 50 keeps the existing one.
        writePayload(latestRecordPerTrack(existing.payload.items + dryRun), dryRunPath, dryRunLabel, existing.previous);
    } else if (!dryRun.isEmpty()) {
        writePayload(latestRecordPerTrack(dryRun), dryRunPath, dryRunLabel, GuardedStoreWrite::Previous::Usable);
    }
    // Written last, so a run that stops earlier is tried again.
    writeMigrationMarker();
}

} // namespace sorvi
