// The shared configuration builder and the command line it leads to.
#include "Runner/RunConfig.h"
#include "Common/SettingDefaults.h"
#include "Runner/RunInvocation.h"
#include "Runner/RunnerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// One store is rewritten in stages and makeRunConfig is called again after each. The two search
// limits are never written here, so the expected 6 and 4 are defaults.
TEST(RunConfigBuilder, ReadsTheStoredSettings)
{
    test::ScopedUserDefaults d;
    auto& s = d.defaults();
    s.set("applyChanges", false);
    s.set("scheduleApplyChanges", true);
    s.set("autoThreads", false);
    // With autoThreads off, the stored 0 is raised to 1. The same 0 is still stored when
    // autoThreads goes on below, and the result is then 0.
    s.set("threads", 0);
    s.set("fixJapanese", false);
    s.set("fixKorean", false);
    s.set("fixHanFamily", false);
    // No key written here names zh-hant or zh-hant-tw, yet both are expected next to zh-hans and
    // de. They hang on the two enabled switches: once just those are turned off at the end, none
    // of the four codes is left.
    s.set("fixZhHans", true);
    s.set("fixGermanDE", true);
    s.set("ignoreCache", false);
    s.set("incrementalDiscoveryMode", "persistent_id");

    const RunConfig manual = makeRunConfig(s);
    EXPECT_FALSE(manual.applyChanges);
    EXPECT_EQ(manual.threads, 1) << "a stored thread count is at least one";
    EXPECT_EQ(manual.languages, (QStringList{"zh-hant", "zh-hant-tw", "zh-hans", "de"}));
    EXPECT_EQ(manual.searchLimit, 6);
    EXPECT_EQ(manual.searchExpandLimit, 4);
    EXPECT_TRUE(manual.albumProtectionEnabled);
    EXPECT_EQ(manual.incrementalDiscoveryMode, IncrementalDiscoveryMode::persistentId);

    // The two apply switches are stored with opposite values, so reading the manual key for a
    // scheduled request would fail the check.
    RunConfigRequest scheduled;
    scheduled.scheduled = true;
    scheduled.allLibrary = true;
    EXPECT_TRUE(makeRunConfig(s, scheduled).applyChanges);
    EXPECT_TRUE(makeRunConfig(s, scheduled).allLibrary);

    s.set("autoThreads", true);
    s.set("ignoreCache", true);
    s.set("forceTargetRegionEnabled", true);
    // Padding, upper case and an unknown code at once: " XX " ends as jp. The forced region also
    // replaces the language list, although zh-hans and de are still switched on.
    s.set("forceTargetRegionCode", " XX ");
    const RunConfig forced = makeRunConfig(s);
    EXPECT_EQ(forced.threads, 0);
    EXPECT_EQ(forced.forceTargetRegionCode, QStringLiteral("jp"));
    EXPECT_EQ(forced.languages, QStringList{"jp"});
    EXPECT_EQ(forced.incrementalDiscoveryMode, IncrementalDiscoveryMode::off) << "no discovery while bypassing";

    // The code " XX " stays stored, but its switch is off, so the jp expected below is the
    // fallback for an empty language list and not the forced region.
    s.set("forceTargetRegionEnabled", false);
    for (const char* key : {"fixZhHans", "fixGermanDE"})
        s.set(key, false);
    EXPECT_EQ(makeRunConfig(s).languages, QStringList{"jp"}) << "none enabled";
}

// Fills in the two modes whose options the first case expects. The rest keeps RunConfig's own
// initial values, which supply the 0.1 and 0.4 delays and the limits 6 and 4 in that case.
RunConfig base()
{
    RunConfig c;
    c.hanFamilyMode = QStringLiteral("smart");
    c.sortMetadataMode = QStringLiteral("original_language");
    return c;
}

