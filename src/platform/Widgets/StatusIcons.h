#pragma once

#include <QIcon>

namespace sorvi::platform {

// The application's music-list symbol for status items: the desktop theme's
// icon where it has one, else a drawn note glyph.
QIcon musicNoteListIcon();

} // namespace sorvi::platform
