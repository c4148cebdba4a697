/*
 * Tests the hooks that sit between the run engine, the menu bar and an optional Home controller,
 * then the loader that turns journal entries into repair candidates. In the hooks tests, building
 * the hooks fills in callbacks on a fake engine; the tests fire those callbacks by hand and check
 * what comes out. Regroup requests are captured rather than carried out, so a test chooses when,
 * how often or whether each one is answered. The loader tests need no fixture: they replace each
 * read with a lambda and check which reads happen and what they pass on.
 */
#include "Home/HomeRunHooks.h"
#include "FakeHomeRunEngine.h"
#include "Home/ModificationHistory.h"
#include "support/RecordingReviewWindows.h"
#include "support/TestSupport.h"

#include "Common/MenuBarController.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::FakeHomeRunEngine;

struct RegroupCall
{
    QStringList ids;
    QString label;
    HomeRunHooks::RegroupCompletion done;
};

class HomeRunHooksTest : public ::testing::Test
{
protected:
    // Builds the hooks on first use, so a test can change the defaults beforehand. Later calls
    // return the same object.
    HomeRunHooks& hooks()
    {
        if (!m_hooks)
            m_hooks = std::make_unique<HomeRunHooks>(engine, menuBar, defaults.defaults(),
                [this](const QStringList& ids, const QString& label, HomeRunHooks::RegroupCompletion done) {
                    // The completion is stored, not called: the run stays unanswered until a test
                    // invokes `done`.
                    calls.append({ids, label, std::move(done)});
                });
        return *m_hooks;
    }

    test::ScopedUserDefaults defaults;
    FakeHomeRunEngine engine;
    MenuBarController menuBar;
    QList<RegroupCall> calls;
    // Declared last so that it is destroyed first, while the engine, menu bar, defaults and
    // `calls` handed to it or used by its lambda still exist.
    std::unique_ptr<HomeRunHooks> m_hooks;
};

TEST_F(HomeRunHooksTest, FinalizeWritesRegroupsAndAnswersOnce)
{
    // Called for its side effect: without it the engine's `finalize` would be unset, which the
    // next check guards against.
    hooks();
    ASSERT_TRUE(engine.finalize);
    QList<std::optional<QString>> answers;
    engine.finalize({QStringLiteral("00000000000000A1")}, [&](std::optional<QString> error) { answers << error; });
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].label, QStringLiteral("AutoAfterRun"));
    EXPECT_EQ(calls[0].ids, QStringList{QStringLiteral("00000000000000A1")});
    calls[0].done(QStringLiteral("regroup failed"));
    // A second, contradictory answer; only the first may get through, so the list stays at one
    // entry holding the error.
    calls[0].done(std::nullopt);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0], QStringLiteral("regroup failed"));

    // Nothing written: no regroup, an answer at once.
    engine.finalize({}, [&](std::optional<QString> error) { answers << error; });
    EXPECT_EQ(calls.size(), 1);
    ASSERT_EQ(answers.size(), 2);
    // An empty optional means the run finished without an error.
    EXPECT_FALSE(answers[1]);
}

TEST_F(HomeRunHooksTest, ARegroupThatNeverAnswersIsCutOff)
{
    // Far shorter than the 2000 ms wait below, so the cut-off has ample time to fire.
    hooks().setRegroupTimeoutMs(50);
    QList<std::optional<QString>> answers;
    engine.finalize({QStringLiteral("00000000000000A1")}, [&](std::optional<QString> error) { answers << error; });
    ASSERT_TRUE(test::waitUntil([&] { return !answers.isEmpty(); }, 2000));
    // The cut-off has to reach the engine as an error, not as success.
    ASSERT_TRUE(answers[0].has_value());
    // The late answer is dropped.
    calls[0].done(std::nullopt);
    // Gives an answer that was queued rather than delivered directly the chance to show up before
    // the count is checked.
    test::processEvents(20);
    EXPECT_EQ(answers.size(), 1);
}

