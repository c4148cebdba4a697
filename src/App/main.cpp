#include "platform/TerminationSignals.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvi"));
    QApplication::setOrganizationDomain(QStringLiteral("talvo.ink"));
    QApplication::setDesktopFileName(QStringLiteral("ink.talvo.sorvimusic"));
    sorvi::platform::quitOnTerminationSignals();
    return app.exec();
}
