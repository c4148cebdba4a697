#pragma once

#include <QString>

class QWidget;

namespace sorvi::platform {

// Windows are found by the identifier they carry (set by the window chrome),
// not by their object name or title.
QString windowIdentifier(const QWidget* window);
void setWindowIdentifier(QWidget* window, const QString& identifier);

// The first open (visible) top-level window carrying exactly the identifier,
// in the order the windows were created; null when none does.
QWidget* findWindow(const QString& identifier);

// Activates the application, restores the window when minimised, and makes it
// the key window in front.
void bringWindowForward(QWidget* window);

} // namespace sorvi::platform
