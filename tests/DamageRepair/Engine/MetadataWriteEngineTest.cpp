/*
 * Checks what a metadata write run leaves behind: the report, the tracks, the journal and the
 * recovery intents. The fixture tests first write a small library, build journal entries for some
 * of its tracks and then start a run, which handles the entries in batches with one script per
 * batch. They steer a run beforehand through the shared services object, by replacing the script
 * runner, the batch size or the journal, or through faults set in the library. Intent files go
 * away once a write is journalled and stay after a failure, so many tests read that folder too.
 * The last two tests need no library and cover payload coding and time limits.
 */
#include "DamageRepair/Engine/MetadataWriteEngine.h"

#include "DamageRepair/Engine/MusicWriteFixture.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/RegroupError.h"

#include "support/LogWatch.h"

#include <QRegularExpression>

using namespace sorvi;
using sorvi::test::writePid;

namespace {

// A script that hangs is stopped at this limit; the sets before the hang
// must fit in it even on a loaded machine, where starting the tool alone can
// take seconds.
constexpr int HungScriptLimitSeconds = 8;

// The payload the engine built into one script, read back from its Base64
// literal.
QJsonObject payloadOf(const QString& script)
{
    // Base64 contains no apostrophe, so matching up to the next one takes the whole literal. The
    // pattern is compiled once and reused for later scripts.
    static const QRegularExpression literal(QStringLiteral("initWithBase64EncodedStringOptions\\('([^']*)'"));
    // A script without the literal yields an empty capture and so an empty object. Lookups on it
    // then give empty strings, and the comparison in the test fails instead of the helper.
    return QJsonDocument::fromJson(QByteArray::fromBase64(literal.match(script).captured(1).toLatin1())).object();
}

// Turns a thrown error into text that can be compared. A call that returns normally gives an empty
// string, so a test expecting a message fails when nothing was thrown.
template <typename F> QString failureOf(F&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return errorDescription(error);
    }
    return {};
}

class MetadataWrite : public test::MusicWriteTest
{
protected:
    // Runs the engine through the fixture's worker and hands its report back; an exception from
    // the run reaches the caller too, which the failure tests depend on. The services are captured
    // by reference, so whatever a test replaces in them before this call is what the run uses.
    DirtyRepairReport restore(const QList<WriteRollbackJournalEntry>& items, const MetadataWriteOptions& options)
    {
        return onWorker([&] { return runMetadataRestore(items, options, m_services); });
    }
    // The failure line of the one failed item.
    QString failureLine(const DirtyRepairReport& report) const { return report.summary.section(QLatin1Char('\n'), 1); }
};

// One item more than a full batch, so the run needs two scripts: 25 items and then 1.
TEST_F(MetadataWrite, WritesInBatchesOfTwentyFiveJournalsEachAndLeavesNoIntents)
{
    writeLibrary(26);
    QList<WriteRollbackJournalEntry> items;
    // Titles hold both kinds of quote, which would end a string literal early if they were pasted
    // into the script as they are.
    for (int i = 1; i <= 26; ++i)
        items.append(itemFor(i, {{"title", QStringLiteral("Ti\"tle ' %1").arg(i)}, {"year", "1999"}}));
    QList<std::pair<qsizetype, qsizetype>> progress;
    QList<double> limits;
    QStringList operationIDs;
    // Records what the engine asks for and then runs the script for real, so the library is still
    // written and can be checked afterwards.
    m_services.runScript = [&](const QString& script, double limit) {
        limits.append(limit);
        EXPECT_FALSE(script.contains(QStringLiteral("Ti\"tle"))) << "the payload travels only as Base64";
        operationIDs.append(payloadOf(script).value(QStringLiteral("operationID")).toString());
        return JXARunner::run(script, false, limit);
    };
    MetadataWriteOptions options = apply();
    options.progress = [&](qsizetype done, qsizetype count) { progress.append({done, count}); };

    const DirtyRepairReport report = restore(items, options);

    EXPECT_EQ(report.summary, QStringLiteral("Applied: 26"));
    EXPECT_EQ(report.repairedPIDs.size(), 26);
    EXPECT_EQ(report.repairedPIDs.first(), writePid(1));
    // Progress is reported after each batch and counts up over the whole run, not within the
    // batch.
    EXPECT_EQ(progress, (QList<std::pair<qsizetype, qsizetype>>{{25, 26}, {26, 26}}));
    // Eight seconds an item gives 25 * 8 = 200 for the first batch. The second would get 1 * 8 = 8
    // and is raised to the minimum of 120.
    EXPECT_EQ(limits, (QList<double>{200.0, 120.0}));
    // Checked with an assertion that stops the test, because the next lines index both elements.
    ASSERT_EQ(operationIDs.size(), 2);
    EXPECT_TRUE(operationIDs[0].startsWith(QStringLiteral("damage_repair_apply:")));
    // The ID belongs to the run and not to the batch, so the journal entries of both batches can
    // be recognised as one write.
    EXPECT_EQ(operationIDs[0], operationIDs[1]);
    // Track 26 is the one item of the second batch, so this also shows that the last, partly
    // filled batch was written.
    EXPECT_EQ(track(writePid(26)).value("name").toString(), QStringLiteral("Ti\"tle ' 26"));
    EXPECT_EQ(track(writePid(26)).value("year").toInt(), 1999);

    const auto journalled = m_journal->loadPayload().items;
    ASSERT_EQ(journalled.size(), 26);
    // Looks the entry up by its ID, so the test does not depend on the order in which the journal
    // returns its items.
    const auto first = std::find_if(journalled.begin(), journalled.end(),
        [](const WriteRollbackJournalEntry& entry) { return entry.persistentID == writePid(1); });
    ASSERT_NE(first, journalled.end());
    EXPECT_EQ(first->operationID, operationIDs[0]);
    EXPECT_EQ(first->state, QStringLiteral("applied"));
    EXPECT_EQ(first->after.title, QStringLiteral("Ti\"tle ' 1"));
    EXPECT_EQ(first->before.title, QStringLiteral("Song 1"));
    // An intent is needed only until the journal holds the entry. With all 26 journalled, none may
    // remain.
    EXPECT_TRUE(intentFiles().isEmpty()) << intentFiles().join(' ').toStdString();
}

