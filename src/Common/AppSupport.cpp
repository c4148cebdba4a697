#include "Common/AppSupport.h"

#include "Common/AppLog.h"
#include "Common/FileIO.h"
#include "platform/Locations.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace sorvi {

QString appSupportDirectory()
{
    const QString folder = platform::dataHomeDirectory() + QStringLiteral("/Sorvi");
    QDir().mkpath(folder);
    return folder;
}

QString legacyRunnerDirectory() { return platform::homeDirectory() + QStringLiteral("/.sorvim"); }

const QStringList& runnerStateFileNames()
{
    static const QStringList names = {
        QStringLiteral("cache.json"),
        QStringLiteral("cache_traditional.json"),
        QStringLiteral("cache_enhanced.json"),
        QStringLiteral("cache_legacy_shared_backup.json"),
        QStringLiteral("cache_v2.json"),
        QStringLiteral("run_state.json"),
        QStringLiteral("run_state_traditional.json"),
        QStringLiteral("run_state_enhanced.json"),
        QStringLiteral("run_state_legacy_shared_backup.json"),
        QStringLiteral("run_state_v2.json"),
        QStringLiteral("pid_incremental_state_traditional.json"),
        QStringLiteral("pid_incremental_state_enhanced.json"),
    };
    return names;
}

QStringList persistentStoreFileURLs(bool includeLegacy, bool includeTemporary)
{
    QStringList names = runnerStateFileNames();
    if (includeTemporary) {
        for (const QString& name : runnerStateFileNames())
            names.append(name + QStringLiteral(".tmp"));
    }
    QStringList folders{appSupportDirectory()};
    if (includeLegacy)
        folders.append(legacyRunnerDirectory());

    QStringList result;
    for (const QString& folder : folders) {
        for (const QString& name : names)
            result.append(folder + QLatin1Char('/') + name);
    }
    return result;
}

QStringList StorageMigration::copyLegacyCacheFiles()
{
    const QString legacy = legacyRunnerDirectory();
    const QString target = appSupportDirectory();
    QStringList copied;
    for (const QString& name : runnerStateFileNames()) {
        const QString source = legacy + QLatin1Char('/') + name;
        const QString destination = target + QLatin1Char('/') + name;
        if (!QFileInfo(source).isFile() || QFileInfo::exists(destination))
            continue;
        const auto bytes = readWholeFile(source);
        if (!bytes)
            continue;
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            continue;
        // Through a temporary file: a crash mid-copy must not leave a
        // truncated file that later starts would never replace.
        QString error;
        if (writeFileAtomically(destination, *bytes, &error))
            copied.append(name);
        else
            AppLog::write(QStringLiteral("[StorageMigration] Skipped ") + name + QStringLiteral(": ") + error);
    }
    if (!copied.isEmpty())
        AppLog::write(QStringLiteral("[StorageMigration] Copied legacy cache files to Application Support: ")
            + copied.join(QStringLiteral(", ")));
    return copied;
}

} // namespace sorvi
