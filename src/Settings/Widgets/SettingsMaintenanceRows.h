#pragma once

#include "Settings/Widgets/SettingsForm.h"

#include <functional>

class QObject;

namespace sorvi {

class SettingsMaintenanceActions;
class SettingsRepairActions;

// The rows of the settings window's maintenance actions, each over the
// actions object; every function answers the syncer that refreshes them.

// Under the run scope: the local cache's Clear button, then its
// confirmation or why it failed.
std::function<void()> addCacheClearRows(form::Section section, SettingsMaintenanceActions& actions, QObject* owner);
// Regroup, the recovery of an interrupted regroup (while one is pending)
// and the album-name repair; confirmRepair asks before the repair starts.
std::function<void()> addMaintenanceRows(
    form::Section section, SettingsMaintenanceActions& actions, std::function<void()> confirmRepair, QObject* owner);
// The library damage scan (its result opens the repair window), the restore
// window of the last write and Undo Last Write, which confirmUndo asks about.
std::function<void()> addRepairRows(
    form::Section section, SettingsRepairActions& actions, std::function<void()> confirmUndo, QObject* owner);
// The reset's button (which asks first) and its note.
std::function<void()> addResetRows(
    form::Section section, SettingsMaintenanceActions& actions, std::function<void()> confirmReset, QObject* owner);

} // namespace sorvi
