#pragma once

#include "Services/DiagnosticBundle.h"

#include <QString>

#include <variant>

class QWidget;

namespace sorvi::DiagnosticBundle {

// The settings window's export: asks where to save the archive, builds it
// on a worker thread and reports the outcome. GUI thread.
void exportInteractively(QWidget* parent);
// Success: the app-log line and the archive's folder shown in the file
// manager. Failure: an alert with the reason. GUI thread.
void presentResult(const std::variant<Report, QString>& outcome);

} // namespace sorvi::DiagnosticBundle