TEST_F(HomeRunHooksTest, CompletionsReachOnlyAnOpenWindow)
{
    hooks();
    // No window: the engine's completion is harmless.
    ASSERT_TRUE(engine.completed);
    engine.completed(0, RunTrigger::scheduled, true);

    test::FakeSelection selection;
    test::RecordingReviewWindows windows;
    HomeServices services;
    QStringList shares;
    services.runShareDidFinish = [&](bool manual, bool) { shares << QStringLiteral("share manual=%1").arg(manual); };
    auto controller = std::make_unique<HomeController>(engine, defaults.defaults(), selection, windows, services);
    hooks().setHomeController(controller.get());
    engine.shareReport = true;
    engine.completed(0, RunTrigger::scheduled, false);
    // The scheduled trigger arrives as `manual` false, which `arg` formats as 0.
    EXPECT_EQ(shares, QStringList{QStringLiteral("share manual=0")});

    // Two separate cases: first the controller still exists but its window is closed, then it is
    // destroyed. The test never resets the pointer given to the hooks, so a completion must cope
    // with both, and the share count stays at 1.
    controller->windowClosed();
    engine.completed(0, RunTrigger::scheduled, false);
    controller.reset();
    engine.completed(0, RunTrigger::scheduled, false);
    EXPECT_EQ(shares.size(), 1);
}

TEST_F(HomeRunHooksTest, RunningMenuBarModeFollowsTheRunWithoutAWindow)
{
    defaults->set(QStringLiteral("menuBarMode"), QStringLiteral("running"));
    hooks();
    // Lets pending startup work run first, so that it can't undo the forced removal below and the
    // later insertion can be put down to the run.
    test::processEvents(10);
    menuBar.setInserted(false);
    engine.setRunning(true);
    ASSERT_TRUE(test::waitUntil([&] { return menuBar.isInserted(); }, 2000));
    engine.setRunning(false);
    ASSERT_TRUE(test::waitUntil([&] { return !menuBar.isInserted(); }, 2000));
    // No run is active here, so the mode change alone has to bring the item back.
    defaults->set(QStringLiteral("menuBarMode"), QStringLiteral("always"));
    EXPECT_TRUE(test::waitUntil([&] { return menuBar.isInserted(); }, 2000));
}

TEST(ModificationHistoryLoad, AnEmptyJournalNeverAsksMusic)
{
    ModificationHistoryReads reads;
    bool asked = false;
    reads.loadJournalEntries = [] {
        WriteRollbackJournalEntry blank;
        // The journal does hold an entry, but its ID is only a space. It must count as no ID,
        // leaving nothing to fetch.
        blank.persistentID = QStringLiteral(" ");
        return QList<WriteRollbackJournalEntry>{blank};
    };
    reads.fetchCurrentTrackRecords = [&](const QStringList&) {
        asked = true;
        return QList<DamageTrackRecord>{};
    };
    EXPECT_TRUE(loadModificationHistoryCandidates(reads).isEmpty());
    EXPECT_FALSE(asked);
}

TEST(ModificationHistoryLoad, RelinkedRecordsJoinTheCurrentOnesAndTheCountsAreLogged)
{
    ModificationHistoryReads reads;
    reads.loadJournalEntries = [] {
        WriteRollbackJournalEntry a, b;
        a.persistentID = QStringLiteral("00000000000000A1");
        b.persistentID = QStringLiteral("00000000000000B2");
        return QList<WriteRollbackJournalEntry>{a, b};
    };
    QStringList asked;
    reads.fetchCurrentTrackRecords = [&](const QStringList& ids) {
        asked = ids;
        // Two IDs are requested but one record comes back, which leaves the other entry to be
        // found by relinking.
        return QList<DamageTrackRecord>(1);
    };
    reads.relinkedRecords = [](const JournalEntriesByID& entries, const QList<DamageTrackRecord>&) {
        // The entry journaled under B2 is now keyed by C3, and one more record accompanies it.
        return std::pair{
            QList<DamageTrackRecord>(1), RelinkMap{{"00000000000000C3", entries.value("00000000000000B2")}}};
    };
    qsizetype seenRecords = 0;
    reads.restorePreparation
        = [&](const QList<DamageTrackRecord>& records, const JournalEntriesByID&, const RelinkMap& relinks) {
              // One fetched record plus one relinked record should arrive here as 2.
              seenRecords = records.size();
              EXPECT_EQ(relinks.size(), 1);
              return QList<DamageRepairCandidate>(2);
          };
    QStringList lines;
    reads.log = [&](const QString& line) { lines << line; };
    EXPECT_EQ(loadModificationHistoryCandidates(reads).size(), 2);
    EXPECT_EQ(asked, (QStringList{"00000000000000A1", "00000000000000B2"}));
    EXPECT_EQ(seenRecords, 2);
    // Exactly one line is logged: 2 journal entries, 1 fetched record, 1 relinked and the 2
    // candidates returned by the preparation step.
    EXPECT_EQ(lines,
        QStringList{
            QStringLiteral("[ModificationHistory] snapshots=2, currentLibraryMatches=1, relinked=1, candidates=2")});
}

} // namespace
} // namespace sorvi