// Two different cases: an empty list ends before any script runs, while an item equal to the track
// needs the script to find that out and then leaves no trace.
TEST_F(MetadataWrite, NothingToWriteRunsNoScriptAndAnItemThatChangesNothingIsNotCounted)
{
    writeLibrary(2);
    int runs = 0;
    m_services.runScript = [&](const QString& script, double limit) {
        ++runs;
        return JXARunner::run(script, false, limit);
    };
    EXPECT_EQ(restore({}, apply()).summary, QStringLiteral("Applied: 0"));
    EXPECT_EQ(runs, 0);
    // Even the folder is not created when there is nothing to write.
    EXPECT_FALSE(QFileInfo::exists(intentsFolder()));

    // Track 1 is already called Song 1. The script runs once, but the item counts neither as
    // applied nor as failed and reaches no journal.
    const DirtyRepairReport same = restore({itemFor(1, {{"title", "Song 1"}})}, apply());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(same.summary, QStringLiteral("Applied: 0"));
    EXPECT_TRUE(same.repairedPIDs.isEmpty());
    EXPECT_TRUE(intentFiles().isEmpty());
    EXPECT_TRUE(m_journal->loadPayload().items.isEmpty());
}

TEST_F(MetadataWrite, RepairMendsSummarySaysWhatTheActionDid)
{
    writeLibrary(1);
    const QList<std::pair<const char*, const char*>> cases{{"damage_repair_apply", "Applied: 1"},
        {"restore_original", "Restored: 1"}, {"undo_last_write", "Undone: 1"}, {"accept_current", "Accepted: 1"}};
    for (const auto& [action, summary] : cases) {
        SCOPED_TRACE(action);
        MetadataWriteOptions options;
        options.action = QString::fromLatin1(action);
        // Accepting is switched on by its own flag, separate from the action name, so both are set
        // together here.
        options.acceptCurrent = options.action == QLatin1String("accept_current");
        // Each action gets a title of its own. A title repeated from the round before would change
        // nothing and be counted as 0.
        const QString title = QStringLiteral("Title by ") + options.action;
        EXPECT_EQ(restore({itemFor(1, {{"title", title}})}, options).summary, QLatin1String(summary));
    }
}

// An empty value in an entry can mean that the field was empty or that it was never read. The
// captured fields tell the two apart, and only a field known to have been empty is cleared.
TEST_F(MetadataWrite, ABlankNumberOrAnUncapturedEmptyGroupingIsNeverWritten)
{
    QJsonArray tracks{
        test::taggedTrack(1, {{"grouping", "old"}, {"comment", "kept"}}), test::taggedTrack(2, {{"grouping", "old"}})};
    writeLibraryTracks(tracks);
    WriteRollbackJournalEntry uncaptured
        = itemFor(1, {{"title", "New"}, {"year", " "}, {"grouping", ""}, {"comment", ""}});
    // Without a set of captured fields, the empty grouping and comment are taken as unknown, and
    // the track keeps its own values.
    uncaptured.before.capturedFields.reset();
    WriteRollbackJournalEntry captured = itemFor(2, {{"grouping", ""}});
    // Here grouping is named as captured, so its empty value is real and replaces "old" on track
    // 2.
    captured.before.capturedFields = QSet<QString>{QStringLiteral("grouping")};

    const DirtyRepairReport report = restore({uncaptured, captured}, apply());

    EXPECT_EQ(report.summary, QStringLiteral("Applied: 2"));
    const QJsonObject first = track(writePid(1));
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("New"));
    // The blank year is skipped instead of being written as 0, so the track keeps the 2001 it had.
    EXPECT_EQ(first.value("year").toInt(), 2001);
    EXPECT_EQ(first.value("grouping").toString(), QStringLiteral("old"));
    EXPECT_EQ(first.value("comment").toString(), QStringLiteral("kept"));
    EXPECT_EQ(track(writePid(2)).value("grouping").toString(), QString());
}

