#pragma once

#include "Settings/Widgets/SettingsForm.h"

#include <functional>

class QObject;

namespace sorvi {

class ClosedLidSleepSettingsController;
class PerformanceSettingsController;
class RunScopeSettingsController;
class ScheduleSettingsController;
class SettingsWindowController;

// The rows of the settings window's schedule, run-scope and performance
// sections. Each adds its rows to the section and answers the function
// that redraws them from the controllers; owner receives the controls'
// signals. Pickers take their identity from the window's UI language.
std::function<void()> addScheduleRows(form::Section section, ScheduleSettingsController& schedule,
    const SettingsWindowController& window, QObject* owner);
std::function<void()> addRunScopeRows(form::Section section, RunScopeSettingsController& scope, QObject* owner);
std::function<void()> addPerformanceRows(form::Section section, PerformanceSettingsController& performance,
    ClosedLidSleepSettingsController& closedLid, const SettingsWindowController& window, QObject* owner);

} // namespace sorvi
