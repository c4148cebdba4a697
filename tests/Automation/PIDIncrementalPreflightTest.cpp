#include "Automation/PIDIncrementalPreflight.h"
#include "Common/DomainError.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace sorvi;

namespace {

const QDateTime observed(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

struct PreflightFixture : ::testing::Test
{
    QTemporaryDir folder;
    QString stateFile = folder.filePath(QStringLiteral("pid_incremental_state_traditional.json"));
    bool musicRunning = true;
    int reads = 0;
    std::function<LibraryTrackCount()> library = [] { return LibraryTrackCount{}; };

    PIDIncrementalWatcherDecision check()
    {
        PIDIncrementalPreflightInputs inputs;
        inputs.isMusicAppRunning = [this] { return musicRunning; };
        inputs.readLibrary = [this] {
            ++reads;
            return library();
        };
        inputs.stateFile = stateFile;
        inputs.now = observed;
        return pidIncrementalPreflight(inputs);
    }

    void libraryHolds(QStringList ids)
    {
        library = [ids] { return LibraryTrackCount{ids.size(), ids}; };
    }

    void store(QStringList known, QStringList pending, QMap<QString, PIDIncrementalRetryState> retry = {})
    {
        PIDIncrementalStatePayload payload;
        payload.version = 2;
        payload.knownPIDs = std::move(known);
        payload.pendingPIDs = std::move(pending);
        payload.retryStates = std::move(retry);
        PIDIncrementalState::save(payload, stateFile);
    }
};

} // namespace

TEST_F(PreflightFixture, AClosedMusicAppIsNotReadAndNothingIsWritten)
{
    musicRunning = false;
    EXPECT_EQ(check(),
        PIDIncrementalWatcherDecision::skip(
            QStringLiteral("[LibraryChangeMonitor] Music.app is closed; deferring the background PID check.")));
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(QFile::exists(stateFile));
}

TEST_F(PreflightFixture, FailedAndEmptyReadsSkipAndKeepTheKnownIDs)
{
    store({QStringLiteral("A1")}, {});
    library = []() -> LibraryTrackCount { throw DomainError(QStringLiteral("d"), 2, QStringLiteral("read broke")); };
    const auto failed = check();
    EXPECT_EQ(failed.kind, PIDIncrementalWatcherDecision::Kind::skip);
    EXPECT_TRUE(failed.message.endsWith(QStringLiteral("no new PID could be confirmed. read broke")));

    // An empty answer is far likelier an unready app than an emptied
    // library: forgetting every ID would turn the next read into a full run.
    libraryHolds({});
    const auto empty = check();
    EXPECT_TRUE(empty.message.contains(QStringLiteral("PID incremental preflight failed")));
    EXPECT_EQ(PIDIncrementalState::decodePayload(stateFile)->knownPIDs, QStringList{QStringLiteral("A1")});
}

TEST_F(PreflightFixture, TheFirstCheckWritesABaselineAndStartsNoRun)
{
    libraryHolds({QStringLiteral(" A1 "), QStringLiteral("B2"), QStringLiteral("A1"), QString()});
    EXPECT_EQ(check(),
        PIDIncrementalWatcherDecision::skip(
            QStringLiteral("[LibraryChangeMonitor] Initialized the PID baseline without starting an auto run.")));
    const auto state = PIDIncrementalState::decodePayload(stateFile);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->knownPIDs, (QStringList{QStringLiteral("A1"), QStringLiteral("B2")}));
    EXPECT_EQ(state->lastObservedAt, QStringLiteral("2026-03-01T08:00:00Z"));
}