// Fields are written in the order title, artist, genre. In each case the artist fails, so the
// title has to be put back and the genre is never tried.
TEST_F(MetadataWrite, AFailedFieldPutsBackWhatChangedInReverseAndSaysHow)
{
    const QString pid = writePid(1);
    struct Case
    {
        const char* name;
        QJsonObject setters; // per property of track 1
        QString line; // after "PID <pid>: "
        QString state;
        // False only where the revert of the title is itself refused, which leaves the new title
        // on the track.
        bool titleRestored;
    };
    // A fault with "times" 1 hits the write but lets the revert through. With "afterWrite" the
    // value changes although an error is raised, so the artist needs reverting too. With
    // "readBack" the artist never reads as expected, so its revert cannot be confirmed, yet the
    // title is still put back. In the last case "from" 1 lets the title be written and refuses its
    // revert.
    const QList<Case> cases{
        {"refused -54", {{"artist", QJsonObject{{"error", -54}, {"times", 1}}}},
            "Field artist: The file is locked or read-only. (-54); Rollback completed", "rolled_back", true},
        {"refused -50 after writing", {{"artist", QJsonObject{{"error", -50}, {"afterWrite", true}, {"times", 1}}}},
            "Field artist: Parameter error. (-50); Rollback completed", "rolled_back", true},
        {"reads back different", {{"artist", QJsonObject{{"readBack", "Other"}}}},
            "Field artist: Write verification mismatch; Rollback failed: artist: Rollback verification mismatch",
            "unknown", true},
        {"revert refused",
            {{"artist", QJsonObject{{"error", -54}, {"times", 1}}}, {"name", QJsonObject{{"error", -54}, {"from", 1}}}},
            "Field artist: The file is locked or read-only. (-54); Rollback failed: name: The file is locked or "
            "read-only. (-54)",
            "unknown", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeLibrary(1);
        setFaults({{"setters", QJsonObject{{pid, c.setters}}}});
        const DirtyRepairReport report
            = restore({itemFor(1, {{"title", "New"}, {"artist", "New Artist"}, {"genre", "Rock"}})}, apply());

        // Stops the test when no intent exists, since its name is read on the next line.
        ASSERT_EQ(intentFiles().size(), 1);
        const QString intentPath = intentsFolder() + QLatin1Char('/') + intentFiles().first();
        // Passing all three values in one call replaces the markers in a single pass, so a percent
        // sign inside the path or message is not taken for another marker.
        EXPECT_EQ(failureLine(report), QStringLiteral("PID %1: %2; Recovery intent: %3").arg(pid, c.line, intentPath));
        EXPECT_TRUE(report.summary.startsWith(QStringLiteral("Applied: 0")));
        ASSERT_EQ(report.failures.size(), 1);
        EXPECT_EQ(report.failures[0].stage, QStringLiteral("verified_restore"));
        EXPECT_EQ(intent(intentFiles().first()).value("state").toString(), c.state);
        // Compares two booleans: the title is back to Song 1 exactly when the case says so.
        EXPECT_EQ(track(pid).value("name").toString() == QLatin1String("Song 1"), c.titleRestored);
        EXPECT_EQ(track(pid).value("genre").toString(), QStringLiteral("Pop")) << "never reached";
        // A failed item gives no entry to undo, whether or not its rollback succeeded. The intent
        // file is then the record of what happened.
        EXPECT_TRUE(report.rollbackEntries.isEmpty());
        EXPECT_TRUE(m_journal->loadPayload().items.isEmpty());
        // Failed items keep their intents, and the next case expects to find exactly one file.
        QDir(intentsFolder()).removeRecursively();
    }
}

// A locked file refuses the write and would refuse its revert as well: the
// track holds what it held, and the earlier write stays the one to undo.
TEST_F(MetadataWrite, RefusedRevertOfAnUnchangedFieldCountsAsRolledBackAndKeepsUndo)
{
    const QString pid = writePid(1);
    writeLibrary(1);
    // Puts one real write into the journal, which the refused write below must not displace as the
    // last one.
    ASSERT_EQ(restore({itemFor(1, {{"title", "First"}})}, apply()).summary, QStringLiteral("Applied: 1"));

    // A plain "locked" in place of per-property faults makes the whole track refuse, so the revert
    // cannot succeed by being written either.
    setFaults({{"setters", QJsonObject{{pid, "locked"}}}});
    const DirtyRepairReport refused = restore({itemFor(1, {{"title", "Second"}, {"artist", "Other"}})}, apply());
    ASSERT_EQ(intentFiles().size(), 1);
    const QString intentPath = intentsFolder() + QLatin1Char('/') + intentFiles().first();
    // The message uses the script's property name, so the item's title appears as "name". The
    // rollback counts as completed because the title still reads "First"; it does not depend on a
    // further write being accepted.
    EXPECT_EQ(failureLine(refused),
        QStringLiteral("PID %1: Field name: The file is locked or read-only. (-54); Rollback completed; Recovery "
                       "intent: %2")
            .arg(pid, intentPath));
    EXPECT_EQ(intent(intentFiles().first()).value("state").toString(), QStringLiteral("rolled_back"));
    EXPECT_EQ(track(pid).value("name").toString(), QStringLiteral("First"));

    // Once the file takes writes again, Undo Last Write still offers the
    // first write and puts the track back.
    setFaults({});
    // The refused run added nothing to the journal, so the plan still holds the one entry of the
    // first write.
    const QList<WriteRollbackJournalEntry> plan = m_journal->lastWriteEntries();
    ASSERT_EQ(plan.size(), 1);
    EXPECT_EQ(plan.first().after.title, QStringLiteral("First"));
    MetadataWriteOptions undo;
    undo.action = QStringLiteral("undo_last_write");
    undo.verifyExpected = true;
    EXPECT_EQ(restore({snapshotFieldDifferences(plan.first())}, undo).summary, QStringLiteral("Undone: 1"));
    EXPECT_EQ(track(pid).value("name").toString(), QStringLiteral("Song 1"));
}

// Each item is judged by itself: three are refused for different reasons, and the fourth is still
// written in the same run.
TEST_F(MetadataWrite, RefusesInvalidValuesForeignLibrariesAndTracksEditedSincePreview)
{
    writeLibrary(4);
    // The title alone would be valid. It is paired with a bad number to show that all values of an
    // item are checked before the first one is written.
    WriteRollbackJournalEntry negative = itemFor(1, {{"title", "New"}, {"track_number", "-1"}});
    // Only whole numbers pass, so a fraction is refused and not rounded.
    WriteRollbackJournalEntry fraction = itemFor(2, {{"bpm", "2.5"}});
    WriteRollbackJournalEntry foreign = itemFor(3, {{"title", "New"}});
    foreign.libraryID = QStringLiteral("source:0000000000000BAD");
    // A library ID with another prefix is not comparable with the source ID of the open library.
    // It does not count as a mismatch, and this item is written.
    WriteRollbackJournalEntry otherPrefix = itemFor(4, {{"title", "New"}});
    otherPrefix.libraryID = QStringLiteral("db:0000000000000BAD");

    const DirtyRepairReport report = restore({negative, fraction, foreign, otherPrefix}, apply());
    // Drops the summary line and keeps one line for each refused item, in the order of the items.
    const QStringList lines = report.summary.split(QLatin1Char('\n')).mid(1);
    EXPECT_EQ(lines,
        (QStringList{QStringLiteral("PID %1: Field trackNumber: Invalid numeric metadata: -1").arg(writePid(1)),
            QStringLiteral("PID %1: Field bpm: Invalid numeric metadata: 2.5").arg(writePid(2)),
            QStringLiteral("PID %1: The Music library changed; this history belongs to another library.")
                .arg(writePid(3))}));
    EXPECT_EQ(report.repairedPIDs, QStringList{writePid(4)});
    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Song 1")) << "validated before writing";
    EXPECT_EQ(m_journal->loadPayload().items.size(), 1);
    EXPECT_TRUE(intentFiles().isEmpty()) << "refused before any intent; the written one journalled";

    WriteRollbackJournalEntry edited = itemFor(4, {{"album", "Newer"}});
    // The after state stands for what the user saw in the preview. The track holds "Blue", not
    // this value, so it was changed in between and the item is refused.
    edited.after.album = QStringLiteral("Seen in preview");
    const DirtyRepairReport refused = restore({edited}, apply());
    EXPECT_EQ(failureLine(refused), QStringLiteral("PID %1: Metadata changed before write: album").arg(writePid(4)));
    EXPECT_EQ(track(writePid(4)).value("album").toString(), QStringLiteral("Blue"));
    EXPECT_EQ(intentFiles().size(), 0) << "the refused item wrote no intent";
}

TEST_F(MetadataWrite, AnIntentThatCannotBeWrittenStopsTheItemBeforeAnyFieldChanges)
{
    writeLibrary(1);
    QString recoveryPath;
    m_services.runScript = [&](const QString& script, double limit) {
        // The payload carries only a prefix. The script adds the index of the item and the
        // extension, so the first item's intent ends in "-0.json".
        recoveryPath = payloadOf(script).value(QStringLiteral("recoveryPath")).toString();
        // The folder vanishes after the engine has built the payload and before the script runs,
        // so it is the script's own intent write that fails.
        QDir(intentsFolder()).removeRecursively();
        return JXARunner::run(script, false, limit);
    };
    const DirtyRepairReport report = restore({itemFor(1, {{"title", "X"}})}, apply());
    EXPECT_EQ(failureLine(report),
        QStringLiteral("PID %1: Could not persist recovery intent: %2-0.json").arg(writePid(1), recoveryPath));
    // The intent comes before the first field, so a failure there leaves the track as it was. The
    // other order could change a track with no record to recover from.
    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("Song 1"));
}

