#include "Settings/LocalCacheClearing.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/StoreFile.h"
#include "platform/Locations.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <optional>

namespace sorvi {
namespace {

// The per-mode result caches whose run-time memory outlives a clear.
bool isKeptSectionFile(const QString& path)
{
    const QString folder = QDir::cleanPath(appSupportDirectory());
    const QString clean = QDir::cleanPath(path);
    return clean == folder + QStringLiteral("/cache_traditional.json")
        || clean == folder + QStringLiteral("/cache_enhanced.json");
}

void note(LocalCacheClearReport& report, const PathRemoval& removal)
{
    switch (removal.outcome) {
    case PathRemoval::Outcome::removed:
        report.removed.append(removal.path);
        break;
    case PathRemoval::Outcome::missing:
        report.missing.append(removal.path);
        break;
    case PathRemoval::Outcome::failed:
        report.failed.append(removal);
        break;
    }
}

} // namespace

QString LocalCacheClearReport::failureLines() const
{
    QStringList lines;
    for (const PathRemoval& failure : failed)
        lines.append(QStringLiteral("%1 (%2)").arg(failure.path, failure.error));
    return lines.join(QLatin1Char('\n'));
}

QJsonObject keepStoreVersionKeys(const QJsonObject& root)
{
    QJsonObject kept;
    for (const char* key : {"version", "producer_version", "producer_build"}) {
        const QString name = QString::fromLatin1(key);
        if (root.contains(name))
            kept.insert(name, root.value(name));
    }
    return kept;
}

LocalCacheClearReport clearLocalCacheFiles()
{
    LocalCacheClearReport report;
    note(report, removePath(platform::applicationCacheDirectory()));

    for (const QString& path : persistentStoreFileURLs(true, true)) {
        if (!QFileInfo::exists(path)) {
            report.missing.append(path);
            continue;
        }
        std::optional<QJsonObject> kept;
        if (isKeptSectionFile(path)) {
            if (const auto bytes = readWholeFile(path))
                kept = StoreFile::parseObject(*bytes);
        }
        const PathRemoval removal = removePath(path);
        note(report, removal);
        if (removal.outcome != PathRemoval::Outcome::removed || !kept)
            continue;
        const QJsonValue memory = kept->value(QStringLiteral("run_time_memory"));
        if (!memory.isObject() || memory.toObject().isEmpty())
            continue;
        QJsonObject section = keepStoreVersionKeys(*kept);
        section.insert(QStringLiteral("tracks"), QJsonObject());
        section.insert(QStringLiteral("run_time_memory"), memory);
        // A failed rewrite leaves the file removed, which a run tolerates.
        QString error;
        if (!writeFileAtomically(path, QJsonDocument(section).toJson(QJsonDocument::Compact), &error))
            AppLog::write(QStringLiteral("[ClearCache] Could not keep the run-time memory of %1: %2").arg(path, error));
    }

    for (const PathRemoval& removal : DamageRepairReviewStore::removePendingFiles())
        note(report, removal);

    AppLog::write(QStringLiteral("ClearCache removed: ") + report.removed.join(QStringLiteral(", ")));
    AppLog::write(QStringLiteral("ClearCache missing: ") + report.missing.join(QStringLiteral(", ")));
    if (!report.succeeded())
        AppLog::write(QStringLiteral("ClearCache failed: ")
            + report.failureLines().replace(QLatin1Char('\n'), QStringLiteral(", ")));
    return report;
}

} // namespace sorvi