TEST(RunInvocationArguments, OptionsAppearByTheirConditions)
{
    struct Case
    {
        const char* name;
        // Applied to a fresh base() each time, so one case cannot leak its changes into the next.
        std::function<void(RunConfig&)> change;
        QStringList present;
        QStringList absent;
    };
    // Zero and negative limits are not treated alike: searchLimit 0 drops its option,
    // searchExpandLimit 0 is still passed as 0, and it takes -1 to drop that one. An unknown
    // region such as xx is left out here, whereas makeRunConfig turns it into jp. Verbose brings
    // the diagnose options in a dry run, but not together with applyChanges.
    const Case cases[] = {
        {"empty inputs", [](RunConfig&) {},
            {"--min-delay", "0.1", "--max-delay", "0.4", "--search-limit", "6", "--search-expand-limit", "4",
                "--han-family-mode", "--use-backend-v2-search", "--sort-metadata-mode"},
            {"--persistent-id", "--store-url", "--threads", "--lang-detect", "--all", "--no-delay"}},
        {"zero limits", [](RunConfig& c) { c.searchLimit = 0, c.searchExpandLimit = 0, c.threads = 0; },
            {"--search-expand-limit", "0"}, {"--search-limit", "--threads"}},
        {"negative expand limit", [](RunConfig& c) { c.searchExpandLimit = -1; }, {}, {"--search-expand-limit"}},
        {"lang detect case", [](RunConfig& c) { c.langDetectMode = QStringLiteral("Auto"); }, {"--lang-detect", "Auto"},
            {}},
        {"region normalised", [](RunConfig& c) { c.forceTargetRegionCode = QStringLiteral(" JP "); },
            {"--force-target-region", "jp"}, {}},
        {"unknown region", [](RunConfig& c) { c.forceTargetRegionCode = QStringLiteral("xx"); }, {},
            {"--force-target-region"}},
        {"verbose dry run of tracks", [](RunConfig& c) { c.verbose = true; },
            {"--diagnose-targets", "--diagnose-limit", "10", "--diagnose-background"}, {}},
        {"verbose write run", [](RunConfig& c) { c.verbose = true, c.applyChanges = true; }, {"--apply"},
            {"--diagnose-targets"}},
        {"library without discovery", [](RunConfig& c) { c.allLibrary = true, c.storeURL = QStringLiteral("u"); },
            {"--all"}, {"--scan-new-only", "--incremental-discovery", "--store-url"}},
        {"library with discovery",
            [](RunConfig& c) {
                // Both settings are needed for --scan-new-only: the case before has allLibrary
                // alone and must not get it. That case also shows the store URL being dropped for
                // a whole-library run.
                c.allLibrary = true, c.incrementalDiscoveryMode = IncrementalDiscoveryMode::persistentId;
            },
            {"--scan-new-only", "--incremental-discovery", "persistent_id"}, {}},
        {"legacy history needs ignore cache", [](RunConfig& c) { c.allowLegacyHistoryInput = true; }, {},
            {"--allow-legacy-history-input"}},
        {"legacy history", [](RunConfig& c) { c.allowLegacyHistoryInput = true, c.ignoreCache = true; },
            {"--ignore-cache", "--allow-legacy-history-input"}, {}},
        {"negated switches",
            [](RunConfig& c) {
                c.hanFallbackScriptConversion = false, c.strictIdMatch = false, c.skipLocalUploadedTracks = false,
                c.albumProtectionEnabled = false, c.noDelay = true;
            },
            {"--no-han-fallback-script-conversion", "--no-strict-id-match", "--no-skip-local-uploaded-tracks",
                "--disable-album-protection", "--no-delay"},
            {"--min-delay"}},
        {"delays keep a fraction digit", [](RunConfig& c) { c.minDelay = 2, c.maxDelay = 0.30000000000000004; },
            {"2.0", "0.30000000000000004"}, {}},
    };
    for (const auto& c : cases) {
        RunConfig config = base();
        c.change(config);
        const QStringList args = runOptionArguments(config);
        for (const QString& p : c.present)
            EXPECT_TRUE(args.contains(p)) << c.name << ": " << p.toStdString();
        for (const QString& a : c.absent)
            EXPECT_FALSE(args.contains(a)) << c.name << ": " << a.toStdString();
    }
}

