#include "App/Widgets/StartupPrewarm.h"

#include <QFontDatabase>

namespace sorvi {

StartupPrewarm::StartupPrewarm()
    : m_thread([] {
        // The font database is one for the process and locks itself: the
        // first to ask lists the fonts, whoever asks later finds them.
        QFontDatabase::families();
    })
{ }

StartupPrewarm::~StartupPrewarm() { m_thread.join(); }

} // namespace sorvi
