#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvi"));
    QApplication::setOrganizationDomain(QStringLiteral("talvo.ink"));
    QApplication::setDesktopFileName(QStringLiteral("ink.talvo.sorvimusic"));
    sorvi::platform::quitOnTerminationSignals();

    QMainWindow window;
    window.setObjectName(QStringLiteral("main"));
    window.setWindowTitle(QStringLiteral("Sorvi"));
    window.resize(900, 640);
    window.show();
    return app.exec();
}
