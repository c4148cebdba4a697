#include "support/TestSupport.h"

#include "Common/Widgets/FocusRingStyle.h"

#include <QApplication>

namespace sorvi::test {
QCoreApplication* createApplication(int& argc, char** argv)
{
    auto* application = new QApplication(argc, argv);
    // Windows under test draw the focus as the application does.
    FocusRingStyle::install();
    return application;
}
} // namespace sorvi::test
