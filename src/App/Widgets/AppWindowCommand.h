#pragma once

#include "Common/Widgets/WindowLookup.h"

#include <QString>

class QAction;
class QObject;

namespace sorvi {

// The application menu's About and Settings commands: they open the
// application's own windows, not the desktop's standard panels.
struct AppWindowCommandButton
{
    enum class Destination { about, settings };

    QString title; // a localisation key
    Destination destination;

    void trigger(const OpenWindowAction& openWindow) const;
    // An action titled with the key's text; Settings answers Ctrl+,.
    QAction* makeAction(const OpenWindowAction& openWindow, QObject* parent) const;
};

} // namespace sorvi
