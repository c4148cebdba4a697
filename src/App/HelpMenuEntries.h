#pragma once

#include "platform/ApplicationHost.h"

#include <QList>

#include <functional>

namespace sorvi {

class HelpMenuSearchController;

// What a Help menu holds: the search field, whose results are the help
// topics the controller finds for the typed text (title and subtitle in the
// help-title language) followed by "show all help topics", then the book.
// Choosing a topic or the book goes through the controller's delayed
// actions; openBook opens the book at its home page.
QList<platform::StatusMenuEntry> helpMenuEntries(
    const HelpMenuSearchController& controller, std::function<void()> openBook);

// How many topics a search lists at most (the table has eight).
inline constexpr int HelpMenuResultLimit = 10;

} // namespace sorvi
