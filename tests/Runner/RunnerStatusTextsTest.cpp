// Status and preparation texts from the runner's published state, and the
// fixed number format of the remaining-time sample line.
#include "Runner/RunnerStatusTexts.h"
#include "Runner/RunRemainingTime.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using Status = RunnerTextState::Status;
using Phase = LibraryPreparationProgress::Phase;
using Stage = BatchResolveProgress::Stage;

const QDateTime Now(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

RunnerTextState running(int current = 0)
{
    RunnerTextState s;
    s.isRunning = true;
    s.status = Status::running;
    s.current = current;
    s.currentAdvancedAt = Now;
    s.now = Now;
    return s;
}

BatchResolveProgress batch(Stage stage, int done, int total, int elapsed)
{
    return {QStringLiteral("b1"), stage, done, total, elapsed};
}

RunConfig discoveryRun(bool allLibrary)
{
    RunConfig c;
    c.allLibrary = allLibrary;
    c.incrementalDiscoveryMode = IncrementalDiscoveryMode::persistentId;
    return c;
}

class LocaleGuard
{
public:
    explicit LocaleGuard(QLocale locale) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

TEST(RunnerStatusTexts, BatchElapsedDropsOnlyLeadingZeroUnits)
{
    const std::pair<qint64, const char*> cases[] = {
        {-5, "0s"},
        {0, "0s"},
        {59, "59s"},
        {60, "1m 0s"},
        {61, "1m 1s"},
        {3599, "59m 59s"},
        {3600, "1h 0m"},
        {3660, "1h 1m"},
        {3601, "1h 0m"},
        {90000, "25h 0m"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(formatBatchElapsed(seconds), QLatin1String(expected)) << seconds;
}

TEST(RunnerStatusTexts, StatusLine)
{
    struct Case
    {
        const char* name;
        std::function<void(RunnerTextState&)> setUp;
        QString expected;
    };
    const QList<Case> cases = {
        {"album finalisation", [](RunnerTextState& s) { s.isFinalizing = true; }, "Regrouping albums…"},
        {"idle", [](RunnerTextState& s) { s.status = Status::idle; }, "Idle"},
        {"paused", [](RunnerTextState& s) { s.status = Status::paused; }, "Paused"},
        {"stopping", [](RunnerTextState& s) { s.status = Status::stopping; }, "Stopping…"},
        {"done 0 keeps a last error to itself",
            [](RunnerTextState& s) {
                s.status = Status::done;
                s.lastError = QStringLiteral("noise");
            },
            "Finished with exit code 0"},
        {"done 2 with its error",
            [](RunnerTextState& s) {
                s.status = Status::done;
                s.exitCode = 2;
                s.lastError = QStringLiteral("boom");
            },
            "Finished with exit code 2: boom"},
        {"done 2 after the user's stop",
            [](RunnerTextState& s) {
                s.status = Status::done;
                s.exitCode = 2;
                s.stoppedByUser = true;
                s.lastError = QStringLiteral("KeyboardInterrupt");
            },
            "Stopped"},
        {"waiting for the library sync before the first track",
            [](RunnerTextState& s) { s.preparationState = RunnerPreparationState::waitingForMusicSync; },
            "Waiting for the music library to sync…"},
        {"running", [](RunnerTextState&) {}, "Running…"},
        {"count stalled 19 s",
            [](RunnerTextState& s) {
                s.current = 4;
                s.currentAdvancedAt = Now.addSecs(-19);
                s.batchResolveProgress = batch(Stage::tracks, 3, 10, 75);
            },
            "Running…"},
        {"count stalled 20 s: the batch says what is going on",
            [](RunnerTextState& s) {
                s.current = 4;
                s.currentAdvancedAt = Now.addSecs(-20);
                s.batchResolveProgress = batch(Stage::tracks, 3, 10, 75);
            },
            "Running… · 3 of 10 tracks resolved · 1m 15s"},
        {"stalled with a finished tracks batch",
            [](RunnerTextState& s) {
                s.current = 4;
                s.currentAdvancedAt = Now.addSecs(-60);
                s.batchResolveProgress = batch(Stage::tracks, 10, 10, 75);
            },
            "Running…"},
        {"stalled with a network wait 12.2 s away",
            [](RunnerTextState& s) {
                s.current = 4;
                s.currentAdvancedAt = Now.addSecs(-60);
                s.batchResolveProgress = batch(Stage::catalog, 10, 10, 3700);
                s.networkWaitUntil = Now.addMSecs(12200);
            },
            "Running… · Looking up 10 tracks with the backend · 1h 1m · Catalogue rate limit, resuming in 13 s"},
        {"a network wait 0.5 s away adds nothing",
            [](RunnerTextState& s) {
                s.current = 4;
                s.currentAdvancedAt = Now.addSecs(-60);
                s.batchResolveProgress = batch(Stage::catalog, 1, 10, 5);
                s.networkWaitUntil = Now.addMSecs(500);
            },
            "Running… · Looking up 10 tracks with the backend · 5s"},
    };
    for (const auto& c : cases) {
        RunnerTextState s = running();
        c.setUp(s);
        EXPECT_EQ(runnerStatusText(s), c.expected) << c.name;
    }
}

TEST(RunnerStatusTexts, PreparationTexts)
{
    struct Case
    {
        const char* name;
        std::function<void(RunnerTextState&)> setUp;
        QString longText;
        QString shortText;
    };
    auto library = [](Phase phase, int c, int t) {
        return [=](RunnerTextState& s) { s.libraryPreparationProgress = LibraryPreparationProgress{phase, c, t}; };
    };
    const QList<Case> cases = {
        {"preparing", [](RunnerTextState&) {}, "Preparing…", "Preparing"},
        {"whole-library discovery checks for new tracks",
            [](RunnerTextState& s) { s.lastRunConfig = discoveryRun(true); }, "Checking for new tracks…",
            "Checking for new tracks…"},
        {"still checking while verifying the snapshot",
            [](RunnerTextState& s) {
                s.lastRunConfig = discoveryRun(true);
                s.libraryPreparationProgress = LibraryPreparationProgress{Phase::verify_snapshot, 2, 9};
            },
            "Checking for new tracks…", "Checking for new tracks…"},
        {"past the snapshot: the phase's text",
            [](RunnerTextState& s) {
                s.lastRunConfig = discoveryRun(true);
                s.libraryPreparationProgress = LibraryPreparationProgress{Phase::tracks, 2, 9};
            },
            "Reading library: 2/9", "Reading library: 2/9"},
        {"a selection run never checks", [](RunnerTextState& s) { s.lastRunConfig = discoveryRun(false); },
            "Preparing…", "Preparing"},
        {"snapshot without a total", library(Phase::snapshot, 0, 0), "Preparing…", "Preparing…"},
        {"snapshot", library(Phase::snapshot, 1234, 5000), "Reading library IDs: 1234/5000",
            "Reading library IDs: 1234/5000"},
        {"verifying", library(Phase::verify_snapshot, 3, 4), "Verifying library IDs: 3/4",
            "Verifying library IDs: 3/4"},
        {"tracks without a total", library(Phase::tracks, 0, 0), "Reading library: 0/0", "Reading library: 0/0"},
        {"albums", library(Phase::albums, 0, 0), "Finding tracks from the same albums…",
            "Finding tracks from the same albums…"},
        {"siblings", library(Phase::siblings, 5, 6), "Reading album tracks: 5/6", "Reading album tracks: 5/6"},
        {"ready", library(Phase::ready, 5, 6), "Preparing…", "Preparing"},
        {"waiting for sync",
            [](RunnerTextState& s) { s.preparationState = RunnerPreparationState::waitingForMusicSync; },
            "Waiting for the music library to sync…", "Waiting for sync"},
        {"resolving a batch without progress",
            [](RunnerTextState& s) { s.preparationState = RunnerPreparationState::resolvingCatalogBatch; },
            "Resolving the current batch through the backend…", "Resolving batch"},
        {"resolving a tracks batch",
            [](RunnerTextState& s) {
                s.preparationState = RunnerPreparationState::resolvingCatalogBatch;
                s.batchResolveProgress = batch(Stage::tracks, 3, 10, 59);
            },
            "Resolving the current batch through the backend… 3 of 10 tracks resolved · 59s", "Resolving batch 3/10"},
        {"resolving a catalogue batch",
            [](RunnerTextState& s) {
                s.preparationState = RunnerPreparationState::resolvingCatalogBatch;
                s.batchResolveProgress = batch(Stage::catalog, 0, 40, 120);
            },
            "Resolving the current batch through the backend… Looking up 40 tracks with the backend · 2m 0s",
            "Resolving batch · 2m 0s"},
    };
    for (const auto& c : cases) {
        RunnerTextState s = running();
        c.setUp(s);
        EXPECT_EQ(runnerPreparationStatusText(s), c.longText) << c.name;
        EXPECT_EQ(runnerPreparationProgressText(s), c.shortText) << c.name;
    }
}

TEST(RunnerStatusTexts, NumbersIgnoreTheUsersLocale)
{
    LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
    RunnerTextState s = running();
    s.libraryPreparationProgress = LibraryPreparationProgress{Phase::snapshot, 12345, 67890};
    EXPECT_EQ(runnerPreparationProgressText(s), QStringLiteral("Reading library IDs: 12345/67890"));
    EXPECT_EQ(RunRemainingTime::sampleLine(12.34, 3, 10, 1234.56, 2, QStringLiteral("< 1")),
        QStringLiteral("ETA_SAMPLE|elapsed=12.3|completed=3|total=10|remaining=1234.6|writes=2|display=< 1"));
}

} // namespace
} // namespace sorvi
