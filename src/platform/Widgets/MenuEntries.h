#pragma once

#include "platform/ApplicationHost.h"

#include <QList>

class QMenu;

namespace sorvi::platform {

// Fills a menu with entries: actions, separators, submenus and search fields.
// A search field lists what its entry returns for the typed text right below
// it, anew at every change; Return chooses the first of them.
void fillMenu(QMenu* menu, const QList<StatusMenuEntry>& entries);

} // namespace sorvi::platform