TEST_F(MetadataWrite, BindsCloudTracksTracksOutsideTheLibraryAndCountsMissingOnes)
{
    QJsonArray tracks;
    for (int i = 1; i <= 3; ++i)
        tracks.append(test::taggedTrack(i, {{"class", "sharedTrack"}, {"cloudStatus", "subscription"}}));
    // Tracks 2 and 3 have their persistent IDs hidden, and track 9 is stored apart from the
    // library's own tracks. All three still have to be found and written.
    writeLibraryTracks(tracks,
        {{"outsideTracks", QJsonArray{test::taggedTrack(9)}},
            {"faults", QJsonObject{{"hiddenPersistentIDs", QJsonArray{writePid(2), writePid(3)}}}}});
    WriteRollbackJournalEntry missing = itemFor(1, {});
    missing.persistentID = QStringLiteral("0000000000000404");

    const DirtyRepairReport report = restore({itemFor(3, {{"title", "Cloud"}}), itemFor(9, {{"title", "Outside"}}),
                                                 missing, itemFor(2, {{"title", "Cloud too"}})},
        apply());

    // The order follows the items, not the library, and the missing one in between leaves no gap.
    EXPECT_EQ(report.repairedPIDs, (QStringList{writePid(3), writePid(9), writePid(2)}));
    EXPECT_EQ(track(writePid(3)).value("name").toString(), QStringLiteral("Cloud"));
    EXPECT_EQ(track(writePid(2)).value("name").toString(), QStringLiteral("Cloud too"));
    // Track 9 is read from its own list, because it is not among the library's tracks.
    const auto outside = readLibrary().value("outsideTracks").toArray().first().toObject();
    EXPECT_EQ(outside.value("name").toString(), QStringLiteral("Outside"));
    ASSERT_EQ(report.failures.size(), 1);
    EXPECT_EQ(
        report.failures[0], (RepairFailureDiagnostic{"0000000000000404", "lookup", "Track not found in library"}));
    // A missing track gets its own count in the summary, although it is also listed among the
    // failures with the stage "lookup".
    EXPECT_EQ(report.summary, QStringLiteral("Applied: 3, not found: 1"));
    // This is the prefixed form of the ID that later runs compare when they refuse an entry from
    // another library.
    EXPECT_EQ(report.rollbackEntries.first().libraryID, QStringLiteral("source:") + SourceID);
}