TEST(RunInvocationArguments, TwoHundredIDsAreArgumentsAndMoreGoToAPrivateFile)
{
    QTemporaryDir tmp;
    RunInvocationContext context;
    context.interpreterPath = QStringLiteral("/usr/bin/python3");
    context.runnerScriptPath = QStringLiteral("/res/sorvim.py");
    context.runId = QStringLiteral("abc");
    context.temporaryDirectory = tmp.path();
    RunConfig config = base();
    for (int i = 0; i < 200; ++i)
        config.inputPersistentIDs.append(QString::number(i));
    auto built = buildRunInvocation(config, context);
    ASSERT_TRUE(built.invocation);
    EXPECT_EQ(built.invocation->arguments.count(QStringLiteral("--persistent-id")), 200);
    EXPECT_TRUE(built.invocation->temporaryFiles.isEmpty());
    // The lifecycle script is looked up beside the runner script and comes first; the
    // application's process ID and the runner script follow as its arguments.
    EXPECT_EQ(built.invocation->arguments.mid(0, 3),
        (QStringList{"/res/runner_lifecycle.py", QString::number(context.applicationPid), "/res/sorvim.py"}));

    // The loop gave IDs 0 to 199, so this is the 201st and moves the whole list into a file; no ID
    // stays behind as an argument. The single excluded ID gets a file as well, and that one comes
    // first, which is why the input file is looked up at index 1.
    config.inputPersistentIDs.append(QStringLiteral("200"));
    config.inputExcludedPIDs = {QStringLiteral("X")};
    built = buildRunInvocation(config, context);
    ASSERT_TRUE(built.invocation);
    EXPECT_EQ(built.invocation->arguments.count(QStringLiteral("--persistent-id")), 0);
    ASSERT_EQ(built.invocation->temporaryFiles.size(), 2);
    const QString pidsFile = built.invocation->temporaryFiles[1];
    EXPECT_TRUE(QFileInfo(pidsFile).fileName().startsWith(QLatin1String("Sorvi-input-pids-")));
    QFile file(pidsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).array().size(), 201);
    // Qt gives each class of user one hex digit, so 0x0077 covers read, write and execute for
    // group and others and leaves out the owner's digits.
    EXPECT_EQ(QFile::permissions(pidsFile) & 0x0077, 0) << "nobody but the owner may read it";
    removeFiles(built.invocation->temporaryFiles);

    // The second file fails: the first one is removed again.
    int writes = 0;
    // The counter lets the first write through to the real function and fails the second without
    // touching the disk or setting an error text, so the expectation stops at the fixed start of
    // the message.
    context.writePrivateFile = [&writes](const QString& path, const QByteArray& data, QString* error) {
        return ++writes == 1 && writePrivateFileAtomically(path, data, error);
    };
    built = buildRunInvocation(config, context);
    EXPECT_FALSE(built.invocation);
    EXPECT_TRUE(built.errorLine.startsWith(QLatin1String("ERROR: Could not prepare input tracks: ")));
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files).isEmpty());
}

TEST(RunInvocationEnvironment, HoldsOnlyTheListedVariables)
{
    RunInvocationContext context;
    context.runId = QStringLiteral("id");
    context.temporaryDirectory = QStringLiteral("/tmp");
    context.developerToken = QStringLiteral("tok");
    context.experienceReports = true;
    RunConfig config = base();
    auto keys = [&] {
        QStringList k = buildRunInvocation(config, context).invocation->environment.keys();
        k.sort();
        return k;
    };
    // Has to be written in sorted order to match keys(). By character code M comes before the
    // underscore, so SORVIM_ names precede SORVI_ ones.
    const QStringList always{"PYTHONDONTWRITEBYTECODE", "PYTHONIOENCODING", "PYTHONUNBUFFERED",
        "SORVIM_LIBRARY_SNAPSHOT_OUTPUT", "SORVIM_PRODUCER_BUILD", "SORVIM_PRODUCER_VERSION", "SORVIM_RUN_ID",
        "SORVIM_UI_LANGUAGE"};
    EXPECT_EQ(keys(), always) << "a plain dry run passes no token, even when one is known";
    // The flags and the summary path change together, so the second comparison shows what the full
    // set holds, not which change brings which key.
    config.enhancedMode = true;
    config.applyChanges = true;
    context.runSummaryPath = QStringLiteral("/logs/sorvi_id.summary.json");
    QStringList all = always;
    all << "SORVIM_APPLE_DEVELOPER_TOKEN"
        << "SORVIM_ISRC_BACKEND_URL"
        << "SORVIM_ROLLBACK_ACTION"
        << "SORVIM_ROLLBACK_OPERATION_ID"
        << "SORVIM_RUN_SUMMARY_OUTPUT"
        << "SORVI_EXPERIENCE_REPORTS";
    all.sort();
    EXPECT_EQ(keys(), all);
}

} // namespace
} // namespace sorvi
