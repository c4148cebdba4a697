#include "App/Widgets/StartupPrewarm.h"

#include "Common/Localization.h"

#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

namespace sorvi {

StartupPrewarm::StartupPrewarm()
    : m_fonts([application = m_application.get_future()]() mutable {
        // Reading the configuration needs nothing of Qt's: it runs beside
        // the application object's construction. The font database is one
        // for the process and locks itself: the first to ask lists the
        // fonts, whoever asks later finds them.
        FcInit();
        if (application.get())
            QFontDatabase::families();
    })
{ }

void StartupPrewarm::wait()
{
    if (!m_applicationCreated) {
        // Never told: the font list is left to Qt.
        m_applicationCreated = true;
        m_application.set_value(false);
    }
    if (m_fonts.joinable())
        m_fonts.join();
    if (m_strings.joinable())
        m_strings.join();
}

void StartupPrewarm::applicationCreated()
{
    m_applicationCreated = true;
    m_application.set_value(true);
    // The settings are read here, on the GUI thread: their object lives on
    // the thread that first asks for it.
    m_strings = std::thread([code = storedLanguageCode()] { preloadLocalizedStrings(code); });
}

} // namespace sorvi