// Accepting takes the track's present values as both sides of the entry. The title carried by the
// item is ignored.
TEST_F(MetadataWrite, AcceptCurrentRecordsTheTrackAsItIsAndWritesNothing)
{
    writeLibrary(2);
    WriteRollbackJournalEntry missing = itemFor(1, {});
    missing.persistentID = QStringLiteral("0000000000000404");
    MetadataWriteOptions options;
    options.action = QStringLiteral("accept_current");
    options.acceptCurrent = true;

    const DirtyRepairReport report = restore({itemFor(2, {{"title", "Ignored"}}), missing}, options);

    ASSERT_EQ(report.rollbackEntries.size(), 1);
    const WriteRollbackJournalEntry& entry = report.rollbackEntries.first();
    EXPECT_EQ(entry.before, entry.after);
    // The root state is set to the present values as well and does not keep an older one.
    EXPECT_EQ(entry.rootBefore, entry.before);
    EXPECT_EQ(entry.before.title, QStringLiteral("Song 2"));
    EXPECT_EQ(entry.state, QStringLiteral("applied"));
    EXPECT_EQ(track(writePid(2)).value("name").toString(), QStringLiteral("Song 2"));
    EXPECT_EQ(report.failures.first().stage, QStringLiteral("lookup"));
    EXPECT_TRUE(intentFiles().isEmpty());
    // Accepting is journalled although nothing was written, unlike an ordinary write that changes
    // nothing. The missing track adds no entry.
    EXPECT_EQ(m_journal->loadPayload().items.size(), 1);
}

