#include "Runner/RunInvocation.h"

#include "Common/AppLog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUuid>

namespace sorvi {
namespace {

QString upperUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QByteArray compactJsonArray(const QStringList& values)
{
    return QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact);
}

} // namespace

QString formatRunDelay(double seconds)
{
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1String("inf"))
        && !text.contains(QLatin1String("nan")))
        text += QStringLiteral(".0");
    return text;
}

bool writePrivateFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    const QString staging = path + QStringLiteral(".tmp-") + upperUuid();
    QFile file(staging);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const bool written = file.write(data) == data.size() && file.flush();
    const QString writeError = file.errorString();
    file.close();
    if (!written || !QFile::rename(staging, path)) {
        if (error)
            *error = written ? QStringLiteral("could not move the file into place") : writeError;
        QFile::remove(staging);
        return false;
    }
    return true;
}

void removeFiles(const QStringList& paths)
{
    for (const QString& path : paths)
        QFile::remove(path);
}

QStringList runOptionArguments(const RunConfig& c, const QString& exclusionsFile, const QString& inputPIDsFile)
{
    QStringList a;
    auto add = [&a](const char* option) { a.append(QString::fromLatin1(option)); };
    if (!exclusionsFile.isEmpty())
        a << QStringLiteral("--exclude-input-pids-file") << exclusionsFile;
    if (!inputPIDsFile.isEmpty())
        a << QStringLiteral("--input-pids-file") << inputPIDsFile;
    if (c.applyChanges)
        add("--apply");
    if (c.allLibrary)
        add("--all");
    if (c.verbose)
        add("--verbose");
    if (c.ignoreCache)
        add("--ignore-cache");
    if (c.ignoreCache && c.allowLegacyHistoryInput)
        add("--allow-legacy-history-input");
    if (c.clearCache)
        add("--clear-cache");
    if (c.resetProgress)
        add("--reset-progress");
    if (c.allLibrary && c.incrementalDiscoveryMode == IncrementalDiscoveryMode::persistentId)
        a << QStringLiteral("--scan-new-only") << QStringLiteral("--incremental-discovery")
          << QStringLiteral("persistent_id");
    if (c.noDelay)
        add("--no-delay");
    else
        a << QStringLiteral("--min-delay") << formatRunDelay(c.minDelay) << QStringLiteral("--max-delay")
          << formatRunDelay(c.maxDelay);
    if (c.threads > 0)
        a << QStringLiteral("--threads") << QString::number(c.threads);
    if (c.langDetectMode != QLatin1String("auto"))
        a << QStringLiteral("--lang-detect") << c.langDetectMode;
    if (c.searchLimit > 0)
        a << QStringLiteral("--search-limit") << QString::number(c.searchLimit);
    if (c.searchExpandLimit >= 0)
        a << QStringLiteral("--search-expand-limit") << QString::number(c.searchExpandLimit);
    if (!c.allLibrary && !c.applyChanges && c.verbose)
        a << QStringLiteral("--diagnose-targets") << QStringLiteral("--diagnose-limit") << QStringLiteral("10")
          << QStringLiteral("--diagnose-background");
    if (!c.hanFallbackScriptConversion)
        add("--no-han-fallback-script-conversion");
    if (!c.strictIdMatch)
        add("--no-strict-id-match");
    if (!c.skipLocalUploadedTracks)
        add("--no-skip-local-uploaded-tracks");
    if (const auto region = normalizedTargetCode(c.forceTargetRegionCode))
        a << QStringLiteral("--force-target-region") << *region;
    a << QStringLiteral("--han-family-mode") << c.hanFamilyMode;
    if (!c.languages.isEmpty())
        a << QStringLiteral("--languages") << c.languages.join(QLatin1Char(','));
    if (!c.albumProtectionEnabled)
        add("--disable-album-protection");
    if (c.relaxTrackNumber)
        add("--relax-track-number");
    if (c.relaxDiscNumber)
        add("--relax-disc-number");
    if (c.enhancedMode)
        add("--use-isrc");
    if (c.inputPersistentIDs.size() <= InputPIDArgumentLimit)
        for (const QString& id : c.inputPersistentIDs)
            a << QStringLiteral("--persistent-id") << id;
    for (const QString& id : c.inputTrackIDs)
        a << QStringLiteral("--track-id") << id;
    for (const QString& url : c.inputStoreURLs)
        a << QStringLiteral("--input-store-url") << url;
    if (c.inputNativeAlbumDrop)
        add("--native-music-album-drop");
    if (!c.storeURL.isEmpty() && !c.allLibrary)
        a << QStringLiteral("--store-url") << c.storeURL;
    add("--use-backend-v2-search");
    a << QStringLiteral("--sort-metadata-mode") << c.sortMetadataMode;
    if (c.fillMissingSortFields)
        add("--fill-missing-sort-fields");
    return a;
}

