#include "App/Widgets/StartupPrewarm.h"

#include "Common/Localization.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>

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
    if (m_imageFormats.joinable())
        m_imageFormats.join();
}

void StartupPrewarm::applicationCreated()
{
    m_applicationCreated = true;
    m_application.set_value(true);
    // The settings are read here, on the GUI thread: their object lives on
    // the thread that first asks for it.
    m_strings = std::thread([code = storedLanguageCode()] { preloadLocalizedStrings(code); });
    // The first icon read from a file (the menu bar's has one) asks every
    // image format plugin whether it reads it, loading each. The plugins are
    // loaded once for the process: bytes no format claims load them here.
    m_imageFormats = std::thread([] {
        QByteArray unknown(32, '\0');
        QBuffer device(&unknown);
        device.open(QIODevice::ReadOnly);
        QImageReader(&device).canRead();
    });
}

} // namespace sorvi