TEST_F(MetadataWrite, RefusesWhileARegroupNeedsRecoveryOrTheLockIsHeldAndReleasesItAfter)
{
    writeLibrary(1);
    const QString busy = RegroupError::busy().errorDescription();
    // Another holder takes the lock first, so the run is refused with the busy error before it
    // writes.
    ASSERT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner")));
    EXPECT_EQ(failureOf([&] { restore({itemFor(1, {{"title", "X"}})}, apply()); }), busy);
    releaseMusicOperationLock(QStringLiteral("runner"));

    // The record's folder may not exist yet, and opening the file would not create it.
    QDir().mkpath(QFileInfo(AlbumRegroupService::pendingRecordURL()).path());
    QFile pending(AlbumRegroupService::pendingRecordURL());
    ASSERT_TRUE(pending.open(QIODevice::WriteOnly));
    // The file is left empty: its existence alone is enough to refuse a run.
    pending.close();
    EXPECT_EQ(failureOf([&] { restore({itemFor(1, {{"title", "X"}})}, apply()); }), busy);
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner"))) << "the refusal took no lock";
    releaseMusicOperationLock(QStringLiteral("runner"));
    // While the record exists every run is refused, so it has to go before the one that is meant
    // to succeed.
    QFile::remove(AlbumRegroupService::pendingRecordURL());

    restore({itemFor(1, {{"title", "X"}})}, apply());
    EXPECT_TRUE(tryAcquireMusicOperationLock(QStringLiteral("runner"))) << "released after the run";
    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("X"));
}

TEST_F(MetadataWrite, AStoppedOrHungScriptFailsTheRunAndLeavesTheIntent)
{
    // The script finds Music closed and stops before it prepares an item. The message names the
    // intents folder all the same, but no file is in it.
    writeLibrary(1, {{"application", QJsonObject{{"running", false}}}});
    const QString notRunning = failureOf([&] { restore({itemFor(1, {{"title", "X"}})}, apply()); });
    EXPECT_TRUE(notRunning.startsWith(QStringLiteral("Metadata restore interrupted: ")));
    EXPECT_TRUE(
        notRunning.contains(QStringLiteral("Music is not running; reopen the library before retrying this restore")));
    EXPECT_TRUE(notRunning.endsWith(QStringLiteral(". Recovery intents: ") + intentsFolder()));
    EXPECT_TRUE(intentFiles().isEmpty());

    // The script hangs after one set: the title is written and the artist is not.
    writeLibrary(1, {{"faults", QJsonObject{{"hang", QJsonObject{{"afterSets", 1}}}}}});
    // Ignores the limit the engine passes, which is 120 seconds for a single item, so the test
    // ends much sooner.
    m_services.runScript
        = [](const QString& script, double) { return JXARunner::run(script, false, HungScriptLimitSeconds); };
    try {
        restore({itemFor(1, {{"title", "X"}, {"artist", "Y"}})}, apply());
        ADD_FAILURE() << "a hung script must fail the run";
    } catch (const DirtyTrackToolError& error) {
        EXPECT_TRUE(
            error.message().contains(QStringLiteral("JXA execution timed out after %1s").arg(HungScriptLimitSeconds)));
    }
    // The title was written before the hang: its intent says so.
    ASSERT_EQ(intentFiles().size(), 1);
    EXPECT_EQ(intent(intentFiles().first()).value("state").toString(), QStringLiteral("prepared"));
    // The journal has no entry for this write, so the old title kept in the intent is what a
    // recovery can go back to.
    EXPECT_EQ(intent(intentFiles().first()).value("before").toObject().value("title"), QStringLiteral("Song 1"));
    EXPECT_EQ(track(writePid(1)).value("name").toString(), QStringLiteral("X"));
    EXPECT_TRUE(m_journal->loadPayload().items.isEmpty());
}

