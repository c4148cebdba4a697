#include "App/Widgets/StartupPrewarm.h"

#include "Common/Localization.h"

#include <QFontDatabase>

namespace sorvi {

StartupPrewarm::StartupPrewarm()
    : m_fonts([] {
        // The font database is one for the process and locks itself: the
        // first to ask lists the fonts, whoever asks later finds them.
        QFontDatabase::families();
    })
    // The settings are read here, on the GUI thread: their object lives
    // on the thread that first asks for it.
    , m_strings([code = storedLanguageCode()] { preloadLocalizedStrings(code); })
{ }

StartupPrewarm::~StartupPrewarm()
{
    m_fonts.join();
    m_strings.join();
}

} // namespace sorvi