TEST_F(PreflightFixture, ANewIDAsksForARunAndLeavesTheStateToTheRunner)
{
    store({QStringLiteral("A1")}, {});
    const QByteArray before = [&] {
        QFile file(stateFile);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    libraryHolds({QStringLiteral("A1"), QStringLiteral("C3")});
    EXPECT_EQ(check(), PIDIncrementalWatcherDecision::run());
    QFile file(stateFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(PreflightFixture, NoNewIDRefreshesKnownAndPendingIDs)
{
    PIDIncrementalRetryState retry;
    retry.attemptCount = 2;
    retry.nextRetryAt = QStringLiteral("2026-03-02T00:00:00Z");
    retry.reason = QStringLiteral("lookup_failed");
    store({QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("C3")},
        {QStringLiteral("C3"), QStringLiteral("B2"), QStringLiteral("GONE")},
        {{QStringLiteral("C3"), retry}, {QStringLiteral("GONE"), retry}});
    libraryHolds({QStringLiteral("B2"), QStringLiteral("C3")});

    EXPECT_EQ(check().message,
        QStringLiteral("[LibraryChangeMonitor] Skipping incremental auto run because the PID "
                       "diff contains no new tracks; retained 2 pending track(s)."));
    const auto state = PIDIncrementalState::decodePayload(stateFile);
    ASSERT_TRUE(state);
    // The store keeps pending IDs in their order and lists them last among the known ones.
    EXPECT_EQ(state->knownPIDs, (QStringList{QStringLiteral("C3"), QStringLiteral("B2")}));
    EXPECT_EQ(state->pendingPIDs, (QStringList{QStringLiteral("C3"), QStringLiteral("B2")}));
    EXPECT_EQ(state->retryStates.value(QStringLiteral("C3")), retry);
    EXPECT_EQ(state->retryStates.value(QStringLiteral("B2")).reason, QStringLiteral("legacy_pending_migration"));
    EXPECT_FALSE(state->retryStates.contains(QStringLiteral("GONE")));
}

TEST_F(PreflightFixture, AStateWriteNeverRacesARunThatHasStarted)
{
    store({QStringLiteral("A1")}, {});
    library = [] {
        // The run starts while the library is being read.
        std::lock_guard guard(PIDIncrementalState::stateFileMutex());
        PIDIncrementalState::setRunnerUsingStateFile(true);
        return LibraryTrackCount{1, {QStringLiteral("A1")}};
    };
    check();
    {
        std::lock_guard guard(PIDIncrementalState::stateFileMutex());
        PIDIncrementalState::setRunnerUsingStateFile(false);
    }
    EXPECT_EQ(PIDIncrementalState::decodePayload(stateFile)->lastObservedAt, QString());
}

TEST(PIDRetryTimer, DueTimesAndSpacingGiveTheTimerPlan)
{
    const QDateTime now(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    struct Case
    {
        const char* name;
        QDateTime due;
        std::optional<QDateTime> lastRun;
        qint64 delayMs;
        qint64 toleranceMs;
    };
    const Case cases[] = {
        {"an hour ahead", now.addSecs(3600), std::nullopt, 3600 * 1000, 180 * 1000},
        {"already due", now.addSecs(-50), std::nullopt, 1000, 5000},
        {"due, last retry run 100 s ago", now.addSecs(-50), now.addSecs(-100), 200 * 1000, 10 * 1000},
        {"due in 30 s, last retry run 10 s ago", now.addSecs(30), now.addSecs(-10), 290 * 1000, 14500},
        {"days ahead", now.addDays(3), std::nullopt, 3 * 86400 * 1000LL, 300 * 1000},
    };
    for (const Case& c : cases) {
        const PIDRetryTimerPlan plan = planPIDRetryTimer(c.due, now, c.lastRun);
        EXPECT_EQ(plan.delayMs, c.delayMs) << c.name;
        EXPECT_EQ(plan.toleranceMs, c.toleranceMs) << c.name;
    }
}

TEST(PIDRetryTimer, TheEarliestDueTimeTreatsMissingOrBrokenTimesAsDue)
{
    PIDIncrementalStatePayload payload;
    EXPECT_FALSE(earliestPIDRetryDate(payload));

    PIDIncrementalRetryState later;
    later.nextRetryAt = QStringLiteral(" 2026-05-01T10:00:00Z\n");
    PIDIncrementalRetryState sooner;
    sooner.nextRetryAt = QStringLiteral("2026-04-01T10:00:00Z");
    payload.pendingPIDs = {QStringLiteral("A"), QStringLiteral("B")};
    payload.retryStates = {{QStringLiteral("A"), later}, {QStringLiteral("B"), sooner}};
    EXPECT_EQ(earliestPIDRetryDate(payload), QDateTime(QDate(2026, 4, 1), QTime(10, 0), Qt::UTC));

    // An offset is a zone of its own.
    PIDIncrementalRetryState offset;
    offset.nextRetryAt = QStringLiteral("2026-04-01T11:00:00+02:00");
    payload.retryStates.insert(QStringLiteral("B"), offset);
    EXPECT_EQ(earliestPIDRetryDate(payload), QDateTime(QDate(2026, 4, 1), QTime(9, 0), Qt::UTC));

    // Not internet dates and times: no zone, a blank for "T", a date alone,
    // a day that does not exist.
    for (const QString& broken : {QString(), QStringLiteral("tomorrow"), QStringLiteral("2026-04-01T10:00:00"),
             QStringLiteral("2026-04-01 10:00:00Z"), QStringLiteral("2026-04-01"),
             QStringLiteral("2026-02-30T10:00:00Z")}) {
        PIDIncrementalRetryState state;
        state.nextRetryAt = broken;
        payload.retryStates.insert(QStringLiteral("B"), state);
        EXPECT_LT(*earliestPIDRetryDate(payload), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC))
            << broken.toStdString();
    }
    payload.retryStates.remove(QStringLiteral("B"));
    EXPECT_LT(*earliestPIDRetryDate(payload), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC));
}