TEST_F(MetadataWrite, ACutAfterWrittenBatchesCarriesWhatWasWritten)
{
    writeLibrary(4, {{"faults", QJsonObject{{"hang", QJsonObject{{"afterSets", 3}}}}}});
    // Splits the four items into two scripts, so that one batch is finished before the other is
    // cut.
    m_services.batchSize = 2;
    m_services.runScript
        = [](const QString& script, double) { return JXARunner::run(script, false, HungScriptLimitSeconds); };
    // Two sets in the first batch, the third set (second batch) hangs.
    QList<WriteRollbackJournalEntry> items{itemFor(1, {{"title", "New 1"}}), itemFor(2, {{"title", "New 2"}}),
        itemFor(3, {{"title", "New 3"}, {"artist", "X"}}), itemFor(4, {{"title", "New 4"}, {"artist", "X"}})};

    try {
        restore(items, apply());
        ADD_FAILURE() << "the second batch hangs";
    } catch (const MetadataWriteInterrupted& error) {
        EXPECT_TRUE(error.description().contains(QStringLiteral("Metadata restore interrupted")));
        // The partial report covers the finished batch only; tracks 3 and 4 are not in it.
        EXPECT_EQ(error.partialReport().repairedPIDs, (QStringList{writePid(1), writePid(2)}));
        EXPECT_EQ(error.partialReport().rollbackEntries.size(), 2);
        EXPECT_EQ(error.partialReport().summary, QStringLiteral("Applied: 2"));
    }
    // The finished batch is journalled although the run ends with an exception, so its two writes
    // can still be undone.
    EXPECT_EQ(m_journal->loadPayload().items.size(), 2);
}

TEST_F(MetadataWrite, AFailedJournalAppendKeepsTheAppliedIntentsAndSaysSo)
{
    writeLibrary(2);
    WriteRollbackJournalStore::Options options;
    // Takes the place of writing the main journal file and fails each time, after the script has
    // already changed the tracks.
    options.writeMainFile = [](const QString&, const QByteArray&, QString* error) {
        *error = QStringLiteral("disk full");
        return false;
    };
    WriteRollbackJournalStore failing(m_folder.filePath(QStringLiteral("store")), options);
    // The services keep only a pointer, so this store has to live until the run is over.
    m_services.journal = &failing;

    try {
        restore({itemFor(1, {{"title", "A"}}), itemFor(2, {{"title", "B"}})}, apply());
        ADD_FAILURE() << "the append fails";
    } catch (const MetadataWriteInterrupted& error) {
        EXPECT_EQ(error.description(),
            QStringLiteral("Music write completed, but history indexing failed. Recovery records retained at ")
                + intentsFolder());
        EXPECT_EQ(error.partialReport().rollbackEntries.size(), 2);
    }
    // With no journal entry to replace them, both intents stay. Their state "applied" tells a
    // recovery that the fields were written, unlike "prepared" after a cut.
    ASSERT_EQ(intentFiles().size(), 2);
    for (const QString& name : intentFiles())
        EXPECT_EQ(intent(name).value("state").toString(), QStringLiteral("applied"));
}

TEST_F(MetadataWrite, RemovesOnlyIntentFilesInsideItsFolderNamedByTheAnswer)
{
    writeLibrary(1);
    QDir().mkpath(intentsFolder());
    const QString outside = m_folder.filePath(QStringLiteral("store/victim.json"));
    // A transaction ID becomes a file name by adding ".json", so ".." would name "...json". That
    // file really exists here, to show that such an ID is refused and does not merely find
    // nothing.
    for (const QString& path : {outside, intentsFolder() + "/...json", intentsFolder() + "/ok-0.json"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Answers in place of the script, so the test chooses the transaction IDs the engine gets
    // back.
    m_services.runScript = [](const QString& script, double) {
        const QString operationID = payloadOf(script).value(QStringLiteral("operationID")).toString();
        QJsonArray entries;
        for (const char* name : {"../victim", "..", ".", "", "ok-0"}) {
            // The entries differ in nothing but the transaction ID, and the operation ID is the
            // run's own. Whether a file is removed therefore depends on its name alone.
            entries.append(
                QJsonObject{{"pid", writePid(1)}, {"ts", 1.0}, {"state", "applied"}, {"operation_id", operationID},
                    {"transaction_id", name}, {"before", QJsonObject{}}, {"after", QJsonObject{}}});
        }
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{"repaired", 1}, {"quarantined", 0}, {"missing", 0}, {"failed", 0},
                              {"playlistName", ""}, {"failures", QJsonArray{}}, {"rollbackEntries", entries}})
                .toJson());
    };
    restore({itemFor(1, {{"title", "X"}})}, apply());
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(intentsFolder() + "/...json"));
    EXPECT_FALSE(QFileInfo::exists(intentsFolder() + "/ok-0.json"));
}

