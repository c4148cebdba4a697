#include "Settings/Widgets/SettingsMaintenanceRows.h"

#include "Common/Localization.h"
#include "Settings/SettingsMaintenanceActions.h"
#include "Settings/SettingsRepairActions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvi {
namespace {

using namespace form;

QPushButton* button(const QString& title, const char* objectName, QWidget* parent)
{
    auto* push = new QPushButton(title, parent);
    push->setObjectName(QString::fromLatin1(objectName));
    push->setAutoDefault(false);
    return push;
}

// Destructive actions are drawn in red.
void makeDestructive(QPushButton* push)
{
    QPalette palette = push->palette();
    // A disabled one keeps the ordinary disabled look.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, QColor(0xd7, 0x30, 0x2f));
    push->setPalette(palette);
}

// A wrapping status line, selectable so a failure can be copied.
QLabel* statusLabel(const char* objectName, QWidget* parent)
{
    QLabel* label = noteLabel({}, parent);
    // An outcome stands apart from the notes around it.
    setSecondary(label, false);
    label->setContentsMargins(0, 2, 0, 2);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void showText(QLabel* label, const QString& content)
{
    label->setText(content);
    label->setVisible(!content.isEmpty());
}

// A titled button, a note under it and the line that shows its outcome.
struct ActionRows
{
    QWidget* row;
    QPushButton* button;
    QLabel* note;
    QLabel* status;
};

ActionRows addActionRows(QVBoxLayout* rows, const char* titleKey, const char* buttonKey, const char* buttonName,
    const char* noteKey, const char* statusName, QWidget* parent)
{
    ActionRows added;
    added.button = button(text(buttonKey), buttonName, parent);
    added.row = row(text(titleKey), added.button, parent);
    rows->addWidget(added.row);
    added.note = noteLabel(text(noteKey), parent);
    added.note->setWordWrap(true);
    rows->addWidget(added.note);
    added.status = statusLabel(statusName, parent);
    rows->addWidget(added.status);
    return added;
}

} // namespace

std::function<void()> addCacheClearRows(Section section, SettingsMaintenanceActions& actions, QObject* owner)
{
    QPushButton* clear = button(text("button_clear"), "clearCacheButton", section.widget);
    clear->setAccessibleName(text("button_clear_cache"));
    makeDestructive(clear);
    section.rows->addWidget(row(text("settings_local_cache_label"), clear, section.widget));
    QObject::connect(clear, &QPushButton::clicked, owner, [&actions] { actions.clearCache(); });

    auto* cleared = new QWidget(section.widget);
    cleared->setObjectName(QStringLiteral("cacheClearedConfirmation"));
    auto* clearedLayout = new QVBoxLayout(cleared);
    clearedLayout->setContentsMargins(0, 0, 0, 4);
    clearedLayout->setSpacing(4);
    auto* clearedTitle = new QLabel(QStringLiteral("✓ ") + text("alert_cache_cleared_title"), cleared);
    clearedTitle->setFont(sizedFont(cleared, 13, QFont::Medium));
    clearedLayout->addWidget(clearedTitle);
    QLabel* clearedMessage = noteLabel(text("alert_cache_cleared_message"), cleared);
    clearedMessage->setWordWrap(true);
    clearedLayout->addWidget(clearedMessage);
    cleared->setAccessibleName(clearedTitle->text() + QLatin1Char(' ') + clearedMessage->text());
    section.rows->addWidget(cleared);

    QLabel* progress = noteLabel(text("cache_clearing_progress"), section.widget);
    section.rows->addWidget(progress);
    QLabel* problem = statusLabel("cacheClearProblem", section.widget);
    section.rows->addWidget(problem);

    return [&actions, clear, cleared, progress, problem] {
        setEnabledKeepingFocus(clear, !actions.cacheClearInProgress());
        cleared->setVisible(actions.cacheCleared());
        progress->setVisible(actions.cacheClearInProgress());
        showText(problem, actions.cacheClearProblem());
    };
}

std::function<void()> addMaintenanceRows(
    Section section, SettingsMaintenanceActions& actions, std::function<void()> confirmRepair, QObject* owner)
{
    QWidget* parent = section.widget;
    QVBoxLayout* rows = section.rows;

    const ActionRows regroup = addActionRows(
        rows, "regroup_label", "button_regroup", "regroupButton", "regroup_note", "regroupSummary", parent);
    QObject::connect(regroup.button, &QPushButton::clicked, owner, [&actions] { actions.startRegroup(); });
    const ActionRows recovery = addActionRows(rows, "regroup_recovery_label", "button_recover_regroup",
        "regroupRecoveryButton", "regroup_recovery_note", "regroupRecoverySummary", parent);
    QObject::connect(recovery.button, &QPushButton::clicked, owner, [&actions] { actions.startRegroupRecovery(); });

    QPushButton* find = button(text("button_dirty_scan"), "dirtyScanButton", parent);
    rows->addWidget(row(text("dirty_scan_label"), find, parent));
    QObject::connect(find, &QPushButton::clicked, owner, [&actions] { actions.startDirtyScan(); });
    QLabel* scanStatus = statusLabel("dirtyScanSummary", parent);
    rows->addWidget(scanStatus);
    QCheckBox* quarantine = toggle(text("dirty_quarantine_toggle"), parent);
    quarantine->setObjectName(QStringLiteral("quarantineBeforeRepair"));
    rows->addWidget(row(text("dirty_quarantine_toggle"), quarantine, parent));
    QObject::connect(
        quarantine, &QCheckBox::toggled, owner, [&actions](bool on) { actions.setQuarantineBeforeRepair(on); });
    QPushButton* repair = button(text("dirty_repair_button"), "dirtyRepairButton", parent);
    makeDestructive(repair);
    rows->addWidget(row(text("dirty_repair_label"), repair, parent));
    QObject::connect(
        repair, &QPushButton::clicked, owner, [confirmRepair = std::move(confirmRepair)] { confirmRepair(); });
    QLabel* repairStatus = statusLabel("dirtyRepairSummary", parent);
    rows->addWidget(repairStatus);

    return [&actions, regroup, recovery, find, scanStatus, quarantine, repair, repairStatus] {
        setEnabledKeepingFocus(regroup.button, !actions.compilationNudgeInProgress());
        showText(regroup.status,
            actions.compilationNudgeInProgress() ? text("regroup_in_progress") : actions.compilationNudgeSummary());
        const bool pending = actions.regroupRecoveryPending();
        recovery.row->setVisible(pending);
        recovery.note->setVisible(pending);
        setEnabledKeepingFocus(recovery.button, !actions.regroupRecoveryInProgress());
        showText(recovery.status,
            actions.regroupRecoveryInProgress() ? text("regroup_recovery_in_progress")
                                                : actions.regroupRecoverySummary());
        setEnabledKeepingFocus(find, !actions.dirtyScanInProgress() && !actions.dirtyRepairInProgress());
        showText(scanStatus, actions.dirtyScanSummary());
        const QSignalBlocker blocker(quarantine);
        quarantine->setChecked(actions.quarantineBeforeRepair());
        quarantine->setEnabled(!actions.dirtyRepairInProgress());
        setEnabledKeepingFocus(repair, actions.canStartDirtyTrackRepair());
        // Says why the button waits when nothing has been found yet.
        const bool nothingToRepair = actions.dirtyScanCandidates().isEmpty() && !actions.dirtyRepairInProgress();
        showText(repairStatus,
            !actions.dirtyRepairSummary().isEmpty() ? actions.dirtyRepairSummary()
                : nothingToRepair                   ? text("dirty_repair_needs_scan")
                                                    : QString());
    };
}

std::function<void()> addRepairRows(
    Section section, SettingsRepairActions& actions, std::function<void()> confirmUndo, QObject* owner)
{
    QWidget* parent = section.widget;
    QVBoxLayout* rows = section.rows;

    const ActionRows scan = addActionRows(rows, "damage_scan_label", "damage_scan_button", "damageScanButton",
        "damage_scan_settings_note", "damageScanSummary", parent);
    QObject::connect(scan.button, &QPushButton::clicked, owner, [&actions] { actions.startDamageScan(true, false); });
    const ActionRows restore = addActionRows(rows, "damage_restore_tools_label", "button_review_restore",
        "restoreReviewButton", "restore_review_note", "restoreReviewSummary", parent);
    QObject::connect(restore.button, &QPushButton::clicked, owner, [&actions] { actions.reviewLastWriteRestore(); });
    QPushButton* undo = button(text("button_undo_last_write"), "undoLastWriteButton", parent);
    makeDestructive(undo);
    rows->addWidget(row(text("undo_last_write_label"), undo, parent));
    QObject::connect(undo, &QPushButton::clicked, owner, [confirmUndo = std::move(confirmUndo)] { confirmUndo(); });

    return [&actions, scan, restore, undo] {
        const bool scanning = actions.damageScanInProgress();
        setEnabledKeepingFocus(scan.button, !scanning);
        QString scanText = actions.damageScanSummary();
        if (scanning) {
            scanText = actions.damageScanTotal() > 0 ? localizedPlural(QStringLiteral("damage_scan_progress_format"),
                           actions.damageScanTotal(), {localizedCount(actions.damageScanProgress())})
                                                     : text("damage_scan_reading_library");
        }
        showText(scan.status, scanText);
        // One write to Music at a time: the restore and the undo wait for
        // each other, and the line under them tells what the last one did.
        const bool busy = actions.restoreReviewInProgress() || actions.undoLastWriteInProgress();
        setEnabledKeepingFocus(restore.button, !busy);
        setEnabledKeepingFocus(undo, !busy);
        showText(restore.status, actions.restoreReviewSummary());
    };
}

std::function<void()> addResetRows(
    Section section, SettingsMaintenanceActions& actions, std::function<void()> confirmReset, QObject* owner)
{
    QPushButton* reset = button(text("alert_reset_confirm_reset"), "resetAllSettingsButton", section.widget);
    reset->setAccessibleName(text("settings_reset_button"));
    makeDestructive(reset);
    section.rows->addWidget(row(text("settings_setup_label"), reset, section.widget));
    QObject::connect(reset, &QPushButton::clicked, owner, [confirmReset = std::move(confirmReset)] { confirmReset(); });

    auto* note = new QWidget(section.widget);
    auto* noteLayout = new QHBoxLayout(note);
    noteLayout->setContentsMargins(0, 4, 0, 4);
    noteLayout->setSpacing(8);
    auto* warning = new QLabel(QStringLiteral("⚠"), note);
    QPalette palette = warning->palette();
    palette.setColor(QPalette::WindowText, QColor(0xf0, 0x8c, 0x00));
    warning->setPalette(palette);
    noteLayout->addWidget(warning, 0, Qt::AlignTop);
    QLabel* noteText = noteLabel(text("settings_reset_note"), note);
    noteText->setWordWrap(true);
    noteLayout->addWidget(noteText, 1);
    section.rows->addWidget(note);
    QLabel* progress = noteLabel(text("cache_clearing_progress"), section.widget);
    section.rows->addWidget(progress);

    return [&actions, reset, progress] {
        setEnabledKeepingFocus(reset, !actions.resetInProgress());
        progress->setVisible(actions.resetInProgress());
    };
}

} // namespace sorvi
