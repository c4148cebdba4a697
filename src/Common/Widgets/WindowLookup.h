#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace sorvi {

// Opens the scene with the given identifier ("main", "settings", "about").
using OpenWindowAction = std::function<void(const QString& sceneIdentifier)>;
using WindowFinder = std::function<QWidget*(const QString& identifier)>;

// Brings the home window ("mainContent") forward, or opens scene "main".
void showMainWindow(const OpenWindowAction& openWindow);
// Brings the window forward, or opens its scene and focuses the new window
// as soon as it carries its identifier.
void showSettingsWindow(const OpenWindowAction& openWindow);
void showAboutWindow(const OpenWindowAction& openWindow);

// Looks for the window now and, while attempts remain, again every 50 ms:
// at most attempts + 1 lookups.
void focusWindowWhenAvailable(const QString& identifier, int attempts, const WindowFinder& finder = {});

} // namespace sorvi