// A kill while the script wrote an intent leaves its temporary file: the
// next write, under the lock every intent is written under, removes it and
// leaves the intents themselves for the recovery.
TEST_F(MetadataWrite, RemovesWhatAnIntentWriteCutShortLeftAndKeepsTheIntents)
{
    writeLibrary(1);
    QDir().mkpath(intentsFolder());
    // A temporary file has the intent's full name followed by a dot and six random characters.
    const QString leftover = intentsFolder() + "/1f2e-0.json.aB3xY9";
    // The second name also has something after ".json", but "tmp" does not fit the pattern of a
    // leftover, so it is kept.
    const QStringList kept{intentsFolder() + "/1f2e-1.json", intentsFolder() + "/1f2e-1.json.tmp"};
    for (const QString& path : kept + QStringList{leftover}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The answer names no entries, so a file that disappears was removed by the engine's own
    // cleanup and not because of the answer.
    m_services.runScript = [](const QString&, double) {
        return QStringLiteral("{\"repaired\": 0, \"quarantined\": 0, \"missing\": 0, \"failed\": 0, "
                              "\"playlistName\": \"\", \"failures\": [], \"rollbackEntries\": []}");
    };
    // Has to exist before the run to catch the line logged during the cleanup.
    const test::LogWatch log;
    restore({itemFor(1, {{"title", "X"}})}, apply());
    EXPECT_FALSE(QFileInfo::exists(leftover));
    for (const QString& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Removed 1f2e-0.json.aB3xY9 left by an interrupted write.")), 1);
}

TEST_F(MetadataWrite, RejectsAnswersItCannotRead)
{
    writeLibrary(1);
    // The answers go from no JSON at all, through one lone count, to one that lacks just the two
    // lists. None is filled up with defaults: a missing key could hide writes that did take place.
    for (const QString& answer : {QStringLiteral("not json"), QStringLiteral("{\"repaired\": 1}"),
             QStringLiteral("{\"repaired\":0,\"quarantined\":0,\"missing\":0,\"failed\":0,\"playlistName\":\"\"}")}) {
        SCOPED_TRACE(answer.toStdString());
        m_services.runScript = [answer](const QString&, double) { return answer; };
        const QString failure = failureOf([&] { restore({itemFor(1, {{"title", "X"}})}, apply()); });
        EXPECT_TRUE(failure.startsWith(QStringLiteral("Metadata restore interrupted: Could not read")));
    }
}

// Sends a payload through JSON and back, then checks that an optional field may be absent while a
// required one may not.
TEST(RestorePayloadCoding, RoundTripsAndLeavesOutAbsentFields)
{
    RestorePayload payload;
    payload.recoveryPath = QStringLiteral("/x/y");
    payload.action = QStringLiteral("undo_last_write");
    payload.operationID = QStringLiteral("undo_last_write:abc");
    payload.verifyExpected = true;
    WriteRollbackJournalEntry entry;
    entry.persistentID = writePid(1);
    payload.items = {entry};
    const QJsonObject json = payload.toJson();
    // An unset list is left out of the JSON, so reading it back gives "not set" and not an empty
    // list, which would be a different request.
    EXPECT_FALSE(json.contains(QStringLiteral("fieldsToApply")));
    const auto decoded = RestorePayload::fromJson(json);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->items.size(), 1);
    EXPECT_EQ(decoded->items[0].persistentID, writePid(1));
    EXPECT_EQ(decoded->operationID, payload.operationID);
    EXPECT_EQ(decoded->recoveryPath, payload.recoveryPath);
    EXPECT_TRUE(decoded->verifyExpected);
    EXPECT_FALSE(decoded->fieldsToApply);
    payload.fieldsToApply = QStringList{QStringLiteral("title")};
    EXPECT_EQ(RestorePayload::fromJson(payload.toJson())->fieldsToApply, payload.fieldsToApply);
    QJsonObject missing = json;
    // The flag was never set in the payload, yet its key is required: leaving it out is an error
    // and does not count as false. The message names the key and the expected type.
    missing.remove(QStringLiteral("acceptCurrent"));
    QString error;
    EXPECT_FALSE(RestorePayload::fromJson(missing, &error));
    EXPECT_EQ(error, QStringLiteral("acceptCurrent: expected a Boolean"));
}

// The limit is 8 seconds an item, held between 120 and 300. Fifteen items give exactly 120,
// sixteen are the first to exceed the minimum with 128, and forty would give 320 but are cut to
// 300.
TEST(MetadataWriteLimits, EightSecondsAnItemWithinTwoAndFiveMinutes)
{
    for (const auto& [items, seconds] :
        QList<std::pair<qsizetype, double>>{{0, 120}, {1, 120}, {15, 120}, {16, 128}, {25, 200}, {40, 300}}) {
        EXPECT_EQ(MetadataWriteEngine::batchTimeLimitSeconds(items), seconds) << items;
    }
}

} // namespace
