#include "Common/Localization.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "SheetFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::test;

namespace {

QList<DamageRepairCandidate> album(const QString& prefix, const QString& title, const QString& artist, int tracks)
{
    QList<DamageRepairCandidate> list;
    for (int i = 0; i < tracks; ++i)
        list.append(track(prefix + QString::number(i), title, QStringLiteral("Song %1").arg(i), artist));
    return list;
}

void select(DamageRepairSheet& sheet, const QStringList& ids) { sheet.setTrackSelection(true, ids); }

WriteRollbackJournalEntry journalEntry(const QString& pid, double timestamp, const QString& title)
{
    WriteRollbackJournalEntry entry;
    entry.persistentID = pid;
    entry.timestamp = timestamp;
    entry.before.title = title;
    entry.before.album = QStringLiteral("Album ") + title;
    return entry;
}

} // namespace

TEST(DamageRepairConfirmations, PartialAlbumConflicts)
{
    // Ten tracks of one album, four of another, and one album split only by
    // case, accents and blanks.
    QList<DamageRepairCandidate> list = album("T", "Ten", "Band", 10) + album("F", "Four", "", 4);
    list.append(track("C1", "Café", "one", "Artist"));
    list.append(track("C2", "cafe ", "two", "ARTIST"));
    const struct
    {
        const char* name;
        QStringList selected;
        QSet<QString> albumLevel;
        QStringList expected; // summaries of the conflicts, in order
    } cases[] = {
        {"whole album, mixed levels", {"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9"}, {"T0", "T1"}, {}},
        {"two of ten", {"T0", "T1"}, {"T0", "T1"}, {"Ten / Band (2/10)"}},
        {"track-level only", {"T0", "T1"}, {}, {}},
        {"two albums sorted by title", {"T0", "F0", "F1"}, {"T0", "F1"}, {"Four (1/4)", "Ten / Band (1/10)"}},
        {"folded album counts as one", {"C1", "C2"}, {"C1"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<DamageRepairCandidate> candidates = list;
        for (DamageRepairCandidate& candidate : candidates) {
            if (c.selected.contains(candidate.persistentID))
                candidate = corrected(candidate, !c.albumLevel.contains(candidate.persistentID),
                    c.albumLevel.contains(candidate.persistentID));
        }
        SheetHarness harness(candidates);
        DamageRepairSheet& sheet = harness.sheet();
        select(sheet, c.selected);
        const auto conflicts = sheet.partialAlbumConflicts(sheet.selectedCorrectionCandidates());
        QStringList summaries;
        for (const auto& conflict : conflicts)
            summaries.append(DamageRepairSheet::partialAlbumConflictSummary({conflict}));
        EXPECT_EQ(summaries, c.expected);
    }
}

TEST(DamageRepairConfirmations, ConflictSummaryListsThreeAndCountsTheRest)
{
    QList<PartialAlbumRepairConflict> conflicts;
    for (const char* title : {"A", "B", "C", "D"})
        conflicts.append({title, title, QString(title) == "A" ? "Artist A" : "", 1, 4});
    EXPECT_EQ(DamageRepairSheet::partialAlbumConflictSummary(conflicts), "A / Artist A (1/4), B (1/4), C (1/4), +1");
    EXPECT_EQ(DamageRepairSheet::partialAlbumConflictSummary(conflicts.mid(0, 2)), "A / Artist A (1/4), B (1/4)");
}

TEST(DamageRepairConfirmations, TrackLevelOnlyWithholdsAlbumFieldsOfPartialAlbums)
{
    QList<DamageRepairCandidate> list = album("T", "Ten", "Band", 10) + album("W", "Whole", "Band", 2);
    list[0] = corrected(list[0], false, true); // album only: dropped
    list[1] = corrected(list[1], true, true); // both: kept without album fields
    list[10] = corrected(list[10], false, true); // whole album selected: unchanged
    list[11] = corrected(list[11], true, false);
    SheetHarness harness(list);
    DamageRepairSheet& sheet = harness.sheet();
    select(sheet, {"T0", "T1", "W0", "W1"});

    const PreparedRepairOperation anyway = sheet.prepareRepairOperation(false);
    EXPECT_EQ(anyway.items.size(), 4);
    EXPECT_EQ(anyway.suppressedAlbumLevelTrackCount, 0);

    const PreparedRepairOperation trackOnly = sheet.prepareRepairOperation(true);
    ASSERT_EQ(trackOnly.items.size(), 3);
    EXPECT_EQ(trackOnly.suppressedAlbumLevelTrackCount, 2);
    EXPECT_EQ(trackOnly.items[0].persistentID, "T1");
    EXPECT_EQ(trackOnly.items[0].correctAlbum, std::nullopt);
    EXPECT_EQ(trackOnly.items[0].correctName, list[1].correctName);
    EXPECT_EQ(trackOnly.items[1], list[10]);

    // Only album-level fixes of a partial album: nothing to write, and why.
    SheetHarness onlyAlbum(album("T", "Ten", "Band", 10));
    QList<DamageRepairCandidate> candidates = onlyAlbum.session->candidates();
    candidates[0] = corrected(candidates[0], false, true);
    onlyAlbum.session->setCandidates(candidates);
    select(onlyAlbum.sheet(), {"T0"});
    onlyAlbum.sheet().startApply(true);
    EXPECT_TRUE(onlyAlbum.operations.applies.isEmpty());
    EXPECT_FALSE(onlyAlbum.sheet().repairInProgress());
    EXPECT_EQ(onlyAlbum.sheet().repairSummaryText(), localizedString("damage_partial_album_track_only_empty"));
}

TEST(DamageRepairConfirmations, AlertTextsAndButtonsForEveryState)
{
    const auto english = [](const char* key) { return localizedString(QString::fromLatin1(key)); };
    const QList<WriteRollbackJournalEntry> entries{journalEntry("A", 1, "One"), journalEntry("B", 2, "Two")};
    const QList<PartialAlbumRepairConflict> conflicts{{"k", "Ten", "Band", 2, 10}};
    using Role = DamageRepairSheet::ConfirmationButton::Role;
    const struct
    {
        ConfirmationState state;
        QString title;
        QString messageStart;
        QStringList buttons;
        QList<Role> roles;
    } cases[] = {
        {ConfirmationState::apply(3), english("damage_apply_alert_title"),
            "This will write the proposed metadata to 3 tracks in your music library.",
            {english("button_cancel"), "Apply 3 Repairs"}, {Role::cancel, Role::destructive}},
        {ConfirmationState::apply(1), english("damage_apply_alert_title"),
            "This will write the proposed metadata to 1 track in your music library.",
            {english("button_cancel"), "Apply 1 Repair"}, {Role::cancel, Role::destructive}},
        {ConfirmationState::partialAlbum(conflicts), "Album Metadata Needs Full Album",
            "Some selected repairs would change album-level metadata for only part of an album",
            {"Track-Level Only", "Apply Anyway", english("button_cancel")},
            {Role::none, Role::destructive, Role::cancel}},
        {ConfirmationState::restore(4), "Restore Original Metadata?",
            "This will restore the recorded original metadata for 4 tracks in your music library.",
            {english("button_cancel"), "Restore 4 Tracks"}, {Role::cancel, Role::destructive}},
        {ConfirmationState::restore(1), "Restore Original Metadata?",
            "This will restore the recorded original metadata for 1 track in your music library.",
            {english("button_cancel"), "Restore 1 Track"}, {Role::cancel, Role::destructive}},
        {ConfirmationState::undoLastWrite(entries), "Undo Last Write?",
            "This will undo the most recent Sorvi write and restore 2 tracks in your music library.\n\n"
            "Albums to restore:",
            {english("button_cancel"), "Undo 2 Tracks"}, {Role::cancel, Role::destructive}},
        {ConfirmationState::undoLastWrite({entries.first()}), "Undo Last Write?",
            "This will undo the most recent Sorvi write and restore 1 track in your music library.\n\n"
            "Albums to restore:",
            {english("button_cancel"), "Undo 1 Track"}, {Role::cancel, Role::destructive}},
        {ConfirmationState::acceptCurrent({"A", "B", "C"}), "Accept Current Values?",
            "Your music library will not be changed. The current values of 3 tracks become their new history baseline",
            {english("button_cancel"), "Accept 3 Tracks"}, {Role::cancel, Role::none}},
        {ConfirmationState::acceptCurrent({"A"}), "Accept Current Values?",
            "Your music library will not be changed. The current values of 1 track become its new history baseline",
            {english("button_cancel"), "Accept 1 Track"}, {Role::cancel, Role::none}},
    };
    SheetHarness harness;
    DamageRepairSheet& sheet = harness.sheet();
    EXPECT_EQ(sheet.confirmationTitle(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        sheet.setActiveConfirmation(c.state);
        EXPECT_TRUE(sheet.isConfirmationPresented());
        EXPECT_EQ(sheet.confirmationTitle(), c.title);
        const QString message = DamageRepairSheet::confirmationMessage(c.state);
        EXPECT_TRUE(message.startsWith(c.messageStart)) << message.toStdString();
        EXPECT_FALSE(message.contains(QRegularExpression("%[0-9d@]"))) << message.toStdString();
        QStringList titles;
        QList<Role> roles;
        for (const auto& button : sheet.confirmationButtons(c.state)) {
            titles.append(button.title);
            roles.append(button.role);
            EXPECT_EQ(bool(button.action), button.role != Role::cancel);
        }
        EXPECT_EQ(titles, c.buttons);
        EXPECT_EQ(roles, c.roles);
        sheet.setConfirmationPresented(true); // does nothing
        EXPECT_TRUE(sheet.isConfirmationPresented());
        sheet.setConfirmationPresented(false);
        EXPECT_FALSE(sheet.activeConfirmation().has_value());
    }
    EXPECT_TRUE(DamageRepairSheet::confirmationMessage(ConfirmationState::partialAlbum(conflicts))
                    .contains("Affected albums: Ten / Band (2/10)."));
}

TEST(DamageRepairConfirmations, ConfirmedStartsHandTheirOperationOver)
{
    QList<DamageRepairCandidate> list = album("T", "Ten", "Band", 3);
    list[0] = corrected(list[0], true, false);
    list[0].sourceEnhancedMode = true;
    list[1] = corrected(list[1], true, false);
    list[2].rollbackOriginalCapturedAt = 1700000000;
    list[2].rollbackSourcePersistentID = QStringLiteral(" t-source ");
    SheetHarness harness(list);
    std::optional<bool> experienceFlag;
    harness.services.beginExperienceRun = [&](bool enabled) -> std::optional<QUuid> {
        experienceFlag = enabled;
        return QUuid::createUuid();
    };
    DamageRepairSheet& sheet = harness.sheet();
    select(sheet, {"T0", "T1", "T2"});

    sheet.requestApply();
    ASSERT_TRUE(sheet.activeConfirmation());
    EXPECT_EQ(sheet.activeConfirmation()->kind, ConfirmationState::Kind::apply);
    EXPECT_EQ(sheet.activeConfirmation()->selectionCount, 2);
    sheet.confirmationButtons(*sheet.activeConfirmation())[1].action();
    ASSERT_EQ(harness.operations.applies.size(), 1);
    const DamageRepairApplyRequest& apply = harness.operations.applies[0];
    EXPECT_TRUE(QRegularExpression("^repair_apply:[0-9a-f-]{36}$").match(apply.operationID).hasMatch());
    EXPECT_EQ(apply.prepared.items, (QList<DamageRepairCandidate>{list[0], list[1]}));
    EXPECT_EQ(experienceFlag, false); // enhanced mode is off in the settings
    EXPECT_TRUE(apply.experienceRunToken.has_value());
    EXPECT_TRUE(apply.strictIdMatch);
    EXPECT_TRUE(sheet.repairInProgress());
    EXPECT_TRUE(harness.session->preventsClose());
    EXPECT_FALSE(sheet.activeConfirmation());
    sheet.endRepair(QStringLiteral("Done"));
    EXPECT_FALSE(harness.session->preventsClose());

    // Restore reads the journal on a worker; the entry is stored under the
    // source ID in other case and blanks and is found through the
    // normalised map.
    WriteRollbackJournalEntry older = journalEntry("T-SOURCE", 5, "Old");
    WriteRollbackJournalEntry newer = journalEntry("t-source", 9, "New");
    newer.rootBefore = RollbackMetadataSnapshot{};
    newer.rootBefore->title = QStringLiteral("Root");
    harness.services.latestJournalEntries = [&] {
        return QHash<QString, WriteRollbackJournalEntry>{{"T-SOURCE", older}, {"t-source", newer}};
    };
    SheetHarness restoreHarness(
        list, DamageRepairMode::modificationHistory, DamageRepairReviewScope::modificationHistory);
    restoreHarness.services.latestJournalEntries = harness.services.latestJournalEntries;
    DamageRepairSheet& history = restoreHarness.sheet();
    select(history, {"T2"});
    history.setActiveConfirmation(ConfirmationState::restore(1));
    history.confirmationButtons(*history.activeConfirmation())[1].action();
    EXPECT_FALSE(history.repairInProgress());
    restoreHarness.work.runAll();
    ASSERT_EQ(restoreHarness.operations.restores.size(), 1);
    const DamageRepairRestoreRequest& restore = restoreHarness.operations.restores[0];
    EXPECT_EQ(restore.action, "restore_original");
    ASSERT_EQ(restore.entries.size(), 1);
    EXPECT_EQ(restore.entries[0].persistentID, "T2");
    EXPECT_EQ(restore.entries[0].before.title, "Root");
    EXPECT_EQ(restore.entries[0].timestamp, 9);
    EXPECT_EQ(restore.reviewScopes, QList<DamageRepairReviewScope>{DamageRepairReviewScope::modificationHistory});
    EXPECT_TRUE(restore.historyChanged);
    EXPECT_EQ(history.repairSummaryText(), localizedString("damage_restore_in_progress") + " (0/1)");
    history.endRepair(std::nullopt);

    // Undo and Accept go straight over, with every review scope but the
    // performance one.
    const QList<WriteRollbackJournalEntry> entries{older};
    history.setActiveConfirmation(ConfirmationState::undoLastWrite(entries));
    history.confirmationButtons(*history.activeConfirmation())[1].action();
    ASSERT_EQ(restoreHarness.operations.restores.size(), 2);
    EXPECT_EQ(restoreHarness.operations.restores[1].action, "undo_last_write");
    EXPECT_EQ(restoreHarness.operations.restores[1].reviewScopes.size(), 4);
    EXPECT_FALSE(
        restoreHarness.operations.restores[1].reviewScopes.contains(DamageRepairReviewScope::debugPerformance));
    history.startAcceptCurrent({"T0"}); // ignored: the undo still runs
    EXPECT_TRUE(restoreHarness.operations.accepts.isEmpty());
    history.endRepair(std::nullopt);
    history.setActiveConfirmation(ConfirmationState::acceptCurrent({"T0", "T1"}));
    history.confirmationButtons(*history.activeConfirmation())[1].action();
    ASSERT_EQ(restoreHarness.operations.accepts.size(), 1);
    EXPECT_EQ(restoreHarness.operations.accepts[0].persistentIDs, (QStringList{"T0", "T1"}));
    EXPECT_EQ(history.repairSummaryText(), "Recording current values (0/2)");
}

TEST(DamageRepairConfirmations, NoSnapshotSaysSoAndStartsNothing)
{
    DamageRepairCandidate candidate = track("A");
    candidate.rollbackOriginalCapturedAt = 1;
    SheetHarness harness({candidate});
    harness.services.latestJournalEntries = [] { return QHash<QString, WriteRollbackJournalEntry>{}; };
    select(harness.sheet(), {"A"});
    harness.sheet().startRestoreOriginal();
    harness.work.runAll();
    EXPECT_TRUE(harness.operations.restores.isEmpty());
    EXPECT_FALSE(harness.sheet().repairInProgress());
    EXPECT_EQ(harness.sheet().repairSummaryText(),
        "No stored original metadata snapshot is available for the selected tracks.");
}

// Apply and Restore Original used to start a second write beside a running
// one when their confirmation was still open.
TEST(DamageRepairConfirmations, ApplyAndRestoreRefuseWhileARepairRuns)
{
    DamageRepairCandidate candidate = corrected(track("A"), true, false);
    candidate.rollbackOriginalCapturedAt = 1;
    SheetHarness harness({candidate});
    harness.services.latestJournalEntries = [] {
        return QHash<QString, WriteRollbackJournalEntry>{{"A", journalEntry("A", 1, "One")}};
    };
    DamageRepairSheet& sheet = harness.sheet();
    select(sheet, {"A"});
    sheet.startAcceptCurrent({"A"});
    ASSERT_TRUE(sheet.repairInProgress());

    sheet.startApply(false);
    sheet.startRestoreOriginal();
    harness.work.runAll();
    EXPECT_TRUE(harness.operations.applies.isEmpty());
    EXPECT_TRUE(harness.operations.restores.isEmpty());

    // A restore whose journal read was under way when a repair started is
    // dropped too.
    sheet.endRepair(std::nullopt);
    sheet.startRestoreOriginal();
    sheet.startAcceptCurrent({"A"});
    harness.work.runAll();
    EXPECT_TRUE(harness.operations.restores.isEmpty());
    EXPECT_EQ(harness.operations.accepts.size(), 2);
}
