#include "Runner/RunConfig.h"

#include "Common/ScheduleTypes.h"
#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace sorvi {

QString normalizedSortMetadataMode(const QString& stored)
{
    QString mode = stored.trimmed().toLower();
    mode.replace(QLatin1Char('-'), QLatin1Char('_'));
    return mode == QLatin1String("preserve_original") ? mode : QStringLiteral("original_language");
}

QStringList configuredRunLanguages(const platform::UserDefaults& defaults)
{
    namespace K = SettingKey;
    auto on = [&](const char* key) { return boundBool(defaults, QString::fromLatin1(key)); };
    QStringList languages;
    auto add = [&](const char* code) {
        const QString value = QString::fromLatin1(code);
        if (!languages.contains(value))
            languages.append(value);
    };
    if (on(K::fixJapanese))
        add("jp");
    if (on(K::fixKorean))
        add("kr");
    if (on(K::fixHanFamily) || on(K::fixZhHant) || on(K::fixZhHantTW) || on(K::fixZhHans)) {
        add("zh-hant");
        add("zh-hant-tw");
        add("zh-hans");
    }
    if (on(K::fixThai))
        add("th");
    if (on(K::fixEnglishUS))
        add("us");
    if (on(K::fixEnglishGB))
        add("gb");
    if (on(K::fixGermanDE))
        add("de");
    if (on(K::fixFrenchFR))
        add("fr");
    if (on(K::fixSpanishES))
        add("es");
    if (languages.isEmpty())
        languages.append(QStringLiteral("jp"));
    return languages;
}

RunConfig makeRunConfig(const platform::UserDefaults& defaults, const RunConfigRequest& request)
{
    namespace K = SettingKey;
    auto key = [](const char* name) { return QString::fromLatin1(name); };
    auto flag = [&](const char* name) { return boundBool(defaults, key(name)); };

    RunConfig config;
    config.applyChanges = request.scheduled ? flag(K::scheduleApplyChanges) : flag(K::applyChanges);
    config.allLibrary = request.allLibrary.value_or(flag(K::allLibrary));
    config.verbose = flag(K::verbose);
    config.ignoreCache = flag(K::ignoreCache);
    config.minDelay = boundDouble(defaults, key(K::minDelay));
    config.maxDelay = boundDouble(defaults, key(K::maxDelay));
    config.noDelay = flag(K::noDelay);
    config.threads
        = flag(K::autoThreads) ? 0 : int(std::clamp<qint64>(boundInteger(defaults, key(K::threads)), 1, 1 << 16));
    config.langDetectMode = boundString(defaults, key(K::langDetectMode));
    config.hanFallbackScriptConversion = flag(K::hanFallbackScriptConversion);
    config.strictIdMatch = flag(K::strictIdMatch);
    config.skipLocalUploadedTracks = flag(K::skipLocalUploadedTracks);
    config.hanFamilyMode = storedHanFamilyModeRaw(defaults);
    config.enhancedMode = flag(K::enhancedMode);
    config.relaxTrackNumber = flag(K::relaxTrackNumber);
    config.relaxDiscNumber = flag(K::relaxDiscNumber);
    config.sortMetadataMode = normalizedSortMetadataMode(boundString(defaults, key(K::sortMetadataMode)));
    config.fillMissingSortFields = flag(K::fillMissingSortFields);

    config.searchLimit = 6;
    config.searchExpandLimit = 4;
    config.albumProtectionEnabled = true;
    config.clearCache = false;
    config.resetProgress = false;
    config.inputNativeAlbumDrop = false;
    config.allowLegacyHistoryInput = false;
    config.inputExcludedPIDs.clear();
    config.nativeDropGeneration.reset();
    config.cacheClearFullRescanToken.reset();

    // Read as loosely as the scheduler reads it: " Interval " is the interval mode.
    const auto scheduleMode = scheduleModeFromRawValue(boundString(defaults, key(K::scheduleMode)).trimmed().toLower());
    const bool incremental = incrementalDiscoveryEnabled(config.ignoreCache, flag(K::scheduleEnabled),
        scheduleMode.value_or(ScheduleMode::incrementalDiscovery),
        defaults.stringValue(key(K::incrementalDiscoveryMode)));
    config.incrementalDiscoveryMode
        = incremental ? IncrementalDiscoveryMode::persistentId : IncrementalDiscoveryMode::off;

    if (flag(K::forceTargetRegionEnabled)) {
        const QString code
            = normalizedTargetCode(defaults.stringValue(key(K::forceTargetRegionCode))).value_or(QStringLiteral("jp"));
        config.forceTargetRegionCode = code;
        config.languages = QStringList{code};
    } else {
        config.forceTargetRegionCode.reset();
        config.languages = configuredRunLanguages(defaults);
    }

    config.storeURL = request.inputs.storeURL;
    config.inputPersistentIDs = request.inputs.inputPersistentIDs;
    config.inputTrackIDs = request.inputs.inputTrackIDs;
    config.inputStoreURLs = request.inputs.inputStoreURLs;
    config.inputNativeAlbumDrop = request.inputs.inputNativeAlbumDrop;
    return config;
}

RunConfig makeRunConfig(const RunConfigRequest& request)
{
    return makeRunConfig(platform::UserDefaults::standard(), request);
}

} // namespace sorvi