RunInvocationResult buildRunInvocation(const RunConfig& config, const RunInvocationContext& context)
{
    RunInvocationResult result;
    RunInvocation invocation;
    auto write = context.writePrivateFile ? context.writePrivateFile : writePrivateFileAtomically;
    const QString folder = context.temporaryDirectory + QLatin1Char('/');

    QString exclusionsFile;
    if (!config.inputExcludedPIDs.isEmpty()) {
        const QString path = folder + QStringLiteral("Sorvi-drop-exclusions-") + upperUuid() + QStringLiteral(".json");
        QString error;
        if (!write(path, compactJsonArray(config.inputExcludedPIDs), &error)) {
            result.errorLine = QStringLiteral("ERROR: Could not prepare drop queue exclusions: ") + error;
            return result;
        }
        exclusionsFile = path;
        invocation.temporaryFiles.append(path);
    }

    QString inputPIDsFile;
    if (config.inputPersistentIDs.size() > InputPIDArgumentLimit) {
        const QString path = folder + QStringLiteral("Sorvi-input-pids-") + upperUuid() + QStringLiteral(".json");
        QString error;
        if (!write(path, compactJsonArray(config.inputPersistentIDs), &error)) {
            removeFiles(invocation.temporaryFiles);
            result.errorLine = QStringLiteral("ERROR: Could not prepare input tracks: ") + error;
            return result;
        }
        inputPIDsFile = path;
        invocation.temporaryFiles.append(path);
    }

    invocation.snapshotPath = folder + QStringLiteral("Sorvi-run-snapshot-") + upperUuid() + QStringLiteral(".txt");

    const QString supervisor
        = context.runnerScriptPath.section(QLatin1Char('/'), 0, -2, QString::SectionIncludeTrailingSep)
        + QStringLiteral("runner_lifecycle.py");
    invocation.program = context.interpreterPath;
    invocation.arguments << supervisor << QString::number(context.applicationPid) << context.runnerScriptPath;
    invocation.arguments << runOptionArguments(config, exclusionsFile, inputPIDsFile);

    // Built from nothing: the runner sees none of the application's variables.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    env.insert(QStringLiteral("SORVIM_PRODUCER_VERSION"), context.producerVersion);
    env.insert(QStringLiteral("SORVIM_PRODUCER_BUILD"), QString::number(context.producerBuild));
    env.insert(QStringLiteral("SORVIM_UI_LANGUAGE"), context.uiLanguage);
    env.insert(QStringLiteral("SORVIM_RUN_ID"), context.runId);
    env.insert(QStringLiteral("SORVIM_LIBRARY_SNAPSHOT_OUTPUT"), invocation.snapshotPath);
    if (context.runSummaryPath)
        env.insert(QStringLiteral("SORVIM_RUN_SUMMARY_OUTPUT"), *context.runSummaryPath);
    if (config.applyChanges) {
        env.insert(QStringLiteral("SORVIM_ROLLBACK_OPERATION_ID"), QStringLiteral("gui_run:") + context.runId);
        env.insert(QStringLiteral("SORVIM_ROLLBACK_ACTION"), QStringLiteral("gui_run_apply"));
    }
    if (config.enhancedMode) {
        env.insert(QStringLiteral("SORVIM_ISRC_BACKEND_URL"), context.serviceBaseURL);
        if (context.developerToken) {
            // The runner may print it back; no log or echo keeps it.
            AppLog::addSecret(*context.developerToken);
            env.insert(QStringLiteral("SORVIM_APPLE_DEVELOPER_TOKEN"), *context.developerToken);
        }
        if (context.experienceReports)
            env.insert(QStringLiteral("SORVI_EXPERIENCE_REPORTS"), QStringLiteral("1"));
    }
    invocation.environment = env;
    result.invocation = std::move(invocation);
    return result;
}

} // namespace sorvi
